// nimbic: command-line tools over the library's files and protocols.
#include <cstdio>
#include <cstring>

#include "tools/commands.h"

namespace {

struct Command {
  const char* name;
  const char* summary;
  int (*run)(int argc, char** argv);
};

const Command kCommands[] = {
    {"log", "decode .tsl log files", nimbic::tools::RunLogCommand},
    {"doc", "decode, encode and check bag and array documents", nimbic::tools::RunDocCommand},
    {"encode", "checksums, digests, text encodings and the body cipher", nimbic::tools::RunEncodeCommand},
    {"resolve", "resolve a host name through the library's resolver and its cache",
     nimbic::tools::RunResolveCommand},
    {"proxy", "check a proxy: open a tunnel through it and show each step", nimbic::tools::RunProxyCommand},
    {"cs", "the client/server protocol: requests, an echo server and a packet dissector",
     nimbic::tools::RunCsCommand},
    {"demo", "the client/server protocol end to end on loopback, told as it happens", nimbic::tools::RunDemoCommand},
    // "demo" (the client side against the echo server) goes here.
};

void PrintUsage(FILE* out) {
  std::fprintf(out, "usage: nimbic <command> [options]\n\ncommands:\n");
  for (const Command& c : kCommands) std::fprintf(out, "  %-12s %s\n", c.name, c.summary);
  std::fprintf(out, "\nRun 'nimbic <command> --help' for a command's options.\n");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    PrintUsage(stderr);
    return 1;
  }
  if (!std::strcmp(argv[1], "--help") || !std::strcmp(argv[1], "-h") || !std::strcmp(argv[1], "help")) {
    PrintUsage(stdout);
    return 0;
  }
  for (const Command& c : kCommands) {
    if (!std::strcmp(argv[1], c.name)) return c.run(argc - 1, argv + 1);
  }
  std::fprintf(stderr, "nimbic: unknown command '%s'\n", argv[1]);
  PrintUsage(stderr);
  return 1;
}
