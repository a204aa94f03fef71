// URL splitting, Location resolution against the current URL, and the
// scheme check used to refuse a redirect elsewhere.
#include "http/http_url.h"

#include <gtest/gtest.h>

namespace nimbic::http {
namespace {

// Host, port and path are compared only when ok is true; the failing cases leave them null or 0.
struct CrackCase {
  const char16_t* url;
  bool ok;
  const char16_t* host;
  WORD port;
  const char16_t* path;
};

TEST(CrackUrl, SplitsHostPortAndPath) {
  // Splitting starts at the "//", so a URL without a scheme passes and one without the slashes
  // fails. A missing port becomes 80 and a missing path "/". A port that is given must be digits
  // only and between 1 and 65535: "00080" reads as 80, while a sign, a blank, a letter or nothing
  // after the colon fails the whole URL.
  const CrackCase cases[] = {
      {u"http://example.test/a/b?c=1", true, u"example.test", 80, u"/a/b?c=1"},
      {u"http://host:8080/a?b=1", true, u"host", 8080, u"/a?b=1"},
      {u"http://host", true, u"host", 80, u"/"},
      {u"http://host:81", true, u"host", 81, u"/"},
      {u"http://host/", true, u"host", 80, u"/"},
      {u"//127.0.0.1:65535/x", true, u"127.0.0.1", 65535, u"/x"},
      {u"ftp://host:1/x//y", true, u"host", 1, u"/x//y"},  // the scheme is not examined
      {u"http://h:00080/", true, u"h", 80, u"/"},
      {u"host:8080/a", false, nullptr, 0, nullptr},  // no "//"
      {u"http:/host/a", false, nullptr, 0, nullptr},
      {u"http:///a", false, nullptr, 0, nullptr},  // empty host part
      {u"http://", false, nullptr, 0, nullptr},
      {u"http://:8080/a", false, nullptr, 0, nullptr},  // empty host
      {u"http://host:/a", false, nullptr, 0, nullptr},
      {u"http://host:0/a", false, nullptr, 0, nullptr},
      {u"http://host:65536/a", false, nullptr, 0, nullptr},
      {u"http://host:99999/a", false, nullptr, 0, nullptr},
      {u"http://host:80x/a", false, nullptr, 0, nullptr},
      {u"http://host:-1/a", false, nullptr, 0, nullptr},
      {u"http://host:+80/a", false, nullptr, 0, nullptr},
      {u"http://host:100000/a", false, nullptr, 0, nullptr},
      {u"http://host: 80/a", false, nullptr, 0, nullptr},
  };
  for (const CrackCase& c : cases) {
    CrackedUrl out;
    // No case expects this port, so it shows whether a failed split wrote to the output.
    out.port = 1234;
    ASSERT_EQ(CrackUrl(c.url, out), c.ok) << testing::PrintToString(std::u16string(c.url));
    if (!c.ok) {
      EXPECT_EQ(out.port, 1234) << "a failed split leaves the output alone";
      continue;
    }
    EXPECT_EQ(out.host, c.host);
    EXPECT_EQ(out.port, c.port);
    EXPECT_EQ(out.path, c.path);
  }
}

struct ResolveCase {
  const char16_t* current;
  const char16_t* location;
  const char16_t* expected;
};

TEST(ResolveLocation, FollowsTheRedirectRules) {
  const ResolveCase cases[] = {
      // Absolute: a scheme of up to 15 characters and "://".
      {u"http://a.test/x/y", u"http://b.test:81/z?q", u"http://b.test:81/z?q"},
      {u"http://a.test/x/y", u"HTTPS://b.test/", u"HTTPS://b.test/"},
      {u"http://a.test/x/y", u"abcdefghijklmno://b/", u"abcdefghijklmno://b/"},
      {u"http://a.test/x/y", u"abcdefghijklmnop://b/", u"http://a.test/x/abcdefghijklmnop://b/"},
      {u"http://a.test/x/y", u"a/b://c", u"http://a.test/x/a/b://c"},
      // A path replaces the whole path and query.
      {u"http://a.test:8080/x/y?q=1", u"/new?r=2", u"http://a.test:8080/new?r=2"},
      {u"http://a.test", u"/new", u"http://a.test/new"},
      // Otherwise the last segment and the query are replaced.
      {u"http://a.test/x/y?q=1", u"z", u"http://a.test/x/z"},
      {u"http://a.test/x/y/?q=a/b", u"z?r", u"http://a.test/x/y/z?r"},
      {u"http://a.test/x/y", u"./z", u"http://a.test/x/z"},
      {u"http://a.test/x/y/w", u"../z", u"http://a.test/x/z"},
      {u"http://a.test/x/y/w?q=1/2", u"../../z", u"http://a.test/z"},
      {u"http://a.test/x/y/w", u"./.././z", u"http://a.test/x/z"},
      {u"http://a.test/x", u"../../../z", u"http://a.test/z"},  // stops at the root
      {u"http://a.test", u"z", u"http://a.test/z"},
      {u"http://a.test", u"../z", u"http://a.test/z"},
      {u"http://a.test/x/y", u"", u"http://a.test/x/"},
  };
  for (const ResolveCase& c : cases) {
    EXPECT_EQ(ResolveLocation(c.current, c.location), c.expected)
        << testing::PrintToString(std::u16string(c.current)) << " + " << testing::PrintToString(std::u16string(c.location));
  }
}

TEST(IsHttpUrl, AcceptsOnlyPlainHttpInAnyCase) {
  EXPECT_TRUE(IsHttpUrl(u"http://a/"));
  EXPECT_TRUE(IsHttpUrl(u"HtTp://a/"));
  EXPECT_FALSE(IsHttpUrl(u"https://a/"));
  EXPECT_FALSE(IsHttpUrl(u"ftp://a/"));
  EXPECT_FALSE(IsHttpUrl(u"http:/a"));
  EXPECT_FALSE(IsHttpUrl(u"http:"));
  EXPECT_FALSE(IsHttpUrl(u" http://a/"));
}

}  // namespace
}  // namespace nimbic::http
