// Reads one value from an INI file the way profile-string lookups do:
// section and key names compare case-insensitively, names and values are
// trimmed, one pair of matching quotes around a value is removed, lines
// starting with ';' are comments, the first matching section and key win.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace nimbic::log {

// The value, cut to at most size - 1 bytes; fallback when the file, the
// section or the key is missing.
std::string ReadIniValue(std::string_view path, std::string_view section, std::string_view key,
                         std::string_view fallback, std::size_t size);
// Same over the file's text.
std::string FindIniValue(std::string_view text, std::string_view section, std::string_view key,
                         std::string_view fallback, std::size_t size);

}  // namespace nimbic::log
