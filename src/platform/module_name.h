// Which loaded module holds a code address, and what the main program
// exports: the dynamic loader's view the logger needs.
#pragma once

#include <string>

namespace nimbic::platform {

// Full path (UTF-8) of the module containing address, and its load address
// through base when not null; empty if none.
std::string ModulePath(const void* address, const void** base = nullptr);
// File name (no directory) of the module containing address; empty if none.
std::u16string ModuleFileName(const void* address);
// Whether the main program itself (not a library) exports the symbol.
bool ExecutableExports(const char* symbol);

}  // namespace nimbic::platform
