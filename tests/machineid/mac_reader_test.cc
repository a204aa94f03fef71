// CMACReader and CMACReaderEx on fabricated sources: the type table, the
// adapter-table passes, the automatic fallbacks and their orders.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nimbic/machineid/machine_id.h>

#include "machineid/fake_sources.h"

namespace nimbic::machineid {
namespace {

// Formats the six address bytes as twelve uppercase hex digits, which with the terminator fit the
// 16-char buffer. p is read without a null check, so it must point to at least six bytes.
std::string Hex6(const BYTE* p) {
  char text[16];
  std::snprintf(text, sizeof text, "%02X%02X%02X%02X%02X%02X", p[0], p[1], p[2], p[3], p[4], p[5]);
  return text;
}

// Works for both reader classes because it needs only GetCount and GetAt. Keeping the index below
// GetCount matters: GetAt answers null outside the range, and Hex6 would read through it.
template <typename Reader>
std::vector<std::string> Addresses(const Reader& reader) {
  std::vector<std::string> out;
  for (int i = 0; i < reader.GetCount(); ++i) out.push_back(Hex6(reader.GetAt(i)));
  return out;
}

using Strings = std::vector<std::string>;

TEST(MacTypeTest, FollowsTheTableInOrder) {
  struct Case {
    BYTE bytes[8];
    int type;
  };
  // Each matching prefix is paired with a near miss that differs in one byte, so a rule that
  // compared too few bytes would fail here. For example 00 'S' 'E' gives MT_WAN_SE whatever
  // follows, while 00 'S' 'X' and 01 'S' 'E' stay MT_NORMAL.
  const Case cases[] = {
      {{'D', 'E', 'S', 'T', 0, 0, 0, 0}, MACREADER::MT_WAN_DEST},
      {{'D', 'E', 'S', 'X', 0, 0, 0, 0}, MACREADER::MT_NORMAL},
      {{0x00, 'S', 'E', 0x01, 2, 3, 0, 0}, MACREADER::MT_WAN_SE},
      {{0x00, 'S', 'X', 0, 0, 0, 0, 0}, MACREADER::MT_NORMAL},
      {{0x01, 'S', 'E', 0, 0, 0, 0, 0}, MACREADER::MT_NORMAL},
      {{'R', 'A', 'S', 0, 0, 0, 0, 0}, MACREADER::MT_DIALUP},
      {{'R', 'A', 'X', 0, 0, 0, 0, 0}, MACREADER::MT_NORMAL},
      {{'X', 'R', 'A', 'S', 0, 0, 0, 0}, MACREADER::MT_NORMAL},  // only the leading bytes count
      {{0x00, 0x0C, 0x29, 0xAB, 0xCD, 0xEF, 0, 0}, MACREADER::MT_NORMAL},
      {{0, 0, 0, 0, 0, 0, 0, 0}, MACREADER::MT_NORMAL},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CMACReader::GetMACType(c.bytes), c.type) << Hex6(c.bytes);
  }
  // Null is checked apart from the table, whose rows hold arrays and so can't express it.
  EXPECT_EQ(CMACReader::GetMACType(nullptr), MACREADER::MT_INVALID);
}

class MacReaderTest : public FakeSourcesTest {};

TEST_F(MacReaderTest, EntriesAreTheAddressAndTwoZeroBytes) {
  // Six different byte values make a swapped or shifted copy visible.
  SetAdapters({Adapter(Mac(1, 2, 3, 4, 5, 6), "10.0.0.2")});
  CMACReader reader;
  ASSERT_EQ(reader.GetMAC(MACREADER::MRM_ADAPTER_TABLE), 1);
  ASSERT_EQ(reader.GetCount(), 1);
  const BYTE expected[8] = {1, 2, 3, 4, 5, 6, 0, 0};
  // Compares all eight bytes of the entry, including the two trailing zeros that Hex6 leaves out.
  EXPECT_EQ(std::memcmp(reader.GetAt(0), expected, 8), 0);
  // An index just past the end and a negative one both answer null.
  EXPECT_EQ(reader.GetAt(1), nullptr);
  EXPECT_EQ(reader.GetAt(-1), nullptr);
}

TEST_F(MacReaderTest, AdapterTableStopsAtTheFirstPassThatYields) {
  struct Case {
    const char* name;
    std::vector<std::string> ips;  // adapter i has address 00..0i
    Strings expected;
  };
  const Case cases[] = {
      {"routable ones only", {"169.254.1.1", "10.0.0.2", "127.0.0.1", "0.0.0.0", "192.168.1.9"},
       {"000000000001", "000000000004"}},
      {"169.x only: pass 2", {"169.254.1.1", "127.0.0.1", "0.0.0.0", "169.254.7.7"}, {"000000000000", "000000000003"}},
      {"loopback only: pass 3", {"127.0.0.1", "0.0.0.0", "127.0.0.1"}, {"000000000000", "000000000002"}},
      {"none: pass 4", {"0.0.0.0", "0.0.0.0"}, {"000000000000", "000000000001"}},
      {"169 must lead", {"10.169.0.1"}, {"000000000000"}},
  };
  for (const Case& c : cases) {
    std::vector<AdapterRecord> adapters;
    for (std::size_t i = 0; i < c.ips.size(); ++i) adapters.push_back(Adapter(Mac(0, 0, 0, 0, 0, BYTE(i)), c.ips[i]));
    SetAdapters(adapters);
    CMACReader reader;
    // The result is a success flag and not a count: it is 1 even where two entries are expected.
    EXPECT_EQ(reader.GetMAC(MACREADER::MRM_ADAPTER_TABLE), 1) << c.name;
    EXPECT_EQ(Addresses(reader), c.expected) << c.name;
  }
}

TEST_F(MacReaderTest, AutomaticFallsBackWhenASourceIsMissingFailsOrIsEmpty) {
  // Each source holds a different address, so the entry found tells which one answered. The
  // sources are then taken away one by one, which shows the order: adapter table, adapter status,
  // command output.
  SetCommandText("Physical Address: 0A-0B-0C-0D-0E-0F");
  SetStatus({Mac(2, 2, 2, 2, 2, 2)});
  SetAdapters({Adapter(Mac(1, 1, 1, 1, 1, 1), "10.0.0.2")});
  CMACReader reader;
  ASSERT_EQ(reader.GetMAC(), 1);
  EXPECT_EQ(Addresses(reader), Strings{"010101010101"});

  SetAdapters({});  // an empty table
  ASSERT_EQ(reader.GetMAC(), 1);
  EXPECT_EQ(Addresses(reader), Strings{"020202020202"});  // the earlier entries are gone

  // Assigned directly because the case needs a source that fills its output and still reports
  // failure.
  sources_.adapterStatus = [](std::vector<HardwareAddress>& out) {
    out.push_back(Mac(9, 9, 9, 9, 9, 9));  // filled, yet failing: counts as nothing
    return false;
  };
  ASSERT_EQ(reader.GetMAC(), 1);
  EXPECT_EQ(Addresses(reader), Strings{"0A0B0C0D0E0F"});

  // An empty function stands for a source that is missing altogether. With nothing left to ask,
  // the reader returns 0 and also drops the entry from the step before.
  sources_.commandOutput = nullptr;
  EXPECT_EQ(reader.GetMAC(), 0);
  EXPECT_EQ(reader.GetCount(), 0);
}

TEST_F(MacReaderTest, EachMechanismReadsOnlyItsSource) {
  SetAdapters({Adapter(Mac(1, 1, 1, 1, 1, 1), "10.0.0.2")});
  SetStatus({Mac(2, 2, 2, 2, 2, 2), Mac(3, 3, 3, 3, 3, 3)});
  // Only the dash-separated address is expected back; the one with colons is passed over.
  // Lowercase digits are accepted, and Hex6 prints them in uppercase.
  SetCommandText("00:11:22:33:44:55 and 0a-0b-0c-0d-0e-0f");
  CMACReader reader;
  ASSERT_EQ(reader.GetMAC(MACREADER::MRM_ADAPTER_STATUS), 1);
  EXPECT_EQ(Addresses(reader), (Strings{"020202020202", "030303030303"}));
  ASSERT_EQ(reader.GetMAC(MACREADER::MRM_COMMAND_OUTPUT), 1);
  EXPECT_EQ(Addresses(reader), Strings{"0A0B0C0D0E0F"});
  // The number 7 selects no source, so nothing is read although all three are filled, and the
  // previous entry is cleared.
  EXPECT_EQ(reader.GetMAC(7), 0);
  EXPECT_EQ(reader.GetCount(), 0);
}

class MacReaderExTest : public FakeSourcesTest {};

TEST_F(MacReaderExTest, AutomaticTriesTheCommandOutputBeforeTheAdapterStatus) {
  // No adapters are set here, which leaves the command output and the adapter status to compete.
  SetStatus({Mac(2, 2, 2, 2, 2, 2)});
  SetCommandText("0A-0B-0C-0D-0E-0F");
  CMACReaderEx ex;
  ASSERT_EQ(ex.GetMAC(), 1);
  EXPECT_EQ(Addresses(ex), Strings{"0A0B0C0D0E0F"});
  // Entries that don't come from the adapter table have an empty description, and their extra text
  // names the source. An index past the end gives null instead, as checked below.
  EXPECT_STREQ(ex.GetDescription(0), "");
  EXPECT_STREQ(ex.GetExtra(0), "command output");

  CMACReader plain;  // the plain reader keeps its own order
  ASSERT_EQ(plain.GetMAC(), 1);
  EXPECT_EQ(Addresses(plain), Strings{"020202020202"});

  sources_.commandOutput = nullptr;
  ASSERT_EQ(ex.GetMAC(), 1);
  EXPECT_EQ(Addresses(ex), Strings{"020202020202"});
  EXPECT_STREQ(ex.GetExtra(0), "adapter status");
  EXPECT_EQ(ex.GetDescription(1), nullptr);
}

TEST_F(MacReaderExTest, AdapterTableEntriesKeepTheirTextsAndThePasses) {
  // Pass 1 finds nothing and pass 2 takes only the 169.x adapter, so entry 0 of the reader is the
  // second adapter. Its texts must follow it: pairing them by position would give "virtio_net".
  SetAdapters({Adapter(Mac(1, 1, 1, 1, 1, 1), "0.0.0.0", "virtio_net", "eth1"),
               Adapter(Mac(2, 2, 2, 2, 2, 2), "169.254.0.5", "Intel e1000", "eth0 ether")});
  SetCommandText("0A-0B-0C-0D-0E-0F");
  CMACReaderEx ex;
  ASSERT_EQ(ex.GetMAC(), 1);
  ASSERT_EQ(Addresses(ex), Strings{"020202020202"});
  EXPECT_STREQ(ex.GetDescription(0), "Intel e1000");
  EXPECT_STREQ(ex.GetExtra(0), "eth0 ether");
}

}  // namespace
}  // namespace nimbic::machineid
