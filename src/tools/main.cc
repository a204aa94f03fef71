// nimbic: command-line tools over the library's files and protocols.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include <nimbic/module/version.h>

#include "tools/commands.h"

namespace {

// One row of the command list. A null run marks a command that main handles itself and that is
// here only to appear in the help.
struct Command {
  const char* name;
  const char* summary;
  int (*run)(int argc, char** argv);
};

// The help shows the commands in this order. A new command needs only a row here, as main finds it
// by name.
const Command kCommands[] = {
    {"log", "decode .tsl log files", nimbic::tools::RunLogCommand},
    {"doc", "decode, encode and check bag and array documents", nimbic::tools::RunDocCommand},
    {"encode", "checksums, digests, text encodings and the body cipher", nimbic::tools::RunEncodeCommand},
    {"resolve", "resolve a host name through the library's resolver and its cache",
     nimbic::tools::RunResolveCommand},
    {"proxy", "check a proxy: open a tunnel through it and show each step", nimbic::tools::RunProxyCommand},
    {"cs", "the client/server protocol: requests, an echo server and a packet dissector",
     nimbic::tools::RunCsCommand},
    {"get", "fetch or post a URL with the library's HTTP client, with a progress bar", nimbic::tools::RunGetCommand},
    {"machine-id", "print this computer's 16-byte identifier and what it was made from", nimbic::tools::RunMachineIdCommand},
    {"demo", "the client/server protocol end to end on loopback, told as it happens", nimbic::tools::RunDemoCommand},
    {"version", "print the library's version", nullptr},
};

void PrintUsage(FILE* out) {
  std::fprintf(out, "usage: nimbic <command> [options]\n       nimbic --version\n\ncommands:\n");
  for (const Command& c : kCommands) std::fprintf(out, "  %-12s %s\n", c.name, c.summary);
  std::fprintf(out, "\nRun 'nimbic <command> --help' for a command's options.\n");
}

// A command that succeeded still fails when its output did not get out
// (stdout full or closed); one that failed has said why already.
int Finish(int status) {
  if (status != 0) return status;
  // A failed write may have happened long before this flush, so the stream's error flag is checked
  // too; errno can be 0 by then, hence the fallback text.
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    std::fprintf(stderr, "nimbic: <stdout>: %s\n", errno ? std::strerror(errno) : "write error");
    return 2;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "nimbic: missing command (see nimbic --help)\n");
    return 1;
  }
  // These words are matched before the table, and anything after them is ignored: "nimbic help
  // log" prints the general list.
  if (!std::strcmp(argv[1], "--help") || !std::strcmp(argv[1], "-h") || !std::strcmp(argv[1], "help")) {
    PrintUsage(stdout);
    return Finish(0);
  }
  if (!std::strcmp(argv[1], "--version") || !std::strcmp(argv[1], "version")) {
    if (argc > 2) {
      std::fprintf(stderr, "nimbic: unexpected argument '%s' after %s (see nimbic --help)\n", argv[2], argv[1]);
      return 1;
    }
    std::printf("nimbic %s\n", nimbic_version());
    return Finish(0);
  }
  for (const Command& c : kCommands) {
    // Shifts the arguments so that the command name takes the place of argv[0]: "nimbic log --json
    // a.tsl" passes argc 3 and argv starting at "log". The null check must come before the call,
    // since the version row has no function.
    if (c.run && !std::strcmp(argv[1], c.name)) return Finish(c.run(argc - 1, argv + 1));
  }
  std::fprintf(stderr, "nimbic: unknown command '%s' (see nimbic --help)\n", argv[1]);
  return 1;
}
