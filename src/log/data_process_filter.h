// Lookup of data-process-filter functions configured in
// <exe dir>/DataProcessFillters/config.ini: section = filter name, key "dll"
// = library (path, or name relative to the exe dir), key "proc" = symbol.
#pragma once

#include <string>

namespace nimbic::log {

void* FindDataProcessFilter(const char* section);

// Test seam: forget the remembered INI path and use dir as the exe dir.
void ResetDataProcessFiltersForTesting(const std::string& exeDirectory);

}  // namespace nimbic::log
