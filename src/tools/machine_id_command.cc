// `nimbic machine-id`: this computer's identifier, and with --verbose what
// it was made from.
#include <cstdio>
#include <string>

#include <nimbic/machineid/machine_id.h>

#include "machineid/mac_reader_sources.h"
#include "tools/commands.h"
#include "tools/options.h"

namespace nimbic::tools {
namespace {

constexpr const char kUsage[] =
    "usage: nimbic machine-id [--ex] [--verbose]\n"
    "\n"
    "Prints this computer's 16-byte identifier as 32 lower-case hexadecimal\n"
    "digits. It is the MD5 of the first ordinary adapter address and the first\n"
    "physical disk's serial number; a missing part is reported on stderr (the\n"
    "identifier is still printed).\n"
    "\n"
    "--ex       the extended identifier instead: the MD5 of the first adapter\n"
    "           address that is not a virtual, dial-up or wide-area pseudo\n"
    "           adapter (exit 1 when there is none)\n"
    "--verbose  first list the addresses of each source with their types (with\n"
    "           --ex: the extended entries, their descriptions and why each was\n"
    "           dropped), the disk serial and the flags\n"
    "\n"
    "Exit status: 0 ok, 1 no identifier or failed write, 2 usage error.\n";

int Usage(const std::string& problem) {
  std::fprintf(stderr, "nimbic machine-id: %s (see nimbic machine-id --help)\n", problem.c_str());
  return 2;
}

// Puts separator between bytes, not before the first or after the last: 0A FF with "-" gives
// "0a-ff".
std::string Hex(const BYTE* p, int n, const char* separator) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (int i = 0; i < n; ++i) {
    if (i > 0) out += separator;
    out += kDigits[p[i] >> 4];
    out += kDigits[p[i] & 15];
  }
  return out;
}

std::string Address(const BYTE* entry) { return Hex(entry, 6, "-"); }

// Tries each source by itself, then reads again in automatic mode to name the address used. One
// reader serves all the calls, so GetCount and GetAt must be used before the next GetMAC.
void ListSources() {
  static const struct {
    int mechanism;
    const char* name;
  } kSources[] = {{MACREADER::MRM_ADAPTER_TABLE, "adapter table"},
                  {MACREADER::MRM_ADAPTER_STATUS, "adapter status"},
                  {MACREADER::MRM_COMMAND_OUTPUT, "command output"}};
  CMACReader reader;
  for (const auto& source : kSources) {
    if (!reader.GetMAC(source.mechanism)) {
      std::printf("%s: none\n", source.name);
      continue;
    }
    for (int i = 0; i < reader.GetCount(); ++i) {
      std::printf("%s: %s type %d\n", source.name, Address(reader.GetAt(i)).c_str(), CMACReader::GetMACType(reader.GetAt(i)));
    }
  }
  if (reader.GetMAC(MACREADER::MRM_AUTO)) {
    for (int i = 0; i < reader.GetCount(); ++i) {
      // The first normal address is picked here anew; the generator is not asked which one it
      // took, so a change to its choice must be repeated here.
      if (CMACReader::GetMACType(reader.GetAt(i)) == MACREADER::MT_NORMAL) {
        std::printf("address used: %s\n", Address(reader.GetAt(i)).c_str());
        return;
      }
    }
  }
  std::printf("address used: none (8 zero bytes)\n");
}

// Prints each extended entry with its verdict. The first one without a drop reason is marked
// "used" and later ones "kept", since only one address goes into the identifier. Like ListSources,
// this does its own reading apart from the generator's.
void ListExtendedEntries() {
  CMACReaderEx reader;
  if (!reader.GetMAC(MACREADER::MRM_AUTO)) {
    std::printf("extended entries: none\n");
    return;
  }
  bool used = false;
  for (int i = 0; i < reader.GetCount(); ++i) {
    const BYTE* entry = reader.GetAt(i);
    const char* reason = machineid::ExtendedDropReason(entry, reader.GetDescription(i));
    std::printf("entry: %s type %d description \"%s\" extra \"%s\": ", Address(entry).c_str(),
                CMACReader::GetMACType(entry), reader.GetDescription(i), reader.GetExtra(i));
    if (reason != nullptr) {
      std::printf("dropped: %s\n", reason);
    } else if (!used) {
      std::printf("used\n");
      used = true;
    } else {
      std::printf("kept\n");
    }
  }
}

}  // namespace

int RunMachineIdCommand(int argc, char** argv) {
  OptionReader in(argc, argv);
  if (in.WantsHelp()) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  bool extended = false, verbose = false;
  while (in.Next()) {
    if (in.Name() == "--ex") {
      extended = true;
    } else if (in.Name() == "--verbose") {
      verbose = true;
    } else {
      return Usage("unknown option '" + std::string(in.Name()) + "'");
    }
  }
  // Next returns false both at the end and on a problem, so the two are told apart here. Operands
  // are complete only once that loop has run out. An option written as "--ex=1" also ends up here,
  // because nothing took its value.
  if (!in.Problem().empty()) return Usage(in.Problem());
  if (!in.Operands().empty()) return Usage("unexpected argument '" + in.Operands()[0] + "'");

  BYTE id[16];
  CComputerIDGenerator generator;
  if (extended) {
    // Listed before generating, so that the reasons for dropping entries are shown even when no
    // identifier can be made.
    if (verbose) ListExtendedEntries();
    if (!generator.GenerateEx(id)) {
      // Stdout may be buffered while stderr is not; flushing first keeps the listing ahead of the
      // message when both go to the same place.
      std::fflush(stdout);
      std::fprintf(stderr,
                   "nimbic machine-id: no adapter address is usable for the extended identifier "
                   "(none found, or all virtual, dial-up or pseudo adapters)\n");
      return 1;
    }
  } else {
    const int flags = generator.Generate(id);
    if (verbose) {
      ListSources();
      // The temporary reader and the serial it returns live until the end of this statement, which
      // keeps the string valid while printf reads it. Do not store the pointer for later use.
      std::printf("disk serial: \"%s\"\n", CHardDiskSerialReader().GetPhysicsSerial().GetString());
      std::printf("flags: %d\n", flags);
    }
    // Bit 1 means no adapter address and bit 2 no disk serial. Both together, 3, must be tested
    // first, because 3 would also match the test for bit 1. These are warnings only: the
    // identifier is still printed and the status stays 0.
    if (flags == 3) {
      std::fprintf(stderr,
                   "nimbic machine-id: no adapter address and no disk serial number found: the identifier "
                   "is the same on every such machine\n");
    } else if (flags & 1) {
      std::fprintf(stderr,
                   "nimbic machine-id: no ordinary adapter address found: the identifier is made from the disk "
                   "serial number only\n");
    } else if (flags & 2) {
      std::fprintf(stderr,
                   "nimbic machine-id: no disk serial number found: the identifier is made from the adapter "
                   "address only\n");
    }
  }
  std::printf("%s\n", Hex(id, 16, "").c_str());
  // The error flag also catches a write that failed earlier, when a full buffer was emptied, which
  // a successful last flush would not show. The nonzero status makes the caller's Finish return
  // without a second message.
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    std::fprintf(stderr, "nimbic machine-id: cannot write to standard output\n");
    return 1;
  }
  return 0;
}

}  // namespace nimbic::tools
