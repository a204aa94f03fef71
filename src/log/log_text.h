// Small UTF-16 text helpers of the logger: trimming, file-name parts,
// prefixes and numbers.
#pragma once

#include <string>
#include <string_view>

namespace nimbic::log {

// White space is 0x09-0x0D and 0x20.
std::u16string_view TrimWhiteSpace(std::u16string_view text);
// Text after the last '\\' or '/'.
std::u16string_view SourceFileName(std::u16string_view path);
// Case-insensitive (ASCII) prefix test.
bool StartsWithNoCase(std::u16string_view text, std::u16string_view prefix);
// Decimal number at the start of text like the C runtime's atoi: optional
// white space and sign, digits up to the first other character, else 0.
int ParseInt(std::u16string_view text);

}  // namespace nimbic::log
