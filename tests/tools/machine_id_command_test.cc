// `nimbic machine-id` as a program on this machine's own sources: output
// shape, stability, what --verbose shows and how it adds up, --ex, usage.
#include <cstdint>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "codec/md5.h"
#include "tools/tool_test_fixture.h"

namespace nimbic::tools {
namespace {

class MachineIdToolTest : public ToolTest {
 protected:
  // Holds the fixed subcommand name, so a test passes just the words that follow it; an empty
  // string runs the plain form.
  ToolResult Run(const std::string& args) { return RunTool("machine-id", args); }
};

// Splits at each '\n' and drops it. A final newline adds no empty element, so back() is the last
// line printed; empty text gives an empty vector, which is why callers check the size before using
// back().
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

const std::regex kIdentifier("[0-9a-f]{32}");

// Appends the high half of each byte before the low half, so 0xa3 becomes "a3" and 16 bytes become
// 32 lower-case digits, the same form that kIdentifier accepts.
std::string Md5Hex(const std::string& bytes) {
  std::uint8_t digest[16];
  codec::Md5Digest(digest, bytes.data(), bytes.size());
  std::string hex;
  for (std::uint8_t b : digest) hex += "0123456789abcdef"[b >> 4], hex += "0123456789abcdef"[b & 15];
  return hex;
}

// The 8-byte entry of an address shown as "xx-xx-xx-xx-xx-xx".
std::string Entry(const std::string& shown) {
  // Starts as eight zero bytes, of which the loop overwrites six; the last two stay zero and still
  // count in the hashed length.
  std::string entry(8, '\0');
  // Each shown byte takes three characters, two digits and a dash, so byte 1 of "00-1a-..." is
  // read at offset 3 as 0x1a.
  for (int i = 0; i < 6; ++i) entry[i] = static_cast<char>(std::stoi(shown.substr(i * 3, 2), nullptr, 16));
  return entry;
}

TEST_F(MachineIdToolTest, PrintsTheSameIdentifierEveryTime) {
  const ToolResult first = Run("");
  ASSERT_EQ(first.status, 0) << first.err;
  // 32 digits and one newline. This stops the test on a wrong length, since substr and back below
  // rely on it.
  ASSERT_EQ(first.out.size(), 33u);
  EXPECT_TRUE(std::regex_match(first.out.substr(0, 32), kIdentifier)) << first.out;
  EXPECT_EQ(first.out.back(), '\n');
  EXPECT_EQ(Run("").out, first.out);
}

TEST_F(MachineIdToolTest, VerboseShowsWhatTheIdentifierIsMadeOf) {
  const ToolResult plain = Run("");
  const ToolResult verbose = Run("--verbose");
  ASSERT_EQ(verbose.status, 0) << verbose.err;
  // --verbose adds lines to stdout only; what goes to stderr must match the plain run.
  EXPECT_EQ(verbose.err, plain.err);
  const std::vector<std::string> lines = Lines(verbose.out);
  ASSERT_GE(lines.size(), 4u);
  // The identifier stays the last line under --verbose. Lines() removed its newline, so it is put
  // back for the comparison.
  EXPECT_EQ(lines.back() + "\n", plain.out);

  std::smatch m;
  std::string used, serial;
  // -1 stands for "no flags line seen", as the pattern below accepts only 0 to 3.
  int flags = -1;
  for (const std::string& line : lines) {
    // m[1] is the whole address; the nested group would hold just the last repeated pair with its
    // dash.
    if (std::regex_match(line, m, std::regex("address used: (([0-9a-f]{2}-){5}[0-9a-f]{2})"))) used = m[1];
    if (line == "address used: none (8 zero bytes)") used = "none";
    // The serial is matched with its padding: exactly 20 characters between the quotes, blanks
    // included, because all 20 are hashed.
    if (std::regex_match(line, m, std::regex("disk serial: \"(.{20})\""))) serial = m[1];
    if (std::regex_match(line, m, std::regex("flags: ([0-3])"))) flags = std::stoi(m[1]);
  }
  ASSERT_FALSE(used.empty()) << verbose.out;
  ASSERT_EQ(serial.size(), 20u) << verbose.out;
  ASSERT_NE(flags, -1) << verbose.out;
  // Bit 0 says that no address was used and bit 1 that the serial is all blanks, so flags 3 means
  // both are absent.
  EXPECT_EQ((flags & 1) != 0, used == "none");
  EXPECT_EQ((flags & 2) != 0, serial == std::string(20, ' '));
  // Stderr speaks exactly when a flag is set: it is empty for flags 0 and not empty for 1, 2 or 3.
  EXPECT_EQ(flags == 0, verbose.err.empty()) << verbose.err;
  if (flags == 2) {
    EXPECT_NE(verbose.err.find("no disk serial number found"), std::string::npos) << verbose.err;
  }

  // The identifier is the MD5 of the address entry and the serial shown.
  EXPECT_EQ(lines.back(), Md5Hex((used == "none" ? std::string(8, '\0') : Entry(used)) + serial));

  for (const char* source : {"adapter table: ", "adapter status: ", "command output: "}) {
    bool listed = false;
    // rfind with position 0 can match only at the start of the line, which makes it a prefix test.
    for (const std::string& line : lines) listed = listed || line.rfind(source, 0) == 0;
    EXPECT_TRUE(listed) << source << " missing in\n" << verbose.out;
  }
}

TEST_F(MachineIdToolTest, ExtendedIdentifierOrAClearRefusal) {
  const ToolResult ex = Run("--ex");
  const ToolResult verbose = Run("--ex --verbose");
  EXPECT_EQ(verbose.status, ex.status);
  const std::vector<std::string> lines = Lines(verbose.out);
  // A machine without a usable address is a valid outcome here: status 1, empty stdout, a reason
  // on stderr, and no entry marked as used in the verbose listing.
  if (ex.status == 1) {
    EXPECT_EQ(ex.out, "");
    EXPECT_NE(ex.err.find("no adapter address is usable"), std::string::npos) << ex.err;
    for (const std::string& line : lines) EXPECT_EQ(line.find(": used"), std::string::npos) << line;
    return;
  }
  ASSERT_EQ(ex.status, 0) << ex.err;
  ASSERT_EQ(ex.out.size(), 33u);
  EXPECT_TRUE(std::regex_match(ex.out.substr(0, 32), kIdentifier));
  EXPECT_EQ(Run("--ex").out, ex.out);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back() + "\n", ex.out);

  // Exactly one entry is marked used, and the identifier is its address's MD5.
  std::smatch m;
  std::string used;
  for (const std::string& line : lines) {
    // The pattern must cover the whole line up to ": used", so entries with another ending are
    // passed over.
    if (std::regex_match(line, m, std::regex("entry: (([0-9a-f]{2}-){5}[0-9a-f]{2}) type [0-3] description \".*\" extra \".*\": used"))) {
      // A second used entry would find the first address already stored and fail here.
      EXPECT_TRUE(used.empty()) << verbose.out;
      used = m[1];
    }
  }
  ASSERT_FALSE(used.empty()) << verbose.out;
  // The extended identifier hashes only the 8-byte entry; the serial that the plain identifier
  // appends is not part of it.
  EXPECT_EQ(lines.back(), Md5Hex(Entry(used)));
}

TEST_F(MachineIdToolTest, UsageErrorsExitTwo) {
  struct Case {
    const char* args;
    const char* message;
  };
  // "--ex=yes" gives a value to a switch, and in "-- --ex" the double dash turns the second word
  // into an operand, which this command does not take.
  const Case cases[] = {
      {"--bogus", "unknown option '--bogus'"},
      {"extra", "unexpected argument 'extra'"},
      {"--ex=yes", "--ex"},
      {"-- --ex", "unexpected argument '--ex'"},
  };
  for (const Case& c : cases) {
    const ToolResult r = Run(c.args);
    EXPECT_EQ(r.status, 2) << c.args;
    EXPECT_EQ(r.out, "") << c.args;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << c.args << ": " << r.err;
  }
  const ToolResult help = Run("--help");
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.out.rfind("usage: nimbic machine-id [--ex] [--verbose]", 0), 0u) << help.out;
}

}  // namespace
}  // namespace nimbic::tools
