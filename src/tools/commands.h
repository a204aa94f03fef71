// Subcommands of the nimbic command-line tool. Each returns the exit status:
// 0 success, 1 usage error, 2 bad input.
#pragma once

namespace nimbic::tools {

int RunLogCommand(int argc, char** argv);  // argv[0] = "log"
int RunDocCommand(int argc, char** argv);  // argv[0] = "doc"
int RunEncodeCommand(int argc, char** argv);  // argv[0] = "encode"
int RunResolveCommand(int argc, char** argv);  // argv[0] = "resolve"
int RunProxyCommand(int argc, char** argv);  // argv[0] = "proxy"
int RunCsCommand(int argc, char** argv);  // argv[0] = "cs"
int RunCsCallCommand(int argc, char** argv);  // argv[0] = "call", under "cs"
int RunDemoCommand(int argc, char** argv);  // argv[0] = "demo"
int RunGetCommand(int argc, char** argv);  // argv[0] = "get"; 1 transfer failed, 2 usage error
int RunMachineIdCommand(int argc, char** argv);  // argv[0] = "machine-id"

}  // namespace nimbic::tools
