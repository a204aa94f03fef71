// Fuzzes command-line splitting on arbitrary UTF-16 text (pairs of bytes).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include <nimbic/log/zt_log.h>

#include "log/cmd_split.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::u16string line;
  for (std::size_t i = 0; i + 1 < size; i += 2) line.push_back(static_cast<char16_t>(data[i] | data[i + 1] << 8));
  std::vector<std::u16string> words;
  nimbic::log::SplitCommandLine(line, words);
  std::size_t total = 0;
  for (const std::u16string& word : words) total += word.size();
  if (total > line.size()) std::abort();  // words are pieces of the line

  std::vector<CZTStringW> strings;
  Util::Misc::SplitCmdString(CZTStringW(line.c_str(), static_cast<int>(line.size())), strings);
  if (strings.size() != words.size()) std::abort();
  return 0;
}
