// CZTHttpDownload against a real nginx on loopback: downloads of several
// sizes to a file and to memory, resume (after stalls too, and answered
// whole), 416, conditional GETs, statuses, redirects, cookies, chunked
// bodies and a destination that cannot be written.
#include <string>
#include <vector>

#include "http/download_peer_support.h"

namespace nimbic::http::testing {
namespace {

using nimbic::testing::NginxServer;

// SYSTEMTIME puts the day of the week between month and day: here the first 4 is Thursday and the
// second the day of the month. The value has to equal the modification time nginx reports for its
// files, as the 304 case depends on it.
constexpr SYSTEMTIME kLastModified = {2021, 3, 4, 4, 5, 6, 7, 0};   // Thu, 04 Mar 2021 05:06:07
// One day earlier than the files, so a request with this date finds them modified and gets the
// full body.
constexpr SYSTEMTIME kDayBefore = {2021, 3, 3, 3, 5, 6, 7, 0};      // Wed, 03 Mar 2021 05:06:07

class DownloadPeerNginxTest : public NginxDownloadTest {};

// Fetches every size twice, once per destination, with a fresh object each time so that neither
// run can profit from the other.
TEST_F(DownloadPeerNginxTest, EachSizeToAFileAndToMemory) {
  for (std::size_t n : NginxServer::kFileSizes) {
    SCOPED_TRACE(n);
    const std::string expected = NginxServer::Content(n);
    const std::u16string url = Url(NginxServer::FilePath(n));
    const std::string path = Scratch("size-" + std::to_string(n)).string();
    {
      Transfer t;
      ASSERT_NE(t.download.Download(url.c_str(), nullptr, Wide(path).c_str(), 0), 0);
      EXPECT_EQ(t.Wait(), kHttpCompleteSuccess);
      EXPECT_EQ(t.download.GetStatusCode(), 200u);
      EXPECT_EQ(t.FilePath(), path);
      // Compared inside EXPECT_TRUE so that a mismatch prints only the size and not up to a
      // megabyte of binary data.
      EXPECT_TRUE(ReadFile(path) == expected) << ReadFile(path).size() << " bytes in the file";
    }
    {
      Transfer t;
      ASSERT_NE(t.download.DownloadToBuffer(url.c_str(), nullptr), 0);
      EXPECT_EQ(t.Wait(), kHttpCompleteSuccess);
      EXPECT_TRUE(t.Buffer() == expected) << t.Buffer().size() << " bytes in memory";
      // The body could be right and the sink still be told twice, so the number of completions is
      // checked as well.
      EXPECT_EQ(t.sink.codes.size(), 1u);
    }
  }
}

// Checks the shape of the whole series: a constant total, strictly growing counts and no step
// above 10240. For 1048576 bytes that means at least 103 reports.
TEST_F(DownloadPeerNginxTest, ProgressClimbsToTheContentLength) {
  Transfer t;
  t.download.SetEventMask(0x10);
  ASSERT_NE(t.download.DownloadToBuffer(Url(NginxServer::FilePath(1048576)).c_str(), nullptr), 0);
  EXPECT_EQ(t.Wait(), kHttpCompleteSuccess);
  ASSERT_FALSE(t.sink.progress.empty());
  DWORD last = 0;
  for (const auto& [done, total] : t.sink.progress) {
    EXPECT_EQ(total, 1048576u);
    // last starts at 0, so this also rules out a first report with nothing received and any
    // repeated value.
    EXPECT_GT(done, last);
    EXPECT_LE(done - last, 10240u) << "at most one receive buffer per pass";
    last = done;
  }
  EXPECT_EQ(last, 1048576u);
}

// A destination that already holds the first 1000 bytes: kept and completed
// with a Range request when resume or auto resume is on, emptied otherwise.
TEST_F(DownloadPeerNginxTest, PartialFileResumesWithARange) {
  // 10241 bytes minus the 1000 held leaves 9241 to fetch, so the answer's own length differs from
  // the file's size and the two cannot be confused.
  const std::string full = NginxServer::Content(10241);
  struct Case {
    int resume;
    int autoResume;
    const char* logged;  // status and Range nginx saw
  } cases[] = {
      {1, 0, "|206|bytes=1000-"},
      {0, 1, "|206|bytes=1000-"},
      {0, 0, "|200|-"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "resume " << c.resume << " auto " << c.autoResume);
    const std::string path = Scratch("partial.bin").string();
    // Written anew for each case, since the case before left a complete file at the same path.
    WriteFile(path, full.substr(0, 1000));
    // The server's log also holds the requests of earlier work, so its length now marks where this
    // case's entries start.
    const std::size_t before = server_->Requests().size();
    Transfer t;
    t.download.SetAutoResume(c.autoResume);
    t.download.SetEventMask(0x10);
    ASSERT_NE(t.download.Download(Url(NginxServer::FilePath(10241)).c_str(), nullptr, Wide(path).c_str(), c.resume), 0);
    EXPECT_EQ(t.Wait(), kHttpCompleteSuccess);
    EXPECT_TRUE(ReadFile(path) == full) << ReadFile(path).size() << " bytes";
    const std::vector<std::string> requests = server_->Requests(before + 1);
    ASSERT_EQ(requests.size(), before + 1);
    // A log entry is the request line, the status and the Range header, separated by bars; a dash
    // means that no Range was sent.
    EXPECT_EQ(requests.back(), "GET /files/10241.bin HTTP/1.1" + std::string(c.logged));
    ASSERT_FALSE(t.sink.progress.empty());
    // A resumed transfer counts the 1000 held bytes in both numbers. Measured by the 206 answer
    // alone, it would end at 9241 of 9241.
    EXPECT_EQ(t.sink.progress.back(), std::make_pair(DWORD{10241}, DWORD{10241})) << "measured against the whole size";
  }
}

// nginx ignores a Range for a page it assembles: the whole body in a 200
// answer replaces what the file held.
TEST_F(DownloadPeerNginxTest, RangeAnsweredWithTheWholeBody) {
  const std::string path = Scratch("assembled.html").string();
  WriteFile(path, std::string(1000, 'h'));
  const std::size_t before = server_->Requests().size();
  Transfer t;
  ASSERT_NE(t.download.Download(Url("/chunked/page.html").c_str(), nullptr, Wide(path).c_str(), 1), 0);
  EXPECT_EQ(t.Wait(), kHttpCompleteSuccess);
  const std::vector<std::string> requests = server_->Requests(before + 1);
  ASSERT_EQ(requests.size(), before + 1);
  // The log proves that the Range was really sent and still answered with 200; without this the
  // test could pass on a plain request.
  EXPECT_EQ(requests.back(), "GET /chunked/page.html HTTP/1.1|200|bytes=1000-");
  // None of the 1000 filler bytes may remain, neither in front of the page nor behind it.
  EXPECT_TRUE(ReadFile(path) == NginxServer::ChunkedBody()) << ReadFile(path).size() << " bytes";
}

// A complete file asks for the bytes past its end: 416, the file is emptied
// and fetched again whole.
TEST_F(DownloadPeerNginxTest, CompleteFileGets416ThenTheWholeFile) {
  // The last byte of a 10240-byte file has offset 9 below 10249, that is 10239, so a request from
  // 10240 on lies just outside it.
  const std::string full = NginxServer::Content(10240);
  const std::string path = Scratch("complete.bin").string();
  WriteFile(path, full);
  const std::size_t before = server_->Requests().size();
  Transfer t;
  ASSERT_NE(t.download.Download(Url(NginxServer::FilePath(10240)).c_str(), nullptr, Wide(path).c_str(), 1), 0);
  EXPECT_EQ(t.Wait(), kHttpCompleteSuccess);
  EXPECT_TRUE(ReadFile(path) == full) << ReadFile(path).size() << " bytes";
  const std::vector<std::string> requests = server_->Requests(before + 2);
  ASSERT_EQ(requests.size(), before + 2);
  // Exactly two requests in this order: the refused one with a Range, then a plain one because the
  // file is empty by then.
  EXPECT_EQ(requests[before], "GET /files/10240.bin HTTP/1.1|416|bytes=10240-");
  EXPECT_EQ(requests[before + 1], "GET /files/10240.bin HTTP/1.1|200|-");
  // The sink hears nothing of the 416. It gets one completion, for the transfer as a whole.
  EXPECT_EQ(t.sink.events, std::vector<std::string>{"complete 0"});
}

// nginx sends a slow file's first share at once and the next only a second
// later: each receive timeout resumes from the bytes held, on a connection
// that starts a new share.
TEST_F(DownloadPeerNginxTest, StalledServerIsResumedAfterEachTimeout) {
  // Two shares are not enough for this size, so a connection that receives one or two of them
  // always leaves something to resume.
  const std::size_t size = 2 * NginxServer::kSlowRate + 7000;
  const std::string content = NginxServer::Content(size);
  server_->AddFile("stalling.bin", content);
  const std::string path = Scratch("stalled.bin").string();
  const std::size_t before = server_->Requests().size();
  Transfer t;
  // Must stay well below the second between two shares, or the pause would pass without a timeout.
  t.download.SetReceiveTimeout(200);
  ASSERT_NE(t.download.Download(Url("/slow/stalling.bin").c_str(), nullptr, Wide(path).c_str(), 0), 0);
  EXPECT_EQ(t.Wait(), kHttpCompleteSuccess);
  EXPECT_TRUE(ReadFile(path) == content) << ReadFile(path).size() << " bytes";
  // One share or two (when a second begins meanwhile) per connection.
  const std::vector<std::string> requests = server_->Requests(before + 3, 500);
  ASSERT_GE(requests.size(), before + 2);
  ASSERT_LE(requests.size(), before + 4) << "three reconnects at most";
  EXPECT_EQ(requests[before], "GET /slow/stalling.bin HTTP/1.1|200|-");
  const std::string resumed = "GET /slow/stalling.bin HTTP/1.1|206|bytes=";
  std::size_t from = 0;
  for (std::size_t i = before + 1; i < requests.size(); ++i) {
    // An assertion, because the number parsed next is only meaningful when this prefix is there.
    ASSERT_EQ(requests[i].rfind(resumed, 0), 0u) << requests[i];
    // stoul stops at the dash, so "5000-" gives 5000, the count of bytes held when that attempt
    // began.
    const std::size_t next = std::stoul(requests[i].substr(resumed.size()));
    // A resume from the same offset would mean that an attempt gained nothing or that its bytes
    // were lost.
    EXPECT_GT(next, from) << "each attempt asks for the bytes after those held";
    EXPECT_LT(next, size);
    from = next;
  }
}

// Three views of one feature: the file's own date gives a 304, the day before gives the body, and
// an echo page shows the header text as it was sent.
TEST_F(DownloadPeerNginxTest, IfModifiedSince) {
  const std::u16string url = Url(NginxServer::FilePath(10241));
  {
    Transfer t;
    ASSERT_NE(t.download.DownloadToBuffer(url.c_str(), &kLastModified), 0);
    EXPECT_EQ(t.Wait(), kHttpCompleteNotModified);
    EXPECT_EQ(t.download.GetStatusCode(), 304u);
    // A 304 carries no body, so the memory destination must be empty and not merely unchanged.
    EXPECT_EQ(t.Buffer(), "");
  }
  {
    const std::string path = Scratch("ims.bin").string();
    Transfer t;
    ASSERT_NE(t.download.Download(url.c_str(), &kDayBefore, Wide(path).c_str(), 0), 0);
    EXPECT_EQ(t.Wait(), kHttpCompleteSuccess);
    EXPECT_TRUE(ReadFile(path) == NginxServer::Content(10241));
    SYSTEMTIME modified{};
    ASSERT_NE(t.download.GetLastModifyTime(&modified), 0);
    EXPECT_EQ(modified.wYear, 2021);
    EXPECT_EQ(modified.wMonth, 3);
    EXPECT_EQ(modified.wDay, 4);
    EXPECT_EQ(modified.wDayOfWeek, 4);
    // Packs the time into one number: 5 * 10000 + 6 * 100 + 7 = 50607. The day of the week above
    // is checked too, since the header names it and the structure has a field for it.
    EXPECT_EQ(modified.wHour * 10000 + modified.wMinute * 100 + modified.wSecond, 50607);
  }
  // The date sent is the one nginx sees.
  Transfer echo;
  ASSERT_NE(echo.download.DownloadToBuffer(Url("/echo/head").c_str(), &kDayBefore), 0);
  EXPECT_EQ(echo.Wait(), kHttpCompleteSuccess);
  // The line breaks on both sides make this an exact match of the whole field, including weekday,
  // zero padding and GMT.
  EXPECT_NE(echo.Buffer().find("\nims=Wed, 03 Mar 2021 05:06:07 GMT\n"), std::string::npos) << echo.Buffer();
}

// Completion code and raw status are checked together, because several statuses share one code:
// 301 and 500 both give the general failure, 401 and 402 the denied one.
TEST_F(DownloadPeerNginxTest, StatusesGiveTheirCompletionCodes) {
  struct Case {
    const char* path;
    DWORD status;
    int code;
  } cases[] = {
      {"/status/404", 404, kHttpCompleteNotFound},
      {"/files/missing.bin", 404, kHttpCompleteNotFound},
      {"/status/503", 503, kHttpCompleteUnavailable},
      {"/redirect/301", 301, kHttpCompleteFail},
      {"/status/500", 500, kHttpCompleteFail},
      {"/status/401", 401, kHttpCompleteDenied},
      {"/status/402", 402, kHttpCompleteDenied},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    Transfer t;
    ASSERT_NE(t.download.DownloadToBuffer(Url(c.path).c_str(), nullptr), 0);
    EXPECT_EQ(t.Wait(), c.code);
    EXPECT_EQ(t.download.GetStatusCode(), c.status);
    // A followed redirect would add an event of its own, so a single event shows that the 301 was
    // taken as final.
    EXPECT_EQ(t.sink.events.size(), 1u) << "no redirect, one completion";
  }
}

// The sink must first learn the absolute URL of the new target and then get one completion. That
// completion belongs to the last answer: the redirect to a 404 reports not found, and its memory
// destination stays empty.
TEST_F(DownloadPeerNginxTest, RedirectsAreFollowedAndReportedFirst) {
  struct Case {
    const char* path;
    std::string target;    // the URL OnRedirected names
    std::string body;
    int code;
  } cases[] = {
      {"/redirect/302", "/files/10241.bin", NginxServer::Content(10241), kHttpCompleteSuccess},
      {"/redirect/303", "/files/10240.bin", NginxServer::Content(10240), kHttpCompleteSuccess},
      {"/redirect/307", "/files/1.bin", NginxServer::Content(1), kHttpCompleteSuccess},
      {"/redirect/rel/a/b", "/files/10241.bin", NginxServer::Content(10241), kHttpCompleteSuccess},
      {"/redirect/rel/dot", "/redirect/rel/dot-target", "dot-target", kHttpCompleteSuccess},
      {"/redirect/to-404", "/status/404", "", kHttpCompleteNotFound},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    Transfer t;
    ASSERT_NE(t.download.DownloadToBuffer(Url(c.path).c_str(), nullptr), 0);
    EXPECT_EQ(t.Wait(), c.code);
    // Whole event lists are compared, so a missing, repeated or late redirect notice fails the
    // case as well.
    const std::vector<std::string> expected = {"redirect " + server_->Url(c.target),
                                               "complete " + std::to_string(c.code)};
    EXPECT_EQ(t.sink.events, expected);
    EXPECT_TRUE(t.Buffer() == c.body) << t.Buffer().size() << " bytes";
  }
}

// Each hop resets the retry count, so only the chain bound ends a long chain.
TEST_F(DownloadPeerNginxTest, RedirectChainIsBounded) {
  // The two cases sit on either side of the limit. With 20 hops the end page is reached; with 21
  // the last redirect is neither followed nor reported, so both cases count 20 notices and differ
  // only in the completion.
  struct Case {
    std::size_t hops;
    int code;
  } cases[] = {{20, kHttpCompleteSuccess}, {21, kHttpCompleteFail}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hops);
    Transfer t;
    // The path carries one letter per hop.
    ASSERT_NE(t.download.DownloadToBuffer(Url("/chain/" + std::string(c.hops, 'a')).c_str(), nullptr), 0);
    EXPECT_EQ(t.Wait(), c.code);
    std::size_t redirects = 0;
    // The comparison yields 0 or 1, so the sum counts the events that begin with "redirect ".
    for (const std::string& e : t.sink.events) redirects += e.rfind("redirect ", 0) == 0;
    EXPECT_EQ(redirects, 20u);
    EXPECT_EQ(t.sink.events.back(), "complete " + std::to_string(c.code));
    if (c.code == kHttpCompleteSuccess) {
      EXPECT_EQ(t.Buffer(), "end");
    }
  }
}

TEST_F(DownloadPeerNginxTest, CookieIsStoredAndSentBack) {
  // The store is process-wide: a path of this test's own keeps the cookie
  // from other requests, a value of this run's shows it is the one just set.
  const std::string name = "peer_nginx_cookie";
  // The process id differs between runs that overlap, so a leftover value from another process
  // cannot satisfy the check.
  const std::string value = "v" + std::to_string(::getpid());
  {
    Transfer t;
    // The cookie's path is the page that the second transfer asks for, which is what makes the
    // store send it there.
    const std::string set = "/cookie/set?name=" + name + "&value=" + value + "&path=/echo/cookie";
    ASSERT_NE(t.download.DownloadToBuffer(Url(set).c_str(), nullptr), 0);
    EXPECT_EQ(t.Wait(), kHttpCompleteSuccess);
    EXPECT_EQ(t.Buffer(), "set");
  }
  // A new object, so the cookie can only have come from the shared store and not from state kept
  // in the first one.
  Transfer t;
  ASSERT_NE(t.download.DownloadToBuffer(Url("/echo/cookie").c_str(), nullptr), 0);
  EXPECT_EQ(t.Wait(), kHttpCompleteSuccess);
  // Searches instead of comparing the whole answer, as the store may hold further cookies that
  // match the page.
  EXPECT_NE(t.Buffer().find(name + "=" + value), std::string::npos) << t.Buffer();
}

// Writes past the 10240-byte cache reach a device that is always full.
TEST_F(DownloadPeerNginxTest, BodyThatCannotBeStoredGivesCode4) {
  if (::access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
  Transfer t;
  // At 1048576 bytes the body is far larger than the cache, so the write fails while data is still
  // arriving and not only at the end.
  ASSERT_NE(t.download.Download(Url(NginxServer::FilePath(1048576)).c_str(), nullptr, u"/dev/full", 0), 0);
  EXPECT_EQ(t.Wait(), kHttpCompleteStoreFail);
  // A failed write is final and is reported once.
  EXPECT_EQ(t.sink.codes.size(), 1u);
}

// Decoding must work for both destinations, so the same page goes to a file and then to memory.
TEST_F(DownloadPeerNginxTest, ChunkedBodyIsDecoded) {
  const std::u16string url = Url("/chunked/page.html");
  const std::string path = Scratch("chunked.html").string();
  {
    Transfer t;
    ASSERT_NE(t.download.Download(url.c_str(), nullptr, Wide(path).c_str(), 0), 0);
    EXPECT_EQ(t.Wait(), kHttpCompleteSuccess);
    // Confirms that the answer really was chunked; otherwise the comparison of the bodies would
    // say nothing about decoding.
    EXPECT_EQ(t.Header(u"Transfer-Encoding"), "chunked");
    EXPECT_TRUE(ReadFile(path) == NginxServer::ChunkedBody()) << ReadFile(path).size() << " bytes";
  }
  Transfer t;
  ASSERT_NE(t.download.DownloadToBuffer(url.c_str(), nullptr), 0);
  EXPECT_EQ(t.Wait(), kHttpCompleteSuccess);
  EXPECT_TRUE(t.Buffer() == NginxServer::ChunkedBody()) << t.Buffer().size() << " bytes";
}

// Shows which headers go out by default, which of them a caller can replace, and that a plain
// download sends neither a Range nor a date.
TEST_F(DownloadPeerNginxTest, RequestHeadAsNginxSeesIt) {
  Transfer t;
  // The two calls use both forms of AddInfo: name and value apart, and a single "Name: value"
  // line. The second sets a header which the download would otherwise fill itself.
  ASSERT_NE(t.download.AddInfo(u"X-Test", u"peer value"), 0);
  ASSERT_NE(t.download.AddInfo(u"User-Agent: peer-agent"), 0);
  ASSERT_NE(t.download.DownloadToBuffer(Url("/echo/head").c_str(), nullptr), 0);
  EXPECT_EQ(t.Wait(), kHttpCompleteSuccess);
  // The port is not the default one for HTTP, so the Host header has to include it.
  const std::string host = "127.0.0.1:" + std::to_string(server_->port());
  const std::string echoed = t.Buffer();
  // Skips the first line. If there is no line break, npos + 1 wraps to 0 and the whole answer is
  // compared, which then fails visibly.
  const std::size_t cookieEnd = echoed.find('\n') + 1;  // cookies of other tests may be sent along
  EXPECT_EQ(echoed.substr(cookieEnd), "range=\nims=\nhost=" + host +
                                          "\npragma=no-cache\naccept=*/*\nua=peer-agent\nx-test=peer value\n");
}

}  // namespace
}  // namespace nimbic::http::testing
