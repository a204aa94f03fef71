/*
 * Exercises the reader that feeds an upload body, from memory or from a file, in pieces of at most
 * 1024 bytes. GetData shows the piece at the current position without moving, Skip moves on by
 * what was really sent, IsEnd closes the loop and Rewind starts the body again. Drain runs that
 * cycle as a sender would; other tests check the refused sources, the limits of Skip, and a file
 * that shrinks while in use.
 */
#include "http/http_request_data_reader.h"
#include "support/temp_dir.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>

#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace nimbic::http {
namespace {

namespace fs = std::filesystem;

CZTStringW Wide(const fs::path& path) { return CZTStringW(tagUTF8{}, path.string().c_str()); }

// The i / 251 term breaks the 256-byte period that i * 7 alone would have. Byte 0 is 0 but byte
// 1024 is 4, so a piece taken from the wrong offset doesn't match.
std::string Pattern(std::size_t n) {
  std::string s(n, 0);
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>(i * 7 + i / 251);
  return s;
}

// Sends the whole body the way the upload does: take a piece, confirm part
// of it (at most `sent` bytes), repeat. Returns the bytes confirmed.
std::string Drain(CHttpRequestDataReader& r, DWORD sent, std::vector<DWORD>* pieceSizes) {
  std::string out;
  const BYTE* data = nullptr;
  DWORD length = 0;
  while (!r.IsEnd()) {
    if (!r.GetData(&data, &length)) {
      ADD_FAILURE() << "no piece at " << r.position();
      // Without a piece the position can't move, so going on would loop forever.
      break;
    }
    pieceSizes->push_back(length);
    const DWORD n = std::min(length, sent);
    out.append(reinterpret_cast<const char*>(data), n);
    EXPECT_TRUE(r.Skip(n));
  }
  return out;
}

class HttpRequestDataReaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(temp_.ok());
    folder_ = temp_.path();
  }

  // The stream is a temporary that closes at the end of its statement, so the content is written
  // before the path is returned.
  fs::path MakeFile(const std::string& name, const std::string& content) {
    const fs::path path = folder_ / name;
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }

  nimbic::testing::TempDir temp_{"reader"};
  fs::path folder_;
};

TEST_F(HttpRequestDataReaderTest, HandsOutPiecesOfAtMost1024Bytes) {
  // With 2500 bytes and 1000 confirmed per piece, the pieces start at 0, 1000 and 2000, where
  // 2500, 1500 and 500 bytes remain; capped at 1024 that gives 1024, 1024, 500.
  const struct {
    std::size_t size;
    DWORD sent;  // bytes confirmed per piece
    std::vector<DWORD> pieces;
  } cases[] = {
      {1, 1024, {1}},
      {1024, 1024, {1024}},
      {1025, 1024, {1024, 1}},
      {2500, 1024, {1024, 1024, 452}},
      {2500, 1000, {1024, 1024, 500}},  // what was not sent comes again
      {1030, 700, {1024, 330}},
  };
  for (const auto& c : cases) {
    const std::string body = Pattern(c.size);
    for (const bool fromFile : {false, true}) {
      SCOPED_TRACE(::testing::Message() << c.size << "/" << c.sent << (fromFile ? " file" : " memory"));
      CHttpRequestDataReader r(3);
      if (fromFile) {
        ASSERT_TRUE(r.SetFileName(Wide(MakeFile("body.bin", body))));
      } else {
        ASSERT_TRUE(r.SetBuffer(reinterpret_cast<const BYTE*>(body.data()), static_cast<DWORD>(body.size())));
      }
      EXPECT_EQ(r.total_length(), c.size);
      std::vector<DWORD> pieces;
      // Compared inside EXPECT_TRUE so that a mismatch doesn't print the binary body.
      EXPECT_TRUE(Drain(r, c.sent, &pieces) == body);
      EXPECT_EQ(pieces, c.pieces);
      const BYTE* data = nullptr;
      DWORD length = 0;
      EXPECT_FALSE(r.GetData(&data, &length)) << "at the end";
      // Rewind must work after the end has been reached, so that the same body can be sent a
      // second time.
      r.Rewind();
      EXPECT_EQ(r.position(), 0u);
      ASSERT_TRUE(r.GetData(&data, &length));
      EXPECT_TRUE(std::string(reinterpret_cast<const char*>(data), length) == body.substr(0, 1024)) << "from the start";
    }
  }
}

TEST_F(HttpRequestDataReaderTest, SkipRefusesToPassTheEnd) {
  const std::string body = "0123456789";
  CHttpRequestDataReader r(3);
  ASSERT_TRUE(r.SetBuffer(reinterpret_cast<const BYTE*>(body.data()), 10));
  EXPECT_FALSE(r.Skip(11));
  EXPECT_EQ(r.position(), 0u);
  EXPECT_TRUE(r.Skip(0));
  EXPECT_TRUE(r.Skip(4));
  EXPECT_FALSE(r.Skip(7));
  // From position 4, adding 0xFFFFFFFF in 32 bits wraps round to 3, which looks like a place
  // inside the 10 bytes. The check must hold without that sum.
  EXPECT_FALSE(r.Skip(0xFFFFFFFFu));
  EXPECT_EQ(r.position(), 4u);
  const BYTE* data = nullptr;
  DWORD length = 0;
  ASSERT_TRUE(r.GetData(&data, &length));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(data), length), "456789");
  EXPECT_EQ(r.position(), 4u) << "GetData does not move";
  EXPECT_TRUE(r.Skip(6));
  EXPECT_TRUE(r.IsEnd());
  EXPECT_FALSE(r.Skip(1));
}

TEST_F(HttpRequestDataReaderTest, KeepsItsOwnCopy) {
  std::string body = "original";
  CHttpRequestDataReader r(3);
  ASSERT_TRUE(r.SetBuffer(reinterpret_cast<const BYTE*>(body.data()), static_cast<DWORD>(body.size())));
  // Overwrites the caller's characters at the same length, so a reader that had kept only the
  // pointer would now hand out x's.
  body.assign(body.size(), 'x');
  const BYTE* data = nullptr;
  DWORD length = 0;
  ASSERT_TRUE(r.GetData(&data, &length));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(data), length), "original");
}

TEST_F(HttpRequestDataReaderTest, RefusesMissingAndEmptySources) {
  const fs::path empty = MakeFile("empty.bin", "");
  const fs::path sub = folder_ / "sub";
  fs::create_directory(sub);
  CHttpRequestDataReader r(3);
  EXPECT_FALSE(r.SetFileName(nullptr));
  EXPECT_FALSE(r.SetFileName(u""));
  EXPECT_FALSE(r.SetFileName(Wide(folder_ / "missing.bin")));
  EXPECT_FALSE(r.SetFileName(Wide(empty)));
  EXPECT_FALSE(r.SetFileName(Wide(sub))) << "a folder";
  const BYTE one = 1;
  EXPECT_FALSE(r.SetBuffer(nullptr, 5));
  EXPECT_FALSE(r.SetBuffer(&one, 0));
  // After nothing but refusals the reader has no source: its length is 0, it counts as at the end,
  // and GetData fails.
  EXPECT_EQ(r.total_length(), 0u);
  const BYTE* data = nullptr;
  DWORD length = 0;
  EXPECT_FALSE(r.GetData(&data, &length)) << "no source";
  EXPECT_TRUE(r.IsEnd());
}

TEST_F(HttpRequestDataReaderTest, RefusesAPipeWithoutWaitingForItsWriter) {
  const fs::path pipe = folder_ / "pipe";
  ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
  CHttpRequestDataReader r(3);
  // Opening a pipe for reading normally blocks until a writer comes, so the call runs on another
  // thread and the test can give up after five seconds.
  auto set = std::async(std::launch::async, [&r, &pipe] { return r.SetFileName(Wide(pipe)); });
  if (set.wait_for(std::chrono::seconds(5)) == std::future_status::timeout) {
    ADD_FAILURE() << "the reader waits for a writer of the pipe";
    // A blocked reader lets this open succeed, which in turn releases the reader. Otherwise the
    // get() below would wait forever.
    const int fd = open(pipe.c_str(), O_WRONLY | O_NONBLOCK);  // lets the open go on
    if (fd >= 0) close(fd);
  }
  EXPECT_FALSE(set.get());
  EXPECT_EQ(r.total_length(), 0u);
}

TEST_F(HttpRequestDataReaderTest, FileThatShrinksGivesNoPiece) {
  const fs::path path = MakeFile("\xE4\xB8\xAD.bin", Pattern(3000));  // a non-ASCII name opens as UTF-8
  CHttpRequestDataReader r(3);
  ASSERT_TRUE(r.SetFileName(Wide(path)));
  ASSERT_TRUE(r.Skip(2048));
  // The position 2048 was valid for the 3000 bytes first accepted, but now lies beyond the end of
  // the file. GetData must fail rather than hand out stale or missing bytes.
  fs::resize_file(path, 1000);
  const BYTE* data = nullptr;
  DWORD length = 0;
  EXPECT_FALSE(r.GetData(&data, &length));
  // A failed GetData leaves the position where it was.
  EXPECT_EQ(r.position(), 2048u);
}

}  // namespace
}  // namespace nimbic::http
