/*
 * Checks that the chunked-body decoder gives the same bytes, completion flag and trailer however
 * its input is cut, and that it logs its steps and failures. A table pairs each body with its
 * expected outcome; Decode runs a row through a new decoder and a memory writer, and the tests
 * feed it whole, in two parts at each position, and byte by byte. Tests that look between calls
 * drive the decoder by hand. A decoder serves one body: once complete it takes no more data, and
 * once failed it stays failed.
 */
#include "http/http_chunker.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "http/http_response_data_writer.h"
#include "support/log_capture.h"

namespace nimbic::http {
namespace {

using nimbic::testing::LogCaptureTest;

struct Outcome {
  // Result of the last Decode call made. It can be true with complete false, when the input simply
  // ended early.
  bool ok = true;
  bool complete = false;
  std::string bytes;
  bool hasTrailer = false;
  std::u16string trailer;

  // The defaulted comparison covers each member, so a field added later is compared without
  // further work.
  bool operator==(const Outcome&) const = default;
};

// googletest finds this through the type's namespace and prints readable values. The trailer is
// narrowed to one byte per unit, so U+4E2D shows as 0x2D, a hyphen; the comparison itself uses the
// full text.
std::ostream& operator<<(std::ostream& os, const Outcome& o) {
  return os << "ok=" << o.ok << " complete=" << o.complete << " bytes=[" << o.bytes << "] trailer=" << o.hasTrailer
            << "/" << std::string(o.trailer.begin(), o.trailer.end());
}

// Feeds the pieces in order, each in a block of its own, stopping at the
// first failure or completion, into a memory destination.
Outcome Decode(bool withTrailer, const std::vector<std::string>& pieces) {
  Outcome out;
  CHttpChunker chunker(9);
  CHttpResponseDataWriter writer(9);
  EXPECT_TRUE(writer.SetDest(kDestMemory, nullptr));
  for (const std::string& piece : pieces) {
    // The block is freed at the end of each turn, so a decoder that kept a pointer into an earlier
    // piece would read freed memory.
    const std::vector<BYTE> copy(piece.begin(), piece.end());
    out.ok = chunker.Decode(withTrailer, copy.data(), static_cast<DWORD>(copy.size()), &writer, &out.complete);
    if (!out.ok || out.complete) break;
  }
  const BYTE* data = nullptr;
  DWORD length = 0;
  // Bytes are collected after a failure as well, because chunks written before the error stay in
  // the writer.
  if (writer.GetBuffer(&data, &length)) out.bytes.assign(reinterpret_cast<const char*>(data), length);
  CZTStringW trailer;
  out.hasTrailer = chunker.GetTrailer(trailer);
  if (out.hasTrailer) out.trailer.assign(trailer.GetString(), static_cast<std::size_t>(trailer.GetLength()));
  return out;
}

struct BodyCase {
  const char* name;
  bool withTrailer;
  std::string body;
  Outcome expected;
};

std::vector<BodyCase> BodyCases() {
  // 26 letters, the value of both 1A and 1a.
  const std::string alphabet = "abcdefghijklmnopqrstuvwxyz";
  // 8 + 2100 + 4 = 2112 bytes, 64 over the capacity of 2048. The full one below is 8 + 2036 + 4 =
  // 2048 and still fits.
  const std::string longTrailer = "X-Long: " + std::string(2100, 'a') + "\r\n\r\n";
  // A trailer section of exactly the capacity, its CR LF CR LF included.
  const std::string fullTrailer = "X-Full: " + std::string(2048 - 8 - 4, 'b') + "\r\n\r\n";
  // Expected values are ok, complete, bytes, has trailer, trailer. They must hold for any split,
  // since the next test cuts the same rows. Size limits are two: at most 16 digits, zeros
  // included, and a value that fits 32 bits, so FFFFFFFF passes and 100000000 fails. An empty
  // trailer counts as none, and an unfinished one is still handed out, but one over the capacity
  // is not.
  return {
      {"hello", false, "5\r\nhello\r\n0\r\n", {true, true, "hello", false, u""}},
      {"ends right after the last size", false, "5\r\nhello\r\n0", {true, false, "hello", false, u""}},
      {"two chunks", false, "3\r\nabc\r\n2\r\nde\r\n0\r\n\r\n", {true, true, "abcde", false, u""}},
      {"upper hex", false, "1A\r\n" + alphabet + "\r\n0\r\n", {true, true, alphabet, false, u""}},
      {"lower hex", false, "1a\r\n" + alphabet + "\r\n0\r\n", {true, true, alphabet, false, u""}},
      {"extension", false, "5;x=1\r\nhello\r\n0\r\n", {true, true, "hello", false, u""}},
      {"bare LF in the size line is skipped", false, "5;\n\r\nhello\r\n0\r\n", {true, true, "hello", false, u""}},
      {"sixteen digits with leading zeros", false, "0000000000000005\r\nhello\r\n0\r\n", {true, true, "hello", false, u""}},
      {"seventeen digits", false, "00000000000000005\r\nhello\r\n0\r\n", {false, false, "", false, u""}},
      {"eight significant digits", false, "FFFFFFFF\r\nabc", {true, false, "abc", false, u""}},
      {"nine significant digits", false, "100000000\r\nabc", {false, false, "", false, u""}},
      {"no digit", false, ";x\r\n", {false, false, "", false, u""}},
      {"no digit after a chunk", false, "3\r\nabc\r\nzz\r\n", {false, false, "abc", false, u""}},
      {"bytes before the data's CR LF are skipped", false, "5\r\nhelloXY\r\n0\r\n", {true, true, "hello", false, u""}},
      {"chunk data holding CR LF", false, "4\r\n\r\n\r\n\r\n0\r\n", {true, true, "\r\n\r\n", false, u""}},
      {"bytes after the end", false, "2\r\nok\r\n0\r\n\r\nHTTP/1.1 200 OK\r\n", {true, true, "ok", false, u""}},
      {"trailer", true, "5\r\nhello\r\n0\r\nX-Sum: 1\r\n\r\n", {true, true, "hello", true, u"X-Sum: 1\r\n\r\n"}},
      {"two trailer lines", true, "1\r\na\r\n0\r\nA: 1\r\nB: 2\r\n\r\n", {true, true, "a", true, u"A: 1\r\nB: 2\r\n\r\n"}},
      {"trailer flag, empty trailer", true, "3\r\nabc\r\n0\r\n\r\n", {true, true, "abc", false, u""}},
      {"trailer flag, extension on the last chunk", true, "0;a=b\r\n\r\n", {true, true, "", false, u""}},
      {"trailer flag, trailer not ended", true, "1\r\na\r\n0\r\nA: 1\r\n", {true, false, "a", true, u"A: 1\r\n"}},
      {"trailer flag, bytes after an empty trailer", true, "0\r\n\r\n" + std::string(3000, 'z'),
       {true, true, "", false, u""}},
      {"trailer over the capacity", true, "2\r\nok\r\n0\r\n" + longTrailer, {false, false, "ok", false, u""}},
      {"trailer of exactly the capacity", true, "0\r\n" + fullTrailer,
       {true, true, "", true, std::u16string(fullTrailer.begin(), fullTrailer.end())}},
      {"UTF-8 trailer", true, "0\r\nX-Name: \xE4\xB8\xAD\r\n\r\n", {true, true, "", true, u"X-Name: \u4E2D\r\n\r\n"}},
  };
}

class HttpChunkerTest : public LogCaptureTest {
 protected:
  std::vector<std::u16string> Messages(int level) {
    std::vector<std::u16string> out;
    // Records pile up over a whole test, so a test that decodes several times has to compare
    // counts.
    for (const log::LogRecord& r : Records(u"HttpDownload"))
      if (r.level == level) out.push_back(r.message);
    return out;
  }
};

TEST_F(HttpChunkerTest, DecodesEachBodyInOnePiece) {
  for (const BodyCase& c : BodyCases()) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Decode(c.withTrailer, {c.body}), c.expected);
  }
}

TEST_F(HttpChunkerTest, SplitAtAnyByteDecodesTheSame) {
  for (const BodyCase& c : BodyCases()) {
    SCOPED_TRACE(c.name);
    // The split starts at 1 and stops before the size so that neither part is empty: Decode
    // refuses a length of 0. The 13 bytes of the first row give 12 splits.
    for (std::size_t at = 1; at < c.body.size(); ++at) {
      SCOPED_TRACE(at);
      // ASSERT stops at the first bad split; a broken row would otherwise repeat its failure for
      // each of up to some 3000 positions.
      ASSERT_EQ(Decode(c.withTrailer, {c.body.substr(0, at), c.body.substr(at)}), c.expected);
    }
    std::vector<std::string> bytes;
    for (char ch : c.body) bytes.emplace_back(1, ch);
    EXPECT_EQ(Decode(c.withTrailer, bytes), c.expected) << "in 1-byte pieces";
  }
}

TEST_F(HttpChunkerTest, WithoutTrailerCompletesAtTheFirstByteAfterTheLastSize) {
  CHttpChunker chunker(9);
  CHttpResponseDataWriter writer(9);
  ASSERT_TRUE(writer.SetDest(kDestMemory, nullptr));
  // Input stops right after the digit 0. More digits could follow, as in 0A, so the decoder cannot
  // yet know that this is the last size.
  const std::string body = "5\r\nhello\r\n0";
  // Starts as true so that the check below shows Decode cleared it.
  bool complete = true;
  ASSERT_TRUE(chunker.Decode(false, reinterpret_cast<const BYTE*>(body.data()), body.size(), &writer, &complete));
  EXPECT_FALSE(complete);
  const BYTE cr = '\r';
  // The CR alone ends the number and completes the body; the LF is not waited for.
  ASSERT_TRUE(chunker.Decode(false, &cr, 1, &writer, &complete));
  EXPECT_TRUE(complete);
  // Later bytes change nothing.
  const std::string more = "3\r\nabc\r\n";
  ASSERT_TRUE(chunker.Decode(false, reinterpret_cast<const BYTE*>(more.data()), more.size(), &writer, &complete));
  EXPECT_TRUE(complete);
  // Still the 5 bytes of "hello"; had the later chunk been decoded, this would be 8.
  EXPECT_EQ(writer.GetLength(), 5u);
}

TEST_F(HttpChunkerTest, RefusesMissingArgumentsAndFailsForGoodAfterAnError) {
  CHttpChunker chunker(9);
  CHttpResponseDataWriter writer(9);
  ASSERT_TRUE(writer.SetDest(kDestMemory, nullptr));
  const BYTE five = '5';
  bool complete = true;
  EXPECT_FALSE(chunker.Decode(false, nullptr, 1, &writer, &complete));
  EXPECT_FALSE(chunker.Decode(false, &five, 0, &writer, &complete));
  EXPECT_FALSE(chunker.Decode(false, &five, 1, nullptr, &complete));
  EXPECT_FALSE(complete);
  // Refused calls are not decoding errors: the state is still the first one and the digit 5 was
  // not taken in.
  EXPECT_EQ(chunker.state(), CHttpChunker::WAIT_HEXSIZE);

  const std::string bad = "x\r\n";
  EXPECT_FALSE(chunker.Decode(false, reinterpret_cast<const BYTE*>(bad.data()), bad.size(), &writer, &complete));
  // A valid body, refused only because the same decoder failed before; a new body needs a new
  // object.
  const std::string good = "5\r\nhello\r\n0\r\n";
  EXPECT_FALSE(chunker.Decode(false, reinterpret_cast<const BYTE*>(good.data()), good.size(), &writer, &complete));
  EXPECT_EQ(writer.GetLength(), 0u);
}

TEST_F(HttpChunkerTest, FailedWriteFailsTheDecoder) {
  CHttpChunker chunker(9);
  CHttpResponseDataWriter writer(9);  // a file destination with no file open
  const std::string body = "5\r\nhello\r\n";
  bool complete = false;
  EXPECT_FALSE(chunker.Decode(false, reinterpret_cast<const BYTE*>(body.data()), body.size(), &writer, &complete));
  // One line on level 1, with the 5 bytes the failed write was given.
  EXPECT_EQ(Messages(1), std::vector<std::u16string>{u"Id[9] Error Chunker Write Fail,dwLen=[5]"});
}

// Lines per chunk are verbose (level 4, dropped by default); the lines that
// come once per body are ordinary trace.
const std::string kBodyWithTrailer = "1a\r\n" + std::string(26, 'q') + "\r\n0\r\nX: 1\r\n\r\n";
// The second message holds real CR and LF characters, not their escaped spelling.
const std::vector<std::u16string> kOncePerBody = {u"Chunker go to WAIT_TRAILER",
                                                  u"Find \r\n\r\n,Trailer End,bComplete[1]"};

TEST_F(HttpChunkerTest, LogsTheStepsOfABodyWithTrailer) {
  EXPECT_EQ(Decode(true, {kBodyWithTrailer}).complete, true);
  EXPECT_EQ(Messages(3), kOncePerBody);
  EXPECT_TRUE(Messages(4).empty()) << "verbose lines are dropped by default";
  EXPECT_TRUE(Messages(1).empty());
}

TEST_F(HttpChunkerTest, LogsEachChunkWhenVerbose) {
  // The level has to be raised before decoding, since lines dropped at the default level cannot be
  // read back.
  RestartLog(ProgramName() + u" /loglevel:4");
  EXPECT_EQ(Decode(true, {kBodyWithTrailer}).complete, true);
  // Two size lines are read, "1a" with two digits and "0" with one. The step to the next size lies
  // between them, after the 26 data bytes; after the 0 the decoder goes to the trailer instead.
  const std::vector<std::u16string> perChunk = {
      u"Id[9] Chunker HexDigitLen = [2]", u"Chunker go to Next WAIT_HEXSIZE", u"Id[9] Chunker HexDigitLen = [1]"};
  EXPECT_EQ(Messages(4), perChunk);
  EXPECT_EQ(Messages(3), kOncePerBody);
}

// Each body breaks one limit. The first has the small value 1 but 17 digits, the second shows the
// offending character as its code, 59 for a semicolon, the third has nine significant digits, and
// the last is one byte over 2048.
TEST_F(HttpChunkerTest, LogsEachFailure) {
  const struct {
    bool withTrailer;
    std::string body;
    std::u16string line;
  } cases[] = {
      {false, "00000000000000001\r\n", u"Id[9] Chunker HexDigit > MAXNUM_SIZE[16]"},
      {false, ";\r\n", u"Id[9] Chunker HexDigitLen = 0 [59]"},
      {false, "123456789\r\n", u"Id[9] Chunker HexSize[123456789] > MAX DWORD,FAIL"},
      {true, "0\r\n" + std::string(2049, 't'),
       u"Id[9] Error Chunker dwToReadData[2049] > m_dwTrailerBufTotalLen[2048],Let bComplete"},
  };
  for (const auto& c : cases) {
    // Lines of earlier rows are still in the log, so the count before the run shows that this
    // failure added exactly one.
    const std::size_t before = Messages(1).size();
    EXPECT_FALSE(Decode(c.withTrailer, {c.body}).ok);
    const std::vector<std::u16string> failures = Messages(1);
    ASSERT_EQ(failures.size(), before + 1);
    EXPECT_EQ(failures.back(), c.line);
  }
}

}  // namespace
}  // namespace nimbic::http
