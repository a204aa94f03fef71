// Which loaded module holds a code address, and what the main program
// exports: the dynamic loader's view the logger needs.
#pragma once

#include <string>

namespace nimbic::log {

// File name (no directory) of the module containing address; empty if none.
std::u16string ModuleFileName(const void* address);
// Whether the main program itself (not a library) exports the symbol.
bool ExecutableExports(const char* symbol);

}  // namespace nimbic::log
