// `nimbic encode` as a program: known digests and encodings, the reverse
// forms, the cipher round trip and its refusals, exit statuses, streamed
// input of any size, and failed writes.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include <gtest/gtest.h>
#include <nimbic/base/zt_string.h>
#include <nimbic/codec/encode.h>

#include "codec/md5.h"
#include "tools/tool_test_fixture.h"

namespace nimbic::tools {
namespace {

// Run and Shell both take shell text, not an argument list. The tests rely on this to put
// redirections, pipes and quotes inside args, and paths go in unquoted, so the temporary
// directory's path must hold no spaces or shell metacharacters.
class EncodeToolTest : public ToolTest {
 protected:
  ToolResult Run(const std::string& args) { return RunTool("encode", args); }
  // "<before> nimbic encode <args> <after>" through the shell.
  ToolResult Shell(const std::string& before, const std::string& args, const std::string& after) {
    // Each call reuses these two files, and the ">" in the command truncates them, so a result
    // holds the output of its own run only.
    const std::string out = (dir_ / "stdout").string(), err = (dir_ / "stderr").string();
    const std::string command = before + " " + NIMBIC_TOOL + " encode " + args + " " + after;
    // The parentheses make the outer redirections apply to the whole command, including a leading
    // "cat file |" or "cd dir &&". A redirection inside them wins for its own stream, so with
    // ">/dev/full" stdout goes to the device while stderr is still captured.
    const int status = std::system(("(" + command + ") >" + out + " 2>" + err).c_str());
    // std::system gives a wait status that must be unpacked. For a pipeline it is the status of
    // the last command; -1 marks a shell that did not exit normally.
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, Read(out), Read(err)};
  }
  // Every write to /dev/full fails with ENOSPC, which stands in for a full disk without filling
  // one.
  ToolResult RunToFullDevice(const std::string& args) { return Shell("", args, ">/dev/full"); }
};

std::string Narrow(const CZTStringW& text) { return CZTStringA(tagUTF8{}, text.GetString()).GetString(); }

// What the library's one-shot functions give for the whole input at once.
std::string OneShot(const std::string& mode, const std::string& input) {
  // The result carries no trailing newline; the caller adds the one the tool prints. CRC32 takes
  // its length as an int, so the input must stay below 2 GiB.
  const auto* p = reinterpret_cast<const BYTE*>(input.data());
  const CZTBuffer buf(p, static_cast<UINT>(input.size()));
  if (mode == "crc32") {
    char text[16];
    std::snprintf(text, sizeof text, "%08x", Util::Encode::CRC32(0, p, static_cast<int>(input.size())));
    return text;
  }
  if (mode == "md5") {
    BYTE digest[16];
    codec::Md5Digest(digest, p, input.size());
    std::string hex;
    // The high four bits come first, so byte 0x90 gives "90". The digits are lower case because
    // the result is compared exactly with the output of md5.
    for (BYTE b : digest) hex += "0123456789abcdef"[b >> 4], hex += "0123456789abcdef"[b & 15];
    return hex;
  }
  if (mode == "hash") {
    const CZTSSOBuffer digest = Util::Encode::GetBufferHash(buf);
    return Narrow(Util::Encode::EncodeHash(CZTBuffer(digest.GetData(), digest.GetSize())));
  }
  if (mode == "hex") return Narrow(Util::Encode::Encode16(buf));
  // Any other mode ends here, and only the exact word "base64" turns padding on. "nopad" therefore
  // gives the unpadded form: "YQ" rather than "YQ==" for the input "a".
  return Narrow(Util::Encode::Base64Encode(buf, mode == "base64"));
}

std::string PseudoRandomBytes(std::size_t n) {
  std::string bytes(n, '\0');
  // A xorshift generator with a fixed seed, so each run sees the same bytes and a failure can be
  // repeated. The state must not be zero, since zero would stay zero for ever.
  std::uint32_t x = 2463534242u;
  for (char& c : bytes) {
    x ^= x << 13, x ^= x >> 17, x ^= x << 5;
    c = static_cast<char>(x >> 24);
  }
  return bytes;
}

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
  // 23 characters of hash text and the newline, which is cut off below before the text is passed
  // on.
  ASSERT_EQ(r.out.size(), 24u);
  const std::string text = r.out.substr(0, 23);
  const std::string bin = (dir_ / "digest").string();
  // The single quotes keep the shell from interpreting any character of the hash text.
  r = Run("unhash -o " + bin + " '" + text + "'");
  ASSERT_EQ(r.status, 0) << r.err;
  r = Run("hex " + bin);
  // The same 16 bytes that md5 prints for "abc", but in upper case, as hex writes its letters.
  EXPECT_EQ(r.out, "900150983CD24FB0D6963F7D28E17F72\n");
  r = Run("unhex 01ab | od -An -tx1");
  EXPECT_EQ(r.out, " 01 ab\n");
}

TEST_F(EncodeToolTest, CipherRoundTripAndRefusals) {
  // The explicit length of 23 is needed: built from the bare literal, the string would end at the
  // zero byte.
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
    // The two files hold different keys, so each serves as the wrong key for the other.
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
  // Status 2 stands for bad data or a file that cannot be read, status 1 for a wrong command line.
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
      {"md5 --no-pad x", 1},
      {"hex -o out x", 1},
      {"crc32 a b", 1},
      {"encrypt --key-file", 1},
  };
  for (const Case& c : cases) {
    const ToolResult r = Run(c.args);
    EXPECT_EQ(r.status, c.status) << c.args;
    EXPECT_NE(r.err, "") << c.args;
    if (c.status == 1) {
      // The first newline must also be the last character. With empty output both sides would be
      // npos and agree, so the check for non-empty text above is needed too.
      EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << c.args << ": one line, not the help\n" << r.err;
      EXPECT_NE(r.err.find("see nimbic encode --help"), std::string::npos) << c.args << ": " << r.err;
    }
  }
  EXPECT_EQ(Run("--help").status, 0);
  EXPECT_EQ(Run("md5 --help").status, 0);
}

TEST_F(EncodeToolTest, OptionsTakeEqualsFormsAndDashDashEndsThem) {
  const std::string plain = Write("plain", "some plain bytes");
  const std::string key = Write("key", "00112233445566778899aabbccddeeff");
  const std::string cipher = (dir_ / "cipher").string();
  ToolResult r = Run("encrypt --key-file=" + key + " -o " + cipher + " " + plain);
  ASSERT_EQ(r.status, 0) << r.err;
  // A lone "-" after "--" still means stdin.
  r = Run("decrypt --key-file=" + key + " -- - <" + cipher);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "some plain bytes");
  Write("-dash", "abc");
  // The cd lets the file be named by its bare "-dash"; a full path would not start with a dash.
  // NIMBIC_TOOL must therefore not be a path relative to the test's own working directory.
  r = Shell("cd " + dir_.string() + " &&", "hex -- -dash", "");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "616263\n");
}

// Each streamed form gives what the one-shot functions give, for sizes
// around the 64 KiB reads and from a file, stdin and a pipe (whose reads
// end anywhere).
TEST_F(EncodeToolTest, StreamedFormsEqualTheWholeInputAtOnce) {
  // Modulo 3 the sizes leave every remainder, both for tiny inputs and around 65536 (65535 leaves
  // 0, 65536 leaves 1, 65537 leaves 2), so each base64 ending is met.
  const std::size_t sizes[] = {0, 1, 2, 3, 65535, 65536, 65537, 3 * 1024 * 1024 + 1};
  for (std::size_t size : sizes) {
    const std::string input = PseudoRandomBytes(size);
    const std::string file = Write("in" + std::to_string(size), input);
    for (const std::string mode : {"crc32", "md5", "hash", "hex", "base64", "base64 --no-pad"}) {
      const std::string want = OneShot(mode == "base64 --no-pad" ? "nopad" : mode, input) + "\n";
      for (const char* source : {"file", "stdin", "pipe"}) {
        const ToolResult r = source == std::string("file")    ? Run(mode + " " + file)
                             : source == std::string("stdin") ? Run(mode + " - <" + file)
                                                              : Shell("cat " + file + " |", mode + " -", "");
        ASSERT_EQ(r.status, 0) << mode << " of " << size << " bytes: " << r.err;
        ASSERT_EQ(r.out.size(), want.size()) << mode << " of " << size << " bytes from " << source;
        // Comparing inside EXPECT_TRUE keeps a mismatch from printing both strings, which for hex
        // reach about 6 MiB each.
        EXPECT_TRUE(r.out == want) << mode << " of " << size << " bytes from " << source;
      }
    }
  }
}

// Peak resident memory of a run over a 64 MiB file stays close to that of a
// run over 3 bytes, far below the file's size.
TEST_F(EncodeToolTest, StreamedFormsRunInConstantMemory) {
  constexpr off_t kSize = 64 << 20;
  const std::string big = (dir_ / "big").string();
  const int fd = ::open(big.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  // Extending the empty file gives 64 MiB that read as zeros, without writing them.
  ASSERT_EQ(::ftruncate(fd, kSize), 0);
  ::close(fd);
  const std::string small = Write("small", "abc");
  // Peak resident KiB, run through a small shell: the peak counts the
  // process before its exec too, and a fork of this test starts far above.
  // Under AddressSanitizer freed pieces would stay in its quarantine.
  auto peak = [](const std::string& mode, const std::string& path) -> long {
    // exec replaces the shell with the tool under the same process id, so the wait below measures
    // the tool itself.
    const std::string command = std::string("ASAN_OPTIONS=${ASAN_OPTIONS}:quarantine_size_mb=0 exec ") + NIMBIC_TOOL +
                                " encode " + mode + " " + path + " >/dev/null";
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    int status = 0;
    rusage usage{};
    // wait4 reports the usage of this one child, where RUSAGE_CHILDREN would give the largest of
    // all children waited for so far. A failed run returns -1, which the callers' checks for a
    // positive value catch.
    if (pid < 0 || ::wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
      return -1;
    return usage.ru_maxrss;
  };
  for (const char* mode : {"md5", "crc32", "hash", "hex", "base64"}) {
    const long base = peak(mode, small), used = peak(mode, big);
    ASSERT_GT(base, 0) << mode;
    ASSERT_GT(used, 0) << mode;
    // ru_maxrss is in KiB on Linux, so the allowance is 8 MiB, an eighth of the file. Holding the
    // whole input would exceed it.
    EXPECT_LT(used - base, 8 * 1024) << mode << ": peak resident KiB " << used << " against " << base;
  }
}

TEST_F(EncodeToolTest, FailedWritesAreReportedWithTheirReason) {
  const std::string small = Write("small", "abc");
  const std::string big = Write("big", PseudoRandomBytes(200000));
  const std::string key = Write("key", "00112233445566778899aabbccddeeff");
  // Both sizes matter: a few bytes may stay buffered until a final flush, while the big input
  // makes 400000 hex digits, so writes can fail midway.
  for (const std::string& args : {"md5 " + small, "crc32 " + small, "hash " + small, "hex " + small,
                                  "hex " + big, "base64 " + big, std::string("unhex 01ab"), "encrypt --key-file " + key + " " + small}) {
    const ToolResult r = RunToFullDevice(args);
    EXPECT_EQ(r.status, 2) << args;
    EXPECT_NE(r.err.find("No space left on device"), std::string::npos) << args << ": " << r.err;
  }
  // With -o the message must also name the output path. The option is accepted after the operand
  // here.
  const ToolResult r = Run("unhex 01ab -o /dev/full");
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("/dev/full: No space left on device"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace nimbic::tools
