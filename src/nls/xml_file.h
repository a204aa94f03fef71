// Loading of the localisation's XML files (configuration and string-bundle
// files) into a document tree, with the log line for a file that fails.
#pragma once

#include <cstddef>
#include <string>

#include <pugixml.hpp>

#include <nimbic/platform/types.h>

namespace nimbic::nls {

// Files larger than this fail without being read, like a parse error.
constexpr std::size_t kMaxXmlFileBytes = 16u << 20;

// Status logged for a file over kMaxXmlFileBytes (pugixml's own statuses are
// small values).
constexpr unsigned kXmlStatusTooLarge = 0x100;

// Reads the file at path (UTF-16, converted to UTF-8 for the file system)
// and parses it into doc. On any failure (missing or unreadable file, too
// large, not well-formed) logs at level 2 under "Assert" with the parser's
// status, the 1-based line and position of the error (0 and 0 when nothing
// was parsed) and the reason, leaves doc empty and returns false.
bool LoadXmlByName(const WCHAR* path, pugi::xml_document& doc);

// The 1-based line and position (in characters) of byte offset `offset` of
// UTF-8 text; "\r\n", "\n" and a lone "\r" each end a line.
void XmlLinePosition(const std::string& utf8, std::ptrdiff_t offset, int& line, int& position);

// UTF-8 for a wide path; null, or a path with a lone surrogate (it has no
// UTF-8 form), gives "".
std::string PathToUtf8(const WCHAR* path);

}  // namespace nimbic::nls
