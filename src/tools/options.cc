/*
 * Reads a command's arguments one option at a time and parses numbers and host:port pairs. A
 * caller loops on Next and calls Value for an option that takes one before calling Next again;
 * after the loop it checks Problem, then reads Operands. Parsing stops at the first problem, which
 * is kept for the caller to report.
 */
#include "tools/options.h"

#include <cstdlib>
#include <cstring>

namespace nimbic::tools {
namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A lone "-" is an operand, which commands can use for stdin.
bool IsOption(const char* arg) { return arg[0] == '-' && arg[1] != '\0'; }

}  // namespace

// Looks at raw arguments without knowing which are values, so "--grep --help" asks for help while
// "--grep=--help" does not.
bool OptionReader::WantsHelp() const {
  for (int i = 1; i < argc_; ++i) {
    if (!std::strcmp(argv_[i], "--")) return false;
    if (!std::strcmp(argv_[i], "--help") || !std::strcmp(argv_[i], "-h")) return true;
  }
  return false;
}

bool OptionReader::Next() {
  if (ended_ || !problem_.empty()) return false;
  if (has_inline_value_) {  // "--opt=value" for an option that took none
    problem_ = name_ + " takes no value";
    return false;
  }
  while (++at_ < argc_) {
    const char* arg = argv_[at_];
    if (!std::strcmp(arg, "--")) {
      while (++at_ < argc_) operands_.emplace_back(argv_[at_]);
      ended_ = true;
      return false;
    }
    if (!IsOption(arg)) {
      operands_.emplace_back(arg);
      continue;
    }
    std::string_view text(arg);
    const std::size_t eq = text.find('=');
    // Only long options split at "=": "--level=5" gives the name "--level" and value "5", while
    // "-x=5" stays whole as a name.
    has_inline_value_ = eq != std::string_view::npos && text.starts_with("--");
    name_ = std::string(has_inline_value_ ? text.substr(0, eq) : text);
    inline_value_ = has_inline_value_ ? std::string(text.substr(eq + 1)) : std::string();
    return true;
  }
  ended_ = true;
  return false;
}

bool OptionReader::Value(std::string& out) {
  if (has_inline_value_) {
    out = inline_value_;
    has_inline_value_ = false;
    return true;
  }
  if (at_ + 1 >= argc_) {
    problem_ = name_ + " needs a value";
    return false;
  }
  // The next argument is taken whatever it looks like, even with a leading dash.
  out = argv_[++at_];
  return true;
}

bool ParseNumber(std::string_view text, unsigned long long min, unsigned long long max, unsigned long long& out) {
  unsigned long long value = 0;
  std::size_t i = 0;
  int base = 10;
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    i = 2;
  }
  if (i >= text.size()) return false;
  for (; i < text.size(); ++i) {
    const int d = base == 16 ? HexDigit(text[i]) : (text[i] >= '0' && text[i] <= '9' ? text[i] - '0' : -1);
    if (d < 0) return false;
    // Tests before multiplying, as value * base + d could wrap around and then pass the range
    // check.
    if (value > (~0ull - static_cast<unsigned>(d)) / static_cast<unsigned>(base)) return false;
    value = value * static_cast<unsigned>(base) + static_cast<unsigned>(d);
  }
  if (value < min || value > max) return false;
  out = value;
  return true;
}

bool ParseHostPort(std::string_view text, std::string& host, WORD& port) {
  // Splits at the last colon, so "a:b:80" gives host "a:b" and port 80. On failure host and port
  // keep their old values.
  const std::size_t colon = text.rfind(':');
  if (colon == std::string_view::npos || colon == 0) return false;
  unsigned long long n = 0;
  if (!ParseNumber(text.substr(colon + 1), 1, 65535, n)) return false;
  host = std::string(text.substr(0, colon));
  port = static_cast<WORD>(n);
  return true;
}

}  // namespace nimbic::tools
