// `nimbic machine-id`: this computer's identifier.
#include <cstdio>

#include "tools/commands.h"

namespace nimbic::tools {
int RunMachineIdCommand(int argc, char** argv) {
  std::fprintf(stderr, "nimbic machine-id: not built yet\n");
  return 1;
}
}  // namespace nimbic::tools
