/*
 * Runs raw Set-Cookie values through CHttpCookieReadWriter and a real CookieStore, then checks
 * what comes back as a Cookie line. The fixture gives each test a new store and a writer that
 * points at it; cookies enter by SetRawCookie or straight through the store, and the Line helper
 * reads them back with GetCookie. The store takes its time from a field of the fixture, so a test
 * ages a cookie by changing that field. The last test reads the captured log instead, to check
 * which parts of a cookie are written there.
 */
#include "http/http_cookie_read_writer.h"

#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "http/cookie_store.h"
#include "http/cookie_store_internal.h"
#include "support/log_capture.h"

namespace nimbic::http {
namespace {

// Lies between the two Expires dates used below, 1994 and 2027, so one is already past and the
// other still ahead.
constexpr std::time_t kNow = 1700000000;
constexpr std::time_t kFutureSeconds = 1812536294;  // Wed, 09 Jun 2027 10:18:14 GMT

std::string Utf8(std::u16string_view text) { return cookie::ToUtf8(text); }

// The output starts with text in it, so a failed GetCookie must also clear it to pass. A real line
// holds a '=', so "(none)" can't be mistaken for one.
std::string Line(CHttpCookieReadWriter& rw, const char16_t* url) {
  CZTStringW out(u"(unchanged)");
  if (!rw.GetCookie(url, out)) {
    EXPECT_TRUE(out.IsEmpty());
    return "(none)";
  }
  return Utf8(std::u16string_view(out.GetString(), out.GetLength()));
}

// The order of the fields matters: rw_ keeps a pointer to store_, so the store must be built
// before it and destroyed after it.
class HttpCookieReadWriterTest : public testing::LogCaptureTest {
 protected:
  // The clock lambda reads now_ on each call, so a test that assigns now_ moves the store's time
  // at once. The 42 is the id that comes back as "Id[42]" in the log lines.
  HttpCookieReadWriterTest() : store_(""), rw_(42, &store_) { store_.SetClockForTesting([this] { return now_; }); }
  std::time_t now_ = kNow;
  CookieStore store_;
  CHttpCookieReadWriter rw_;
};

// One row: the raw value and the request URL it arrives under, then the URL to ask for and the
// line expected there. A row can be stored and still expect "(none)", when the domain or path
// doesn't cover get_url.
struct RawCase {
  const char16_t* request_url;  // null: none set
  const char16_t* raw;
  bool stored;
  const char16_t* get_url;
  const char* line;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of RawCase.
// The null check is needed because a string view can't be built from a null pointer.
void PrintTo(const RawCase& c, std::ostream* os) {
  *os << (c.request_url ? Utf8(c.request_url) : "(no request)") << " [" << Utf8(c.raw) << "]";
}

class HttpCookieReadWriterRawTest : public HttpCookieReadWriterTest, public ::testing::WithParamInterface<RawCase> {};

TEST_P(HttpCookieReadWriterRawTest, StoresOneSetCookieValue) {
  const RawCase& c = GetParam();
  rw_.SetRequestUrl(c.request_url);
  EXPECT_EQ(rw_.SetRawCookie(c.raw), c.stored);
  // The size is checked apart from the line, because a cookie that was stored but doesn't match
  // get_url also reads as "(none)".
  EXPECT_EQ(store_.size(), c.stored ? 1u : 0u);
  EXPECT_EQ(Line(rw_, c.get_url), c.line);
}

INSTANTIATE_TEST_SUITE_P(
    Table, HttpCookieReadWriterRawTest,
    ::testing::Values(
        RawCase{nullptr, u" sid=abc; Domain=.example.com; Path=/", true, u"http://www.example.com/x", "sid=abc"},
        // Without a Domain, or with its key in another case, nothing is stored.
        RawCase{nullptr, u" sid=abc; Path=/", false, u"http://www.example.com/", "(none)"},
        RawCase{nullptr, u" sid=abc; domain=example.com; Path=/", false, u"http://example.com/", "(none)"},
        RawCase{nullptr, u" =abc; Domain=example.com", false, u"http://example.com/", "(none)"},
        RawCase{nullptr, u"novalue", false, u"http://example.com/", "(none)"},
        RawCase{nullptr, u" sid=; Domain=example.com", false, u"http://example.com/", "(none)"},
        RawCase{nullptr, u" sid= \t; Domain=example.com", false, u"http://example.com/", "(none)"},
        // The Domain without a dot names its host only; with one, its sub-domains too.
        RawCase{nullptr, u" a=1; Domain=example.com", true, u"http://www.example.com/", "(none)"},
        RawCase{nullptr, u" a=1; Domain=example.com", true, u"http://example.com/any", "a=1"},
        // The value runs to the first ';', trimmed, '=' and all.
        RawCase{nullptr, u" a = x=y ;Domain= example.com ;Path= /p ", true, u"http://example.com/p/q", "a=x=y"},
        RawCase{nullptr, u" a=1; Domain=example.com; Path=/p", true, u"http://example.com/", "(none)"},
        RawCase{nullptr, u" a=1; Domain=example.com; Path=/p", true, u"http://example.com/pq", "(none)"},
        RawCase{nullptr, u" a=1; Domain=example.com; Path=/p/q", true, u"http://example.com/p/q", "a=1"},
        RawCase{nullptr, u" a=1; Domain=example.com; Path=/p/q", true, u"http://example.com/p/r", "(none)"},
        // A relative Path is dropped rather than run into the host.
        RawCase{nullptr, u" a=1; Domain=example.com; Path=evil", true, u"http://example.com/", "a=1"},
        // Nothing that would break the Cookie line is stored.
        RawCase{nullptr, u" a=1\rX: y; Domain=example.com", false, u"http://example.com/", "(none)"},
        RawCase{nullptr, u" a\nb=1; Domain=example.com", false, u"http://example.com/", "(none)"},
        // With a request URL, the Domain must be the request's host or above it.
        RawCase{u"http://www.example.com/a", u" a=1; Domain=.example.com", true, u"http://example.com/", "a=1"},
        RawCase{u"http://www.example.com/a", u" a=1; Domain=www.example.com", true, u"http://www.example.com/", "a=1"},
        RawCase{u"http://WWW.Example.com:81/a", u" a=1; Domain=.EXAMPLE.COM", true, u"http://example.com/", "a=1"},
        RawCase{u"http://www.example.com/a", u" a=1; Domain=evil.com", false, u"http://evil.com/", "(none)"},
        RawCase{u"http://www.example.com/a", u" a=1; Domain=sub.www.example.com", false, u"http://sub.www.example.com/",
                "(none)"},
        RawCase{u"http://www.example.com/a", u" a=1; Domain=ample.com", false, u"http://ample.com/", "(none)"},
        RawCase{u"http://www.example.com/a", u" a=1; Domain=example.com/x", false, u"http://example.com/x", "(none)"},
        RawCase{u"http://127.0.0.1:8080/", u" a=1; Domain=127.0.0.1", true, u"http://127.0.0.1/", "a=1"},
        RawCase{u"http://127.0.0.1:8080/", u" a=1; Domain=.0.0.1", false, u"http://127.0.0.1/", "(none)"},
        RawCase{u"not a url", u" a=1; Domain=example.com", false, u"http://example.com/", "(none)"}));

TEST_F(HttpCookieReadWriterTest, DomainPathAndExpiresMakeAPersistentCookie) {
  ASSERT_TRUE(rw_.SetRawCookie(u" k=v; Domain=.example.com; Path=/docs; Expires=Wed, 09 Jun 2027 10:18:14 GMT"));
  const std::vector<cookie::StoredCookie> got = store_.SnapshotForTesting();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].name, "k");
  EXPECT_EQ(got[0].value, "v");
  EXPECT_EQ(got[0].domain, "example.com");
  // The leading dot is cut from the stored domain and survives only as this flag, which lets
  // a.example.com below receive the cookie.
  EXPECT_FALSE(got[0].host_only);
  EXPECT_EQ(got[0].path, "/docs");
  EXPECT_TRUE(got[0].persistent);
  EXPECT_EQ(got[0].expiry, kFutureSeconds);
  EXPECT_EQ(Line(rw_, u"http://a.example.com/docs/x"), "k=v");
  // At the very second of its expiry a cookie already counts as expired.
  now_ = kFutureSeconds;
  EXPECT_EQ(Line(rw_, u"http://a.example.com/docs/x"), "(none)");
  // An Expires in the past removes what is stored.
  now_ = kNow;
  // Puts the cookie in place again with the clock set back, so the removal that follows has
  // something to remove.
  ASSERT_TRUE(rw_.SetRawCookie(u" k=v; Domain=.example.com; Path=/docs; Expires=Wed, 09 Jun 2027 10:18:14 GMT"));
  // Name, domain and path equal those of the stored cookie, so this one replaces it. The call
  // still returns true although nothing is left in the store.
  ASSERT_TRUE(rw_.SetRawCookie(u" k=v; Domain=.example.com; Path=/docs; Expires=Sun, 06 Nov 1994 08:49:37 GMT"));
  EXPECT_EQ(store_.size(), 0u);
}

// The limit covers the whole joined line. With 1024, the value gets 1024 - 2 - 5 = 1017
// characters, and 2 + 1017 + 5 fills the line exactly.
TEST_F(HttpCookieReadWriterTest, TheCookieLineHasRoomFor1024Characters) {
  // "n=" and the value, then "; m=1".
  ASSERT_TRUE(store_.SetCookie(u"http://h.test/", u"n", std::u16string(kCookieLineMax - 2 - 5, u'x')));
  ASSERT_TRUE(store_.SetCookie(u"http://h.test/", u"m", u"1"));
  EXPECT_EQ(Line(rw_, u"http://h.test/").size(), kCookieLineMax);
  ASSERT_TRUE(store_.SetCookie(u"http://h.test/", u"m", u"12"));
  EXPECT_EQ(Line(rw_, u"http://h.test/"), "(none)");
  EXPECT_EQ(Line(rw_, u"http://other.test/"), "(none)");
}

TEST_F(HttpCookieReadWriterTest, NullTextIsRefused) {
  EXPECT_FALSE(rw_.SetRawCookie(nullptr));
  // With a cookie in the store, the failure below comes from the null URL and not from an empty
  // store.
  ASSERT_TRUE(store_.SetCookie(u"http://h.test/", u"n", u"1"));
  CZTStringW out(u"x");
  EXPECT_FALSE(rw_.GetCookie(nullptr, out));
  EXPECT_TRUE(out.IsEmpty());
  // A request URL set back to none lifts the domain check.
  rw_.SetRequestUrl(u"http://a.test/");
  rw_.SetRequestUrl(nullptr);
  // Under the request host a.test this Domain would be refused, so success shows that the null URL
  // really cleared it.
  EXPECT_TRUE(rw_.SetRawCookie(u"n=1; Domain=b.test"));
}

// Each call leaves SetRawCookie by a different way out, and every value starts with s3cr3t, so one
// search finds a leak from whichever path wrote it.
TEST_F(HttpCookieReadWriterTest, LogsNamesAndUrlsButNeverValues) {
  rw_.SetRequestUrl(u"http://www.example.com/");
  EXPECT_TRUE(rw_.SetRawCookie(u" sid=s3cr3tOne; Domain=.example.com; Path=/; Expires=Wed, 09 Jun 2027 10:18:14 GMT"));
  EXPECT_FALSE(rw_.SetRawCookie(u" sid=s3cr3tTwo; Domain=evil.com"));
  EXPECT_FALSE(rw_.SetRawCookie(u" sid=s3cr3tThree"));
  EXPECT_FALSE(rw_.SetRawCookie(u" sid=s3cr3t\rFour; Domain=.example.com"));
  EXPECT_FALSE(rw_.SetRawCookie(u"s3cr3tFive"));
  // GetCookie is called as well, so that its log lines go through the same search.
  CZTStringW line;
  ASSERT_TRUE(rw_.GetCookie(u"http://www.example.com/", line));

  std::vector<std::u16string> messages;
  for (const auto& r : Records(u"HttpDownload")) {
    EXPECT_EQ(r.message.find(u"s3cr3t"), std::u16string::npos) << Utf8(r.message);
    messages.push_back(r.message);
  }
  // Looks for the text anywhere in a message, so what a message holds around it doesn't matter.
  const auto has = [&](std::u16string_view text) {
    for (const auto& m : messages)
      if (m.find(text) != std::u16string::npos) return true;
    return false;
  };
  EXPECT_TRUE(has(u"Id[42] SetRawCookie [<masked>]"));
  // The logged URL is put together from the Domain, with its dot, and the Path. The name appears
  // as it came, with its leading space, although it is stored trimmed.
  EXPECT_TRUE(has(u"Id[42] SetRawCookie bRet[1] Url[http://.example.com/] CookieName[ sid] CookieData[<masked>]"));
  EXPECT_TRUE(has(u"Id[42] SetRawCookie Domain[evil.com] Not Match Host[www.example.com],Let's Fail"));
  // Comes from the value without a Domain: there is nothing to build a URL from.
  EXPECT_TRUE(has(u"Id[42] SetRawCookie strUrl IsEmpty,Let's Fail"));
  // Comes from the value with the carriage return. It has no Path, so the URL ends at the host
  // without a slash.
  EXPECT_TRUE(has(u"Id[42] SetRawCookie bRet[0] Url[http://.example.com] CookieName[ sid] CookieData[<masked>]"));
  // With no '=' the text can't be split into name and value, so none of it may be logged.
  EXPECT_TRUE(has(u"Id[42] SetRawCookie Not Find Value's \"=\",Let's Fail"));
}

}  // namespace
}  // namespace nimbic::http
