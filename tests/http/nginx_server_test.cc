// The nginx harness checked with curl: each location answers as the HTTP
// client's tests expect, uploads can be read back, and the server leaves
// nothing behind.
#include "support/nginx_server.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

namespace nimbic::testing {
namespace {

// Runs curl as a child process against an nginx instance and compares status, headers and body
// bytes with what the tests expect. Curl() builds a shell command, reads its whole output and
// splits it into a CurlAnswer. The fixture's tests share one server, started before the first and
// deleted after the last, so stored bodies and logged requests carry over and must be cleared or
// counted first. The last test starts a server of its own to see its port and folder vanish with
// it.
struct CurlAnswer {
  std::string head;  // the last response head (curl -i), CR LF kept
  std::string body;
  std::string Header(const std::string& name) const {
    // The leading CR LF ties the match to the start of a line, so a name inside another header's
    // value is not found. The name must match in case.
    const std::string key = "\r\n" + name + ": ";
    const std::size_t at = head.find(key);
    if (at == std::string::npos) return "(none)";
    const std::size_t from = at + key.size();
    return head.substr(from, head.find("\r\n", from) - from);
  }
  // "HTTP/1.1 " is nine characters, so the next three are the code. An empty head, as after a
  // failed connection, gives 0 and fails the status checks.
  int Status() const { return head.size() > 12 ? std::stoi(head.substr(9, 3)) : 0; }
};

// Runs curl with args (shell words) on url; never through a proxy.
CurlAnswer Curl(const std::string& args, const std::string& url) {
  // Single quotes keep & and ? in the url from the shell, so the url must hold no single quote
  // itself. args follows the default limit because curl obeys the last --max-time, which lets a
  // test shorten it.
  const std::string command = "curl -s -S -i --noproxy '*' --max-time 10 " + args + " '" + url + "' 2>/dev/null";
  std::string out;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buf[65536];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, pipe)) > 0;) out.append(buf, n);
    ::pclose(pipe);
  }
  // With -L every head of the chain is printed: the body follows the last.
  CurlAnswer a;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = out.find("\r\n\r\n", start);
    if (end == std::string::npos) {
      a.body = out.substr(start);
      return a;
    }
    // Keeps the CR LF that ends the last header line; Header() needs it to find the end of a
    // value.
    a.head = out.substr(start, end + 2 - start);
    start = end + 4;
    // Another status line means that a redirect or a 100 Continue came first. A body that itself
    // begins with HTTP/ would be taken for a head.
    if (out.compare(start, 5, "HTTP/") != 0) break;
  }
  a.body = out.substr(start);
  return a;
}

class NginxServerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // server_ stays null when either program is missing, which SetUp() turns into a skip.
    if (NginxServer::Installed() && DaemonProcess::Installed("/usr/bin/curl")) server_ = new NginxServer();
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  void SetUp() override {
    if (!server_) GTEST_SKIP() << "nginx or curl is not installed";
    ASSERT_TRUE(server_->up()) << server_->ErrorLog();
  }
  static NginxServer* server_;
};
NginxServer* NginxServerTest::server_ = nullptr;

TEST_F(NginxServerTest, StaticFilesOfEachSize) {
  for (std::size_t n : NginxServer::kFileSizes) {
    const CurlAnswer a = Curl("", server_->Url(NginxServer::FilePath(n)));
    EXPECT_EQ(a.Status(), 200) << n;
    EXPECT_EQ(a.Header("Content-Length"), std::to_string(n));
    EXPECT_EQ(a.Header("Last-Modified"), NginxServer::kLastModified);
    EXPECT_TRUE(a.body == NginxServer::Content(n)) << n << ": " << a.body.size() << " bytes";
  }
  // Both sides are 10240 bytes long. Were they equal, a body shifted by one byte could pass the
  // comparisons in these tests.
  EXPECT_NE(NginxServer::Content(10241).substr(1), NginxServer::Content(10241).substr(0, 10240)) << "no shift hides";
}

TEST_F(NginxServerTest, RangesAndConditionalGets) {
  const std::string url = server_->Url(NginxServer::FilePath(10241));
  CurlAnswer a = Curl("-H 'Range: bytes=10000-'", url);
  EXPECT_EQ(a.Status(), 206);
  EXPECT_EQ(a.Header("Content-Range"), "bytes 10000-10240/10241");
  EXPECT_TRUE(a.body == NginxServer::Content(10241).substr(10000));
  // The last index is 10240, so a client resuming a file it already has in full asks from 10241.
  EXPECT_EQ(Curl("-H 'Range: bytes=10241-'", url).Status(), 416) << "nothing left past a complete file";

  // The same or a later date gives 304, an earlier one 200. nginx's default exact matching would
  // answer 200 to the later date, so that case depends on the harness's configuration.
  struct Case {
    const char* date;
    int status;
  } cases[] = {
      {NginxServer::kLastModified, 304},
      {"Fri, 05 Mar 2021 00:00:00 GMT", 304},
      {"Wed, 03 Mar 2021 23:59:59 GMT", 200},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Curl(std::string("-H 'If-Modified-Since: ") + c.date + "'", url).Status(), c.status) << c.date;
}

// In a third of a second a slow file gives its first share and no more.
TEST_F(NginxServerTest, SlowFilesComeAtTheirRate) {
  // Ends curl in mid-transfer. Curl() ignores the exit status, so what arrived is still parsed,
  // and it must be a true prefix of the file.
  const CurlAnswer a = Curl("--max-time 0.3", server_->Url("/slow/1048576.bin"));
  EXPECT_EQ(a.Status(), 200);
  EXPECT_GT(a.body.size(), 0u);
  EXPECT_LE(a.body.size(), 2 * NginxServer::kSlowRate);
  EXPECT_TRUE(a.body == NginxServer::Content(1048576).substr(0, a.body.size()));
}

TEST_F(NginxServerTest, StatusesAndRedirects) {
  const std::string base = server_->Url("");
  // location is the header as sent, not resolved. nginx by default turns a target starting with a
  // slash into an absolute URL, so those entries also check that the harness leaves it relative.
  struct Case {
    std::string path;
    int status;
    std::string location;
  } cases[] = {
      {"/status/401", 401, "(none)"},
      {"/status/402", 402, "(none)"},
      {"/status/404", 404, "(none)"},
      {"/files/missing.bin", 404, "(none)"},
      {"/status/500", 500, "(none)"},
      {"/status/503", 503, "(none)"},
      {"/redirect/301", 301, "/files/1.bin"},
      {"/redirect/302", 302, "/files/10241.bin"},
      {"/redirect/303", 303, "/files/10240.bin"},
      {"/redirect/307", 307, base + "/files/1.bin"},
      {"/redirect/rel/a/b", 302, "../../../files/10241.bin"},
      {"/redirect/rel/dot", 302, "./dot-target"},
      {"/redirect/to-404", 302, "/status/404"},
      {"/redirect/upload", 307, "/upload"},
      {"/redirect/away?to=http://127.0.0.1:9/x?y=1", 307, "http://127.0.0.1:9/x?y=1"},
      {"/chain/aaa", 302, "/chain/aa"},
      {"/chain/a", 302, "/chain/"},
  };
  for (const Case& c : cases) {
    const CurlAnswer a = Curl("", base + c.path);
    EXPECT_EQ(a.Status(), c.status) << c.path;
    EXPECT_EQ(a.Header("Location"), c.location) << c.path;
  }
  // Followed, the relative targets land where they should.
  EXPECT_TRUE(Curl("-L", base + "/redirect/rel/a/b").body == NginxServer::Content(10241));
  EXPECT_EQ(Curl("-L", base + "/redirect/rel/dot").body, "dot-target");
  // Each hop drops one a, so 21 of them take 21 redirects before /chain/ answers; the limit of 30
  // leaves room for that.
  const CurlAnswer chain = Curl("-L --max-redirs 30", base + "/chain/" + std::string(21, 'a'));
  EXPECT_EQ(chain.Status(), 200);
  EXPECT_EQ(chain.body, "end");
}

TEST_F(NginxServerTest, CookiesAndEchoedHeaders) {
  const CurlAnswer set = Curl("", server_->Url("/cookie/set?name=harness_c1&value=v1"));
  EXPECT_EQ(set.Header("Set-Cookie"), "harness_c1=v1; Domain=127.0.0.1; Path=/");
  EXPECT_EQ(set.body, "set");
  EXPECT_EQ(Curl("", server_->Url("/cookie/set?name=c2&value=v2&path=/echo/cookie")).Header("Set-Cookie"),
            "c2=v2; Domain=127.0.0.1; Path=/echo/cookie");
  EXPECT_EQ(Curl("", server_->Url("/cookie/secret")).Header("Set-Cookie"),
            "peer_secret=" + std::string(NginxServer::kSecretCookie) + "; Domain=127.0.0.1; Path=/echo/cookie");
  EXPECT_EQ(Curl("-H 'Cookie: a=1; b=2'", server_->Url("/echo/cookie")).body, "a=1; b=2");
  // The answer lists a fixed set of headers in a fixed order; one that was not sent, such as
  // Cookie, keeps its line with an empty value.
  const CurlAnswer head =
      Curl("-H 'Range: bytes=5-' -H 'X-Test: t' -H 'User-Agent: ua1' -H 'Pragma: no-cache' -H 'Accept: */*'",
           server_->Url("/echo/head"));
  const std::string host = "127.0.0.1:" + std::to_string(server_->port());
  EXPECT_EQ(head.body, "cookie=\nrange=bytes=5-\nims=\nhost=" + host +
                           "\npragma=no-cache\naccept=*/*\nua=ua1\nx-test=t\n");
}

TEST_F(NginxServerTest, ChunkedAnswer) {
  const std::string url = server_->Url("/chunked/page.html");
  // --raw keeps the chunk framing in the body, which curl otherwise removes.
  const CurlAnswer raw = Curl("--raw", url);
  EXPECT_EQ(raw.Status(), 200);
  EXPECT_EQ(raw.Header("Transfer-Encoding"), "chunked");
  EXPECT_EQ(raw.Header("Content-Length"), "(none)");
  EXPECT_GT(NginxServer::ChunkedBody().size(), 10240u);
  // The size line is hexadecimal: e announces 14 bytes, the first of them being <.
  EXPECT_EQ(raw.body.substr(0, 4), "e\r\n<") << "the first chunk is the text before the include";
  EXPECT_TRUE(Curl("", url).body == NginxServer::ChunkedBody());
}

TEST_F(NginxServerTest, UploadsAreStoredAndCleared) {
  server_->ClearStoredBodies();
  // Without the explicit length 8 the text would end at the NUL, leaving just a. The NUL and the
  // blank line check that the body is stored byte for byte.
  const std::string bytes = std::string("a\0b\r\n\r\nc", 8) + NginxServer::Content(3000);
  const std::string file = (server_->dir() / "upload.bin").string();
  {
    std::FILE* f = std::fopen(file.c_str(), "wb");
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
  }
  // --data-binary sends the file unchanged, where -d would strip its line breaks.
  const CurlAnswer a = Curl("--data-binary @" + file, server_->Url("/upload"));
  EXPECT_EQ(a.Status(), 200);
  EXPECT_EQ(a.body, NginxServer::kUploadAnswer);
  std::vector<NginxServer::StoredBody> stored = server_->StoredBodies(1);
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].uri, "/upload");
  EXPECT_EQ(stored[0].contentLength, std::to_string(bytes.size()));
  EXPECT_TRUE(stored[0].body == bytes);

  server_->ClearStoredBodies();
  EXPECT_TRUE(server_->StoredBodies(0).empty());
  EXPECT_TRUE(std::filesystem::is_empty(server_->dir() / "bodies"));
  Curl("-F field=value", server_->Url("/upload"));
  stored = server_->StoredBodies(1);
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].contentType.rfind("multipart/form-data; boundary=", 0), 0u) << stored[0].contentType;
  EXPECT_EQ(stored[0].contentLength, std::to_string(stored[0].body.size()));
  EXPECT_NE(stored[0].body.find("name=\"field\"\r\n\r\nvalue\r\n"), std::string::npos);
  server_->ClearStoredBodies();
}

TEST_F(NginxServerTest, SmallUploadTargetRefusesABigBody) {
  EXPECT_EQ(Curl("--data-binary 'small'", server_->Url("/upload-small")).body, NginxServer::kUploadAnswer);
  const std::string file = (server_->dir() / "big-upload.bin").string();
  {
    std::FILE* f = std::fopen(file.c_str(), "wb");
    // One byte over the limit is the smallest body that must get 413.
    const std::string bytes = NginxServer::Content(NginxServer::kSmallUploadLimit + 1);
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
  }
  EXPECT_EQ(Curl("--data-binary @" + file, server_->Url("/upload-small")).Status(), 413);
}

TEST_F(NginxServerTest, RequestsAreLoggedWithTheirRange) {
  // The log also holds the requests of earlier tests, so only the line after this count belongs to
  // the request below.
  const std::size_t before = server_->Requests().size();
  Curl("-H 'Range: bytes=7-'", server_->Url(NginxServer::FilePath(10240)));
  const std::vector<std::string> lines = server_->Requests(before + 1);
  ASSERT_EQ(lines.size(), before + 1);
  EXPECT_EQ(lines.back(), "GET /files/10240.bin HTTP/1.1|206|bytes=7-");
}

TEST_F(NginxServerTest, LargeFiles) {
  // 3 << 20 is 3145728, so the range from 3145724 covers the last four bytes, which read as NUL in
  // a sparse file.
  const std::string sparse = server_->AddLargeFile("large-sparse.bin", 3u << 20);
  CurlAnswer a = Curl("-H 'Range: bytes=3145724-'", server_->Url(sparse));
  EXPECT_EQ(a.Header("Content-Range"), "bytes 3145724-3145727/3145728");
  EXPECT_EQ(a.body, std::string(4, '\0'));
  const std::string written = server_->AddLargeFile("large-written.bin", (2u << 20) + 10, false);
  // Offset 1048576 is the first byte of the second 1 MiB block, and the bounds are inclusive, so
  // ten bytes come back that equal the file's start.
  a = Curl("-H 'Range: bytes=1048576-1048585'", server_->Url(written));
  EXPECT_TRUE(a.body == NginxServer::Content(1 << 20).substr(0, 10)) << "the block repeats";
  EXPECT_EQ(a.Header("Content-Range"), "bytes 1048576-1048585/2097162");
  std::filesystem::remove(server_->docroot() / "large-sparse.bin");
  std::filesystem::remove(server_->docroot() / "large-written.bin");
}

TEST(NginxServer, StopsAndRemovesItsFolder) {
  if (!NginxServer::Installed()) GTEST_SKIP() << "nginx is not installed";
  std::filesystem::path dir;
  std::uint16_t port = 0;
  {
    // The inner scope destroys the server before the last checks, so dir and port are copied out
    // first.
    NginxServer server;
    ASSERT_TRUE(server.up()) << server.ErrorLog();
    dir = server.dir();
    port = server.port();
    EXPECT_TRUE(Listening(port));
  }
  EXPECT_FALSE(Listening(port));
  EXPECT_FALSE(std::filesystem::exists(dir));
}

}  // namespace
}  // namespace nimbic::testing
