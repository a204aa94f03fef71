// What the log shows of a head: the values of the secret headers masked,
// every other byte as it was, in both text widths.
#include <string>

#include <gtest/gtest.h>

#include "http/http_head.h"

namespace nimbic::http {
namespace {

struct MaskCase {
  const char* head;
  const char* masked;
};

const MaskCase kCases[] = {
    {"GET / HTTP/1.1\r\nCookie: a=1; b=2\r\nHost: h\r\n\r\n", "GET / HTTP/1.1\r\nCookie: <masked>\r\nHost: h\r\n\r\n"},
    {"HTTP/1.1 200 OK\r\nSet-Cookie: sid=s3cr3t; Path=/\r\nSet-Cookie: b=2\r\n\r\n",
     "HTTP/1.1 200 OK\r\nSet-Cookie: <masked>\r\nSet-Cookie: <masked>\r\n\r\n"},
    {"GET / HTTP/1.1\r\nAuthorization: Basic dXNlcjpwYXNz\r\n\r\n", "GET / HTTP/1.1\r\nAuthorization: <masked>\r\n\r\n"},
    {"GET / HTTP/1.1\r\nProxy-Authorization: NTLM TlRMTVNTUAAB\r\n\r\n",
     "GET / HTTP/1.1\r\nProxy-Authorization: <masked>\r\n\r\n"},
    // Challenges may carry NTLM messages.
    {"HTTP/1.1 401 x\r\nWWW-Authenticate: NTLM TlRMTVNTUAAC\r\nproxy-authenticate: NTLM TlRM\r\n\r\n",
     "HTTP/1.1 401 x\r\nWWW-Authenticate: <masked>\r\nproxy-authenticate: <masked>\r\n\r\n"},
    // Any case; blanks before the colon; no blank after it; an empty value.
    {"x\r\ncOOKIE:a=1\r\nset-cookie :b\r\nAUTHORIZATION:\r\nproxy-authorization: p\r\n",
     "x\r\ncOOKIE: <masked>\r\nset-cookie : <masked>\r\nAUTHORIZATION: <masked>\r\nproxy-authorization: <masked>\r\n"},
    // Other headers, and names that only start or end like a secret one, stay.
    {"x\r\nCookies: a\r\nX-Cookie: b\r\nAuthorization-Info: c\r\nCookie2: d\r\nHost: Cookie: e\r\n",
     "x\r\nCookies: a\r\nX-Cookie: b\r\nAuthorization-Info: c\r\nCookie2: d\r\nHost: Cookie: e\r\n"},
    // A value holding a lone CR is masked up to the LF.
    {"x\r\nCookie: a=1\rb=2\r\nHost: h\r\n", "x\r\nCookie: <masked>\r\nHost: h\r\n"},
    // A secret header behind a lone CR is found too.
    {"x\r\nHost: h\rCookie: a=1\r\n", "x\r\nHost: h\rCookie: <masked>\r\n"},
    // Bare LF line ends; the last line without a line end.
    {"x\nCookie: a\nHost: h\nAuthorization: Basic zz", "x\nCookie: <masked>\nHost: h\nAuthorization: <masked>"},
    {"Cookie: first line", "Cookie: <masked>"},
    {"x\r\nCookie: a\r", "x\r\nCookie: <masked>\r"},
    // A folded continuation of a secret value is masked; of another not.
    {"x\r\nCookie: a=1;\r\n b=2\r\n\tc=3\r\nX: y\r\n z\r\n",
     "x\r\nCookie: <masked>\r\n <masked>\r\n\t<masked>\r\nX: y\r\n z\r\n"},
    // The blank line ends the head: a body line starting with a blank stays.
    {"x\r\nCookie: a\r\n\r\n b", "x\r\nCookie: <masked>\r\n\r\n b"},
    {"", ""},
    {"\r\n\r\n", "\r\n\r\n"},
};

TEST(MaskSecrets, MasksSecretValuesOnly) {
  for (const MaskCase& c : kCases) {
    EXPECT_EQ(MaskSecrets(std::string_view(c.head)), c.masked) << testing::PrintToString(std::string(c.head));
  }
}

TEST(MaskSecrets, WideTextTheSame) {
  for (const MaskCase& c : kCases) {
    const std::string head(c.head), masked(c.masked);
    EXPECT_EQ(MaskSecrets(std::u16string_view(std::u16string(head.begin(), head.end()))),
              std::u16string(masked.begin(), masked.end()))
        << testing::PrintToString(head);
  }
  // Text beyond ASCII passes through.
  EXPECT_EQ(MaskSecrets(std::u16string_view(u"X: \u00e9\u4e2d\r\nCookie: \u4e2d\r\n")), u"X: \u00e9\u4e2d\r\nCookie: <masked>\r\n");
}

}  // namespace
}  // namespace nimbic::http
