// The request head: its lines in their fixed order, the Host, Range and
// Cookie lines, the lengths of plain and multipart posts, and the heads that
// cannot be built.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "http/http_form.h"
#include "http/http_head.h"

namespace nimbic::http {
namespace {

// The smallest input that gives a valid head; tests change single fields from here. The port keeps
// its default, for which the Host line names none.
RequestHeadInput Get(std::string path = "/") {
  RequestHeadInput in;
  in.method = "GET";
  in.path = std::move(path);
  in.host = "example.test";
  return in;
}

// A request without a body still states Content-Length: 0, and it does so as the last line before
// the blank one.
TEST(RequestHead, PlainGetHasTheFixedLines) {
  EXPECT_EQ(BuildRequestHead(Get("/a?b=1")),
            "GET /a?b=1 HTTP/1.1\r\n"
            "Accept: */*\r\n"
            "Host: example.test\r\n"
            "Pragma: no-cache\r\n"
            "Content-Length: 0\r\n"
            "\r\n");
}

// The line ends on both sides of the expected text pin it to a whole line. Without the last one,
// the port 80 case would also accept a line that goes on with a port number.
TEST(RequestHead, HostLineNamesThePortUnless80) {
  const struct {
    WORD port;
    const char* line;
  } cases[] = {{80, "\r\nHost: example.test\r\n"}, {8080, "\r\nHost: example.test:8080\r\n"},
               {1, "\r\nHost: example.test:1\r\n"}, {65535, "\r\nHost: example.test:65535\r\n"}};
  for (const auto& c : cases) {
    RequestHeadInput in = Get();
    in.port = c.port;
    EXPECT_NE(BuildRequestHead(in).find(c.line), std::string::npos) << c.port;
  }
}

// range_from is the number of bytes already held. With 1000 held, those are bytes 0 to 999, so the
// open range starts at 1000; with 0 the whole file is wanted and no line is sent. The last row is
// the largest DWORD, which must not turn negative in the text.
TEST(RequestHead, RangeOnlyForGetWithDataHeld) {
  const struct {
    const char* method;
    DWORD from;
    bool range;
  } cases[] = {{"GET", 1000, true}, {"GET", 0, false}, {"POST", 1000, false}, {"GET", 4294967295u, true}};
  for (const auto& c : cases) {
    RequestHeadInput in = Get();
    in.method = c.method;
    in.range_from = c.from;
    const std::string line = "\r\nRange: bytes=" + std::to_string(c.from) + "-\r\n";
    const std::string head = BuildRequestHead(in);
    EXPECT_EQ(head.find(line) != std::string::npos, c.range) << c.method << " " << c.from;
    // Searches for the bare name as well, so a Range line with some other number is caught too.
    if (!c.range) {
      EXPECT_EQ(head.find("Range:"), std::string::npos);
    }
  }
}

TEST(RequestHead, AllOptionalLinesInOrder) {
  RequestHeadInput in = Get("/f");
  in.port = 8080;
  in.if_modified_since_line = "If-Modified-Since: Sun, 06 Nov 1994 08:49:37 GMT\r\n";
  in.range_from = 1000;
  in.cookie = "a=1; b=2";
  // These go out in the order given, X-B before X-A, and not sorted. They and the
  // If-Modified-Since line bring their own line ends, while the cookie is bare text that the
  // builder wraps.
  in.extra_lines = {"User-Agent: t\r\n", "X-B: 2\r\n", "X-A: 1\r\n"};
  EXPECT_EQ(BuildRequestHead(in),
            "GET /f HTTP/1.1\r\n"
            "Accept: */*\r\n"
            "Host: example.test:8080\r\n"
            "Pragma: no-cache\r\n"
            "If-Modified-Since: Sun, 06 Nov 1994 08:49:37 GMT\r\n"
            "Range: bytes=1000-\r\n"
            "Cookie: a=1; b=2\r\n"
            "User-Agent: t\r\n"
            "X-B: 2\r\n"
            "X-A: 1\r\n"
            "Content-Length: 0\r\n"
            "\r\n");
}

// The limit counts UTF-16 units, not bytes. 1024 two-byte characters are 1024 units and 512
// four-byte ones are 2 * 512 = 1024 as well, so both still fit, and one more "a" makes 1025.
TEST(RequestHead, CookieLineUpToTheLimit) {
  std::string twoByte;
  for (int i = 0; i < 1024; ++i) twoByte += "\xc3\xa9";
  std::string fourByte;
  for (int i = 0; i < 512; ++i) fourByte += "\xf0\x9f\x98\x80";
  const struct {
    std::string cookie;
    bool sent;
  } cases[] = {{"a=1", true},
               {std::string(1024, 'a'), true},
               {std::string(1025, 'a'), false},
               {twoByte, true},  // 1024 characters in 2048 bytes
               {twoByte + "a", false},
               {fourByte, true},  // 1024 UTF-16 units
               {fourByte + "a", false},
               {"", false}};
  for (const auto& c : cases) {
    RequestHeadInput in = Get();
    in.cookie = c.cookie;
    const std::string head = BuildRequestHead(in);
    EXPECT_EQ(head.find("\r\nCookie: " + c.cookie + "\r\n") != std::string::npos, c.sent) << c.cookie.size();
    // A cookie that is too long loses its whole line and isn't cut, while the rest of the head is
    // still built.
    if (!c.sent) {
      EXPECT_EQ(head.find("Cookie"), std::string::npos) << c.cookie.size();
    }
  }
}

TEST(RequestHead, PlainPostCountsItsBody) {
  RequestHeadInput in = Get("/up");
  in.method = "POST";
  in.body_length = 12345;
  const std::string head = BuildRequestHead(in);
  EXPECT_NE(head.find("\r\nContent-Length: 12345\r\n\r\n"), std::string::npos);
  EXPECT_EQ(head.find("Content-Type"), std::string::npos);
  EXPECT_EQ(head.substr(head.size() - 4), "\r\n\r\n");
}

// A whole form post as it goes out: head with prolog, body bytes, closing
// delimiter. Content-Length must count every byte after the blank line.
TEST(RequestHead, MultipartLengthMatchesTheBytesSent) {
  // A null file means that no binary part is written; an empty one means a part without a file
  // name. The second body holds a line end and dashes, so it looks like the start of a delimiter
  // but must be counted as plain data.
  const struct {
    int fields;
    std::string body;
    const char* file;
  } cases[] = {{2, "", nullptr}, {0, "\x01\x02\x03\r\n--x", ""}, {1, std::string(5000, 'z'), "/tmp/in.bin"},
               {3, "b", ""}};
  for (const auto& c : cases) {
    const std::string boundary = MakeBoundary();
    std::string prolog;
    for (int i = 0; i < c.fields; ++i) {
      prolog += FormFieldPart(boundary, "name" + std::to_string(i), "value " + std::to_string(i));
    }
    if (c.file != nullptr) prolog += BinaryPartHeader(boundary, "upload", c.file);

    RequestHeadInput in = Get("/form");
    in.method = "POST";
    in.multipart = true;
    in.boundary = boundary;
    in.form_prolog = prolog;
    in.body_length = static_cast<DWORD>(c.body.size());
    // The prolog is already part of what BuildRequestHead returns, so the body follows it
    // directly.
    const std::string sent = BuildRequestHead(in) + c.body + ClosingDelimiter(boundary);

    // The first blank line ends the head. The parts in the prolog have blank lines of their own,
    // so a search from the back would find the wrong one.
    const size_t blank = sent.find("\r\n\r\n");
    ASSERT_NE(blank, std::string::npos);
    const std::string head = sent.substr(0, blank + 4);
    EXPECT_NE(head.find("\r\nContent-Type: multipart/form-data; boundary=" + boundary + "\r\n\r\n"),
              std::string::npos);
    const size_t at = head.find("\r\nContent-Length: ");
    ASSERT_NE(at, std::string::npos);
    // 18 is the length of the text searched for, its leading line end included. The number then
    // stops at the next carriage return.
    const unsigned long length = std::stoul(head.substr(at + 18));
    // Counts prolog, body and closing delimiter. In the first row each field part takes 67 bytes
    // and the delimiter 16, so the length is 2 * 67 + 0 + 16 = 150.
    EXPECT_EQ(length, sent.size() - head.size()) << c.fields << " fields, body " << c.body.size();
    EXPECT_EQ(sent.substr(head.size(), prolog.size()), prolog);
    EXPECT_EQ(sent.substr(sent.size() - boundary.size() - 10), "\r\n--" + boundary + "--\r\n\r\n");
  }
}

TEST(RequestHead, RefusesTextThatWouldBreakALine) {
  // Each function spoils one field of a valid input, so a refusal can only come from that field.
  // The path with a zero byte is built with an explicit length, as it would otherwise end at the
  // zero.
  const struct {
    const char* what;
    void (*spoil)(RequestHeadInput&);
  } cases[] = {
      {"path LF", [](RequestHeadInput& in) { in.path = "/a\nX: y"; }},
      {"path CR", [](RequestHeadInput& in) { in.path = "/a\rX: y"; }},
      {"host", [](RequestHeadInput& in) { in.host = "h\r\nX: y"; }},
      {"cookie", [](RequestHeadInput& in) { in.cookie = "a=1\r\nX: y"; }},
      {"method", [](RequestHeadInput& in) { in.method = "GET\n"; }},
      {"nul", [](RequestHeadInput& in) { in.path = std::string("/a\0b", 4); }},
      {"empty path", [](RequestHeadInput& in) { in.path.clear(); }},
      {"empty host", [](RequestHeadInput& in) { in.host.clear(); }},
      {"empty method", [](RequestHeadInput& in) { in.method.clear(); }},
  };
  for (const auto& c : cases) {
    RequestHeadInput in = Get();
    c.spoil(in);
    // An empty string is the sign that no head could be built. A line break in the cookie refuses
    // the whole head, unlike a cookie that is merely too long.
    EXPECT_EQ(BuildRequestHead(in), "") << c.what;
  }
}

}  // namespace
}  // namespace nimbic::http
