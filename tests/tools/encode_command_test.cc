// `nimbic encode` as a program: known digests and encodings, the reverse
// forms, the cipher round trip and its refusals, exit statuses.
#include <string>

#include <gtest/gtest.h>

#include "tools/tool_test_fixture.h"

namespace nimbic::tools {
namespace {

class EncodeToolTest : public ToolTest {
 protected:
  ToolResult Run(const std::string& args) { return RunTool("encode", args); }
};

TEST_F(EncodeToolTest, DigestsAndEncodingsOfAFile) {
  const std::string digits = Write("digits", "123456789");
  const std::string abc = Write("abc", "abc");
  const std::string a = Write("a", "a");
  struct Case {
    std::string args, out;
  } cases[] = {
      {"crc32 " + digits, "cbf43926\n"},
      {"md5 " + abc, "900150983cd24fb0d6963f7d28e17f72\n"},
      {"hex " + abc, "616263\n"},
      {"base64 " + abc, "YWJj\n"},
      {"base64 " + a, "YQ==\n"},
      {"base64 --no-pad " + a, "YQ\n"},
      {"crc32 - <" + digits, "cbf43926\n"},
  };
  for (const Case& c : cases) {
    const ToolResult r = Run(c.args);
    EXPECT_EQ(r.status, 0) << c.args << ": " << r.err;
    EXPECT_EQ(r.out, c.out) << c.args;
  }
}

TEST_F(EncodeToolTest, HashTextRoundTripsThroughUnhash) {
  const std::string abc = Write("abc", "abc");
  ToolResult r = Run("hash " + abc);
  ASSERT_EQ(r.status, 0) << r.err;
  ASSERT_EQ(r.out.size(), 24u);
  const std::string text = r.out.substr(0, 23);
  const std::string bin = (dir_ / "digest").string();
  r = Run("unhash -o " + bin + " '" + text + "'");
  ASSERT_EQ(r.status, 0) << r.err;
  r = Run("hex " + bin);
  EXPECT_EQ(r.out, "900150983CD24FB0D6963F7D28E17F72\n");
  r = Run("unhex 01ab | od -An -tx1");
  EXPECT_EQ(r.out, " 01 ab\n");
}

TEST_F(EncodeToolTest, CipherRoundTripAndRefusals) {
  const std::string plain = Write("plain", std::string("body \0 with a zero byte", 23));
  const std::string keyHex = Write("key.hex", "00112233445566778899aabbccddeeff\n");
  const std::string keyRaw = Write("key.raw", "0123456789abcdef");
  for (const std::string& key : {keyHex, keyRaw}) {
    const std::string cipher = (dir_ / "cipher").string(), back = (dir_ / "back").string();
    ToolResult r = Run("encrypt --key-file " + key + " -o " + cipher + " " + plain);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Read(cipher).size(), 40u);  // 23 + 10, rounded up to 8
    r = Run("decrypt --key-file " + key + " -o " + back + " " + cipher);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Read(back), Read(plain));
    const std::string other = key == keyHex ? keyRaw : keyHex;
    r = Run("decrypt --key-file " + other + " " + cipher);
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("wrong key or damaged"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("0011223344"), std::string::npos) << "the key must not be shown";
  }
  const ToolResult r = Run("encrypt --key-file " + Write("short", "abc") + " " + plain);
  EXPECT_EQ(r.status, 2);
}

TEST_F(EncodeToolTest, BadInputAndUsage) {
  struct Case {
    std::string args;
    int status;
  } cases[] = {
      {"unhex 0G", 2},
      {"unhex 1", 2},
      {"unhash 0000", 2},
      {"unhash " + std::string(23, '_'), 2},  // 2^128 or more
      {"crc32 " + (dir_ / "missing").string(), 2},
      {"", 1},
      {"rot13 x", 1},
      {"crc32", 1},
      {"encrypt x", 1},
      {"base64 --bogus x", 1},
  };
  for (const Case& c : cases) EXPECT_EQ(Run(c.args).status, c.status) << c.args;
  EXPECT_EQ(Run("--help").status, 0);
}

}  // namespace
}  // namespace nimbic::tools
