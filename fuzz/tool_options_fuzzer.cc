// Fuzzes the tool's option reading and value parsing. The input, split at
// NUL bytes, is an argv after the subcommand's name. The reader must walk it
// as a plain model does (options whose name ends in an odd byte take a
// value); every argument also goes through ParseNumber (checked against a
// plain reference and at the edges of its range), ParseHostPort (which must
// split off exactly the port) and, with the next ones, NoProxyListsHost.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/options.h"

namespace {

using nimbic::tools::NoProxyListsHost;
using nimbic::tools::OptionReader;
using nimbic::tools::ParseHostPort;
using nimbic::tools::ParseNumber;

void Check(bool ok) {
  if (!ok) std::abort();
}

// The name must not be empty, as back() needs a character. "--a" takes a value (0x61 is odd),
// "--b" is a switch (0x62).
bool TakesValue(std::string_view name) { return static_cast<unsigned char>(name.back()) & 1; }

// ByReader and ByModel each fill one of these, and the two must match field by field. "--a 5 --b"
// gives the trace "--a", "=5", "--b".
struct Walk {
  bool help = false;
  std::vector<std::string> trace;  // name, then "=value" or "!" when a value is missing
  std::vector<std::string> operands;
  bool problem = false;
};

// The argv pointers lead into the strings of args, so args must not be resized while the reader is
// in use. The closing null pointer isn't counted in argc, as with a real argv.
Walk ByReader(std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  OptionReader reader(static_cast<int>(args.size()), argv.data());
  Walk w;
  w.help = reader.WantsHelp();
  while (reader.Next()) {
    const std::string name(reader.Name());
    Check(!name.empty());
    w.trace.push_back(name);
    // Value is not called for a switch, even for "--b=1". The model expects the walk to end there
    // with a problem, so the following Next has to notice the unused value.
    if (!TakesValue(name)) continue;
    std::string value;
    if (reader.Value(value)) {
      w.trace.push_back("=" + value);
      Check(reader.Problem().empty());
    } else {
      w.trace.push_back("!");
      // The message must name the option that lacks its value.
      Check(!reader.Problem().empty() && reader.Problem().find(name) != std::string::npos);
    }
  }
  // Once the walk has ended, a further Next must still return false.
  Check(!reader.Next());
  w.operands = reader.Operands();
  w.problem = !reader.Problem().empty();
  return w;
}

Walk ByModel(const std::vector<std::string>& args) {
  Walk w;
  // Help is searched for separately from the walk, so "--help" counts even where an option takes
  // it as its value. The search stops at the first "--", even one that the walk below consumes as
  // a value.
  for (std::size_t i = 1; i < args.size() && args[i] != "--"; ++i) w.help = w.help || args[i] == "--help" || args[i] == "-h";
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--") {
      w.operands.insert(w.operands.end(), args.begin() + static_cast<std::ptrdiff_t>(i) + 1, args.end());
      break;
    }
    // An empty argument and a lone "-" are operands, and options may still follow them.
    if (a.size() < 2 || a[0] != '-') {
      w.operands.push_back(a);
      continue;
    }
    const std::size_t eq = a.find('=');
    // Only long options split at "=". "-a=5" is a name as a whole, and since '5' is odd it takes
    // the next argument as its value.
    const bool inlineValue = eq != std::string::npos && a.starts_with("--");
    const std::string name = inlineValue ? a.substr(0, eq) : a;
    w.trace.push_back(name);
    if (!TakesValue(name)) {
      if (!inlineValue) continue;
      w.problem = true;  // "--switch=value"
      // A problem ends the walk, but the operands gathered so far are still compared.
      break;
    }
    if (inlineValue) {
      w.trace.push_back("=" + a.substr(eq + 1));
    } else if (i + 1 < args.size()) {
      // The next argument is taken whatever it looks like, "--" and other options included.
      w.trace.push_back("=" + args[++i]);
    } else {
      w.trace.push_back("!");
      w.problem = true;
      break;
    }
  }
  return w;
}

int Digit(char c, int base) {
  int d = -1;
  if (c >= '0' && c <= '9') d = c - '0';
  else if (c >= 'a' && c <= 'z') d = c - 'a' + 10;
  else if (c >= 'A' && c <= 'Z') d = c - 'A' + 10;
  // Letters past the base fall out here: 'g' becomes 16, which hex refuses.
  return d < base ? d : -1;
}

// Decimal, or hex after "0x"; nullopt when malformed or above 64 bits.
std::optional<unsigned long long> ReferenceNumber(std::string_view t) {
  int base = 10;
  if (t.starts_with("0x") || t.starts_with("0X")) {
    base = 16;
    t.remove_prefix(2);
  }
  if (t.empty()) return std::nullopt;
  unsigned __int128 v = 0;
  for (char c : t) {
    const int d = Digit(c, base);
    if (d < 0) return std::nullopt;
    v = v * static_cast<unsigned>(base) + static_cast<unsigned>(d);
    // Testing after each digit keeps v within 64 bits before the next multiplication, so the
    // 128-bit value can't wrap.
    if (v > ~0ull) return std::nullopt;
  }
  return static_cast<unsigned long long>(v);
}

void CheckNumber(std::string_view t) {
  const std::optional<unsigned long long> want = ReferenceNumber(t);
  unsigned long long got = 0;
  Check(ParseNumber(t, 0, ~0ull, got) == want.has_value());
  if (!want) return;
  Check(got == *want);
  unsigned long long again = 0;
  // The narrowest range around the value must accept it, and ranges that stop just short of it
  // must refuse it. "0x10" passes in 16..16 but fails in 17..max and in 0..15. The guards below
  // keep got + 1 and got - 1 from wrapping.
  Check(ParseNumber(t, got, got, again) && again == got);
  if (got < ~0ull) Check(!ParseNumber(t, got + 1, ~0ull, again));
  if (got > 0) Check(!ParseNumber(t, 0, got - 1, again));
}

void CheckHostPort(std::string_view t) {
  std::string host;
  WORD port = 0;
  const bool ok = ParseHostPort(t, host, port);
  const std::size_t colon = t.rfind(':');
  std::optional<unsigned long long> want;
  // The last colon splits, so "::1:80" is host "::1" and port 80. An empty host leaves want unset,
  // which means refusal.
  if (colon != std::string_view::npos && colon > 0) want = ReferenceNumber(t.substr(colon + 1));
  Check(ok == (want && *want >= 1 && *want <= 65535));
  if (!ok) return;
  Check(host == t.substr(0, colon) && port == *want);
  std::string host2;
  WORD port2 = 0;
  // The port is written back in decimal, so "a:0x50" must read the same as "a:80".
  Check(ParseHostPort(host + ":" + std::to_string(port), host2, port2) && host2 == host && port2 == port);
}

std::string SwapCase(std::string s) {
  for (char& c : s) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    else if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  return s;
}

// A host that can stand in a no_proxy list as itself.
bool Listable(const std::string& host) {
  // Commas, blanks and tabs separate list entries, so a host holding one would break into several.
  if (host.empty() || host == "." || host.find_first_of(", \t") != std::string::npos) return false;
  const std::size_t colon = host.find(':');
  // Exactly one colon rules a host out, while "::1" with its two may be listed.
  return colon == std::string::npos || colon != host.rfind(':');
}

void CheckNoProxy(const std::string& host, const std::string& list, const std::string& other) {
  const bool listed = NoProxyListsHost(host, list);
  // Adding entries on either side must not unlist a host.
  if (listed) Check(NoProxyListsHost(host, list + "," + other) && NoProxyListsHost(host, other + "," + list));
  Check(NoProxyListsHost(host, list + ",*"));
  if (Listable(host)) {
    Check(NoProxyListsHost(host, list + "," + host));
    // Matching has to ignore ASCII case and accept a blank as separator. The next check does the
    // same for a tab and for a leading dot that covers subdomains.
    Check(NoProxyListsHost(host, SwapCase(host) + " " + list));
    Check(NoProxyListsHost("x." + host, list + "\t." + host));
  }
  // The environment: no_proxy first, then NO_PROXY.
  unsetenv("NO_PROXY");
  setenv("no_proxy", list.c_str(), 1);
  Check(NoProxyListsHost(host) == (!list.empty() && listed));
  setenv("NO_PROXY", "*", 1);
  // A no_proxy that isn't empty wins even when it doesn't list the host. An empty one gives way to
  // NO_PROXY, whose "*" lists every host.
  Check(NoProxyListsHost(host) == (list.empty() || listed));
  // The environment outlives this call, so both names are removed before the next check.
  unsetenv("no_proxy");
  unsetenv("NO_PROXY");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 2048) return 0;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> args{"sub"};
  // The <= keeps a trailing empty argument: "a" followed by NUL gives "a" and "". Empty input
  // likewise gives one empty argument. The limit of 64 includes "sub".
  for (std::size_t at = 0; at <= input.size() && args.size() < 64;) {
    std::size_t end = input.find('\0', at);
    if (end == std::string_view::npos) end = input.size();
    args.emplace_back(input.substr(at, end - at));
    at = end + 1;
  }

  // The reader gets writable pointers into args, so the model and the later checks work from a
  // copy made beforehand.
  const std::vector<std::string> original = args;
  const Walk got = ByReader(args);
  const Walk want = ByModel(original);
  Check(got.help == want.help && got.trace == want.trace && got.operands == want.operands &&
        got.problem == want.problem);

  for (std::size_t i = 1; i < original.size(); ++i) {
    CheckNumber(original[i]);
    CheckHostPort(original[i]);
    // The result is ignored; the call only has to return without crashing.
    nimbic::tools::IsLoopbackHost(original[i]);
    if (i + 1 < original.size())
      CheckNoProxy(original[i], original[i + 1], i + 2 < original.size() ? original[i + 2] : std::string("z"));
  }
  return 0;
}
