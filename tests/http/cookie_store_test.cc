/*
 * Tests a cookie store through its public calls: SetCookie takes a URL, a name and a value with
 * attributes, and GetCookie returns the text to send for a URL. One fixture works on a store that
 * is not reopened and covers matching, refusal, replacement, order, expiry and limits. The other
 * opens stores on a file in a fresh folder, often a second one on the same file, to see what was
 * saved and how damaged files are treated. Both replace the clock with a member that the tests
 * move forward, so expiry needs no waiting.
 */
#include "http/cookie_store.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "http/cookie_store_internal.h"
#include "platform/codepage.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace nimbic::http {
namespace {

constexpr std::time_t kNow = 1700000000;  // 2023-11-14
constexpr char16_t kFuture[] = u"Wed, 09 Jun 2027 10:18:14 GMT";
// The same moment as the date text above, in seconds since 1970. The two must be changed together,
// since the expiry test steps the clock to one second before it and then onto it.
constexpr std::time_t kFutureSeconds = 1812536294;

std::u16string Get(CookieStore& store, const std::u16string& url, size_t maxChars = 4096) {
  // The text set here must be gone after a refusal: GetCookie has to empty the output when it
  // returns false. The word returned in that case differs from any cookie text these tests expect.
  std::u16string out = u"(unchanged)";
  if (!store.GetCookie(url, out, maxChars)) {
    EXPECT_TRUE(out.empty());
    return u"(none)";
  }
  return out;
}

std::string Utf8(const std::u16string& text) { return cookie::ToUtf8(text); }

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A store in memory on a clock the test moves.
class CookieStoreTest : public ::testing::Test {
 protected:
  // The clock reads the member at each call, so a test moves the store's time by changing now_.
  CookieStoreTest() : store_("") { store_.SetClockForTesting([this] { return now_; }); }
  std::time_t now_ = kNow;
  CookieStore store_;
};

// One cookie set from one URL and asked for from another. The data holds the value and, after a
// semicolon, the attributes.
struct MatchCase {
  const char16_t* set_url;
  const char16_t* data;
  const char16_t* get_url;
  bool sent;
};

// GoogleTest finds this function through the argument's namespace and uses it to show a failing
// case as readable text.
void PrintTo(const MatchCase& c, std::ostream* os) {
  *os << Utf8(c.set_url) << " [" << Utf8(c.data) << "] -> " << Utf8(c.get_url);
}

class CookieStoreMatchTest : public CookieStoreTest, public ::testing::WithParamInterface<MatchCase> {};

TEST_P(CookieStoreMatchTest, SendsOnlyWhereDomainPathAndSchemeAllow) {
  const MatchCase& c = GetParam();
  // Storing must succeed in every row, the rows that expect nothing back included. A cookie that
  // is not sent was therefore held back by matching and not refused when it was set.
  ASSERT_TRUE(store_.SetCookie(c.set_url, u"n", c.data));
  EXPECT_EQ(Utf8(Get(store_, c.get_url)), c.sent ? "n=v" : "(none)");
}

// Without a usable Path the cookie gets the URL's path up to its last slash: /a/page gives /a,
// which covers /a and /a/b but not /ab, and /page gives the root. A Path that does not begin with
// a slash counts as missing, so /x/y gives /x. An empty Domain likewise leaves the cookie with its
// own host.
INSTANTIATE_TEST_SUITE_P(
    Table, CookieStoreMatchTest,
    ::testing::Values(
        // Host-only: the host exactly, any port, any case.
        MatchCase{u"http://example.com/", u"v", u"http://example.com/", true},
        MatchCase{u"http://example.com/", u"v", u"http://www.example.com/", false},
        MatchCase{u"http://Example.COM:8080/", u"v", u"http://example.com:9090/x", true},
        MatchCase{u"http://example.com/", u"v", u"http://user@example.com/", true},
        // A leading dot or a Domain attribute: the domain and below it.
        MatchCase{u"http://.example.com/", u"v", u"http://www.example.com/", true},
        MatchCase{u"http://.example.com/", u"v", u"http://example.com/", true},
        MatchCase{u"http://.example.com/", u"v", u"http://badexample.com/", false},
        MatchCase{u"http://.example.com/", u"v", u"http://example.com.evil/", false},
        MatchCase{u"http://www.example.com/", u"v; Domain=example.com", u"http://a.b.example.com/", true},
        MatchCase{u"http://www.example.com/", u"v; Domain=.EXAMPLE.com", u"http://example.com/", true},
        MatchCase{u"http://www.example.com/", u"v; Domain=", u"http://a.www.example.com/", false},
        // An IP address matches only itself.
        MatchCase{u"http://127.0.0.1/", u"v", u"http://127.0.0.1:8080/", true},
        MatchCase{u"http://127.0.0.1/", u"v; Domain=127.0.0.1", u"http://127.0.0.1/", true},
        MatchCase{u"http://.0.0.1/", u"v", u"http://127.0.0.1/", false},
        // Paths: default path, prefixes at a '/' only, the query apart.
        MatchCase{u"http://h.test/a/page", u"v", u"http://h.test/a", true},
        MatchCase{u"http://h.test/a/page", u"v", u"http://h.test/a/b", true},
        MatchCase{u"http://h.test/a/page", u"v", u"http://h.test/ab", false},
        MatchCase{u"http://h.test/a/page", u"v", u"http://h.test/", false},
        MatchCase{u"http://h.test/page", u"v", u"http://h.test/other", true},
        MatchCase{u"http://h.test", u"v", u"http://h.test/x/y", true},
        MatchCase{u"http://h.test/", u"v; Path=/a/b", u"http://h.test/a/b", true},
        MatchCase{u"http://h.test/", u"v; Path=/a/b", u"http://h.test/a/b/c", true},
        MatchCase{u"http://h.test/", u"v; Path=/a/b", u"http://h.test/a/bc", false},
        MatchCase{u"http://h.test/", u"v; Path=/a/b", u"http://h.test/a", false},
        MatchCase{u"http://h.test/", u"v; Path=/a/b", u"http://h.test/a?/b", false},
        MatchCase{u"http://h.test/", u"v; Path=/a/", u"http://h.test/a/x", true},
        MatchCase{u"http://h.test/", u"v; Path=/a/", u"http://h.test/a", false},
        MatchCase{u"http://h.test/x/y", u"v; Path=relative", u"http://h.test/x/z", true},
        MatchCase{u"http://h.test/x/y", u"v; Path=relative", u"http://h.test/", false},
        // Secure cookies go over https only.
        MatchCase{u"https://h.test/", u"v; Secure", u"https://h.test/", true},
        MatchCase{u"https://h.test/", u"v; Secure", u"http://h.test/", false},
        MatchCase{u"http://h.test/", u"v; HttpOnly", u"http://h.test/", true}));

TEST_F(CookieStoreTest, RefusesDomainsTheHostDoesNotMatch) {
  // Each row fails for its own reason. For example, "ample.com" is the end of the host's text but
  // does not begin at a dot, while "0.0.1" does begin at a dot but belongs to an IP address, which
  // has no parent domains.
  const struct {
    const char16_t* url;
    const char16_t* data;
  } refused[] = {
      {u"http://www.example.com/", u"v; Domain=other.com"},
      {u"http://www.example.com/", u"v; Domain=sub.www.example.com"},
      {u"http://www.example.com/", u"v; Domain=ample.com"},
      {u"http://www.example.com/", u"v; Domain=com"},
      {u"http://.com/", u"v; Domain=example.com"},
      {u"http://127.0.0.1/", u"v; Domain=0.0.1"},
  };
  for (const auto& r : refused) EXPECT_FALSE(store_.SetCookie(r.url, u"n", r.data)) << Utf8(r.data);
  // A refusal must also leave nothing behind in the store.
  EXPECT_EQ(store_.size(), 0u);
  // A single label stands for its own host only.
  EXPECT_TRUE(store_.SetCookie(u"http://.localhost/", u"n", u"v"));
  EXPECT_EQ(Utf8(Get(store_, u"http://localhost/")), "n=v");
  EXPECT_EQ(Utf8(Get(store_, u"http://a.localhost/")), "(none)");
}

TEST_F(CookieStoreTest, RefusesWhatCouldBreakARequestHead) {
  // The names and data are string objects, not pointers, so that one row can carry a zero
  // character inside its value.
  const struct {
    std::u16string url, name, data;
  } refused[] = {
      {u"http://h.test/", u"", u"v"},
      {u"http://h.test/", u"a b", u"v"},
      {u"http://h.test/", u"a;b", u"v"},
      {u"http://h.test/", u"a=b", u"v"},
      {u"http://h.test/", u"a\r\nX", u"v"},
      {u"http://h.test/", u"a\x7f", u"v"},
      {u"http://h.test/", u"n", u"v\r\nX-Injected: 1"},
      {u"http://h.test/", u"n", u"v\nX"},
      {u"http://h.test/", u"n", std::u16string(u"v\0w", 3)},
      {u"http://h.test/", u"n", u"v; Path=/\r"},
      {u"h.test/", u"n", u"v"},
      {u"http:///path", u"n", u"v"},
      {u"http://h\r\n.test/", u"n", u"v"},
      {u"http://h.test/", u"n", std::u16string(cookie::kMaxCookieBytes, u'x')},
  };
  for (const auto& r : refused) EXPECT_FALSE(store_.SetCookie(r.url, r.name, r.data)) << Utf8(r.name) << "=" << Utf8(r.data);
  EXPECT_EQ(store_.size(), 0u);
  // Blanks around name and value go; a ';' ends the value.
  EXPECT_TRUE(store_.SetCookie(u"http://h.test/", u" sid ", u"  abc ; unknown=1"));
  // The limit counts name and value together. Three characters of name and the limit less three
  // fit exactly, while the last refused row, with a name of one character and a value of the full
  // limit, is one too long.
  EXPECT_TRUE(store_.SetCookie(u"http://h.test/", u"big", std::u16string(cookie::kMaxCookieBytes - 3, u'x')));
  std::u16string text;
  // The room asked for must hold both cookies, because GetCookie refuses a text that is too long
  // and does not shorten it.
  ASSERT_TRUE(store_.GetCookie(u"http://h.test/", text, 8192));
  EXPECT_EQ(Utf8(text.substr(0, 9)), "sid=abc; ");
}

TEST_F(CookieStoreTest, ReplacesTheCookieOfTheSameNameDomainAndPath) {
  ASSERT_TRUE(store_.SetCookie(u"http://h.test/", u"a", u"1"));
  ASSERT_TRUE(store_.SetCookie(u"http://h.test/", u"b", u"1"));
  ASSERT_TRUE(store_.SetCookie(u"http://h.test/", u"a", u"2"));
  EXPECT_EQ(Utf8(Get(store_, u"http://h.test/")), "a=2; b=1");  // keeps its place
  ASSERT_TRUE(store_.SetCookie(u"http://h.test/", u"a", u"3; Path=/x"));
  // A leading dot makes this a cookie for the whole domain, yet it replaces the host-only one with
  // the same name and path, so the count stays at 3 and the new value takes the old place. What
  // tells cookies apart is name, domain and path, not the host-only flag.
  ASSERT_TRUE(store_.SetCookie(u"http://.h.test/", u"a", u"4"));
  EXPECT_EQ(store_.size(), 3u);
  EXPECT_EQ(Utf8(Get(store_, u"http://h.test/x")), "a=3; a=4; b=1");
}

TEST_F(CookieStoreTest, ListsLongerPathsFirstThenOlderFirst) {
  ASSERT_TRUE(store_.SetCookie(u"http://h.test/", u"z", u"1"));
  ASSERT_TRUE(store_.SetCookie(u"http://h.test/", u"top", u"1; Path=/x/y"));
  ASSERT_TRUE(store_.SetCookie(u"http://h.test/", u"y", u"1"));
  ASSERT_TRUE(store_.SetCookie(u"http://h.test/", u"mid", u"1; Path=/x"));
  // The path lengths decide first, so /x/y comes before /x and both come before the root. The two
  // root cookies follow in the order they were set, z before y, not by name.
  EXPECT_EQ(Utf8(Get(store_, u"http://h.test/x/y/z")), "top=1; mid=1; z=1; y=1");
}

TEST_F(CookieStoreTest, ExpiresWithTheClock) {
  ASSERT_TRUE(store_.SetCookie(u"http://h.test/", u"e", std::u16string(u"1; Expires=") + kFuture));
  ASSERT_TRUE(store_.SetCookie(u"http://h.test/", u"m", u"1; Max-Age=60"));
  // Max-Age wins over Expires; an Expires that does not parse leaves a session cookie.
  ASSERT_TRUE(store_.SetCookie(u"http://h.test/", u"w", u"1; Expires=Thu, 01 Jan 1970 00:00:00 GMT; Max-Age=120"));
  ASSERT_TRUE(store_.SetCookie(u"http://h.test/", u"s", u"1; Expires=someday"));
  EXPECT_EQ(Utf8(Get(store_, u"http://h.test/")), "e=1; m=1; w=1; s=1");
  // The clock now stands exactly on the expiry of "m", which is already gone: a cookie lives up to
  // that second but not during it. "w" has 60 seconds left.
  now_ += 60;
  EXPECT_EQ(Utf8(Get(store_, u"http://h.test/")), "e=1; w=1; s=1");
  now_ = kFutureSeconds - 1;
  EXPECT_EQ(Utf8(Get(store_, u"http://h.test/")), "e=1; s=1");
  now_ = kFutureSeconds;
  EXPECT_EQ(Utf8(Get(store_, u"http://h.test/")), "s=1");
  // The expired cookies have left the store and are not merely hidden from GetCookie.
  EXPECT_EQ(store_.size(), 1u);
}

TEST_F(CookieStoreTest, APastDateOrMaxAgeZeroRemoves) {
  for (const char16_t* gone : {u"x; Expires=Sun, 06 Nov 1994 08:49:37 GMT", u"x; Max-Age=0", u"x; Max-Age=-5"}) {
    // Each round sets both cookies again because the round before removed them. One has an expiry
    // date and the other is a session cookie, so removal is tried on both sorts.
    ASSERT_TRUE(store_.SetCookie(u"http://h.test/", u"a", std::u16string(u"1; Expires=") + kFuture));
    ASSERT_TRUE(store_.SetCookie(u"http://h.test/", u"b", u"1"));
    // Removing counts as success, although no cookie is stored by the call.
    EXPECT_TRUE(store_.SetCookie(u"http://h.test/", u"a", gone));
    EXPECT_TRUE(store_.SetCookie(u"http://h.test/", u"b", gone));
    EXPECT_EQ(Utf8(Get(store_, u"http://h.test/")), "(none)") << Utf8(gone);
  }
}

TEST(CookieDate, ReadsTheFormsServersSend) {
  // Two-digit years split at 70: 69 is read as 2069, 70 as 1970 and 94 as 1994. The weekday may be
  // missing and is not compared with the date, since 6 November 2069 is a Wednesday and is
  // accepted as "Thu". Days must exist in their month, so 29 February passes for 2024 and fails
  // for 2023.
  const struct {
    const char* text;
    std::int64_t seconds;  // -1: no date
  } cases[] = {
      {"Sun, 06 Nov 1994 08:49:37 GMT", 784111777},
      {"Sunday, 06-Nov-94 08:49:37 GMT", 784111777},
      {"Sun Nov  6 08:49:37 1994", 784111777},
      {"06 nov 1994 8:49:37", 784111777},
      {"Thu, 06 Nov 2069 00:00:00 GMT", 3150921600},
      {"Thu, 06 Nov 69 00:00:00 GMT", 3150921600},
      {"Fri, 02 Jan 70 00:00:00 GMT", 86400},
      {"Thu, 29 Feb 2024 23:59:59 GMT", 1709251199},
      {"Thu, 29 Feb 2023 23:59:59 GMT", -1},
      {"Sun, 31 Apr 2024 00:00:00 GMT", -1},
      {"Sun, 06 Nov 1994 GMT", -1},
      {"Sun, 06 Nov 1994 24:00:00 GMT", -1},
      {"Sun, 06 Nov 1994 23:60:00 GMT", -1},
      {"Sun, 06 Xyz 1994 08:49:37 GMT", -1},
      {"Sun, 06 Nov 1600 08:49:37 GMT", -1},
      {"Sun, 32 Nov 1994 08:49:37 GMT", -1},
      {"", -1},
  };
  for (const auto& c : cases) {
    const std::optional<std::int64_t> got = cookie::ParseCookieDate(c.text);
    // An empty result is turned into -1 so that one column can hold both outcomes; none of the
    // valid dates in the table has that value.
    EXPECT_EQ(got.value_or(-1), c.seconds) << c.text;
  }
}

TEST_F(CookieStoreTest, GetCookieHoldsToMaxChars) {
  // "n=" and 8 characters: 10 in all.
  ASSERT_TRUE(store_.SetCookie(u"http://h.test/", u"n", u"12345678"));
  EXPECT_EQ(Utf8(Get(store_, u"http://h.test/", 10)), "n=12345678");
  // One character too few gives nothing at all, not a shortened text, so half a cookie is never
  // sent here.
  EXPECT_EQ(Utf8(Get(store_, u"http://h.test/", 9)), "(none)");
}

TEST_F(CookieStoreTest, ADomainKeepsItsNewestCookies) {
  // The loop sets one cookie more than a domain may keep. The first letter of the name runs
  // fastest: 0 gives cAA, 1 gives cBA and 26 gives cAB, so the oldest is cAA and the one after it
  // is cBA.
  for (size_t i = 0; i <= CookieStore::kMaxCookiesPerDomain; ++i)
    ASSERT_TRUE(store_.SetCookie(u"http://h.test/", {u'c', static_cast<char16_t>(u'A' + i % 26), static_cast<char16_t>(u'A' + i / 26)}, u"1"));
  ASSERT_TRUE(store_.SetCookie(u"http://other.test/", u"o", u"1"));
  // The full domain accounts for its limit and the other domain for one more, so the limit applies
  // to each domain and not to the store as a whole here.
  EXPECT_EQ(store_.size(), CookieStore::kMaxCookiesPerDomain + 1);
  const std::u16string text = Get(store_, u"http://h.test/");
  EXPECT_EQ(text.find(u"cAA="), std::u16string::npos);  // the oldest went
  EXPECT_NE(text.find(u"cBA="), std::u16string::npos);
  EXPECT_EQ(Utf8(Get(store_, u"http://other.test/")), "o=1");
}

// Stores on a file of the test's own in a fresh folder.
class CookieStoreFileTest : public testing::LogCaptureTest {
 protected:
  void SetUp() override {
    // The base class has to be set up first, since the tests of this fixture read the log records
    // it captures.
    LogCaptureTest::SetUp();
    ASSERT_TRUE(temp_.ok());
    folder_ = temp_.path();
    file_ = (folder_ / "cookies").string();
  }
  // Each call makes another store on the same file, which stands for a restart of the program. The
  // test clock must be in place before cookies are looked at: by the real time, those that expire
  // at kNow + 3600 would be gone.
  std::unique_ptr<CookieStore> Open() {
    auto store = std::make_unique<CookieStore>(file_);
    store->SetClockForTesting([this] { return now_; });
    return store;
  }
  void WriteFile(const std::string& text) { std::ofstream(file_, std::ios::binary) << text; }
  std::vector<std::string> FolderEntries() {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(folder_)) names.push_back(e.path().filename().string());
    // A directory is listed in no fixed order, so the names are sorted before they are compared.
    std::sort(names.begin(), names.end());
    return names;
  }

  std::time_t now_ = kNow;
  nimbic::testing::TempDir temp_{"cookies"};
  std::filesystem::path folder_;
  std::string file_;
};

TEST_F(CookieStoreFileTest, PersistentCookiesOutliveTheStore) {
  {
    // This store ends with its block, so whatever the next one knows must have come from the file.
    auto store = Open();
    ASSERT_TRUE(store->SetCookie(u"http://h.test/", u"p", std::u16string(u"1; Expires=") + kFuture));
    ASSERT_TRUE(store->SetCookie(u"http://h.test/", u"session", u"1"));
    ASSERT_TRUE(store->SetCookie(u"https://.h.test/", u"q", u"v%\u00e9 x; Max-Age=3600; Path=/a; Secure; HttpOnly"));
    ASSERT_TRUE(store->SetCookie(u"http://b\u00fccher.test/", u"u", u"1; Max-Age=3600"));
    ASSERT_TRUE(store->SetCookie(u"http://h.test/", u"old", u"1; Max-Age=10"));
  }
  now_ += 20;  // "old" has expired meanwhile
  auto store = Open();
  const std::vector<cookie::StoredCookie> got = store->SnapshotForTesting();
  // Five were set and three come back: the session cookie was not saved, and "old" ran out at kNow
  // + 10 while the clock now stands at kNow + 20.
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].name, "p");
  EXPECT_EQ(got[0].expiry, kFutureSeconds);
  EXPECT_TRUE(got[0].host_only);
  EXPECT_EQ(got[1].name, "q");
  // The value holds a percent sign, a letter outside ASCII and a blank. All three must survive the
  // way the file escapes its values.
  EXPECT_EQ(got[1].value, "v%\xc3\xa9 x");
  EXPECT_EQ(got[1].domain, "h.test");
  EXPECT_EQ(got[1].path, "/a");
  EXPECT_FALSE(got[1].host_only);
  EXPECT_TRUE(got[1].secure && got[1].http_only);
  // The file keeps the moment of expiry, not the remaining time. Reopening 20 seconds later
  // therefore does not extend the cookie's life.
  EXPECT_EQ(got[1].expiry, kNow + 3600);
  // The literal is split because a hexadecimal escape takes as many hex digits as follow, and the
  // "c" of the next part is one.
  EXPECT_EQ(got[2].domain, "b\xc3\xbc" "cher.test");
  // The host below h.test receives "q", which was set for the whole domain, but not the host-only
  // "p".
  EXPECT_EQ(Get(*store, u"https://www.h.test/a/"), u"q=v%\u00e9 x");

  // A removal is saved as well.
  ASSERT_TRUE(store->SetCookie(u"http://h.test/", u"p", u"x; Max-Age=0"));
  // "p" is gone from the file too, which leaves "q" and the cookie of the other domain.
  EXPECT_EQ(Open()->size(), 2u);
}

TEST_F(CookieStoreFileTest, TheFileIsOwnerOnlyAndReplacedWhole) {
  auto store = Open();
  ASSERT_TRUE(store->SetCookie(u"http://h.test/", u"p", u"1; Max-Age=100"));
  // The second value replaces the first, so the file below has one line for "p", with the value 2.
  ASSERT_TRUE(store->SetCookie(u"http://h.test/", u"p", u"2; Max-Age=100"));
  struct stat st {};
  ASSERT_EQ(stat(file_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(FolderEntries(), std::vector<std::string>{"cookies"});  // no temporary file left
  // One header line, then one line per cookie with its fields separated by tabs. The expiry
  // 1700000100 is kNow + 100.
  EXPECT_EQ(ReadFile(file_), "nimbic-cookies 1\nh.test\t1\t/\t0\t0\t1700000100\tp\t2\n");
  // Session cookies leave the file alone.
  ASSERT_EQ(chmod(file_.c_str(), 0644), 0);
  ASSERT_TRUE(store->SetCookie(u"http://h.test/", u"s", u"1"));
  ASSERT_EQ(stat(file_.c_str(), &st), 0);
  // The looser mode set above serves as a mark. A rewrite would bring back 0600, so 0644 shows
  // that the session cookie did not touch the file.
  EXPECT_EQ(st.st_mode & 0777, 0644u);
}

TEST_F(CookieStoreFileTest, AFileThatDoesNotParseIsSetAside) {
  // Most of the bad texts below are this one with a single thing changed. It is loaded at the end
  // to show that the unchanged form is accepted.
  const std::string good = "nimbic-cookies 1\nh.test\t1\t/\t0\t0\t1800000000\tp\t1\n";
  const char* bad[] = {
      "garbage",
      "nimbic-cookies 2\n",
      "nimbic-cookies 1",
      "nimbic-cookies 1\nh.test\t1\t/\t0\t0\t1800000000\tp\t1",        // cut short
      "nimbic-cookies 1\nh.test\t1\t/\t0\t0\t1800000000\tp\n",         // a field missing
      "nimbic-cookies 1\nh.test\t2\t/\t0\t0\t1800000000\tp\t1\n",      // not a flag
      "nimbic-cookies 1\nh.test\t1\t/\t0\t0\t-1\tp\t1\n",              // not a time
      "nimbic-cookies 1\nh.test\t1\t/\t0\t0\t1800000000\tp\t1%G0\n",   // bad escape
      "nimbic-cookies 1\nh.test\t1\t/\t0\t0\t1800000000\tp\t1%0D%0A\n",  // a line end in a value
      "nimbic-cookies 1\nh.test\t1\t/\t0\t0\t1800000000\ta b\t1\n",    // not a token
      "nimbic-cookies 1\nh.test\t1\tx\t0\t0\t1800000000\tp\t1\n",      // relative path
      "nimbic-cookies 1\n.h.test\t1\t/\t0\t0\t1800000000\tp\t1\n",     // dotted domain
      "nimbic-cookies 1\n\n",
  };
  for (const char* text : bad) {
    SCOPED_TRACE(text);
    // The copy set aside in the round before must go, or the comparison below could find an old
    // one.
    std::filesystem::remove(file_ + ".bad");
    WriteFile(text);
    // Records pile up over the rounds, so each round counts from here and expects exactly one
    // more.
    const size_t before = Records(u"HttpDownload").size();
    auto store = Open();
    // One bad line discards the whole file: even cookies on lines that do parse are not taken
    // over.
    EXPECT_EQ(store->size(), 0u);
    // The text is kept byte for byte under the new name, and the original name is free for a new
    // file.
    EXPECT_EQ(ReadFile(file_ + ".bad"), text);
    EXPECT_FALSE(std::filesystem::exists(file_));
    const auto records = Records(u"HttpDownload");
    ASSERT_EQ(records.size(), before + 1);
    EXPECT_EQ(records.back().level, 1);
    EXPECT_NE(records.back().message.find(u"Does Not Parse"), std::u16string::npos);
    EXPECT_NE(records.back().message.find(platform::WidenUtf8(file_ + ".bad")), std::u16string::npos);
    // A new store begins on the same file.
    ASSERT_TRUE(store->SetCookie(u"http://h.test/", u"p", u"1; Expires=Fri, 15 Jan 2027 08:00:00 GMT"));
    // The date above is 1800000000 in seconds. That a second store finds the cookie proves that a
    // new file was written under the old name.
    EXPECT_EQ(Open()->size(), 1u);
  }
  WriteFile(good);
  EXPECT_EQ(Open()->size(), 1u);
  // Loading a file that parses must not rewrite or move it.
  EXPECT_EQ(ReadFile(file_), good);
}

TEST_F(CookieStoreFileTest, AFileThatIsNoRegularFileIsNotWaitedFor) {
  ASSERT_EQ(mkfifo(file_.c_str(), 0600), 0);
  auto store = Open();
  // The call runs on its own thread so that a store blocked on the pipe shows up as a time-out and
  // does not hang the test.
  auto loaded = std::async(std::launch::async, [&store] { return store->size(); });
  if (loaded.wait_for(std::chrono::seconds(5)) == std::future_status::timeout) {
    ADD_FAILURE() << "the store waits for a writer of the pipe";
    // Opening the writing end and closing it again ends the reader's wait. Without this the get()
    // below would block for good, because it waits for that thread.
    const int fd = open(file_.c_str(), O_WRONLY | O_NONBLOCK);  // lets the reader go on
    if (fd >= 0) close(fd);
  }
  EXPECT_EQ(loaded.get(), 0u);
  ASSERT_TRUE(store->SetCookie(u"http://h.test/", u"p", u"1; Max-Age=100"));
  // Saving has put a regular file in the place of the pipe, and a new store can read it.
  EXPECT_EQ(Open()->size(), 1u);
}

TEST_F(CookieStoreFileTest, AFileOfManyCookiesKeepsItsNewest) {
  // Far more lines than the store keeps, each in a domain of its own; the
  // newest ones have expired. (A load that grew quadratically would run
  // into the test's time-out.)
  constexpr size_t kLines = 200000, kExpired = 100;
  std::string text = "nimbic-cookies 1\n";
  // The last 100 lines carry the expiry 1000, long before the test's clock; all the others lie in
  // its future.
  for (size_t i = 0; i < kLines; ++i) {
    text += "d" + std::to_string(i) + ".test\t1\t/\t0\t0\t" + (i < kLines - kExpired ? "1800000000" : "1000") +
            "\tn\tv\n";
  }
  WriteFile(text);
  auto store = Open();
  const std::vector<cookie::StoredCookie> got = store->SnapshotForTesting();
  ASSERT_EQ(got.size(), CookieStore::kMaxCookies);
  // Expired lines must go before the limit is applied, or they would push out live cookies. The
  // newest live line is number 199899, and the kept ones are the kMaxCookies lines that end there.
  EXPECT_EQ(got.front().domain, "d" + std::to_string(kLines - kExpired - CookieStore::kMaxCookies) + ".test");
  EXPECT_EQ(got.back().domain, "d" + std::to_string(kLines - kExpired - 1) + ".test");
}

TEST_F(CookieStoreFileTest, NoCookieValueReachesTheLog) {
  // The first line parses and the second does not, so the store refuses the file while it has
  // already seen a value that must not appear in its message.
  WriteFile("nimbic-cookies 1\nh.test\t1\t/\t0\t0\t1800000000\tp\tsecretInFile\nbroken\n");
  auto store = Open();
  EXPECT_EQ(store->size(), 0u);
  ASSERT_TRUE(store->SetCookie(u"http://h.test/", u"p", u"secretSet; Max-Age=100"));
  std::u16string text;
  ASSERT_TRUE(store->GetCookie(u"http://h.test/", text, 1024));
  // Without a name the call returns the records of every category, and the searched word begins
  // both the value in the file and the one set through the store.
  for (const auto& r : Records()) {
    EXPECT_EQ(r.message.find(u"secret"), std::u16string::npos) << cookie::ToUtf8(r.message);
  }
}

TEST_F(CookieStoreFileTest, ThreadsShareOneStore) {
  auto store = Open();
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&store, t] {
      // Each thread has a domain of its own, so the threads share the store and its file but never
      // replace each other's cookies.
      const std::u16string url = u"http://t" + std::u16string(1, static_cast<char16_t>(u'0' + t)) + u".test/";
      for (int i = 0; i < 40; ++i) {
        const std::u16string name = {u'c', static_cast<char16_t>(u'A' + i % 26), static_cast<char16_t>(u'A' + i / 26)};
        // Odd rounds set persistent cookies and even rounds session cookies, which makes the
        // threads mix calls that write the file with calls that do not.
        EXPECT_TRUE(store->SetCookie(url, name, i % 2 ? u"1; Max-Age=100" : u"1"));
        std::u16string text;
        EXPECT_TRUE(store->GetCookie(url, text, 4096));
      }
    });
  }
  for (std::thread& t : threads) t.join();
  // Four threads with 40 names each make 160, and half of these, 80, are in the file. A save that
  // overwrote another thread's cookie with an older state would lower the second number.
  EXPECT_EQ(store->size(), 160u);
  EXPECT_EQ(Open()->size(), 80u);  // the persistent half
}

TEST(CookieStoreForUser, KeepsItsFileInTheUsersDataFolder) {
  const char* dataHome = getenv("XDG_DATA_HOME");
  // The test writes to the real per-user location, so it runs only when the variable names an
  // absolute folder.
  if (dataHome == nullptr || *dataHome != '/') GTEST_SKIP() << "needs the per-test XDG_DATA_HOME";
  CookieStore& store = CookieStore::ForUser();
  // Every call must return the same object, since two stores on one file would each save their own
  // view of it.
  EXPECT_EQ(&store, &CookieStore::ForUser());
  const std::string file = std::string(dataHome) + "/Corvid/ZTSSO/cookies";
  ASSERT_TRUE(store.SetCookie(u"http://for-user.test/", u"fu", u"1; Max-Age=600"));
  EXPECT_NE(ReadFile(file).find("for-user.test"),
            std::string::npos);
  ASSERT_TRUE(store.SetCookie(u"http://for-user.test/", u"fu", u"1; Max-Age=0"));
  EXPECT_EQ(ReadFile(file).find("for-user.test"),
            std::string::npos);
  // The file is deleted only if nothing but its header is left, so cookies set by others stay
  // where they are.
  if (ReadFile(file) == "nimbic-cookies 1\n") std::filesystem::remove(file);
}

}  // namespace
}  // namespace nimbic::http
