// The bytes of the requests the download client sends.
#include <chrono>

#include <gtest/gtest.h>

#include <nimbic/data/data_util.h>
#include <nimbic/platform/com_ptr.h>

#include "http/cookie_store.h"
#include "http/download_state.h"
#include "http/download_test_fixture.h"
#include "support/scoped_env.h"

namespace nimbic::testing {
namespace {

using DownloadRequestTest = DownloadTest;

// The whole request is compared as one string, so a header added, dropped or moved fails here. A
// GET carries Content-Length: 0 too. The last argument of Download is the resume flag, 0 here and
// 1 in the resume test.
TEST_F(DownloadRequestTest, GetHeadHasTheFixedLinesInOrder) {
  ScriptedHttpServer server({ScriptedReply::Ok("hello")});
  ASSERT_TRUE(server.ok());
  const std::u16string path = File("out.bin");
  ASSERT_TRUE(download_->Download(server.Url("/a?b=1").c_str(), nullptr, path.c_str(), 0));
  ASSERT_EQ(WaitComplete(), kHttpCompleteSuccess);
  // The count is asserted first because Requests()[0] does not check its index; at(0), used
  // elsewhere, throws instead.
  ASSERT_EQ(server.Requests().size(), 1u);
  EXPECT_EQ(server.Requests()[0], "GET /a?b=1 HTTP/1.1\r\nAccept: */*\r\n" + HostLine(server) +
                                      "Pragma: no-cache\r\nContent-Length: 0\r\n\r\n");
  EXPECT_EQ(Read(path), "hello");
}

TEST_F(DownloadRequestTest, NoPathAsksForTheRoot) {
  ScriptedHttpServer server({ScriptedReply::Ok("x")});
  ASSERT_TRUE(download_->DownloadToBuffer(server.Url("").c_str(), nullptr));
  ASSERT_EQ(WaitComplete(), kHttpCompleteSuccess);
  // "GET / HTTP/1.1" is 14 characters and CR LF makes 16, so the lone slash is pinned as the whole
  // target.
  EXPECT_EQ(server.Requests().at(0).substr(0, 16), "GET / HTTP/1.1\r\n");
}

// The offset comes from the size of the file on disk: 1000 bytes held are numbers 0 to 999, so the
// request asks from 1000 on. The 206 answer brings bytes 1000 to 1004 of 1005, the five of
// "tail!", which go behind the old ones.
TEST_F(DownloadRequestTest, ResumeAsksForTheBytesAfterThoseHeld) {
  ScriptedHttpServer server({ScriptedReply::Status("206 Partial Content", "Content-Range: bytes 1000-1004/1005\r\n",
                                                   "tail!")});
  const std::u16string path = File("part.bin");
  Write(path, std::string(1000, 'a'));
  ASSERT_TRUE(download_->Download(server.Url("/f").c_str(), nullptr, path.c_str(), 1));
  ASSERT_EQ(WaitComplete(), kHttpCompleteSuccess);
  EXPECT_EQ(server.Requests().at(0), "GET /f HTTP/1.1\r\nAccept: */*\r\n" + HostLine(server) +
                                         "Pragma: no-cache\r\nRange: bytes=1000-\r\nContent-Length: 0\r\n\r\n");
  EXPECT_EQ(Read(path), std::string(1000, 'a') + "tail!");
}

// With the resume flag at 0 no Range line goes out and the old bytes must be gone: the file ends
// as 3 bytes, not as "new" followed by 997 old ones.
TEST_F(DownloadRequestTest, WithoutResumeAnExistingFileIsEmptiedFirst) {
  ScriptedHttpServer server({ScriptedReply::Ok("new")});
  const std::u16string path = File("old.bin");
  Write(path, std::string(1000, 'a'));
  ASSERT_TRUE(download_->Download(server.Url("/f").c_str(), nullptr, path.c_str(), 0));
  ASSERT_EQ(WaitComplete(), kHttpCompleteSuccess);
  EXPECT_EQ(server.Requests().at(0).find("Range:"), std::string::npos);
  EXPECT_EQ(Read(path), "new");
}

TEST_F(DownloadRequestTest, IfModifiedSinceLine) {
  // A 304 ends in a completion code of its own, not in kHttpCompleteSuccess.
  ScriptedHttpServer server({ScriptedReply::Status("304 Not Modified")});
  SYSTEMTIME date{};
  date.wYear = 1994;
  date.wMonth = 11;
  // SYSTEMTIME counts weekdays from Sunday as 0, and 6 November 1994 was a Sunday, so the day name
  // is the same whether it is read from this field or worked out from the date.
  date.wDayOfWeek = 0;
  date.wDay = 6;
  date.wHour = 8;
  date.wMinute = 49;
  date.wSecond = 37;
  ASSERT_TRUE(download_->DownloadToBuffer(server.Url("/m").c_str(), &date));
  ASSERT_EQ(WaitComplete(), kHttpCompleteNotModified);
  EXPECT_EQ(server.Requests().at(0), "GET /m HTTP/1.1\r\nAccept: */*\r\n" + HostLine(server) +
                                         "Pragma: no-cache\r\nIf-Modified-Since: Sun, 06 Nov 1994 08:49:37 GMT\r\n"
                                         "Content-Length: 0\r\n\r\n");
}

TEST_F(DownloadRequestTest, ExtraHeadersInTheOrderAdded) {
  ScriptedHttpServer server({ScriptedReply::Ok("x")});
  // Each byte becomes two upper-case hex digits with its leading zero kept, so these three give
  // AB017F and not AB17F.
  const BYTE bytes[] = {0xAB, 0x01, 0x7f};
  EXPECT_EQ(download_->AddInfo(u"User-Agent: probe/1"), 1);
  EXPECT_EQ(download_->AddInfo(u"X-Name", u"value"), 1);
  EXPECT_EQ(download_->AddInfo(u"X-Count", DWORD{42}), 1);
  EXPECT_EQ(download_->AddInfo(u"X-Hex", bytes, 3), 1);
  // An empty line, an empty value and zero bytes are refused; the full comparison below also fails
  // if one of them leaves a line behind.
  EXPECT_EQ(download_->AddInfo(u""), 0);
  EXPECT_EQ(download_->AddInfo(u"X-Empty", u""), 0);
  EXPECT_EQ(download_->AddInfo(u"X-None", bytes, 0), 0);
  ASSERT_TRUE(download_->DownloadToBuffer(server.Url("/h").c_str(), nullptr));
  ASSERT_EQ(WaitComplete(), kHttpCompleteSuccess);
  EXPECT_EQ(server.Requests().at(0), "GET /h HTTP/1.1\r\nAccept: */*\r\n" + HostLine(server) +
                                         "Pragma: no-cache\r\nUser-Agent: probe/1\r\nX-Name: value\r\n"
                                         "X-Count: 42\r\nX-Hex: AB017F\r\nContent-Length: 0\r\n\r\n");

  // Completion dropped them: the next request has none.
  sink_.completions.clear();
  ASSERT_TRUE(download_->DownloadToBuffer(server.Url("/h").c_str(), nullptr));
  ASSERT_EQ(WaitComplete(), kHttpCompleteSuccess);
  EXPECT_EQ(server.Requests().at(1).find("X-Name"), std::string::npos);
}

// A port of 80 gives a Host line without a port. The server stands in as the
// HTTP proxy that tunnels to 127.0.0.1:80, so nothing listens on port 80.
TEST_F(DownloadRequestTest, ThroughAnHttpProxyHostLineOfPort80HasNoPort) {
  // With this flag the server takes a CONNECT first and keeps it in TunnelRequests; the request
  // sent inside the tunnel goes to Requests.
  ScriptedReply reply = ScriptedReply::Ok("via proxy");
  reply.tunnel = true;
  ScriptedHttpServer server({reply});
  ComPtr<IZTData> proxy;
  ASSERT_TRUE(Util::Data::CreateZTData(&proxy));
  proxy->SetByte(u"cProxy_Type", 4);
  proxy->SetStr(u"strProxy_Addr", u"127.0.0.1");
  // The proxy port is the one the test server got, while the URL below names no port and so means
  // 80.
  proxy->SetWord(u"wProxy_Port", server.port());
  download_->SetProxySettings(proxy.Get());
  ASSERT_TRUE(download_->DownloadToBuffer(u"http://127.0.0.1/p", nullptr));
  ASSERT_EQ(WaitComplete(), kHttpCompleteSuccess);
  ASSERT_EQ(server.TunnelRequests().size(), 1u);
  EXPECT_EQ(server.TunnelRequests()[0].substr(0, 31), "CONNECT 127.0.0.1:80 HTTP/1.1\r\n");
  // Inside the tunnel the request line holds the bare path, as in a direct request. The Host line
  // drops the port although the CONNECT line above spells out :80.
  EXPECT_EQ(server.Requests().at(0), "GET /p HTTP/1.1\r\nAccept: */*\r\nHost: 127.0.0.1\r\n"
                                     "Pragma: no-cache\r\nContent-Length: 0\r\n\r\n");
  const BYTE* data = nullptr;
  DWORD length = 0;
  // The buffer comes with a length, and the string is built from both, so the check does not
  // depend on a closing zero byte.
  ASSERT_TRUE(download_->GetDownloadedBuffer(&data, &length));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(data), length), "via proxy");
}

using nimbic::testing::ScopedEnv;

TEST_F(DownloadRequestTest, EnvironmentProxyCarriesTheRequestUnlessNoProxyListsTheHost) {
  // The switch lives outside the fixture, so a guard object turns it back: a failed ASSERT returns
  // from the test early, and the destructor still runs.
  struct LoopbackAsRemote {
    LoopbackAsRemote() { http::internal::SetLoopbackBypassForTesting(false); }
    // Later tests need true here. Were false left behind,
    // EnvironmentProxyIsSkippedForLoopbackHosts would go to the proxy at port 9 and fail.
    ~LoopbackAsRemote() { http::internal::SetLoopbackBypassForTesting(true); }
  } remote;
  ScriptedReply tunnelled = ScriptedReply::Ok("tunnelled");
  tunnelled.tunnel = true;
  ScriptedHttpServer proxy({tunnelled});
  ScriptedHttpServer direct({ScriptedReply::Ok("direct")});
  const std::string proxyUrl = "http://127.0.0.1:" + std::to_string(proxy.port()) + "/";
  ScopedEnv http("http_proxy", proxyUrl.c_str());
  // These variables have to be out of play as well: values inherited from the machine could name
  // another proxy or exempt 127.0.0.1.
  ScopedEnv upper("HTTP_PROXY", nullptr);
  ScopedEnv all("all_proxy", nullptr);
  ScopedEnv noProxy("no_proxy", nullptr);
  ScopedEnv noProxyUpper("NO_PROXY", nullptr);
  download_->SetUseIEProxy(1);

  ASSERT_TRUE(download_->DownloadToBuffer(u"http://127.0.0.1/env", nullptr));
  ASSERT_EQ(WaitComplete(), kHttpCompleteSuccess);
  ASSERT_EQ(proxy.TunnelRequests().size(), 1u);
  EXPECT_EQ(proxy.TunnelRequests()[0].substr(0, 31), "CONNECT 127.0.0.1:80 HTTP/1.1\r\n");
  EXPECT_EQ(proxy.Requests().at(0).substr(0, 18), "GET /env HTTP/1.1\r");

  // The list changes between two downloads of the same object, so an answer kept from the first
  // one would send the second to the proxy. The blank after the comma must not become part of the
  // entry.
  setenv("no_proxy", "example.org, 127.0.0.1", 1);
  // WaitComplete returns as soon as the list has an entry and gives -2 for two, so the first
  // completion has to go before the second wait.
  sink_.completions.clear();
  ASSERT_TRUE(download_->DownloadToBuffer(direct.Url("/env").c_str(), nullptr));
  ASSERT_EQ(WaitComplete(), kHttpCompleteSuccess);
  EXPECT_EQ(direct.Requests().size(), 1u);
  // The 1 is the connection of the first download; the second must not open another to the proxy,
  // even one it does not use.
  EXPECT_EQ(proxy.Connections(), 1u);
}

// Loopback hosts bypass the proxy even with an empty list: the rows cover all of 127.x, any letter
// case of localhost, and ::1 without brackets. Other hosts need a matching entry.
TEST(DownloadProxyBypass, LoopbackAndNoProxyEntries) {
  struct Case {
    const char* host;
    const char* no_proxy;
    bool bypass;
  };
  // An entry matches the host itself and names below it, with or without a leading dot. The match
  // must start at a dot: example.org covers files.example.org but not badexample.org. A port in
  // the entry is ignored, so example.org:8080 still matches.
  for (const Case& c : {Case{"127.0.0.1", "", true}, Case{"127.8.0.2", "", true}, Case{"LocalHost", "", true},
                        Case{"::1", "", true}, Case{"files.example.org", "", false},
                        Case{"files.example.org", "*", true}, Case{"files.example.org", "example.org", true},
                        Case{"files.example.org", ".example.org", true}, Case{"example.org", ".example.org", true},
                        Case{"badexample.org", "example.org", false}, Case{"files.example.org", "a.b, example.org:8080", true},
                        Case{"files.example.org", "other.org files.example.net", false}}) {
    // The expectation prints the same expressions for each row, so the trace is what tells which
    // row failed.
    SCOPED_TRACE(std::string(c.host) + " / " + c.no_proxy);
    EXPECT_EQ(http::internal::BypassesEnvProxy(c.host, c.no_proxy), c.bypass);
  }
}

TEST_F(DownloadRequestTest, EnvironmentProxyIsSkippedForLoopbackHosts) {
  // The environment names a proxy nobody listens on; a loopback host goes
  // direct all the same.
  ScriptedHttpServer server({ScriptedReply::Ok("direct")});
  ScopedEnv http("http_proxy", "http://127.0.0.1:9/");
  download_->SetUseIEProxy(1);
  ASSERT_TRUE(download_->DownloadToBuffer(server.Url("/d").c_str(), nullptr));
  // A client that took the proxy would find nobody at port 9, so success together with one request
  // at the server shows the direct route.
  EXPECT_EQ(WaitComplete(), kHttpCompleteSuccess);
  EXPECT_EQ(server.Requests().size(), 1u);
}

TEST_F(DownloadRequestTest, CookieSetByTheServerIsSentBack) {
  // The user's store keeps cookies across runs: this one lives under a path
  // of its own and is removed at the end.
  struct Forget {
    // An expiry date in the past makes the stored cookie stale. This runs in a destructor so that
    // a failed ASSERT cannot leave the cookie for the next run.
    ~Forget() {
      http::CookieStore::ForUser().SetCookie(u"http://127.0.0.1/core-cookie", u"corecookie",
                                            u"x; Expires=Thu, 01 Jan 1970 00:00:00 GMT");
    }
  } forget;
  // The cookie's path is /core-cookie, so the second URL, /core-cookie/b, falls under it and must
  // bring the cookie back.
  ScriptedHttpServer server(
      {ScriptedReply::Ok("one", "Set-Cookie: corecookie=v4lue; Domain=127.0.0.1; Path=/core-cookie\r\n"),
       ScriptedReply::Ok("two")});
  ASSERT_TRUE(download_->DownloadToBuffer(server.Url("/core-cookie/a").c_str(), nullptr));
  ASSERT_EQ(WaitComplete(), kHttpCompleteSuccess);
  // No Cookie line in the first request shows that no earlier run left one behind; otherwise the
  // second check could pass on an old cookie.
  EXPECT_EQ(server.Requests().at(0).find("Cookie:"), std::string::npos);
  sink_.completions.clear();
  ASSERT_TRUE(download_->DownloadToBuffer(server.Url("/core-cookie/b").c_str(), nullptr));
  ASSERT_EQ(WaitComplete(), kHttpCompleteSuccess);
  EXPECT_EQ(server.Requests().at(1), "GET /core-cookie/b HTTP/1.1\r\nAccept: */*\r\n" + HostLine(server) +
                                         "Pragma: no-cache\r\nCookie: corecookie=v4lue\r\nContent-Length: 0\r\n\r\n");
}

TEST_F(DownloadRequestTest, ServerCannotSetCookiesForAnotherHost) {
  ScriptedHttpServer server({ScriptedReply::Ok(
      "x", "Set-Cookie: foreign=planted; Domain=other.example; Path=/\r\n"
           "Set-Cookie: foreign2=planted; Domain=.example; Path=/\r\n")});
  ASSERT_TRUE(download_->DownloadToBuffer(server.Url("/core-foreign").c_str(), nullptr));
  ASSERT_EQ(WaitComplete(), kHttpCompleteSuccess);
  std::u16string cookies;
  EXPECT_FALSE(http::CookieStore::ForUser().GetCookie(u"http://other.example/", cookies, 1024)) << "planted";
  EXPECT_FALSE(http::CookieStore::ForUser().GetCookie(u"http://www.example/", cookies, 1024)) << "planted";
}

// A null pointer with length 0 means no binary part, so the part name "file" must not appear in
// the request.
TEST_F(DownloadRequestTest, FormPostWithTwoFieldsAndNoBinaryPart) {
  ScriptedHttpServer server({ScriptedReply::Ok("posted")});
  ASSERT_EQ(download_->AddFormData(u"first", u"1"), 1);
  ASSERT_EQ(download_->AddFormData(u"second", u"zwei"), 1);
  ASSERT_TRUE(download_->UploadFormData(server.Url("/form").c_str(), u"file", nullptr, 0));
  ASSERT_EQ(WaitComplete(), kHttpCompleteSuccess);
  const std::string request = server.Requests().at(0);
  const std::string head = HeadOf(request);
  const std::string body = BodyOf(request);
  const size_t at = head.find("boundary=");
  ASSERT_NE(at, std::string::npos) << head;
  // "boundary=" is 9 characters, so the value starts at at + 9 and runs to the line's end. The
  // test reads it from the head because the client chooses it; its length of 6 is all that is
  // fixed.
  const std::string boundary = head.substr(at + 9, head.find("\r\n", at) - at - 9);
  EXPECT_EQ(boundary.size(), 6u);
  EXPECT_EQ(head, "POST /form HTTP/1.1\r\nAccept: */*\r\n" + HostLine(server) + "Pragma: no-cache\r\nContent-Length: " +
                      std::to_string(body.size()) + "\r\nContent-Type: multipart/form-data; boundary=" + boundary +
                      "\r\n\r\n");
  // The closing delimiter brings its own CR LF in front. After a text field, which already ends in
  // CR LF, this gives the empty line behind "zwei"; in the binary test the same CR LF ends the
  // payload. Content-Length counts the final two CR LF pairs too.
  EXPECT_EQ(body, "--" + boundary + "\r\nContent-Disposition: form-data; name=\"first\"\r\n\r\n1\r\n--" + boundary +
                      "\r\nContent-Disposition: form-data; name=\"second\"\r\n\r\nzwei\r\n\r\n--" + boundary +
                      "--\r\n\r\n");
}

TEST_F(DownloadRequestTest, FormPostWithBinaryBytes) {
  ScriptedHttpServer server({ScriptedReply::Ok("posted")});
  ASSERT_EQ(download_->AddFormData(u"name", u"v"), 1);
  // 3000 bytes are more than two of the 1024-byte pieces an upload reports, so the part is not
  // covered by a single one.
  const std::string payload(3000, 'z');
  ASSERT_TRUE(download_->UploadFormData(server.Url("/form").c_str(), u"blob",
                                        reinterpret_cast<const BYTE*>(payload.data()),
                                        static_cast<DWORD>(payload.size())));
  ASSERT_EQ(WaitComplete(), kHttpCompleteSuccess);
  const std::string request = server.Requests().at(0);
  const std::string head = HeadOf(request);
  const std::string body = BodyOf(request);
  const size_t at = head.find("boundary=");
  ASSERT_NE(at, std::string::npos);
  const std::string boundary = head.substr(at + 9, 6);
  // The CR LF in the text sought keeps a longer number that merely starts with the right digits
  // from matching.
  EXPECT_NE(head.find("Content-Length: " + std::to_string(body.size()) + "\r\n"), std::string::npos);
  EXPECT_EQ(body, "--" + boundary + "\r\nContent-Disposition: form-data; name=\"name\"\r\n\r\nv\r\n--" + boundary +
                      "\r\nContent-Disposition: form-data; name=\"blob\"; Content-Type: application/octet-stream\r\n"
                      "Content-Transfer-Encoding: binary\r\n\r\n" +
                      payload + "\r\n--" + boundary + "--\r\n\r\n");
}

// A form post cancelled while its answer comes leaves no form state in the
// requests that follow: a GET stays a plain GET, and the same form posted
// again carries its binary part once.
TEST_F(DownloadRequestTest, CancelledFormPostLeavesNoFormBehind) {
  // The stalled reply keeps the post from completing, so the cancel meets it while it is still
  // under way.
  ScriptedReply stall = ScriptedReply::Ok(std::string(100, 's'));
  stall.cut_after = 0;
  stall.stall = true;
  // The replies are used in request order: cancelled post, GET, cancelled post, finished post.
  // They are requests 0 to 3 below.
  ScriptedHttpServer server({stall, ScriptedReply::Ok("plain"), stall, ScriptedReply::Ok("posted")});
  const std::string payload = "BIN";
  const auto post = [&] {
    return download_->UploadFormData(server.Url("/form").c_str(), u"blob", reinterpret_cast<const BYTE*>(payload.data()),
                                     static_cast<DWORD>(payload.size()));
  };
  // The count is the server's total so far, not the number of posts. A failed ASSERT leaves only
  // this lambda, and the test goes on after it.
  const auto postAndCancel = [&](size_t requests) {
    ASSERT_TRUE(post());
    // Cancelling before the server has recorded the request would test a post that was perhaps not
    // sent at all.
    ASSERT_TRUE(RunUntil([&] { return server.Requests().size() == requests && !server.Requests().back().empty(); }));
    download_->CancelDownload();
  };

  ASSERT_EQ(download_->AddFormData(u"name", u"v"), 1);
  postAndCancel(1);
  ASSERT_TRUE(download_->DownloadToBuffer(server.Url("/get").c_str(), nullptr));
  // The list was not cleared after the cancel, so a completion reported for the cancelled post
  // would make this -2 or a wrong code.
  ASSERT_EQ(WaitComplete(), kHttpCompleteSuccess);
  EXPECT_EQ(server.Requests().at(1), "GET /get HTTP/1.1\r\nAccept: */*\r\n" + HostLine(server) +
                                         "Pragma: no-cache\r\nContent-Length: 0\r\n\r\n");

  sink_.completions.clear();
  ASSERT_EQ(download_->AddFormData(u"name", u"v"), 1);
  postAndCancel(3);
  ASSERT_TRUE(post());
  ASSERT_EQ(WaitComplete(), kHttpCompleteSuccess);
  // No field is added between the cancel and the last post, yet both requests must match to the
  // byte. So the field has to outlive the cancel, while the binary part must not be added a second
  // time.
  EXPECT_EQ(server.Requests().at(3), server.Requests().at(2));
}

TEST_F(DownloadRequestTest, FormPostWithoutFieldsOrBinaryIsRefused) {
  // The refusal is the return value 0 of the call itself, so the loop is not run and it does not
  // matter that nobody answers.
  EXPECT_EQ(download_->UploadFormData(u"http://127.0.0.1:9/f", u"blob", nullptr, 0), 0);
  EXPECT_EQ(download_->UploadFormData(u"http://127.0.0.1:9/f", u"blob", File("missing").c_str()), 0);
}

struct UploadCase {
  // Becomes the end of the test's name, where googletest takes only letters, digits and
  // underscores, and no name twice.
  const char* name;
  bool from_file;
  size_t size;
};

class DownloadUploadTest : public DownloadTest, public ::testing::WithParamInterface<UploadCase> {};

TEST_P(DownloadUploadTest, BodyIsSentWholeWithProgress) {
  const UploadCase& c = GetParam();
  ScriptedHttpServer server({ScriptedReply::Ok("stored")});
  std::string payload(c.size, '\0');
  // The pattern runs 3, 10, 17 and so on modulo 256. As 7 is odd, each byte value turns up once in
  // 256 bytes, zero, CR and LF included, so a body handled as text would come out cut or changed.
  for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>(i * 7 + 3);
  int started = 0;
  if (c.from_file) {
    const std::u16string path = File("up.bin");
    Write(path, payload);
    started = download_->Upload(server.Url("/up").c_str(), path.c_str());
  } else {
    started = download_->Upload(server.Url("/up").c_str(), reinterpret_cast<const BYTE*>(payload.data()),
                                static_cast<DWORD>(payload.size()));
  }
  ASSERT_TRUE(started);
  const auto begin = std::chrono::steady_clock::now();
  ASSERT_EQ(WaitComplete(), kHttpCompleteSuccess);
  // The body moves as fast as the socket takes it, not at a piece per
  // millisecond.
  if (c.size >= (1u << 20)) {
    // For 3 MiB the limit is 3072 ms. A body of 5000 bytes would get 4 ms, less than the 50 ms
    // WaitComplete spends after the completion, hence the size check.
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::milliseconds(c.size / 1024));
  }
  const std::string request = server.Requests().at(0);
  EXPECT_EQ(HeadOf(request), "POST /up HTTP/1.1\r\nAccept: */*\r\n" + HostLine(server) +
                                 "Pragma: no-cache\r\nContent-Length: " + std::to_string(c.size) + "\r\n\r\n");
  // EXPECT_EQ would print both bodies on a failure, up to 3 MiB of binary each.
  EXPECT_TRUE(BodyOf(request) == payload) << "body differs";
  // Progress after every piece of at most 1024 bytes, ending at the total.
  ASSERT_GE(sink_.progress.size(), (c.size + 1023) / 1024);
  // 5000 bytes need at least five reports, four of 1024 and one of 904. The last one must be the
  // upload's total, so receiving "stored" must not add a report of its own.
  EXPECT_EQ(sink_.progress.back().done, c.size);
  EXPECT_EQ(sink_.progress.back().total, c.size);
  // Strict growth rules out repeated reports, and the step limit rules out skipped ones.
  for (size_t i = 1; i < sink_.progress.size(); ++i) {
    EXPECT_GT(sink_.progress[i].done, sink_.progress[i - 1].done);
    EXPECT_LE(sink_.progress[i].done - sink_.progress[i - 1].done, 1024u);
  }
  // The response body went to a temporary file.
  CZTStringW responsePath;
  ASSERT_TRUE(download_->GetDownloadedFilePath(responsePath));
  const std::u16string response(responsePath.GetString(), responsePath.GetLength());
  EXPECT_EQ(Read(response), "stored");
  std::error_code ignored;
  // TearDown removes only the test's own folder, so the file is deleted here. The error_code
  // overload does not throw when that fails.
  std::filesystem::remove(std::string(response.begin(), response.end()), ignored);
}

INSTANTIATE_TEST_SUITE_P(Bodies, DownloadUploadTest,
                         ::testing::Values(UploadCase{"file", true, 5000}, UploadCase{"bytes", false, 5000},
                                           UploadCase{"large_bytes", false, 3u << 20}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(DownloadRequestTest, UploadOfAMissingOrEmptyFileIsRefused) {
  const std::u16string empty = File("empty.bin");
  Write(empty, "");
  EXPECT_EQ(download_->Upload(u"http://127.0.0.1:9/u", File("missing.bin").c_str()), 0);
  EXPECT_EQ(download_->Upload(u"http://127.0.0.1:9/u", empty.c_str()), 0);
  // The pointer is valid here, so it is the length of 0 alone that gets the upload refused.
  EXPECT_EQ(download_->Upload(u"http://127.0.0.1:9/u", reinterpret_cast<const BYTE*>("x"), 0), 0);
}

}  // namespace
}  // namespace nimbic::testing
