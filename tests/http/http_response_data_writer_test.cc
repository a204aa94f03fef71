/*
 * Drives CHttpResponseDataWriter against its two destinations, a memory block and a file, and
 * compares the bytes held, the length reported and the log lines left behind. A test picks the
 * destination with SetDest, feeds pieces through Write and then looks at the result through
 * GetBuffer or the file itself. File pieces may wait in a cache until a later Write, Flush, Close
 * or the destructor sends them, so the reported length and the size on disk can differ in between.
 * The download folder setting outlives a single writer, which is why the fixture resets it around
 * the tests.
 */
#include "http/http_response_data_writer.h"

#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace nimbic::http {
namespace {

namespace fs = std::filesystem;
using nimbic::testing::LogCaptureTest;

// Goes through c_str(), so the text ends at its first NUL; fine for paths, not for body bytes.
CZTStringW Wide(const std::string& utf8) { return CZTStringW(tagUTF8{}, utf8.c_str()); }
// The temporary CZTStringA lives until the end of the return expression, so its characters are
// copied into the result before it goes.
std::string Narrow(const CZTStringW& wide) { return CZTStringA(tagUTF8{}, wide.GetString()).GetString(); }

// Reads in binary, so no byte is translated. A file that can't be opened gives an empty string,
// which fails a comparison with expected content instead of throwing.
std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The bytes repeat after 61, which does not divide the 10240-byte step (remainder 53), so bytes
// shifted by a whole step do not match by chance. Different seeds tell neighbouring pieces apart.
std::string Pattern(std::size_t n, char seed) {
  std::string s(n, 0);
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>(seed + i % 61);
  return s;
}

// The length is passed along, so zero bytes in a piece count as data.
bool Write(CHttpResponseDataWriter& w, const std::string& piece) {
  return w.Write(reinterpret_cast<const BYTE*>(piece.data()), static_cast<DWORD>(piece.size()));
}

std::string Held(const CHttpResponseDataWriter& w) {
  const BYTE* data = nullptr;
  DWORD length = 0;
  if (!w.GetBuffer(&data, &length)) return "<none>";
  return std::string(reinterpret_cast<const char*>(data), length);
}

// A log of its own and an empty folder per test, removed afterwards.
class HttpResponseDataWriterTest : public LogCaptureTest {
 protected:
  // The base class goes first so that the log is captured from the start. A failed assertion here
  // makes gtest skip the test body. The reset is needed because the download folder can be set
  // only once until it is cleared.
  void SetUp() override {
    LogCaptureTest::SetUp();
    ASSERT_TRUE(temp_.ok());
    folder_ = temp_.path();
    ResetDownloadTempDirectoryForTesting();
  }
  // Clears the setting while the folder it may name still exists; temp_ is destroyed only after
  // TearDown. Otherwise the next test would start with a folder that is gone.
  void TearDown() override {
    ResetDownloadTempDirectoryForTesting();
    LogCaptureTest::TearDown();
  }

  // Matches the level exactly, not "this level or worse". In these tests level 1 holds the
  // failures and level 3 the notices of an opened file or a set folder. Records add up over a
  // whole test, so loops compare the count before and after a case.
  std::vector<std::u16string> Messages(int level) {
    std::vector<std::u16string> out;
    for (const log::LogRecord& r : Records(u"HttpDownload"))
      if (r.level == level) out.push_back(r.message);
    return out;
  }

  // Writers are locals of the test bodies, so they are destroyed, and their files closed, before
  // this member goes.
  nimbic::testing::TempDir temp_{"writer"};
  fs::path folder_;
};

TEST_F(HttpResponseDataWriterTest, MemoryHoldsThePiecesInOrder) {
  CHttpResponseDataWriter w(4);
  ASSERT_TRUE(w.SetDest(kDestMemory, nullptr));
  EXPECT_EQ(Held(w), "<none>") << "no block before the first write";
  // 3 + 10000 + 1 = 10004 bytes stay below the first capacity of 10240, so this test checks order
  // alone and involves no growth.
  const std::string big = Pattern(10000, 'A');
  ASSERT_TRUE(Write(w, "abc"));
  ASSERT_TRUE(Write(w, big));
  ASSERT_TRUE(Write(w, "z"));
  EXPECT_TRUE(Held(w) == "abc" + big + "z");
  EXPECT_EQ(w.GetLength(), 10004u);
  const BYTE* data = nullptr;
  DWORD length = 0;
  // Both out pointers are required, even while bytes are held.
  EXPECT_FALSE(w.GetBuffer(nullptr, &length));
  EXPECT_FALSE(w.GetBuffer(&data, nullptr));
  // For a memory destination the call succeeds and clears the string, so a caller does not keep a
  // stale path.
  CZTStringW path(u"unchanged");
  EXPECT_TRUE(w.GetFilePath(path));
  EXPECT_TRUE(path.IsEmpty());
}

TEST_F(HttpResponseDataWriterTest, MemorySetLength0KeepsTheBlock) {
  CHttpResponseDataWriter w(4);
  ASSERT_TRUE(w.SetDest(kDestMemory, nullptr));
  ASSERT_TRUE(Write(w, "old bytes"));
  const BYTE* before = nullptr;
  DWORD length = 0;
  ASSERT_TRUE(w.GetBuffer(&before, &length));
  // Only the length goes back to zero. The address taken before is compared with the one after the
  // next write, which shows the block is reused and not allocated anew.
  ASSERT_TRUE(w.SetLength0());
  EXPECT_EQ(w.GetLength(), 0u);
  EXPECT_EQ(Held(w), "<none>") << "no byte held";
  ASSERT_TRUE(Write(w, "new"));
  const BYTE* after = nullptr;
  ASSERT_TRUE(w.GetBuffer(&after, &length));
  EXPECT_EQ(after, before) << "the block stays";
  EXPECT_EQ(Held(w), "new");
}

// The capacity starts at 10240 and grows one step of 10240 per write that
// does not fit; a piece larger than the free space after that step fails.
TEST_F(HttpResponseDataWriterTest, MemoryGrowsOneStepPerWrite) {
  // With 10000 bytes held, 240 are free; one step makes that 10480, so 10480 fits exactly and
  // 10481 does not. In the last case the refused 20481 still leaves a capacity of 20480. The next
  // piece of 20480 then steps to 30720, which leaves 20720 free, and the total becomes 30480. Had
  // the step been undone, that piece would be refused too.
  const struct {
    const char* name;
    std::vector<DWORD> pieces;
    bool lastOk;
    DWORD held;
    // Null when the case must leave no level 1 line.
    const char16_t* failure;
  } cases[] = {
      {"one step", {10240}, true, 10240, nullptr},
      {"two steps in one write", {20480}, true, 20480, nullptr},
      {"more than two steps", {20481}, false, 0, u"Id[4] Error the One PK  Len[20481] > PKMAX[10240],FAIL"},
      {"fills after a step", {10000, 10480}, true, 20480, nullptr},
      {"past the step", {10000, 10481}, false, 10000, u"Id[4] Error the One PK  Len[10481] > PKMAX[10240],FAIL"},
      // The failed write above left the capacity one step larger.
      {"step kept after a refusal", {10000, 20481, 20480}, true, 30480,
       u"Id[4] Error the One PK  Len[20481] > PKMAX[10240],FAIL"},
  };
  // The logger drops the lines' closing blank. An expected body length sets
  // storage aside and changes none of the outcomes.
  for (const DWORD expectedLength : {0u, 20480u, 0xFFFFFFFFu}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + ", expected length " + std::to_string(expectedLength));
      // All cases share one test and so one log; only lines added after this point belong to the
      // case.
      const std::size_t failuresBefore = Messages(1).size();
      CHttpResponseDataWriter w(4);
      ASSERT_TRUE(w.SetDest(kDestMemory, nullptr));
      // Called between SetDest and the first write, in the same order for an expected length of 0.
      w.ReserveFor(expectedLength);
      std::string expected;
      bool ok = true;
      for (std::size_t i = 0; i < c.pieces.size(); ++i) {
        const std::string piece = Pattern(c.pieces[i], static_cast<char>('a' + i));
        // Only the last result is kept for the check. A refusal in the middle shows up through the
        // expected text, which grows only by accepted pieces.
        ok = Write(w, piece);
        if (ok) expected += piece;
      }
      EXPECT_EQ(ok, c.lastOk);
      EXPECT_EQ(w.GetLength(), c.held);
      // Ties the table's figure to the pieces accepted: a refused piece adds nothing, not even the
      // part that would have fitted.
      EXPECT_EQ(w.GetLength(), expected.size());
      const std::vector<std::u16string> failures = Messages(1);
      if (c.failure) {
        // Must be fatal, since back() on an empty list is undefined.
        ASSERT_EQ(failures.size(), failuresBefore + 1);
        EXPECT_EQ(failures.back(), c.failure);
      } else {
        EXPECT_EQ(failures.size(), failuresBefore);
      }
    }
  }
}

// 102400000 bytes in pieces of one step each fit; one byte more fails. Each
// step copying the held bytes would run into the test's time-out. The same with
// an expected length past the limit (storage is set aside for the limit).
TEST_F(HttpResponseDataWriterTest, MemoryStopsAtTheLimitInLinearTime) {
  for (const DWORD expectedLength : {0u, kMemoryDestLimit + 1}) {
    SCOPED_TRACE(expectedLength);
    const std::size_t failuresBefore = Messages(1).size();
    CHttpResponseDataWriter w(4);
    ASSERT_TRUE(w.SetDest(kDestMemory, nullptr));
    w.ReserveFor(expectedLength);
    const std::string piece = Pattern(kWriterCacheSize, 'k');
    // 10000 writes of 10240 bytes. The first fills the starting capacity and each later one needs
    // exactly one step, so the loop ends with capacity and length both at the limit.
    for (DWORD held = 0; held < kMemoryDestLimit; held += kWriterCacheSize) ASSERT_TRUE(Write(w, piece)) << held;
    EXPECT_EQ(w.GetLength(), kMemoryDestLimit);
    EXPECT_FALSE(Write(w, "x"));
    EXPECT_EQ(w.GetLength(), kMemoryDestLimit);
    const std::vector<std::u16string> failures = Messages(1);
    ASSERT_EQ(failures.size(), failuresBefore + 1);
    // The figure logged is the capacity after one more step, 102400000 + 10240 = 102410240, and
    // not the 102400001 bytes that would be held.
    EXPECT_EQ(failures.back(), u"Id[4] Recv Buf Len[102410240] > MAX[102400000],FAIL");
    const BYTE* data = nullptr;
    DWORD length = 0;
    ASSERT_TRUE(w.GetBuffer(&data, &length));
    // Looks at the last step only, enough to show that the refused byte did not disturb the end of
    // the block.
    EXPECT_TRUE(std::string(reinterpret_cast<const char*>(data) + length - kWriterCacheSize, kWriterCacheSize) ==
                piece);
  }
}

// Storage for the expected length is set aside at the first write: the
// bytes never move while the body comes in, to its last partial step.
TEST_F(HttpResponseDataWriterTest, MemoryStorageForTheExpectedLengthIsNotRegrown) {
  // 4194304 is 409 steps and 6144 bytes, 409600 is exactly 40 steps, and 100663296 is 9830 steps
  // and 4096 bytes, still under the limit. In the first case the last write takes the capacity to
  // 4198400, past the expected length, and even that must not move the block.
  for (const DWORD expectedLength : {4u * 1024 * 1024, 40u * kWriterCacheSize, 100663296u}) {
    SCOPED_TRACE(expectedLength);
    CHttpResponseDataWriter w(4);
    ASSERT_TRUE(w.SetDest(kDestMemory, nullptr));
    w.ReserveFor(expectedLength);
    const std::string piece = Pattern(kWriterCacheSize, 'r');
    ASSERT_TRUE(Write(w, piece));
    const BYTE* first = nullptr;
    DWORD length = 0;
    ASSERT_TRUE(w.GetBuffer(&first, &length));
    std::string expected = piece;
    while (expected.size() < expectedLength) {
      // Cuts the last piece to what is missing, for example to 6144 bytes for the 4194304-byte
      // body.
      const std::string next = piece.substr(0, std::min<std::size_t>(piece.size(), expectedLength - expected.size()));
      ASSERT_TRUE(Write(w, next));
      expected += next;
    }
    const BYTE* last = nullptr;
    ASSERT_TRUE(w.GetBuffer(&last, &length));
    // An equal address at both ends of the body is the proof that no step copied the bytes
    // elsewhere.
    EXPECT_EQ(last, first);
    EXPECT_EQ(length, expectedLength);
    EXPECT_TRUE(std::string(reinterpret_cast<const char*>(last), length) == expected);
  }
}

// Pieces that fit in the cache's free space wait there; a piece that does
// not fit sends the cache and then itself to the file.
TEST_F(HttpResponseDataWriterTest, FileWritesThroughTheCache) {
  // The cache holds 10240 bytes, and a piece that fills it exactly still waits. After 10000 and
  // 240 nothing is on disk; the next single byte finds no room, so 10240 cached bytes and then
  // that byte go out, 10241 in all. In the second case the closing 5 bytes fit again and the file
  // stays at 20100.
  const struct {
    const char* name;
    std::vector<std::size_t> pieces;
    std::vector<std::size_t> onDisk;  // after each piece
  } cases[] = {
      {"small pieces stay cached", {100, 200, 300}, {0, 0, 0}},
      {"small then big", {100, 20000, 5}, {0, 20100, 20100}},
      {"a full cache", {10240, 1}, {0, 10241}},
      {"filling exactly", {10000, 240, 1}, {0, 0, 10241}},
      {"big first", {10241, 3}, {10241, 10241}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A file per case, because SetDest appends to an existing one and the sizes of an earlier case
    // would add up.
    const fs::path path = folder_ / c.name;
    CHttpResponseDataWriter w(4);
    ASSERT_TRUE(w.SetDest(kDestFile, Wide(path.string())));
    std::string expected;
    for (std::size_t i = 0; i < c.pieces.size(); ++i) {
      const std::string piece = Pattern(c.pieces[i], static_cast<char>('a' + i));
      ASSERT_TRUE(Write(w, piece));
      expected += piece;
      // Asks the file system while the writer is still open, so cached bytes do not show here,
      // although GetLength counts them.
      EXPECT_EQ(fs::file_size(path), c.onDisk[i]) << "piece " << i;
      EXPECT_EQ(w.GetLength(), expected.size()) << "cached bytes count";
    }
    ASSERT_TRUE(w.Flush());
    EXPECT_TRUE(ReadFile(path) == expected);
    EXPECT_TRUE(w.Flush()) << "nothing cached";
    w.Close();
    EXPECT_TRUE(ReadFile(path) == expected);
    EXPECT_EQ(w.GetLength(), expected.size()) << "measured on the closed file";
  }
}

TEST_F(HttpResponseDataWriterTest, CloseWritesTheCache) {
  const fs::path path = folder_ / "out.bin";
  {
    // The block destroys this writer before the second one opens the same path.
    CHttpResponseDataWriter w(4);
    ASSERT_TRUE(w.SetDest(kDestFile, Wide(path.string())));
    ASSERT_TRUE(Write(w, "cached"));
    w.Close();
    EXPECT_EQ(ReadFile(path), "cached");
    CZTStringW out;
    EXPECT_TRUE(w.GetFilePath(out));
    EXPECT_EQ(Narrow(out), path.string()) << "the path stays";
    EXPECT_FALSE(Write(w, "more")) << "no file open";
  }
  {
    // No Close here on purpose: the destructor has to send the four cached bytes.
    CHttpResponseDataWriter w(4);
    ASSERT_TRUE(w.SetDest(kDestFile, Wide(path.string())));
    ASSERT_TRUE(Write(w, " too"));
  }
  EXPECT_EQ(ReadFile(path), "cached too") << "appended, and written at destruction";
}

TEST_F(HttpResponseDataWriterTest, FileAppendsToWhatIsThere) {
  const fs::path path = folder_ / "\xE4\xB8\xAD part.bin";  // a non-ASCII name opens as UTF-8
  std::ofstream(path, std::ios::binary) << "1234567890";
  CHttpResponseDataWriter w(4);
  ASSERT_TRUE(w.SetDest(kDestFile, Wide(path.string())));
  // Bytes already in the file count from the moment it is opened, before any write.
  EXPECT_EQ(w.GetLength(), 10u);
  ASSERT_TRUE(Write(w, "abc"));
  EXPECT_EQ(w.GetLength(), 13u);
  ASSERT_TRUE(w.Flush());
  EXPECT_EQ(ReadFile(path), "1234567890abc");
  // The whole list is compared, so opening leaves exactly one level 3 line and the writes and the
  // flush add none.
  EXPECT_EQ(Messages(3), std::vector<std::u16string>{u"Id[4] HttpResponseDataWriter Open File [" +
                                                     std::u16string(Wide(path.string()).GetString()) + u"]"});
}

TEST_F(HttpResponseDataWriterTest, FileSetLength0LeavesAnEmptyFile) {
  const fs::path path = folder_ / "resume.bin";
  std::ofstream(path, std::ios::binary) << "held before";
  CHttpResponseDataWriter w(4);
  ASSERT_TRUE(w.SetDest(kDestFile, Wide(path.string())));
  ASSERT_TRUE(Write(w, "cached"));
  // Drops both the 11 bytes on disk and the 6 still in the cache. A flush later on must not bring
  // the cached ones back.
  ASSERT_TRUE(w.SetLength0());
  EXPECT_EQ(w.GetLength(), 0u);
  EXPECT_EQ(fs::file_size(path), 0u) << "the cached bytes are dropped too";
  // Longer than the cache, so it goes straight to the file and has to start at offset 0. Writing
  // at the old position would leave zero bytes ahead of the pattern and fail the last comparison.
  ASSERT_TRUE(Write(w, Pattern(20000, 'n')));
  ASSERT_TRUE(Write(w, "tail"));
  w.Close();
  EXPECT_TRUE(ReadFile(path) == Pattern(20000, 'n') + "tail");
}

// The length counts the bytes the file took, whatever kind of write: the
// file as opened, cached pieces, pieces written straight through, a fresh
// start, and writes the file refused in part or whole.
TEST_F(HttpResponseDataWriterTest, FileLengthCountsWhatTheFileTook) {
  const fs::path path = folder_ / "count.bin";
  std::ofstream(path, std::ios::binary) << "0123456789";
  CHttpResponseDataWriter w(4);
  ASSERT_TRUE(w.SetDest(kDestFile, Wide(path.string())));
  // The rows run in order on one writer, each building on the one before. 10 on disk and 7 cached
  // make 17; 20000 does not fit in the 10233 free bytes, so both go out and make 20017. 10240 then
  // fills the empty cache exactly, giving 30257 with 20017 on disk, until one more byte sends
  // everything.
  const struct {
    const char* step;
    std::size_t piece;  // 0: SetLength0
    std::size_t length;
    std::size_t onDisk;
  } steps[] = {
      {"opened", 0, 10, 10},
      {"cached", 7, 17, 10},
      {"straight through", 20000, 20017, 20017},
      {"filling the cache", 10240, 30257, 20017},
      {"sends the cache", 1, 30258, 30258},
      {"start afresh", 0, 0, 0},
      {"after the start", 15000, 15000, 15000},
      {"cached again", 3, 15003, 15000},
  };
  for (std::size_t i = 0; i < std::size(steps); ++i) {
    const auto& s = steps[i];
    SCOPED_TRACE(s.step);
    // The first row only checks the state after opening; its piece of 0 must not be taken as a
    // call of SetLength0.
    if (i > 0) {
      ASSERT_TRUE(s.piece ? Write(w, Pattern(s.piece, 'c')) : w.SetLength0());
    }
    EXPECT_EQ(w.GetLength(), s.length);
    EXPECT_EQ(fs::file_size(path), s.onDisk);
  }
  ASSERT_TRUE(w.Flush());
  EXPECT_EQ(w.GetLength(), fs::file_size(path));

  // A device that takes no byte: the cached piece and the one after it are lost.
  CHttpResponseDataWriter full(5);
  // On Linux /dev/full opens normally and refuses writes with "no space left", so the failure
  // appears only when bytes leave the cache.
  ASSERT_TRUE(full.SetDest(kDestFile, u"/dev/full"));
  ASSERT_TRUE(Write(full, "abc"));
  EXPECT_EQ(full.GetLength(), 3u);
  EXPECT_FALSE(Write(full, Pattern(20000, 'f')));
  EXPECT_EQ(full.GetLength(), 0u);
  // A failed write leaves the writer usable: the cache is empty again and takes new pieces.
  ASSERT_TRUE(Write(full, "xyz"));
  EXPECT_EQ(full.GetLength(), 3u);
  // A failed flush also drops what it could not write, so the length falls back to what the device
  // took, which is nothing.
  EXPECT_FALSE(full.Flush());
  EXPECT_EQ(full.GetLength(), 0u);
}

// Writes cached bytes (none or 7) and then 20000 to path, which holds 10,
// under a 15000-byte file size limit; exits with 0 when the length counts
// what the file took.
[[noreturn]] void WriteShortAndExit(const fs::path& path, std::size_t cached) {
  // The default action of SIGXFSZ ends the process. With it ignored, a write past the limit comes
  // back short or fails, which is the case wanted here.
  std::signal(SIGXFSZ, SIG_IGN);
  const rlimit limit{15000, 15000};
  setrlimit(RLIMIT_FSIZE, &limit);
  CHttpResponseDataWriter w(4);
  // _exit runs no destructors, so the writer can't flush on the way out and change the file. Each
  // step has its own exit code, which tells where a failing child stopped.
  if (!w.SetDest(kDestFile, Wide(path.string()))) _exit(2);
  if (cached && !Write(w, Pattern(cached, 'p'))) _exit(3);
  // 10 + 20000 or 10 + 7 + 20000 bytes both pass 15000. The file takes 4990 bytes of this piece
  // without cached bytes, or 4983 after the 7, and Write must report failure although part of the
  // piece is written.
  if (Write(w, Pattern(20000, 's'))) _exit(4);
  _exit(w.GetLength() == 15000 && fs::file_size(path) == 15000 ? 0 : 1);
}

// A file size limit cuts a write short, with and without cached bytes before
// the piece: the length counts what was written. In a child process, whose
// limit goes with it.
TEST_F(HttpResponseDataWriterTest, FileLengthAfterAShortWrite) {
  for (const std::size_t cached : {0u, 7u}) {
    SCOPED_TRACE(cached);
    const fs::path path = folder_ / ("short" + std::to_string(cached));
    // The stream is a temporary that closes at the end of the statement, so the 10 bytes are on
    // disk before the child opens the file.
    std::ofstream(path, std::ios::binary) << "0123456789";
    EXPECT_EXIT(WriteShortAndExit(path, cached), ::testing::ExitedWithCode(0), "");
  }
}

TEST_F(HttpResponseDataWriterTest, FileFailuresAreReported) {
  const std::string missing = (folder_ / "no-such-folder" / "x.bin").string();
  CHttpResponseDataWriter w(4);
  EXPECT_FALSE(Write(w, "abc")) << "no destination";
  // Opening does not create missing folders. The writer is left without a destination, so the
  // write after it fails as well.
  EXPECT_FALSE(w.SetDest(kDestFile, Wide(missing)));
  EXPECT_FALSE(Write(w, "abc"));
  EXPECT_FALSE(w.SetDest(2, nullptr)) << "no such kind";

  const fs::path path = folder_ / "gone";
  fs::create_directory(path);
  CHttpResponseDataWriter v(5);
  EXPECT_FALSE(v.SetDest(kDestFile, Wide(path.string()))) << "a folder is no file";
  const fs::path file = folder_ / "sub" / "f.bin";
  fs::create_directory(folder_ / "sub");
  CHttpResponseDataWriter u(6);
  ASSERT_TRUE(u.SetDest(kDestFile, Wide(file.string())));
  // The file was opened properly and its path then disappears. SetLength0 must report that, and
  // the writer must accept no further bytes.
  fs::remove_all(folder_ / "sub");
  EXPECT_FALSE(u.SetLength0());
  EXPECT_FALSE(Write(u, "abc"));

  const std::vector<std::u16string> expected = {
      u"Id[4] Open file Fail [" + std::u16string(Wide(missing).GetString()) + u"]",
      u"Id[5] Open file Fail [" + std::u16string(Wide(path.string()).GetString()) + u"]",
      u"Id[6]SetLength0 FAIL [" + std::u16string(Wide(file.string()).GetString()) + u"]",
  };
  // Comparing the full list also shows which refusals are silent at this level: the writes without
  // an open file and the unknown kind of destination.
  EXPECT_EQ(Messages(1), expected);
}

TEST_F(HttpResponseDataWriterTest, TemporaryFileWithoutDownloadFolder) {
  CHttpResponseDataWriter w(4);
  // An empty path asks for a temporary file. With no download folder set it goes to the system's
  // temporary folder, and it exists before the first write.
  ASSERT_TRUE(w.SetDest(kDestFile, u""));
  CZTStringW out;
  ASSERT_TRUE(w.GetFilePath(out));
  const fs::path path = Narrow(out);
  EXPECT_TRUE(fs::equivalent(path.parent_path(), fs::temp_directory_path())) << path;
  EXPECT_EQ(path.extension(), ".tmp");
  EXPECT_TRUE(fs::is_regular_file(path));
  w.Close();
  // This file lies outside the fixture's folder, so the test has to remove it itself.
  fs::remove(path);
}

TEST_F(HttpResponseDataWriterTest, TemporaryFileInTheDownloadFolder) {
  // With and without a closing separator the file lands in the folder.
  const struct {
    const char* name;
    std::string dir;
  } cases[] = {
      {"no separator", (folder_ / "a").string()},
      {"closing separator", (folder_ / "b").string() + "/"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The folder can be set once only, so without this the second case would be refused.
    ResetDownloadTempDirectoryForTesting();
    fs::create_directories(c.dir);
    ASSERT_TRUE(SetDownloadTempDirectory(Wide(c.dir)));
    CHttpResponseDataWriter w(4);
    // A null path asks for a temporary file just as the empty one does.
    ASSERT_TRUE(w.SetDest(kDestFile, nullptr));
    ASSERT_TRUE(Write(w, "data"));
    w.Close();
    CZTStringW out;
    ASSERT_TRUE(w.GetFilePath(out));
    const fs::path path = Narrow(out);
    // If the separator were not added, the file would land beside the folder, with "a" as the
    // start of its name, and the parent would differ.
    EXPECT_TRUE(fs::equivalent(path.parent_path(), c.dir)) << path;
    EXPECT_EQ(ReadFile(path), "data");
    // The 4 are the ".tmp" ending. The fixed length also shows that no part of the folder's path
    // ran into the name.
    EXPECT_EQ(path.filename().string().size(), 23u + 4u) << "a temporary name";
  }
}

TEST_F(HttpResponseDataWriterTest, DownloadFolderIsSetOnce) {
  const std::string first = (folder_ / "first").string();
  const std::string second = (folder_ / "second").string();
  // Refused values do not use up the one chance to set the folder: the valid one further down is
  // still accepted.
  EXPECT_FALSE(SetDownloadTempDirectory(nullptr));
  EXPECT_FALSE(SetDownloadTempDirectory(u""));
  EXPECT_TRUE(DownloadTempDirectory().IsEmpty());
  EXPECT_TRUE(SetDownloadTempDirectory(Wide(first)));
  EXPECT_FALSE(SetDownloadTempDirectory(Wide(second)));
  EXPECT_EQ(Narrow(DownloadTempDirectory()), first);
  EXPECT_EQ(Messages(3), std::vector<std::u16string>{u"InitDownloadTempDirectory = [" +
                                                     std::u16string(Wide(first).GetString()) + u"]"});
  // Only the second valid folder leaves a level 1 line; refusing null and the empty string leaves
  // none.
  EXPECT_EQ(Messages(1), std::vector<std::u16string>{u"ERROR! InitDownloadTempDirectory Have Dir, to Set[" +
                                                     std::u16string(Wide(second).GetString()) + u"]"});
}

}  // namespace
}  // namespace nimbic::http
