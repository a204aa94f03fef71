// CComputerIDGenerator: the flag word, the exact bytes hashed, the added
// strings, the extended filters, and stability on the real sources.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nimbic/machineid/machine_id.h>

#include "codec/md5.h"
#include "machineid/fake_sources.h"

namespace nimbic::machineid {
namespace {

using Digest = std::vector<BYTE>;

// Feeds the ID generator made-up adapters, disk serials and command output, then rebuilds by hand
// the bytes it should have hashed and compares the MD5 digests. Generate hashes an 8-byte address
// block, a 20-byte serial block and then any added strings, and its result tells which of the
// first two were not found. GenerateEx hashes the address block alone, after stricter filtering,
// and returns 1 or 0 for found or not. A digest says nothing about which byte differs, so each
// case changes one thing and carries a name.
Digest Md5Of(const std::string& bytes) {
  Digest d(16);
  codec::Md5Digest(d.data(), bytes.data(), bytes.size());
  return d;
}

// Six address bytes and two zero bytes of padding. The length is given outright because an address
// may itself contain zeros.
std::string Bytes8(HardwareAddress a) { return std::string(reinterpret_cast<const char*>(a.data()), 6) + std::string(2, '\0'); }

class ComputerIdTest : public FakeSourcesTest {
 protected:
  Digest Generate(CComputerIDGenerator& generator, int* flags) {
    Digest d(16);
    *flags = generator.Generate(d.data());
    return d;
  }
};

TEST_F(ComputerIdTest, FlagsAndTheHashedBytes) {
  const HardwareAddress dialup = {'R', 'A', 'S', 1, 2, 3};
  const HardwareAddress ordinary = Mac(0x00, 0x0C, 0x29, 0xAB, 0xCD, 0xEF);
  const std::string blank(20, ' ');
  struct Case {
    const char* name;
    std::vector<AdapterRecord> adapters;
    std::vector<std::string> serials;
    int flags;
    std::string hashed;
  };
  // In "both" the dial-up address and the blank serial come first and are passed over, and "
  // SER-42 " is trimmed to 6 characters and filled up with 14 blanks. The serial in the second
  // case has 21 characters and loses its last one. A missing address leaves 8 zero bytes and sets
  // 1, a missing serial leaves 20 blanks and sets 2, and with both missing the result is 3 and a
  // digest is still produced.
  const Case cases[] = {
      {"both", {Adapter(dialup, "10.0.0.1"), Adapter(ordinary, "10.0.0.2")}, {" ", " SER-42 "}, 0,
       Bytes8(ordinary) + "SER-42" + std::string(14, ' ')},
      {"no ordinary address", {Adapter(dialup, "10.0.0.1")}, {"SERIAL-0123456789-XYZ"}, 1,
       std::string(8, '\0') + "SERIAL-0123456789-XY"},
      {"no disk serial", {Adapter(ordinary, "10.0.0.2")}, {"   "}, 2, Bytes8(ordinary) + blank},
      {"neither", {}, {}, 3, std::string(8, '\0') + blank},
  };
  for (const Case& c : cases) {
    SetAdapters(c.adapters);
    SetDiskSerials(c.serials);
    CComputerIDGenerator generator;
    // Starts at a value that no case expects, so a result that was never stored shows up.
    int flags = -1;
    EXPECT_EQ(Generate(generator, &flags), Md5Of(c.hashed)) << c.name;
    EXPECT_EQ(flags, c.flags) << c.name;
  }
}

TEST_F(ComputerIdTest, AddedStringsAreHashedInOrderAndThenForgotten) {
  const HardwareAddress a = Mac(2, 4, 6, 8, 10, 12);
  SetAdapters({Adapter(a, "10.1.1.1")});
  SetDiskSerials({"DISK"});
  const std::string base = Bytes8(a) + "DISK" + std::string(16, ' ');
  CComputerIDGenerator generator;
  generator.AddString("alpha");
  generator.AddString(nullptr);
  generator.AddString("");
  generator.AddString("beta");
  int flags = -1;
  // The null and the empty string add no bytes, and nothing separates the others: the digest is
  // that of the base followed by "alphabeta".
  EXPECT_EQ(Generate(generator, &flags), Md5Of(base + "alphabeta"));
  EXPECT_EQ(flags, 0);
  EXPECT_EQ(Generate(generator, &flags), Md5Of(base));  // the list was emptied
  generator.AddString("beta");
  generator.AddString("alpha");
  // The same two strings the other way round have to give the digest of "betaalpha", since they
  // are not sorted.
  EXPECT_EQ(Generate(generator, &flags), Md5Of(base + "betaalpha"));
}

TEST_F(ComputerIdTest, GenerateUsesTheAutomaticFallback) {
  // With no adapters set, the address has to come from the adapter status. One found that way
  // counts as found, so the flags stay 0.
  SetStatus({Mac(7, 7, 7, 7, 7, 7)});
  SetDiskSerials({"D"});
  CComputerIDGenerator generator;
  int flags = -1;
  EXPECT_EQ(Generate(generator, &flags), Md5Of(Bytes8(Mac(7, 7, 7, 7, 7, 7)) + "D" + std::string(19, ' ')));
  EXPECT_EQ(flags, 0);
  EXPECT_EQ(generator.Generate(nullptr), 0);  // flags still reported, nothing written
}

TEST_F(ComputerIdTest, GenerateExDropsVirtualDialUpAndPseudoAdapters) {
  const HardwareAddress good = Mac(0x52, 0x54, 0x00, 0x12, 0x34, 0x56);
  struct Case {
    const char* name;
    AdapterRecord dropped;
  };
  const Case cases[] = {
      {"vmware in any case", Adapter(Mac(0, 0x50, 0x56, 1, 2, 3), "10.0.0.1", "VMware Virtual Ethernet Adapter")},
      {"ppp/slip", Adapter(Mac(1, 2, 3, 4, 5, 6), "10.0.0.1", "ppp0 PPP/SLIP Interface")},
      {"DEST", Adapter({'D', 'E', 'S', 'T', 1, 2}, "10.0.0.1")},
      {"0x00 SE", Adapter({0x00, 'S', 'E', 1, 2, 3}, "10.0.0.1")},
      {"all zero", Adapter(Mac(0, 0, 0, 0, 0, 0), "10.0.0.1")},
      {"RAS inside", Adapter({1, 2, 'R', 'A', 'S', 3}, "10.0.0.1")},
      {"RAS at the end", Adapter({1, 2, 3, 'R', 'A', 'S'}, "10.0.0.1")},
  };
  for (const Case& c : cases) {
    // The adapter to be dropped stands first, so a filter that lets it through changes the digest.
    // The third adapter is acceptable too and shows that only the first one left is hashed.
    SetAdapters({c.dropped, Adapter(good, "10.0.0.2", "virtio_net"), Adapter(Mac(9, 9, 9, 9, 9, 9), "10.0.0.3")});
    CComputerIDGenerator generator;
    Digest d(16, 0xEE);
    EXPECT_EQ(generator.GenerateEx(d.data()), 1) << c.name;
    EXPECT_EQ(d, Md5Of(Bytes8(good))) << c.name;
  }
  // 'R' 'A' split by the padding is no "RAS".
  const HardwareAddress ra = {1, 2, 3, 4, 'R', 'A'};
  // The block ends in 'R', 'A', 0, 0, so the adapter is kept and its address hashed.
  SetAdapters({Adapter(ra, "10.0.0.1")});
  Digest d(16);
  EXPECT_EQ(CComputerIDGenerator().GenerateEx(d.data()), 1);
  EXPECT_EQ(d, Md5Of(Bytes8(ra)));
}

TEST_F(ComputerIdTest, GenerateExLeavesTheOutputAloneWhenNothingIsLeft) {
  SetAdapters({Adapter(Mac(0, 0, 0, 0, 0, 0), "10.0.0.1"), Adapter(Mac(1, 1, 1, 1, 1, 1), "10.0.0.2", "vmnet VMWARE")});
  SetStatus({Mac(3, 3, 3, 3, 3, 3)});  // not reached: the adapter table found entries
  CComputerIDGenerator generator;
  // The fill pattern makes any write to the buffer visible, which a return value of 0 alone would
  // not show.
  Digest d(16, 0xEE);
  EXPECT_EQ(generator.GenerateEx(d.data()), 0);
  EXPECT_EQ(d, Digest(16, 0xEE));
  EXPECT_EQ(generator.GenerateEx(nullptr), 0);
  SetAdapters({});
  // Now the adapter table is empty and the status source is missing as well, so the search runs
  // out of places to look. The result is the same as when everything was filtered out.
  sources_.adapterStatus = nullptr;
  EXPECT_EQ(generator.GenerateEx(d.data()), 0);
  EXPECT_EQ(d, Digest(16, 0xEE));
}

TEST_F(ComputerIdTest, GenerateExFallsBackToTheCommandOutput) {
  SetCommandText("HWaddr 5A-5B-5C-5D-5E-5F");
  // Holds a different address from the command text, so the digest shows that the command output
  // is asked before the adapter status.
  SetStatus({Mac(3, 3, 3, 3, 3, 3)});
  Digest d(16);
  EXPECT_EQ(CComputerIDGenerator().GenerateEx(d.data()), 1);
  EXPECT_EQ(d, Md5Of(Bytes8(Mac(0x5A, 0x5B, 0x5C, 0x5D, 0x5E, 0x5F))));
}

// Runs on the machine's own hardware, where the right ID is not known in advance. Only
// repeatability can be checked, and that no flag beyond 1 and 2 is set.
TEST(ComputerIdRealSourcesTest, IsStableAcrossCalls) {
  CComputerIDGenerator generator;
  BYTE first[16], second[16];
  const int flags = generator.Generate(first);
  EXPECT_EQ(generator.Generate(second), flags);
  EXPECT_EQ(std::memcmp(first, second, 16), 0);
  EXPECT_EQ(flags & ~3, 0);
  // Zeroed because GenerateEx leaves the buffer alone when it finds nothing; the comparison below
  // then still has defined bytes to work on. Generate needs no such start, as it writes a digest
  // whatever its flags are.
  BYTE ex1[16] = {}, ex2[16] = {};
  const int found = generator.GenerateEx(ex1);
  EXPECT_EQ(CComputerIDGenerator().GenerateEx(ex2), found);
  EXPECT_EQ(std::memcmp(ex1, ex2, 16), 0);
}

}  // namespace
}  // namespace nimbic::machineid
