// File input and output shared by the tool's subcommands. "-" names stdin
// for reading; an empty name or "-" names stdout for writing. On failure
// errno tells why.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

namespace nimbic::tools {

bool ReadAll(const std::string& path, std::string* out);
bool WriteAll(FILE* f, const void* p, std::size_t n);
// Writes the bytes to path (created or truncated) or stdout.
bool WriteOutput(const std::string& path, const void* p, std::size_t n);

}  // namespace nimbic::tools
