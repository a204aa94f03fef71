// CZTHttpDownload against a scripted server, for answers nginx will not
// give: chunk size lines at and past their limit, an oversized trailer, a
// chunked body cut off and resumed, redirects whose new connection fails,
// and a redirect from nginx to a server of the test's own.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "http/download_test_fixture.h"
#include "support/daemon_process.h"
#include "support/nginx_server.h"

namespace nimbic::testing {
namespace {

class DownloadPeerScriptedTest : public DownloadTest {
 protected:
  std::string Held() const {
    const BYTE* data = nullptr;
    DWORD length = 0;
    return download_->GetDownloadedBuffer(&data, &length) ? std::string(reinterpret_cast<const char*>(data), length)
                                                          : std::string();
  }
  static ScriptedReply Chunked(std::string body, std::string_view extraHeaders = {}) {
    return ScriptedReply::Ok(std::move(body), "Transfer-Encoding: chunked\r\n" + std::string(extraHeaders));
  }
};

TEST_F(DownloadPeerScriptedTest, ChunkSizeOfSixteenDigitsAtMost) {
  struct Case {
    std::string size;
    int code;
    const char* held;
  } cases[] = {
      {"0000000000000005", kHttpCompleteSuccess, "hello"},
      {"00000000000000005", kHttpCompleteFail, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    ScriptedHttpServer server({Chunked(c.size + "\r\nhello\r\n0\r\n\r\n")});
    sink_.completions.clear();
    ASSERT_TRUE(download_->DownloadToBuffer(server.Url("/c").c_str(), nullptr));
    EXPECT_EQ(WaitComplete(), c.code);
    EXPECT_EQ(Held(), c.held);
    EXPECT_EQ(server.Connections(), 1u) << "a bad body is not retried";
  }
}

TEST_F(DownloadPeerScriptedTest, TrailerSectionOverItsBufferFails) {
  struct Case {
    std::size_t length;
    int code;
  } cases[] = {{2000, kHttpCompleteSuccess}, {3000, kHttpCompleteFail}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    const std::string line = "X-Pad: " + std::string(c.length - 11, 'p') + "\r\n";  // with the blank line: length
    ScriptedHttpServer server({Chunked("3\r\nabc\r\n0\r\n" + line + "\r\n", "Trailer: X-Pad\r\n")});
    sink_.completions.clear();
    ASSERT_TRUE(download_->DownloadToBuffer(server.Url("/t").c_str(), nullptr));
    EXPECT_EQ(WaitComplete(), c.code);
  }
}

// The second answer is decoded from its own start: a decoder kept from the
// first would still wait for the rest of the cut chunk.
TEST_F(DownloadPeerScriptedTest, CutChunkedBodyResumesWithAFreshDecoder) {
  ScriptedReply cut = Chunked("5\r\nhello\r\n3\r\nabc\r\n0\r\n\r\n");
  cut.cut_after = 15;  // "5\r\nhello\r\n3\r\nab"
  ScriptedHttpServer server({cut, ScriptedReply::Status("206 Partial Content",
                                                        "Content-Range: bytes 7-9/10\r\nTransfer-Encoding: chunked\r\n",
                                                        "3\r\ncde\r\n0\r\n\r\n")});
  const std::u16string path = File("chunked.bin");
  ASSERT_TRUE(download_->Download(server.Url("/c").c_str(), nullptr, path.c_str(), 0));
  ASSERT_EQ(WaitComplete(), kHttpCompleteSuccess);
  ASSERT_EQ(server.Requests().size(), 2u);
  EXPECT_NE(server.Requests()[1].find("\r\nRange: bytes=7-\r\n"), std::string::npos) << server.Requests()[1];
  EXPECT_EQ(Read(path), "helloabcde");
}

// The redirect is reported, then the new attempt fails: on connecting, or
// on a URL without a host.
TEST_F(DownloadPeerScriptedTest, RedirectWhoseNewConnectionFails) {
  const std::uint16_t deadPort = FreePort();
  struct Case {
    std::string location;
    std::vector<std::string> order;
    int code;
  } cases[] = {
      {"http://127.0.0.1:" + std::to_string(deadPort) + "/x", {"redirect", "complete"}, kHttpCompleteConnectFail},
      {"http:///x", {"redirect", "complete"}, kHttpCompleteFail},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.location);
    ScriptedHttpServer server({ScriptedReply::Status("302 Found", "Location: " + c.location + "\r\n", "moved")});
    sink_.completions.clear();
    sink_.order.clear();
    sink_.redirects.clear();
    ASSERT_TRUE(download_->DownloadToBuffer(server.Url("/r").c_str(), nullptr));
    EXPECT_EQ(WaitComplete(), c.code);
    EXPECT_EQ(sink_.order, c.order);
    ASSERT_EQ(sink_.redirects.size(), 1u);
    EXPECT_EQ(sink_.redirects[0], std::u16string(c.location.begin(), c.location.end()));
    EXPECT_EQ(Held(), "") << "a redirect's own body is not stored";
    EXPECT_EQ(server.Connections(), 1u);
  }
}

// nginx sends the transfer on to another server: the new request names that
// server in its Host line and carries the new path and query.
TEST_F(DownloadPeerScriptedTest, RedirectToAnotherServer) {
  if (!NginxServer::Installed()) GTEST_SKIP() << "nginx is not installed";
  NginxServer nginx;
  ASSERT_TRUE(nginx.up()) << nginx.ErrorLog();
  ScriptedHttpServer server({ScriptedReply::Ok("elsewhere")});
  const std::u16string target = server.Url("/there?q=1");
  const std::string away = nginx.Url("/redirect/away?to=" + std::string(target.begin(), target.end()));
  ASSERT_TRUE(download_->DownloadToBuffer(std::u16string(away.begin(), away.end()).c_str(), nullptr));
  EXPECT_EQ(WaitComplete(), kHttpCompleteSuccess);
  EXPECT_EQ(sink_.redirects, std::vector<std::u16string>{target});
  EXPECT_EQ(Held(), "elsewhere");
  ASSERT_EQ(server.Requests().size(), 1u);
  EXPECT_EQ(server.Requests()[0], "GET /there?q=1 HTTP/1.1\r\nAccept: */*\r\n" + HostLine(server) +
                                      "Pragma: no-cache\r\nContent-Length: 0\r\n\r\n");
}

}  // namespace
}  // namespace nimbic::testing
