// Text passes around the JSON library, whose strings are UTF-8 and so have no
// room for lone surrogates: UTF-16 text to and from the library's strings,
// the input pass before parsing (which also bounds nesting) and the output
// pass after dumping. A number literal can ride in a string through the
// output pass, so that doubles are printed in their shortest exact form.
//
// Inside the library's strings a lone unit u travels as U+10FFFF followed by
// U+E000 + (u - 0xD800), U+10FFFF itself as U+10FFFF twice, and a number
// literal as U+10FFFF, U+E800 and the literal's characters.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace nimbic::tools {

std::string Utf16ToJsonString(const char16_t* units, std::size_t n);
// The UTF-16 units of a string the parser produced from prepared text.
std::u16string JsonStringToUtf16(const std::string& s);

// Lone surrogate escapes and U+10FFFF of JSON text into the form above.
// False when brackets nest deeper than maxDepth. Anything malformed is
// copied as it is, for the parser to report.
bool PrepareJsonText(std::string_view in, std::size_t maxDepth, std::string* out);

// A string that FinishJsonText turns into the bare literal (no quotes).
std::string NumberLiteral(std::string_view literal);

// Dumped JSON text with the form above turned back into escapes and literals.
std::string FinishJsonText(const std::string& dumped);

}  // namespace nimbic::tools
