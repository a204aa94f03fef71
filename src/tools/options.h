// Option reading and value parsing for the subcommands of the tool: "--opt
// value" and "--opt=value", "--" ends the options,
// numbers in decimal or 0x hex (bytes and keys: ParseCsHex and ParseCsKey).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <nimbic/platform/types.h>

#include "net/proxy_bypass.h"

namespace nimbic::tools {

// Walks argv[1..] (argv[0] is the subcommand's name).
class OptionReader {
 public:
  OptionReader(int argc, char** argv) : argc_(argc), argv_(argv) {}
  // --help or -h anywhere before "--".
  bool WantsHelp() const;
  // The next option; false at the end, at "--" or at the first operand
  // (see Operands), and (with a Problem) when the previous option was given
  // "=value" but took no value.
  bool Next();
  std::string_view Name() const { return name_; }
  // The option's value: after "=" or the next argument. False (and
  // Problem() says why) when there is none.
  bool Value(std::string& out);
  // What went wrong, or empty.
  const std::string& Problem() const { return problem_; }
  // The arguments that are not options, in order, once Next returned false.
  const std::vector<std::string>& Operands() const { return operands_; }

 private:
  int argc_;
  char** argv_;
  int at_ = 0;
  std::string name_;
  std::string inline_value_;
  bool has_inline_value_ = false;
  bool ended_ = false;
  std::string problem_;
  std::vector<std::string> operands_;
};

// Decimal or 0x hex, within [min, max].
bool ParseNumber(std::string_view text, unsigned long long min, unsigned long long max, unsigned long long& out);
// HOST:PORT with a port of 1 to 65535 (decimal or 0x hex).
bool ParseHostPort(std::string_view text, std::string& host, WORD& port);
using net::IsLoopbackHost;
using net::NoProxyListsHost;

}  // namespace nimbic::tools
