// Redirects: followed with OnRedirected first, bounded in number, and only
// to http URLs.
#include <gtest/gtest.h>

#include "http/download_test_fixture.h"
#include "support/log_capture.h"

namespace nimbic::testing {
namespace {

using DownloadRedirectTest = DownloadTest;

// Lets a scripted server answer with redirects and checks which of them CZTHttpDownload follows,
// what the sink hears and how many connections are made. Replies are used in order, and a lone
// redirect reply is served again for each new request. The connection count tells a followed
// redirect from a refused one, since every followed redirect opens a new connection. 302, 303 and
// 307 are followed, 301 is not.
TEST_F(DownloadRedirectTest, FoundIsFollowedAfterOnRedirected) {
  for (const char* status : {"302 Found", "303 See Other", "307 Temporary Redirect"}) {
    SCOPED_TRACE(status);
    ScriptedHttpServer server({ScriptedReply::Status(status, "Location: /dir/next?x=1\r\n"),
                               ScriptedReply::Ok("landed")});
    // The sink is reused in each round, and a completion left from the last one would spoil the
    // wait and the checks. Assigning a fresh value keeps the object's address.
    sink_ = RecordingSink();
    ASSERT_TRUE(download_->DownloadToBuffer(server.Url("/start").c_str(), nullptr));
    ASSERT_EQ(WaitComplete(), kHttpCompleteSuccess);
    EXPECT_EQ(sink_.order, (std::vector<std::string>{"redirect", "complete"}));
    ASSERT_EQ(sink_.redirects.size(), 1u);
    EXPECT_EQ(sink_.redirects[0], server.Url("/dir/next?x=1"));
    ASSERT_EQ(server.Requests().size(), 2u);
    // The 30 characters run into the next header line, so the request line must end right after
    // the version.
    EXPECT_EQ(server.Requests()[1].substr(0, 30), "GET /dir/next?x=1 HTTP/1.1\r\nAc");
    const BYTE* data = nullptr;
    DWORD length = 0;
    ASSERT_TRUE(download_->GetDownloadedBuffer(&data, &length));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(data), length), "landed");
  }
}

// A sink that drops the redirected transfer and starts another one from
// OnRedirected: the new transfer runs alone, on its single connection.
TEST_F(DownloadRedirectTest, TransferStartedFromOnRedirectedIsNotReconnected) {
  struct RestartingSink : RecordingSink {
    std::u16string next_url;
    // Stays -1 if OnRedirected never runs; 1 means the new transfer was accepted from inside the
    // callback.
    int restarted = -1;
    void OnRedirected(CZTHttpDownload* download, const WCHAR* newUrl) override {
      RecordingSink::OnRedirected(download, newUrl);
      // When the callback returns, the object is already busy with another transfer, so the code
      // that called it must not go on to connect to /moved.
      download->CancelDownload();
      restarted = download->DownloadToBuffer(next_url.c_str(), nullptr);
    }
  } sink;
  ScriptedHttpServer server({ScriptedReply::Status("302 Found", "Location: /moved\r\n"), ScriptedReply::Ok("other")});
  sink.next_url = server.Url("/other");
  // Declared after the sink and the server, so it is destroyed before them.
  CZTHttpDownload download;
  download.SetUIInterface(&sink);
  ASSERT_TRUE(download.DownloadToBuffer(server.Url("/start").c_str(), nullptr));
  ASSERT_TRUE(RunUntil([&] { return !sink.completions.empty(); }));
  // Gives a stray reconnect or a second completion time to show up in the counts below.
  Util::MsgLoop::RunFor(100);
  EXPECT_EQ(sink.restarted, 1);
  // One entry only: the cancelled transfer reports no completion of its own.
  EXPECT_EQ(sink.completions, (std::vector<int>{kHttpCompleteSuccess}));
  EXPECT_EQ(server.Connections(), 2u);
  ASSERT_EQ(server.Requests().size(), 2u);
  // The second reply would answer /moved just as well, so only the requested path tells the two
  // transfers apart.
  EXPECT_EQ(server.Requests()[1].substr(0, 15), "GET /other HTTP");
}

TEST_F(DownloadRedirectTest, RelativeLocationReplacesTheLastSegment) {
  // Against /a/b/c, the last segment "c" goes first, leaving /a/b/, then ".." removes "b", which
  // gives /a/other.
  ScriptedHttpServer server({ScriptedReply::Status("302 Found", "Location: ../other\r\n"), ScriptedReply::Ok("x")});
  ASSERT_TRUE(download_->DownloadToBuffer(server.Url("/a/b/c").c_str(), nullptr));
  ASSERT_EQ(WaitComplete(), kHttpCompleteSuccess);
  EXPECT_EQ(server.Requests().at(1).substr(0, 14), "GET /a/other H");
}

TEST_F(DownloadRedirectTest, TwentyRedirectsAreFollowedTheTwentyFirstFails) {
  // Every answer redirects again; the first request and twenty redirected
  // ones reach the server, the twenty-first redirect is refused.
  ScriptedHttpServer server({ScriptedReply::Status("302 Found", "Location: /again\r\n")});
  ASSERT_TRUE(download_->DownloadToBuffer(server.Url("/").c_str(), nullptr));
  EXPECT_EQ(WaitComplete(), kHttpCompleteFail);
  EXPECT_EQ(server.Connections(), 21u);
  // The refused redirect is not reported: OnRedirected ran for the twenty followed ones only.
  EXPECT_EQ(sink_.redirects.size(), 20u);
}

TEST_F(DownloadRedirectTest, ChainShorterThanTheLimitSucceeds) {
  // This chain sits exactly on the limit: replies 1 to 20 redirect and the 21st request gets the
  // end.
  std::vector<ScriptedReply> replies(20, ScriptedReply::Status("302 Found", "Location: /again\r\n"));
  replies.push_back(ScriptedReply::Ok("end"));
  ScriptedHttpServer server(replies);
  ASSERT_TRUE(download_->DownloadToBuffer(server.Url("/").c_str(), nullptr));
  EXPECT_EQ(WaitComplete(), kHttpCompleteSuccess);
  EXPECT_EQ(server.Connections(), 21u);
}

TEST_F(DownloadRedirectTest, RedirectToAnotherSchemeFails) {
  for (const char* location : {"https://127.0.0.1:{port}/secure", "ftp://127.0.0.1/file", "file:///etc/passwd"}) {
    SCOPED_TRACE(location);
    ScriptedHttpServer server(
        {ScriptedReply::Status("302 Found", std::string("Location: ") + location + "\r\n"), ScriptedReply::Ok("no")});
    sink_ = RecordingSink();
    ASSERT_TRUE(download_->DownloadToBuffer(server.Url("/").c_str(), nullptr));
    EXPECT_EQ(WaitComplete(), kHttpCompleteFail);
    // The scheme is checked before OnRedirected, unlike a missing host, which fails only after the
    // redirect was reported.
    EXPECT_TRUE(sink_.redirects.empty());
    EXPECT_EQ(server.Connections(), 1u);
  }
}

// Without a target the 302 counts as the final answer, so the log line is the only sign that
// something was odd.
TEST_F(DownloadRedirectTest, FoundWithoutLocationCompletesWithSuccessAndALogLine) {
  LogCapture log;
  ASSERT_TRUE(log.Start());
  ScriptedHttpServer server({ScriptedReply::Status("302 Found", {}, "nothing")});
  ASSERT_TRUE(download_->DownloadToBuffer(server.Url("/").c_str(), nullptr));
  EXPECT_EQ(WaitComplete(), kHttpCompleteSuccess);
  EXPECT_TRUE(sink_.redirects.empty());
  bool logged = false;
  for (const auto& record : log.Records(u"HttpDownload")) {
    if (record.message.find(u"without Location") != std::u16string::npos) logged = true;
  }
  EXPECT_TRUE(logged);
}

TEST_F(DownloadRedirectTest, MovedPermanentlyIsNotFollowed) {
  ScriptedHttpServer server({ScriptedReply::Status("301 Moved Permanently", "Location: /new\r\n")});
  ASSERT_TRUE(download_->DownloadToBuffer(server.Url("/").c_str(), nullptr));
  EXPECT_EQ(WaitComplete(), kHttpCompleteFail);
  // A single connection shows that /new was never asked for, although the answer named it.
  EXPECT_EQ(server.Connections(), 1u);
}

}  // namespace
}  // namespace nimbic::testing
