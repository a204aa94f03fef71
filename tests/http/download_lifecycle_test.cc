// The life of a download object: refused starts, cancelling, destruction
// with a transfer under way, the results after completion, and what the
// log shows of a transfer.
#include <chrono>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "http/cookie_store.h"
#include "http/download_test_fixture.h"
#include "support/fd_check.h"
#include "support/log_capture.h"

namespace nimbic::testing {
namespace {

using DownloadLifecycleTest = DownloadTest;

TEST_F(DownloadLifecycleTest, StartsAreRefused) {
  CZTHttpDownload unbound;  // no sink
  // The address is well formed, so the 0 here and from the upload below can come only from the
  // missing sink.
  EXPECT_EQ(unbound.DownloadToBuffer(u"http://127.0.0.1:9/", nullptr), 0);
  EXPECT_EQ(unbound.Upload(u"http://127.0.0.1:9/", reinterpret_cast<const BYTE*>("x"), 1), 0);

  // Each address lacks a part a start needs: the first has no scheme, the others no host, even
  // where a path or a port follows.
  for (const char16_t* url : {u"127.0.0.1:9/no-slashes", u"http://", u"http:///path", u"http://:80/"}) {
    SCOPED_TRACE(std::string(url, url + std::char_traits<char16_t>::length(url)));
    EXPECT_EQ(download_->DownloadToBuffer(url, nullptr), 0);
    EXPECT_EQ(download_->Download(url, nullptr, File("f").c_str(), 0), 0);
  }
  EXPECT_EQ(download_->DownloadToBuffer(nullptr, nullptr), 0);
  // A refusal is reported by the return value alone. The loop runs for a moment so that a
  // notification queued by mistake would reach the sink before the check.
  Util::MsgLoop::RunFor(50);
  EXPECT_TRUE(sink_.order.empty());
}

TEST_F(DownloadLifecycleTest, StartWhileRunningIsRefused) {
  ScriptedReply slow = ScriptedReply::Ok(std::string(100, 's'));
  slow.cut_after = 10;
  slow.stall = true;
  ScriptedHttpServer server({slow, ScriptedReply::Ok("x")});
  download_->SetReceiveTimeout(0);
  ASSERT_TRUE(download_->DownloadToBuffer(server.Url("/1").c_str(), nullptr));
  // The loop has not run since the first start, so that transfer is still being set up. It must
  // already count as running, for downloads and both kinds of upload.
  EXPECT_EQ(download_->DownloadToBuffer(server.Url("/2").c_str(), nullptr), 0);
  EXPECT_EQ(download_->Upload(server.Url("/2").c_str(), reinterpret_cast<const BYTE*>("x"), 1), 0);
  // A field is added first, so the form is not empty and the refusal below can only be due to the
  // running transfer. Adding a field is itself allowed meanwhile.
  ASSERT_EQ(download_->AddFormData(u"a", u"b"), 1);
  EXPECT_EQ(download_->UploadFormData(server.Url("/2").c_str(), u"f", nullptr, 0), 0);
  // Cancelled while still connecting: no worker starts, nothing completes.
  download_->CancelDownload();
  Util::MsgLoop::RunFor(100);
  EXPECT_TRUE(sink_.completions.empty());
  // The server may have accepted a connection before the cancel, so entries are allowed, but each
  // must be empty: no request text was sent.
  for (const std::string& request : server.Requests()) EXPECT_EQ(request, "");
}

TEST_F(DownloadLifecycleTest, CancelStopsTheTransferWithoutCompletion) {
  // Declared before the server and so destroyed after it; the server's own descriptors are gone by
  // the time this object is.
  FdLeakCheck fds;
  ScriptedReply stall = ScriptedReply::Ok(std::string(100, 'c'));
  stall.cut_after = 10;
  stall.stall = true;
  ScriptedHttpServer server({stall, ScriptedReply::Ok("again")});
  download_->SetEventMask(0x10);
  ASSERT_TRUE(download_->DownloadToBuffer(server.Url("/c").c_str(), nullptr));
  // Waiting for progress places the cancel in the middle of the body, with the worker busy, unlike
  // the test above, where it comes during connecting.
  ASSERT_TRUE(RunUntil([&] { return !sink_.progress.empty(); }));  // the first bytes arrived
  const auto before = std::chrono::steady_clock::now();
  download_->CancelDownload();
  // The server is holding the reply open, so the cancel must break off the worker's wait and not
  // sit it out.
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(1000));
  Util::MsgLoop::RunFor(200);
  EXPECT_TRUE(sink_.completions.empty());
  // Checked before the restart below, which opens a second connection; up to here a cancelled
  // transfer must not have tried again.
  EXPECT_EQ(server.Connections(), 1u);

  // The object can start again.
  ASSERT_TRUE(download_->DownloadToBuffer(server.Url("/d").c_str(), nullptr));
  EXPECT_EQ(WaitComplete(), kHttpCompleteSuccess);
}

// A transfer that ended while the loop was not running has its completion
// and progress queued; cancelled and followed by a new transfer, the object
// gets none of them.
TEST_F(DownloadLifecycleTest, QueuedNotificationsOfACancelledTransferAreDropped) {
  ScriptedReply stall = ScriptedReply::Ok(std::string(100, 's'));
  stall.cut_after = 10;
  stall.stall = true;
  ScriptedReply first = ScriptedReply::Ok("first");
  first.delay_ms = 300;  // the loop stands still before the answer comes
  ScriptedHttpServer server({first, stall});
  download_->SetEventMask(0x10);
  download_->SetReceiveTimeout(0);
  ASSERT_TRUE(download_->DownloadToBuffer(server.Url("/1").c_str(), nullptr));
  // The request is out; the worker ends on its own while the loop stands.
  // (The loop checks a condition only after an event, so it runs in short
  // slices here: the server's state raises none.)
  const auto requested = [&] { return !server.Requests().empty() && !server.Requests()[0].empty(); };
  // At most 2000 slices of 5 ms, about ten seconds; the assertion after the loop tells a request
  // that arrived from a wait that ran out.
  for (int i = 0; i < 2000 && !requested(); ++i) Util::MsgLoop::RunFor(5);
  ASSERT_TRUE(requested());
  // One second is well beyond the 300 ms delay of the reply, so the worker has time to receive
  // "first" and end. The loop is not run meanwhile, so what it queued stays undelivered.
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  download_->CancelDownload();
  // No loop run lies between the cancel and this start. The old notifications are therefore still
  // queued when the same object is busy again, and must be told apart by transfer, not by object.
  ASSERT_TRUE(download_->DownloadToBuffer(server.Url("/2").c_str(), nullptr));
  Util::MsgLoop::RunFor(300);
  EXPECT_TRUE(sink_.completions.empty());
  // The total identifies the transfer: "first" has 5 bytes, the stalled reply announces 100. No
  // progress at all is also accepted.
  EXPECT_TRUE(sink_.progress.empty() || sink_.progress.back().total == 100) << "progress of the first transfer";
  // The stalled transfer would not finish by itself, and the local server is destroyed before the
  // fixture's download object.
  download_->CancelDownload();
}

TEST_F(DownloadLifecycleTest, DestroyedWithATransferRunning) {
  FdLeakCheck fds;
  ScriptedReply stall = ScriptedReply::Ok(std::string(100, 'd'));
  stall.cut_after = 10;
  stall.stall = true;
  ScriptedHttpServer server({stall});
  // Declared outside the inner block so that it outlives the download object and can still record
  // a notification that comes too late.
  RecordingSink sink;
  {
    CZTHttpDownload download;
    download.SetUIInterface(&sink);
    download.SetEventMask(0x10);
    ASSERT_TRUE(download.DownloadToBuffer(server.Url("/d").c_str(), nullptr));
    ASSERT_TRUE(RunUntil([&] { return !sink.progress.empty(); }));
  }
  // Counted after the destructor has returned, so notifications delivered during the wait above
  // are not held against it; only later ones change the size.
  const size_t seen = sink.order.size();
  Util::MsgLoop::RunFor(200);
  EXPECT_EQ(sink.order.size(), seen) << "notified after destruction";
  EXPECT_TRUE(sink.completions.empty());
}

TEST_F(DownloadLifecycleTest, DestroyedFromItsOwnCompletion) {
  ScriptedHttpServer server({ScriptedReply::Ok("bye")});
  auto* download = new CZTHttpDownload;
  RecordingSink sink;
  // The object is deleted inside its own notification, so the code that calls the sink must not
  // touch the object once the call returns. It is held by a plain pointer because the sink frees
  // it.
  sink.on_complete = [](CZTHttpDownload* d) { delete d; };
  download->SetUIInterface(&sink);
  ASSERT_TRUE(download->DownloadToBuffer(server.Url("/x").c_str(), nullptr));
  // From here on only the sink is read; the download pointer is dangling once the completion has
  // run.
  ASSERT_TRUE(RunUntil([&] { return !sink.completions.empty(); }));
  EXPECT_EQ(sink.completions[0], kHttpCompleteSuccess);
}

TEST_F(DownloadLifecycleTest, NextTransferStartsFromTheCompletion) {
  ScriptedHttpServer server({ScriptedReply::Ok("first"), ScriptedReply::Ok("second")});
  int restarted = -1;
  sink_.on_complete = [&](CZTHttpDownload* d) {
    // The value -1 means not tried yet, so only the first completion starts another transfer. The
    // start must be accepted from inside the callback, which means the old transfer already counts
    // as ended there.
    if (restarted == -1) restarted = d->DownloadToBuffer(server.Url("/2").c_str(), nullptr);
  };
  ASSERT_TRUE(download_->DownloadToBuffer(server.Url("/1").c_str(), nullptr));
  ASSERT_TRUE(RunUntil([&] { return sink_.completions.size() == 2; }));
  EXPECT_EQ(restarted, 1);
  EXPECT_EQ(sink_.completions, (std::vector<int>{kHttpCompleteSuccess, kHttpCompleteSuccess}));
  const BYTE* data = nullptr;
  DWORD length = 0;
  ASSERT_TRUE(download_->GetDownloadedBuffer(&data, &length));
  // The buffer holds the second body alone; bytes kept from the first would give "firstsecond".
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(data), length), "second");
}

// A caller that retries a refused start gets in as soon as the worker has
// ended the last transfer; that transfer's completion is not taken for the
// new one's.
TEST_F(DownloadLifecycleTest, StartRetriedUntilTheLastTransferEnds) {
  ScriptedReply first = ScriptedReply::Ok("first");
  first.delay_ms = 200;
  constexpr int kRounds = 5;
  std::vector<ScriptedReply> replies;
  // Each round uses two replies in order, so five rounds need ten. Repeating gives the retried
  // start several chances to meet the moment the worker ends.
  for (int round = 0; round < kRounds; ++round) {
    replies.push_back(first);
    replies.push_back(ScriptedReply::Ok("second"));
  }
  ScriptedHttpServer server(replies);
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(round);
    // Clears the completions of the round before, which would otherwise fail the check that none
    // has arrived yet.
    sink_ = RecordingSink();
    ASSERT_TRUE(download_->DownloadToBuffer(server.Url("/1").c_str(), nullptr));
    Util::MsgLoop::RunFor(50);  // connected; the answer is still to come
    ASSERT_TRUE(sink_.completions.empty());
    // The loop stands while the start is retried.
    int started = 0;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // The loop does not run in here, so acceptance must depend on the worker's end and not on
    // delivery of the first completion. The short pause makes a retry land soon after that end,
    // and five seconds bound the wait.
    while (!started && std::chrono::steady_clock::now() < until) {
      started = download_->DownloadToBuffer(server.Url("/2").c_str(), nullptr);
      if (!started) std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    ASSERT_EQ(started, 1);
    ASSERT_EQ(WaitComplete(), kHttpCompleteSuccess);
    const BYTE* data = nullptr;
    DWORD length = 0;
    ASSERT_TRUE(download_->GetDownloadedBuffer(&data, &length));
    // If the first transfer's completion were taken for this one, the wait would end early and the
    // buffer would not yet hold "second".
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(data), length), "second");
  }
}

TEST_F(DownloadLifecycleTest, ResponseResults) {
  ScriptedHttpServer server({ScriptedReply::Ok(
      "content",
      "X-Num: 42\r\nX-Zero: 0\r\nX-Hex: 0a0B\r\nLast-Modified: Sun, 06 Nov 1994 08:49:37 GMT\r\n"
      "Content-Disposition: attachment; filename=\"report.pdf\"\r\n")});
  ASSERT_TRUE(download_->DownloadToBuffer(server.Url("/dir/file.txt?q=1").c_str(), nullptr));
  ASSERT_EQ(WaitComplete(), kHttpCompleteSuccess);
  EXPECT_EQ(download_->GetStatusCode(), 200u);
  DWORD number = 0;
  EXPECT_TRUE(download_->QueryInfo(u"X-Num", number));
  EXPECT_EQ(number, 42u);
  // Starts at 5 so that the 0 below proves the variable was written. This overload yields a truth
  // value: "42" gives 1, where the DWORD one gives 42.
  int flag = 5;
  EXPECT_TRUE(download_->QueryInfo(u"X-Zero", flag));
  EXPECT_EQ(flag, 0);
  EXPECT_TRUE(download_->QueryInfo(u"X-Num", flag));
  EXPECT_EQ(flag, 1);
  BYTE bytes[2] = {};
  // Two hex digits make one byte, in either case: "0a0B" becomes 0x0a, 0x0b. With room for one
  // byte the call below fails instead of cutting the value short.
  EXPECT_TRUE(download_->QueryInfo(u"X-Hex", bytes, 2));
  EXPECT_EQ(bytes[0], 0x0a);
  EXPECT_EQ(bytes[1], 0x0b);
  EXPECT_FALSE(download_->QueryInfo(u"X-Hex", bytes, 1));
  CZTStringW text;
  EXPECT_FALSE(download_->QueryInfo(u"X-Missing", text, 1));
  // The name in the Content-Disposition header wins over file.txt from the address.
  EXPECT_TRUE(download_->GetResponseFileName(text));
  EXPECT_EQ(std::u16string(text.GetString()), u"report.pdf");
  SYSTEMTIME time{};
  ASSERT_TRUE(download_->GetLastModifyTime(&time));
  EXPECT_EQ(time.wYear, 1994);
  EXPECT_EQ(time.wMonth, 11);
  EXPECT_EQ(time.wDay, 6);
  // SYSTEMTIME counts weekdays from Sunday as 0. The hour stays 8, so the time is given in GMT and
  // not converted to local time.
  EXPECT_EQ(time.wDayOfWeek, 0);
  EXPECT_EQ(time.wHour, 8);
  EXPECT_EQ(time.wSecond, 37);
}

TEST_F(DownloadLifecycleTest, MoveDownloadFileMovesTheFile) {
  ScriptedHttpServer server({ScriptedReply::Ok("moved bytes")});
  const std::u16string source = File("source.bin");
  const std::u16string dest = File("dest.bin");
  ASSERT_TRUE(download_->Download(server.Url("/m").c_str(), nullptr, source.c_str(), 0));
  ASSERT_EQ(WaitComplete(), kHttpCompleteSuccess);
  // A missing destination is refused without using up the file: the next call still finds it and
  // moves it.
  EXPECT_EQ(download_->MoveDownloadFile(nullptr, 1), 0);
  EXPECT_EQ(download_->MoveDownloadFile(dest.c_str(), 1), 1);
  EXPECT_EQ(Read(dest), "moved bytes");
  EXPECT_FALSE(std::filesystem::exists(std::string(source.begin(), source.end())));
}

TEST_F(DownloadLifecycleTest, MoveDownloadFileKeepsTheSourceWhenAsked) {
  ScriptedHttpServer server({ScriptedReply::Ok("copied")});
  const std::u16string source = File("source.bin");
  const std::u16string dest = File("dest.bin");
  ASSERT_TRUE(download_->Download(server.Url("/m").c_str(), nullptr, source.c_str(), 0));
  ASSERT_EQ(WaitComplete(), kHttpCompleteSuccess);
  // With 0 as the second argument the source stays; the test above passes 1 and expects it gone.
  EXPECT_EQ(download_->MoveDownloadFile(dest.c_str(), 0), 1);
  EXPECT_EQ(Read(dest), "copied");
  EXPECT_EQ(Read(source), "copied");
}

TEST_F(DownloadLifecycleTest, MoveDownloadFileAfterAFailedStatusDropsTheFile) {
  ScriptedHttpServer server({ScriptedReply::Status("404 Not Found", {}, "error page")});
  const std::u16string source = File("source.bin");
  const std::u16string dest = File("dest.bin");
  ASSERT_TRUE(download_->Download(server.Url("/m").c_str(), nullptr, source.c_str(), 0));
  ASSERT_EQ(WaitComplete(), kHttpCompleteNotFound);
  // The transfer did complete, but with a 404, so the move reports 0 and leaves neither file
  // behind, even though a body was sent.
  EXPECT_EQ(download_->MoveDownloadFile(dest.c_str(), 1), 0);
  EXPECT_FALSE(std::filesystem::exists(std::string(source.begin(), source.end())));
  EXPECT_FALSE(std::filesystem::exists(std::string(dest.begin(), dest.end())));
}

TEST_F(DownloadLifecycleTest, LogShowsHeadsWithoutSecrets) {
  // The destructor also runs when an assertion leaves the test early. It removes the cookie by
  // setting it again with a past expiry, under the same name, host and path as the reply below
  // uses.
  struct Forget {
    ~Forget() {
      http::CookieStore::ForUser().SetCookie(u"http://127.0.0.1/core-log", u"logcookie",
                                            u"x; Expires=Thu, 01 Jan 1970 00:00:00 GMT");
    }
  } forget;
  LogCapture log;
  ASSERT_TRUE(log.Start());
  ScriptedHttpServer server(
      {ScriptedReply::Ok("one", "Set-Cookie: logcookie=CookieSecret77; Domain=127.0.0.1; Path=/core-log\r\n"),
       ScriptedReply::Ok("two")});
  download_->AddInfo(u"Authorization", u"Bearer TokenSecret55");
  ASSERT_TRUE(download_->DownloadToBuffer(server.Url("/core-log/a").c_str(), nullptr));
  ASSERT_EQ(WaitComplete(), kHttpCompleteSuccess);
  // Dropped so that the next wait cannot be satisfied by the first transfer's completion.
  sink_.completions.clear();
  download_->AddInfo(u"Proxy-Authorization", u"Basic ProxySecret33");
  ASSERT_TRUE(download_->DownloadToBuffer(server.Url("/core-log/b").c_str(), nullptr));
  ASSERT_EQ(WaitComplete(), kHttpCompleteSuccess);
  // The secrets did travel.
  EXPECT_NE(server.Requests().at(0).find("TokenSecret55"), std::string::npos);
  // The cookie set by the first reply comes back here because its path covers /core-log/b. Without
  // proof that the secrets were in use, their absence from the log would mean nothing.
  EXPECT_NE(server.Requests().at(1).find("CookieSecret77"), std::string::npos);

  bool requestHead = false;
  bool responseHead = false;
  for (const auto& record : log.Records()) {
    for (const char16_t* secret : {u"TokenSecret55", u"CookieSecret77", u"ProxySecret33"}) {
      EXPECT_EQ(record.message.find(secret), std::u16string::npos)
          << std::string(record.message.begin(), record.message.end());
    }
    // The header name must still be in the log while its value is not. This also keeps the test
    // from passing on a log that recorded no heads at all.
    if (record.message.find(u"Run strRqHead") != std::u16string::npos &&
        record.message.find(u"Authorization: ") != std::u16string::npos) {
      requestHead = true;
    }
    if (record.message.find(u"Recv the Http Head") != std::u16string::npos &&
        record.message.find(u"Set-Cookie: ") != std::u16string::npos) {
      responseHead = true;
    }
  }
  EXPECT_TRUE(requestHead);
  EXPECT_TRUE(responseHead);
}

}  // namespace
}  // namespace nimbic::testing
