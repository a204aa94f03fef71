/*
 * Reads the whole of /proc/self/cmdline and splits it at the NUL bytes that end each argument.
 * Empty arguments stay as empty words; an unreadable file gives an empty list.
 */
#include "platform/process.h"

#include <fstream>
#include <iterator>

namespace nimbic::platform {

std::vector<std::string> ProcessCommandLine() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> words;
  std::size_t at = 0;
  while (at < all.size()) {
    std::size_t end = all.find('\0', at);
    // Text after the last NUL still counts as a word.
    if (end == std::string::npos) end = all.size();
    words.emplace_back(all, at, end - at);
    at = end + 1;
  }
  return words;
}

}  // namespace nimbic::platform
