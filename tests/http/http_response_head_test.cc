// Reading a response head: where it ends, the status code, header lookup,
// the Set-Cookie values and the response's file name.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "http/http_head.h"

namespace nimbic::http {
namespace {

// Passes the string's own size, so a zero byte within the head does not end the search.
size_t HeadEnd(const std::string& bytes) {
  return FindHeadEnd(reinterpret_cast<const BYTE*>(bytes.data()), bytes.size());
}

TEST(FindHeadEnd, EndsJustPastTheFirstBlankLine) {
  // The result is an offset just past the blank line: 15 characters of status line and 4 of line
  // ends give 19. Zero can mean "no end yet" without doubt, because a head that is found ends at 4
  // or later. Bare LF pairs do not count as a blank line.
  const struct {
    std::string bytes;
    size_t end;
  } cases[] = {
      {"HTTP/1.1 200 OK\r\n\r\nbody\r\n\r\n", 19},
      {"\r\n\r\n", 4},
      {"HTTP/1.1 200 OK\r\nA: b\r\n\r", 0},
      {"HTTP/1.1 200 OK\n\n\r\n", 0},
      {"\r\n\r", 0},
      {"", 0},
      {std::string("a\0\r\n\r\n", 6), 6},
  };
  for (const auto& c : cases) EXPECT_EQ(HeadEnd(c.bytes), c.end) << testing::PrintToString(c.bytes);
  // Never reads past the length given.
  const std::string bytes = "ab\r\n\r\n";
  // The bytes do hold a complete end, but only 5 of the 6 are offered, so the last LF must stay
  // unseen.
  EXPECT_EQ(FindHeadEnd(reinterpret_cast<const BYTE*>(bytes.data()), 5), 0u);
  EXPECT_EQ(FindHeadEnd(nullptr, 10), 0u);
}

TEST(ParseStatusCode, ReadsTheCodeOrNamesTheFault) {
  // kOk says only that the first line is an HTTP one with two blanks, not that the code is usable.
  // The code is read from between those blanks up to the first character that is no digit: "20x"
  // gives 20, while "abc", a number too large and the empty text between two adjoining blanks give
  // 0. Blanks in a later line do not make up for a missing one.
  const struct {
    const char16_t* head;
    StatusLineResult result;
    DWORD code;
  } cases[] = {
      {u"HTTP/1.1 200 OK\r\n\r\n", StatusLineResult::kOk, 200},
      {u"HTTP/1.0 404 Not Found\r\nX: a b c\r\n\r\n", StatusLineResult::kOk, 404},
      {u"HTTP/1.1 302 \r\n\r\n", StatusLineResult::kOk, 302},
      {u"HTTP/1.1 abc OK\r\n", StatusLineResult::kOk, 0},
      {u"HTTP/1.1 20x OK\r\n", StatusLineResult::kOk, 20},
      {u"HTTP/1.1 99999999999 OK\r\n", StatusLineResult::kOk, 0},
      {u"HTTP/1.1  200 OK\r\n", StatusLineResult::kOk, 0},
      {u"ICY 200 OK\r\n\r\n", StatusLineResult::kNoHttp, 0},
      {u"\r\nHTTP/1.1 200 OK\r\n\r\n", StatusLineResult::kNoHttp, 0},  // only the first line counts
      {u"", StatusLineResult::kNoHttp, 0},
      {u"HTTP/1.1 200\r\n\r\n", StatusLineResult::kNoTwoSpaces, 0},
      {u"HTTP/1.1 200\r\nX: a b\r\n\r\n", StatusLineResult::kNoTwoSpaces, 0},
      {u"HTTP/1.1\r\n\r\n", StatusLineResult::kNoTwoSpaces, 0},
  };
  for (const auto& c : cases) {
    // A value that no case expects, so a code of 0 must have been written by the call.
    DWORD code = 7;
    EXPECT_EQ(ParseStatusCode(c.head, code), c.result) << testing::PrintToString(std::u16string(c.head));
    // For the other results the test makes no claim about the code.
    if (c.result == StatusLineResult::kOk) {
      EXPECT_EQ(code, c.code) << testing::PrintToString(std::u16string(c.head));
    }
  }
}

TEST(QueryHeader, FindsTheValue) {
  // X-Info holds "X-Token:abc" inside its value and comes before the real, empty X-Token line; the
  // lookup of an empty header depends on that order. The last line has no line end at all.
  const char16_t* head =
      u"HTTP/1.1 200 OK\r\n"
      u"Content-Length: 42\r\n"
      u"X-Spaced :  padded value \r\n"
      u"X-Dup: first\r\n"
      u"X-Dup: second\r\n"
      u"content-type: lower\r\n"
      u"X-Info: a; X-Token:abc; q\r\n"
      u"X-Token:\r\n"
      u"X-Blank:   \r\n"
      u"X-Cr: a\rb\r\n"
      u"X-Bare: lf only\n"
      u"X-Last: end";
  // X-Token's own line has no value, so the search falls back to the first "X-Token:" anywhere,
  // inside X-Info, and stops at the ';', which gives "abc". X-Blank does the same once trimmed to
  // nothing, but finds only its own line and fails. Untrimmed, its three blanks count as a value.
  const struct {
    const char16_t* name;
    bool trim;
    bool found;
    const char16_t* value;
  } cases[] = {
      {u"Content-Length", false, true, u" 42"},  // the blank after the colon stays
      {u"Content-Length", true, true, u"42"},
      {u"X-Spaced", false, true, u"  padded value "},  // the " :" form
      {u"X-Spaced", true, true, u"padded value"},
      {u"X-Dup", true, true, u"first"},  // the first match
      {u"Content-Type", true, false, u""},  // case-sensitive
      {u"content-type", true, true, u"lower"},
      {u"X-Token", true, true, u"abc"},  // empty: found anywhere, up to ';'
      {u"X-Blank", false, true, u"   "},
      {u"X-Blank", true, false, u""},  // empty once trimmed, and nowhere else
      {u"X-Cr", false, true, u" a\rb"},  // only the CR before the LF goes
      {u"X-Bare", true, true, u"lf only"},
      {u"X-Last", true, true, u"end"},
      {u"Length", true, false, u""},  // names match whole
      {u"X-Missing", true, false, u""},
      {u"HTTP/1.1 200 OK", true, false, u""},
      {u"", true, false, u""},
  };
  for (const auto& c : cases) {
    // Starts with old text, so a failed lookup has to clear the output and not merely leave it.
    std::u16string value = u"stale";
    EXPECT_EQ(QueryHeader(head, c.name, value, c.trim), c.found) << testing::PrintToString(std::u16string(c.name));
    EXPECT_EQ(value, c.value) << testing::PrintToString(std::u16string(c.name));
  }
}

TEST(QueryHeader, EmptyValueTakesTheFirstOccurrenceAnywhere) {
  std::u16string value;
  // A's own line is empty, so the fallback matches the "A:" within "xA:v", although it is only the
  // end of another word.
  EXPECT_TRUE(QueryHeader(u"HTTP/1.1 200 OK\r\nB: xA:v\r\nA:\r\n\r\n", u"A", value, false));
  EXPECT_EQ(value, u"v");  // ends at the LF, its CR dropped
  // The first occurrence is the empty line itself: nothing.
  EXPECT_FALSE(QueryHeader(u"HTTP/1.1 200 OK\r\nA:\r\nB: xA:v\r\n\r\n", u"A", value, false));
  // The string still held "v" from the lookup before, so this also checks the clearing.
  EXPECT_EQ(value, u"");
}

TEST(SetCookieValues, ScansEveryLineUntilTheFirstBadOne) {
  // An empty value or a line without its CR LF ends the scan, and cookies after it are lost: in
  // the second case c=3 is not returned. Values keep the blank after the colon, a lone LF stays
  // part of the value, and the name must match in case and in full, so Set-Cookie2 is passed over.
  const struct {
    const char16_t* head;
    std::vector<std::u16string> values;
  } cases[] = {
      {u"HTTP/1.1 200 OK\r\nSet-Cookie: a=1; Path=/\r\nX: y\r\nSet-Cookie:b=2\r\n\r\n", {u" a=1; Path=/", u"b=2"}},
      {u"HTTP/1.1 200 OK\r\nSet-Cookie: a=1\r\nSet-Cookie:\r\nSet-Cookie: c=3\r\n\r\n", {u" a=1"}},
      {u"HTTP/1.1 200 OK\r\nSet-Cookie: a=1\r\nSet-Cookie: b=2", {u" a=1"}},
      {u"HTTP/1.1 200 OK\r\nset-cookie: a=1\r\nSet-Cookie2: b=2\r\n\r\n", {}},
      {u"HTTP/1.1 200 OK\r\nSet-Cookie: a=1\nb\r\n", {u" a=1\nb"}},
      {u"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(SetCookieValues(c.head), c.values) << testing::PrintToString(std::u16string(c.head));
}

TEST(ResponseFileName, FromTheDispositionElseTheUrl) {
  // Only the part after the last '/' or '\\' of a disposition name is kept, so a server can't
  // choose a folder. A quoted name may contain ';', an unquoted one ends there. An empty or absent
  // name falls back to the URL, whose query and fragment are cut first: otherwise "b.zip?x=1/2#f"
  // would be split at the slash in the query. The empty result means there is no usable name.
  const struct {
    const char16_t* disposition;  // null: no such header
    const char16_t* url;
    const char16_t* name;
  } cases[] = {
      {u"attachment; filename=\"report.pdf\"", u"http://h/a/b.zip", u"report.pdf"},
      {u"attachment; filename=\"a b;c.txt\"; size=3", u"http://h/a/b.zip", u"a b;c.txt"},
      {u"attachment; filename=plain.txt; size=3", u"http://h/a/b.zip", u"plain.txt"},
      {u"attachment; filename=\"../../etc/passwd\"", u"http://h/a/b.zip", u"passwd"},
      {u"attachment; filename=\"C:\\x\\y.txt\"", u"http://h/a/b.zip", u"y.txt"},
      {u"attachment; filename=\"\"", u"http://h/a/b.zip", u"b.zip"},
      {u"attachment", u"http://h/a/b.zip?x=1/2#f", u"b.zip"},
      {nullptr, u"http://h:81/dir/file.tar.gz", u"file.tar.gz"},
      {nullptr, u"http://h/dir/", u""},
      {nullptr, u"http://h", u""},
      // A URL whose last segment names a folder gives no name either.
      {u"attachment; filename=\"..\"", u"http://h/a/..?x", u""},
      {nullptr, u"http://h/a/.", u""},
  };
  for (const auto& c : cases) {
    std::u16string head = u"HTTP/1.1 200 OK\r\n";
    // Null leaves the header out altogether, which differs from a disposition without a file name
    // but ends in the same fallback to the URL.
    if (c.disposition != nullptr) head += std::u16string(u"Content-Disposition: ") + c.disposition + u"\r\n";
    head += u"\r\n";
    EXPECT_EQ(ResponseFileName(head, c.url), c.name) << testing::PrintToString(head);
  }
}

}  // namespace
}  // namespace nimbic::http
