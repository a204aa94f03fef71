// The pieces of a multipart form body: the boundary, a field part, the
// binary part's header in both forms, and the closing delimiter.
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "http/http_form.h"

namespace nimbic::http {
namespace {

bool IsBoundaryChar(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The limits leave room for chance. Six characters out of 62 give about 57 billion boundaries, so
// 200 draws hardly ever repeat, and 1200 single characters leave few of the 62 unseen.
TEST(MakeBoundary, SixCharactersOfTheAlphabetThatVary) {
  std::set<std::string> seen;
  std::set<char> chars;
  for (int i = 0; i < 200; ++i) {
    const std::string b = MakeBoundary();
    ASSERT_EQ(b.size(), 6u);
    for (char c : b) {
      EXPECT_TRUE(IsBoundaryChar(c)) << b;
      chars.insert(c);
    }
    seen.insert(b);
  }
  EXPECT_GT(seen.size(), 190u);
  EXPECT_GT(chars.size(), 50u);  // digits, lower and upper case all drawn
}

TEST(MakeBoundary, SafeFromSeveralThreads) {
  std::vector<std::thread> threads;
  // All slots exist before the threads start, and each thread writes only its own hundred, thread
  // 2 for example 200 to 299, so the vector needs no lock.
  std::vector<std::string> made(4 * 100);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t, &made] {
      for (int i = 0; i < 100; ++i) made[t * 100 + i] = MakeBoundary();
    });
  }
  for (std::thread& t : threads) t.join();
  for (const std::string& b : made) EXPECT_EQ(b.size(), 6u);
}

TEST(FormPieces, Texts) {
  EXPECT_EQ(FormFieldPart("aB3xY9", "user", "J\xc3\xa9r\xc3\xb4me"),
            "--aB3xY9\r\nContent-Disposition: form-data; name=\"user\"\r\n\r\nJ\xc3\xa9r\xc3\xb4me\r\n");
  EXPECT_EQ(FormFieldPart("aB3xY9", "empty", ""), "--aB3xY9\r\nContent-Disposition: form-data; name=\"empty\"\r\n\r\n\r\n");
  // An empty file name selects the other form: no filename, and the Content-Type on the same line
  // as the Content-Disposition. Both forms end in a blank line, after which the data follows
  // directly.
  EXPECT_EQ(BinaryPartHeader("aB3xY9", "blob", ""),
            "--aB3xY9\r\nContent-Disposition: form-data; name=\"blob\"; Content-Type: application/octet-stream\r\n"
            "Content-Transfer-Encoding: binary\r\n\r\n");
  EXPECT_EQ(BinaryPartHeader("aB3xY9", "file", "/tmp/in.bin"),
            "--aB3xY9\r\nContent-Disposition: form-data; name=\"file\"; filename=\"/tmp/in.bin\"\r\n"
            "Content-Type: application/octet-stream\r\nContent-Transfer-Encoding: binary\r\n\r\n");
  // Starts with a line end because the binary data before it brings none of its own.
  EXPECT_EQ(ClosingDelimiter("aB3xY9"), "\r\n--aB3xY9--\r\n\r\n");
  // The 10 are the fixed characters: a line end, two dashes before and two after the boundary,
  // then two line ends.
  EXPECT_EQ(ClosingDelimiter("aB3xY9").size(), 6u + 10u);
}

}  // namespace
}  // namespace nimbic::http
