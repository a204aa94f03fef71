// Splitting a command line into words by the logger's quoting rules; the
// engine behind Util::Misc::SplitCmdString, on plain UTF-16 text.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace nimbic::log {

// Appends the words of line to words.
void SplitCommandLine(std::u16string_view line, std::vector<std::u16string>& words);

}  // namespace nimbic::log
