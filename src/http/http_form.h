// Pieces of a multipart/form-data body: the boundary, one part per field,
// the binary part's header and the closing delimiter. UTF-8 text.
#pragma once

#include <string>
#include <string_view>

namespace nimbic::http {

// Six characters of [0-9a-zA-Z] from a time-seeded generator.
std::string MakeBoundary();
std::string FormFieldPart(std::string_view boundary, std::string_view name, std::string_view value);
// The header of the binary part: of memory data when filePath is empty,
// else with filename="<filePath>".
std::string BinaryPartHeader(std::string_view boundary, std::string_view fieldName,
                             std::string_view filePath);
std::string ClosingDelimiter(std::string_view boundary);  // "\r\n--B--\r\n\r\n"

}  // namespace nimbic::http
