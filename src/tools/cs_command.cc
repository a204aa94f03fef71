// `nimbic cs`: the client/server protocol from the command line. `serve`
// runs the echo server on loopback until a signal ends it; `decode` takes
// one captured packet apart, field by field, and opens its body with the
// keys given.
#include <signal.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <nimbic/platform/msgloop.h>

#include "csproto/cs_echo_server.h"
#include "csproto/cs_wire.h"
#include "tools/commands.h"
#include "tools/file_io.h"
#include "tools/options.h"

namespace nimbic::tools {
namespace {

using csproto::CsBodyKey;
using csproto::CsDirection;
using csproto::CsKey;
using csproto::CsOpenedBody;
using csproto::CsPacket;
using csproto::CsParseError;

// Printed whole on standard output for --help; a usage error prints one line through Usage
// instead. The facts quoted here are kept by hand: the default address repeats Options::bind and
// the exit statuses repeat what Usage, Serve and Decode return, so a change in one place needs the
// other.
constexpr const char kUsage[] =
    "usage: nimbic cs serve [--tcp PORT] [--udp PORT] [--bind ADDR] [--session-key HEX]\n"
    "                       [--key HEX]... [--push CMD]\n"
    "       nimbic cs decode [--session-key HEX] [--key HEX]... [--server-packet] [--json] HEX|-\n"
    "       nimbic cs call --server HOST:PORT --cmd N --body HEX [options]  (see nimbic cs call --help)\n"
    "\n"
    "serve   answers every client packet on TCP (each packet after a 2-byte\n"
    "        length that counts itself) and UDP with the same command and\n"
    "        sequence and the request's body reversed, under the key that\n"
    "        opened the request (plain when none does). Prints the ports as\n"
    "        one JSON line, {\"tcp_port\": N, \"udp_port\": M}, and runs until\n"
    "        SIGINT or SIGTERM.\n"
    "  --tcp PORT, --udp PORT   ports to bind (0 or absent: chosen by the system)\n"
    "  --bind ADDR              dotted IPv4 address (default 127.0.0.1)\n"
    "  --push CMD               after the first request, send one packet of\n"
    "                           command CMD (sequence 0, body \"push\")\n"
    "\n"
    "decode  prints the fields of one packet as captured (hex digits, or raw\n"
    "        bytes on standard input with -; a leading TCP length is found by\n"
    "        itself), which key opened the body, and the plain body in hex.\n"
    "  --server-packet          the packet comes from the server (no user number)\n"
    "  --json                   one JSON object instead of text\n"
    "\n"
    "  --session-key HEX        the session key, 32 hex digits\n"
    "  --key HEX                a per-command key, 32 hex digits; repeatable,\n"
    "                           numbered #1, #2, ... in the order given\n"
    "Keys are tried session key first, then in order. Ports and commands take\n"
    "decimal or 0x hex; every option takes --opt=value too, and -- ends them.\n"
    "\n"
    "Exit status: 0 done, 1 usage error, 2 the packet does not parse or the\n"
    "server cannot bind.\n";

// Hands back exit status 1, so a caller can report a problem and leave with a single `return
// Usage(...)`.
int Usage(const std::string& problem) {
  std::fprintf(stderr, "nimbic cs: %s (see nimbic cs --help)\n", problem.c_str());
  return 1;
}

// The options both subcommands share, and the rest of the line.
struct Options {
  std::optional<CsKey> session_key;
  // Kept in command-line order, because KeyName turns a position in this list into the number
  // shown to the user.
  std::vector<CsKey> keys;
  // ParseOptions lets in nothing above 0xFFFF, so the casts to uint16_t in Serve lose no bits. An
  // empty push means no pushed packet, which differs from `--push 0`, a push with command 0.
  std::optional<unsigned long> tcp, udp, push;
  std::string bind = "127.0.0.1";
  bool server_packet = false;
  bool json = false;
  std::vector<std::string> operands;
};

// Reads the options of one subcommand; the flags allowed differ. Returns an
// empty string or the usage problem.
std::string ParseOptions(OptionReader& in, bool serve, Options* o) {
  std::string value;
  while (in.Next()) {
    const std::string arg(in.Name());
    // Decides both whether a value is read and whether the name is known for this subcommand:
    // `decode --tcp 80` leaves this false and ends as an unknown option.
    const bool takesValue = arg == "--session-key" || arg == "--key" ||
                            (serve && (arg == "--tcp" || arg == "--udp" || arg == "--push" || arg == "--bind"));
    // The plain flags must be dealt with before the takesValue test, which would otherwise reject
    // them as unknown.
    if (!serve && arg == "--server-packet") {
      o->server_packet = true;
      continue;
    }
    if (!serve && arg == "--json") {
      o->json = true;
      continue;
    }
    if (!takesValue) return "unknown option " + arg;
    if (!in.Value(value)) return in.Problem();
    unsigned long long n = 0;
    if (arg == "--session-key" || arg == "--key") {
      // The key itself is never repeated back.
      const std::optional<CsKey> key = csproto::ParseCsKey(value);
      if (!key) return arg + " takes 32 hex digits";
      // A repeated --key adds to the list, while a repeated --session-key replaces the one before
      // it.
      if (arg == "--key") {
        o->keys.push_back(*key);
      } else {
        o->session_key = key;
      }
    } else if (arg == "--bind") {
      o->bind = value;
    } else {
      // The bound is that of a 16-bit port or command; 0x0F01 is stored as 3841. After this check
      // the chained conditional picks the field to assign, and whatever is neither --tcp nor --udp
      // can only be --push here.
      if (!ParseNumber(value, 0, 0xFFFF, n)) return arg + " takes 0 to 65535 (decimal or 0x hex)";
      (arg == "--tcp" ? o->tcp : arg == "--udp" ? o->udp : o->push) = static_cast<unsigned long>(n);
    }
  }
  // Only collected here; Serve wants none and Decode exactly one, and each reports its own
  // problem.
  o->operands = in.Operands();
  return {};
}

// A signal handler may portably write little more than a volatile sig_atomic_t, so the handler
// sets this flag and the loop in Serve looks at it between 50 ms slices. Nothing sets it back to
// 0, so it serves one run per process.
volatile std::sig_atomic_t g_stop = 0;
void OnStopSignal(int) { g_stop = 1; }

// Installs the signal handlers first, so that a signal during start-up already leads to the
// orderly end: the loop is skipped, the counts are printed and the server is destroyed.
int Serve(const Options& o) {
  if (!o.operands.empty()) return Usage("serve takes no operand " + o.operands.front());
  csproto::CsEchoOptions options;
  options.bind_address = o.bind;
  options.tcp_port = static_cast<uint16_t>(o.tcp.value_or(0));
  options.udp_port = static_cast<uint16_t>(o.udp.value_or(0));
  options.session_key = o.session_key;
  options.keys = o.keys;
  // Assigned only when --push was given, so that the server's own default stands otherwise.
  if (o.push) options.push_cmd = static_cast<uint16_t>(*o.push);

  // Zeroed flags leave out SA_RESTART, so a blocking call that the signal interrupts may return
  // with EINTR.
  struct sigaction action {};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  struct sigaction oldInt {}, oldTerm {};
  sigaction(SIGINT, &action, &oldInt);
  sigaction(SIGTERM, &action, &oldTerm);

  int status = 0;
  {
    // The inner block destroys the server before the old signal actions come back; a second Ctrl-C
    // during its shutdown still just sets the flag.
    csproto::CsEchoServer server(options);
    std::string error;
    if (!server.Start(&error)) {
      std::fprintf(stderr, "nimbic cs serve: %s\n", error.c_str());
      status = 2;
    } else {
      // The ports are asked of the server after Start, not taken from the options, where 0 leaves
      // the choice to the system.
      std::printf("{\"tcp_port\": %u, \"udp_port\": %u}\n", server.tcp_port(), server.udp_port());
      // Standard output is fully buffered when it is a pipe, so without the flush a program
      // waiting for the ports would see nothing until exit. If the line cannot be written, the
      // stop flag skips the loop and the status becomes 2.
      if (std::fflush(stdout) != 0) {
        std::fprintf(stderr, "nimbic cs serve: <stdout>: %s\n", std::strerror(errno));
        g_stop = 1;
        status = 2;
      }
      while (!g_stop) Util::MsgLoop::RunFor(50);
      // This reference points into the server, so the totals must be printed before the block
      // ends.
      const csproto::CsEchoCounts& c = server.counts();
      std::fprintf(stderr, "nimbic cs serve: %llu TCP and %llu UDP requests, %llu not packets\n",
                   static_cast<unsigned long long>(c.tcp_requests), static_cast<unsigned long long>(c.udp_requests),
                   static_cast<unsigned long long>(c.bad_packets));
    }
  }
  sigaction(SIGINT, &oldInt, nullptr);
  sigaction(SIGTERM, &oldTerm, nullptr);
  return status;
}

// The index counts from 0 and the shown number from 1, so index 0 reads "key #1". The switch has
// no default, which lets a compiler that checks enum switches point out a new enumerator.
std::string KeyName(const CsOpenedBody& opened) {
  switch (opened.key) {
    case CsBodyKey::kNotEncrypted:
      return "not encrypted";
    case CsBodyKey::kSessionKey:
      return "session key";
    case CsBodyKey::kCommandKey:
      return "key #" + std::to_string(opened.index + 1);
    case CsBodyKey::kNoKeyFits:
      break;
  }
  return "no key fits";
}

void PrintText(const CsPacket& p, const std::optional<size_t>& prefix, const CsOpenedBody& opened) {
  const bool client = p.direction == CsDirection::kClient;
  std::printf("direction:     %s\n", client ? "client to server" : "server to client");
  if (prefix) std::printf("length prefix: %zu\n", *prefix);
  // The two markers are printed as constants, not read from the packet; Decode comes here only
  // once ParseCsPacket has accepted it.
  std::printf("start marker:  0x02\n");
  if (client) {
    std::printf("main version:  0x%02x\n", p.main_ver);
    std::printf("sub version:   0x%02x\n", p.sub_ver);
  } else {
    std::printf("version bytes: 0x%02x 0x%02x\n", p.main_ver, p.sub_ver);
  }
  std::printf("command:       0x%04x (%u)\n", p.cmd, p.cmd);
  std::printf("sequence:      0x%04x (%u)\n", p.seq, p.seq);
  if (client) std::printf("uin:           %u\n", p.uin);
  std::printf("body length:   %zu\n", p.body.size());
  std::printf("end marker:    0x03\n");
  std::printf("body key:      %s\n", KeyName(opened).c_str());
  // The clear prefix is the first prefix_length bytes of the raw body, so the body length above
  // includes it.
  if (opened.prefix_length)
    std::printf("clear prefix:  %s\n", csproto::CsHex(p.body.data(), opened.prefix_length).c_str());
  std::printf("plain body:    %s\n", csproto::CsHex(opened.plain).c_str());
}

// The ordered JSON type keeps fields in the order they are assigned; the library's default type
// would sort them by name.
void PrintJson(const CsPacket& p, const std::optional<size_t>& prefix, const CsOpenedBody& opened) {
  const bool client = p.direction == CsDirection::kClient;
  nlohmann::ordered_json j;
  j["direction"] = client ? "client" : "server";
  // Without a prefix the field stays and holds null, whereas uin is left out altogether for a
  // server packet. Both arms are wrapped because a conditional needs one common type.
  j["length_prefix"] = prefix ? nlohmann::ordered_json(*prefix) : nlohmann::ordered_json(nullptr);
  j["start_marker"] = 2;
  j["main_ver"] = p.main_ver;
  j["sub_ver"] = p.sub_ver;
  j["command"] = p.cmd;
  j["sequence"] = p.seq;
  if (client) j["uin"] = p.uin;
  j["body_length"] = p.body.size();
  j["end_marker"] = 3;
  j["key"] = KeyName(opened);
  j["prefix"] = csproto::CsHex(p.body.data(), opened.prefix_length);
  j["body"] = csproto::CsHex(opened.plain);
  std::printf("%s\n", j.dump().c_str());
}

// Turns the operand into bytes, parses the packet, then tries the keys on its body. A malformed
// hex operand counts as a usage error (1); unreadable input or a packet that does not parse gives
// 2.
int Decode(const Options& o) {
  if (o.operands.size() != 1) return Usage("decode takes one packet: hex digits or - for standard input");
  std::vector<uint8_t> bytes;
  // Standard input is taken as raw bytes, not as hex digits, so only the other branch calls
  // ParseCsHex.
  if (o.operands[0] == "-") {
    std::string raw;
    if (!ReadAll("-", &raw)) {
      std::fprintf(stderr, "nimbic cs decode: cannot read standard input: %s\n", std::strerror(errno));
      return 2;
    }
    bytes.assign(raw.begin(), raw.end());
  } else {
    const auto parsed = csproto::ParseCsHex(o.operands[0]);
    if (!parsed) return Usage("the packet must be an even number of hex digits");
    bytes = *parsed;
  }
  const CsDirection direction = o.server_packet ? CsDirection::kServer : CsDirection::kClient;
  CsPacket packet;
  bool hadPrefix = false;
  CsParseError error;
  if (!csproto::ParseCsPacket(bytes.data(), bytes.size(), direction, csproto::CsPrefixMode::kDetect, &packet,
                              &hadPrefix, &error)) {
    std::fprintf(stderr, "nimbic cs decode: not a %s packet: at byte %zu: %s\n",
                 o.server_packet ? "server" : "client", error.offset, error.reason.c_str());
    // The message on standard error appears in both modes; with --json a reader of standard output
    // also gets an object to parse.
    if (o.json) {
      const nlohmann::ordered_json j = {{"error", error.reason}, {"offset", error.offset}};
      std::printf("%s\n", j.dump().c_str());
    }
    return 2;
  }
  // The parser tells only whether a prefix was there. As that length counts its own 2 bytes, the
  // whole input size stands for it: 30 captured bytes show 30, of which 28 are the packet.
  const std::optional<size_t> prefix = hadPrefix ? std::optional<size_t>(bytes.size()) : std::nullopt;
  // A body that no key opens is no failure here: the fields are still printed, with "no key fits",
  // and the status is 0.
  const CsOpenedBody opened = csproto::OpenCsBody(packet.body, o.session_key, o.keys);
  (o.json ? PrintJson : PrintText)(packet, prefix, opened);
  return 0;
}

}  // namespace

int RunCsCommand(int argc, char** argv) {
  if (argc < 2) return Usage("missing subcommand");
  const std::string sub = argv[1];
  if (sub == "--help" || sub == "-h") {
    std::fputs(kUsage, stdout);
    return 0;
  }
  // Passed on before any option is read, since `call` has its own options and help. Shifting by
  // one makes the subcommand word its argv[0], as for the OptionReader below.
  if (sub == "call") return RunCsCallCommand(argc - 1, argv + 1);
  if (sub != "serve" && sub != "decode") return Usage("unknown subcommand " + sub);
  OptionReader in(argc - 1, argv + 1);
  // Help has to be looked for before ParseOptions, which knows no --help and would call it
  // unknown.
  if (in.WantsHelp()) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  Options o;
  const std::string problem = ParseOptions(in, sub == "serve", &o);
  if (!problem.empty()) return Usage(problem);
  return sub == "serve" ? Serve(o) : Decode(o);
}

}  // namespace nimbic::tools
