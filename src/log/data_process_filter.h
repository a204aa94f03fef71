// Lookup of data-process-filter functions configured in
// <exe dir>/DataProcessFillters/config.ini: section = filter name, key "dll"
// = library (absolute path, or relative to the exe dir), key "proc" = symbol.
#pragma once

#include <string>

namespace nimbic::log {

// Null when the INI or the library may be written by another user (group- or
// world-writable, or owned by someone other than this user or root).
void* FindDataProcessFilter(const char* section);

// Test seam: forget the remembered INI path and use dir as the exe dir.
void ResetDataProcessFiltersForTesting(const std::string& exeDirectory);

}  // namespace nimbic::log
