// `nimbic get` against nginx on loopback: downloads to a file and to
// standard output, failures and their exit status, a redirect, a resumed
// file, a conditional GET, posts of text, of a file and of a form (as nginx
// stored them), extra headers, usage errors, and the progress on a
// terminal and on a pipe.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "http/scripted_http_server.h"
#include "support/daemon_process.h"
#include "support/nginx_server.h"
#include "tool_test_fixture.h"

namespace nimbic::tools::testing {
namespace {

using nimbic::testing::DaemonProcess;
using nimbic::testing::FreePort;
using nimbic::testing::NginxServer;
using nimbic::testing::ScriptedHttpServer;
using nimbic::testing::ScriptedReply;

// Sent through /slow/: the first kSlowRate bytes at once, the rest at
// kSlowRate bytes a second, about 1.5 s in all.
constexpr std::size_t kSlowSize = NginxServer::kSlowRate * 5 / 2;

std::string Bytes(std::size_t size, unsigned seed) {
  std::mt19937 gen(seed);
  std::string s(size, '\0');
  for (char& c : s) c = static_cast<char>(gen());
  return s;
}

std::size_t Entries(const std::filesystem::path& dir) {
  return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(dir), {}));
}

// One server for the suite; each test has its own folder, which is also
// the tool's temporary folder (TMPDIR), so that what it leaves shows.
class GetToolTest : public ToolTest {
 protected:
  static void SetUpTestSuite() {
    if (!NginxServer::Installed()) return;
    nginx_ = new NginxServer();
    nginx_->AddFile("progress.bin", NginxServer::Content(kSlowSize));
  }
  static void TearDownTestSuite() {
    delete nginx_;
    nginx_ = nullptr;
  }
  void SetUp() override {
    ToolTest::SetUp();
    if (!nginx_) GTEST_SKIP() << "nginx is not installed";
    ASSERT_TRUE(nginx_->up());
    const char* tmp = std::getenv("TMPDIR");
    old_tmpdir_ = tmp ? tmp : "";
    ::setenv("TMPDIR", dir_.c_str(), 1);
  }
  void TearDown() override {
    if (old_tmpdir_.empty())
      ::unsetenv("TMPDIR");
    else
      ::setenv("TMPDIR", old_tmpdir_.c_str(), 1);
    ToolTest::TearDown();
  }
  std::string Path(const std::string& name) const { return (dir_ / name).string(); }
  static std::string Url(const std::string& path) { return nginx_->Url(path); }
  static std::string SlowUrl() { return nginx_->Url("/slow/progress.bin"); }

  static NginxServer* nginx_;
  std::string old_tmpdir_;
};

NginxServer* GetToolTest::nginx_ = nullptr;

TEST_F(GetToolTest, DownloadsToAFileAndToStandardOutput) {
  for (const std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{10241}, std::size_t{1048576}}) {
    const std::string url = Url(NginxServer::FilePath(size));
    const ToolResult toFile = RunTool("get", url + " -o " + Path("out.bin"));
    EXPECT_EQ(toFile.status, 0) << toFile.err;
    EXPECT_TRUE(Read(Path("out.bin")) == NginxServer::Content(size)) << size << ": file bytes differ";
    EXPECT_NE(toFile.err.find("HTTP/1.1 200 OK: complete (200), " + std::to_string(size) + " bytes in " +
                              Path("out.bin") + "\n"),
              std::string::npos)
        << toFile.err;

    const ToolResult toStdout = RunTool("get", "--quiet " + url);
    EXPECT_EQ(toStdout.status, 0) << toStdout.err;
    EXPECT_EQ(toStdout.out.size(), size);
    EXPECT_TRUE(toStdout.out == NginxServer::Content(size)) << size << ": standard output bytes differ";
    EXPECT_EQ(toStdout.err, "");
    EXPECT_EQ(Entries(dir_), 3u) << "out.bin, stdout and stderr only: no temporary file is left";
  }
  const ToolResult chunked = RunTool("get", "-q " + Url("/chunked/page.html"));
  EXPECT_EQ(chunked.status, 0) << chunked.err;
  EXPECT_TRUE(chunked.out == NginxServer::ChunkedBody()) << "the chunked body is decoded";
}

TEST_F(GetToolTest, SendsExtraHeadersAndItsOwnUserAgent) {
  const ToolResult plain = RunTool("get", "-q " + Url("/echo/head"));
  EXPECT_EQ(plain.status, 0) << plain.err;
  EXPECT_NE(plain.out.find("\nua=nimbic/"), std::string::npos) << plain.out;

  const ToolResult r =
      RunTool("get", "--quiet --header 'X-Test: one two' --header='User-Agent: probe/1' " + Url("/echo/head"));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("\nx-test=one two\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\nua=probe/1\n"), std::string::npos) << "one User-Agent, the caller's\n" << r.out;
}

// -o naming a pipe or a device (/dev/null) writes into it; it is not
// replaced by a file.
TEST_F(GetToolTest, WritesIntoAnOutputThatIsNotAFile) {
  const std::string fifo = Path("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  const ToolResult r = RunTool("get", Url(NginxServer::FilePath(10241)) + " -o " + fifo);
  EXPECT_EQ(r.status, 0) << r.err;
  std::string got;
  char buffer[4096];
  for (ssize_t n; (n = ::read(reader, buffer, sizeof buffer)) > 0;) got.append(buffer, static_cast<std::size_t>(n));
  ::close(reader);
  EXPECT_TRUE(got == NginxServer::Content(10241)) << got.size() << " bytes came through the pipe";
  struct stat st{};
  ASSERT_EQ(::lstat(fifo.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode)) << "the pipe is still a pipe";
  EXPECT_EQ(Entries(dir_), 3u) << "fifo, stdout and stderr only";
}

TEST_F(GetToolTest, AnOutputThatIsALinkGetsTheBodyInItsTarget) {
  Write("real.bin", "old");
  std::filesystem::create_symlink("real.bin", dir_ / "link");
  const ToolResult r = RunTool("get", Url(NginxServer::FilePath(10241)) + " -o " + Path("link"));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(std::filesystem::is_symlink(dir_ / "link")) << "the link stays";
  EXPECT_TRUE(Read(Path("real.bin")) == NginxServer::Content(10241));
  EXPECT_EQ(Entries(dir_), 4u) << "real.bin, link, stdout and stderr only";
}

TEST_F(GetToolTest, AReplacedFileKeepsItsMode) {
  for (const mode_t mode : {mode_t{0600}, mode_t{0750}}) {
    const std::string out = Write("kept.bin", "old");
    ASSERT_EQ(::chmod(out.c_str(), mode), 0);
    const ToolResult r = RunTool("get", Url(NginxServer::FilePath(10241)) + " -o " + out);
    EXPECT_EQ(r.status, 0) << r.err;
    struct stat st{};
    ASSERT_EQ(::stat(out.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, mode) << std::oct << (st.st_mode & 07777);
  }
}

TEST_F(GetToolTest, FailuresExitWithOneAndSayWhy) {
  const struct {
    std::string url;
    const char* meaning;
  } cases[] = {
      {Url("/status/404"), "not found (404)"},
      {Url("/status/503"), "service unavailable (503)"},
      {Url("/status/401"), "unauthorized (401)"},
      {Url("/status/500"), "failed: unexpected status (500)"},
      {Url("/redirect/301"), "failed: unexpected status (301)"},
      {Url("/redirect/away?to=https://127.0.0.1:1/"),
       "failed: the redirect was not followed (a Location that is not http://, or too many redirects) (307)"},
      {"http://127.0.0.1:" + std::to_string(FreePort()) + "/", "the connection could not be established"},
  };
  for (const auto& c : cases) {
    Write("kept.bin", "old");
    const ToolResult r = RunTool("get", c.url + " -o " + Path("kept.bin"));
    EXPECT_EQ(r.status, 1) << c.url << "\n" << r.err;
    EXPECT_NE(r.err.find("nimbic get: " + c.url + ": " + c.meaning + "\n"), std::string::npos) << r.err;
    EXPECT_EQ(Read(Path("kept.bin")), "old") << "a failed transfer leaves the file as it was";
    EXPECT_EQ(Entries(dir_), 3u) << c.url << ": no partial file is left";
  }
}

TEST_F(GetToolTest, RequestsTheUrlsPathAndQueryOnly) {
  const struct {
    std::string url;
    std::string request;
  } cases[] = {
      {Url("/files/1.bin#part"), "GET /files/1.bin HTTP/1.1|"},
      {Url("/files/1.bin?x=1#part"), "GET /files/1.bin?x=1 HTTP/1.1|"},
      {Url("?x=1"), "GET /?x=1 HTTP/1.1|"},
      {Url("#top"), "GET / HTTP/1.1|"},
  };
  for (const auto& c : cases) {
    const std::size_t before = nginx_->Requests().size();
    const ToolResult r = RunTool("get", "-q '" + c.url + "'");
    const std::vector<std::string> requests = nginx_->Requests(before + 1);
    ASSERT_GT(requests.size(), before) << c.url << "\n" << r.err;
    EXPECT_EQ(requests.back().rfind(c.request, 0), 0u) << c.url << "\n" << requests.back();
  }
}

TEST_F(GetToolTest, FollowsRedirects) {
  const ToolResult r = RunTool("get", Url("/redirect/302") + " -o " + Path("out.bin"));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("redirected to " + Url("/files/10241.bin") + "\n"), std::string::npos) << r.err;
  EXPECT_TRUE(Read(Path("out.bin")) == NginxServer::Content(10241));

  const ToolResult chain = RunTool("get", Url("/chain/aaa"));
  EXPECT_EQ(chain.status, 0) << chain.err;
  EXPECT_EQ(chain.out, "end");
  EXPECT_NE(chain.err.find("redirected to " + Url("/chain/") + "\n"), std::string::npos) << chain.err;

  const ToolResult toMissing = RunTool("get", Url("/redirect/to-404"));
  EXPECT_EQ(toMissing.status, 1) << toMissing.err;
  EXPECT_NE(toMissing.err.find("not found (404)"), std::string::npos) << toMissing.err;
}

TEST_F(GetToolTest, ARedirectsCredentialsAreNotShown) {
  const ToolResult r = RunTool("get", "'" + Url("/redirect/away?to=http://alice:s3cret@127.0.0.1:1/x") + "'");
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.err.find("redirected to http://***@127.0.0.1:1/x\n"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("to http://alice"), std::string::npos) << r.err;
}

TEST_F(GetToolTest, ResumesAPartialFile) {
  const std::size_t size = 1048576, have = 1000;
  const std::string full = NginxServer::Content(size);
  Write("part.bin", full.substr(0, have));
  const std::size_t before = nginx_->Requests().size();
  const ToolResult r = RunTool("get", "--resume -o " + Path("part.bin") + " " + Url(NginxServer::FilePath(size)));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(Read(Path("part.bin")) == full) << "resumed file differs";
  EXPECT_NE(r.err.find("HTTP/1.1 206 Partial Content: complete (206), " + std::to_string(size) + " bytes"),
            std::string::npos)
      << r.err;
  const std::vector<std::string> requests = nginx_->Requests(before + 1);
  ASSERT_GT(requests.size(), before);
  EXPECT_EQ(requests.back(), "GET " + NginxServer::FilePath(size) + " HTTP/1.1|206|bytes=1000-");
}

// A 206 announces the whole file's size, which the bytes already held are
// part of.
TEST_F(GetToolTest, ResumedProgressMeasuresAgainstTheWholeFile) {
  const std::size_t size = 1048576;
  Write("half.bin", NginxServer::Content(size).substr(0, size / 2));
  const ToolResult r = RunTool("get", "--resume -o " + Path("half.bin") + " " + Url(NginxServer::FilePath(size)));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("\n1.00 MiB of 1.00 MiB, "), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("of 1.50 MiB"), std::string::npos) << r.err;
}

TEST_F(GetToolTest, AFailedResumeLeavesNoFileItDidNotFind) {
  for (const std::string& url : {Url("/status/404"), "http://127.0.0.1:" + std::to_string(FreePort()) + "/"}) {
    const ToolResult r = RunTool("get", "--resume -o " + Path("new.bin") + " " + url);
    EXPECT_EQ(r.status, 1) << url << "\n" << r.err;
    EXPECT_FALSE(std::filesystem::exists(Path("new.bin"))) << url;
  }
  Write("part.bin", "held");
  const ToolResult kept = RunTool("get", "--resume -o " + Path("part.bin") + " " + Url("/status/404"));
  EXPECT_EQ(kept.status, 1) << kept.err;
  EXPECT_EQ(Read(Path("part.bin")), "held") << "a partial file stays for the next try";
}

TEST_F(GetToolTest, ADirectoryForOutputIsRefusedBeforeTheTransfer) {
  std::filesystem::create_directory(dir_ / "sub");
  const std::string url = Url(NginxServer::FilePath(10241));
  for (const std::string& args : {"-o " + Path("sub"), "-o " + Path("sub") + "/", "--resume -o " + Path("sub")}) {
    const std::size_t before = nginx_->Requests().size();
    const ToolResult r = RunTool("get", args + " " + url);
    EXPECT_EQ(r.status, 2) << args << "\n" << r.err;
    EXPECT_NE(r.err.find(": cannot be written: Is a directory\n"), std::string::npos) << args << "\n" << r.err;
    EXPECT_EQ(nginx_->Requests().size(), before) << args << ": nothing is fetched";
    EXPECT_TRUE(std::filesystem::is_empty(dir_ / "sub")) << args;
  }
}

TEST_F(GetToolTest, IfModifiedSinceGivesNotModified) {
  const std::string url = Url(NginxServer::FilePath(10240));
  Write("cached.bin", "cached");
  const ToolResult same = RunTool(
      "get", url + " -o " + Path("cached.bin") + " --if-modified-since '" + NginxServer::kLastModified + "'");
  EXPECT_EQ(same.status, 0) << same.err;
  EXPECT_NE(same.err.find("304 Not Modified: not modified (304)\n"), std::string::npos) << same.err;
  EXPECT_EQ(Read(Path("cached.bin")), "cached") << "a 304 keeps the file";
  EXPECT_EQ(Entries(dir_), 3u);

  const ToolResult older =
      RunTool("get", url + " -o " + Path("cached.bin") + " --if-modified-since='Wed, 03 Mar 2021 05:06:07 GMT'");
  EXPECT_EQ(older.status, 0) << older.err;
  EXPECT_TRUE(Read(Path("cached.bin")) == NginxServer::Content(10240));
}

TEST_F(GetToolTest, PostsTextAFileAndAForm) {
  nginx_->ClearStoredBodies();
  const ToolResult text = RunTool("get", Url("/upload") + " --post-data 'hello, nginx'");
  EXPECT_EQ(text.status, 0) << text.err;
  EXPECT_EQ(text.out, NginxServer::kUploadAnswer) << "the answer's body goes to standard output";

  const std::string payload = Bytes(100000, 3);
  const std::string payloadPath = Write("payload.bin", payload);
  const ToolResult file = RunTool("get", Url("/upload") + " --post-file " + payloadPath + " -o " + Path("answer"));
  EXPECT_EQ(file.status, 0) << file.err;
  EXPECT_EQ(Read(Path("answer")), NginxServer::kUploadAnswer);
  EXPECT_NE(file.err.find("sent 97.7 KiB of 97.7 KiB, "), std::string::npos) << "upload progress\n" << file.err;

  const std::string part = Write("part.txt", "file part bytes");
  const ToolResult form =
      RunTool("get", Url("/upload") + " --form name=alice --form 'note=a b' --form-file upload=" + part);
  EXPECT_EQ(form.status, 0) << form.err;

  const ToolResult fieldsOnly = RunTool("get", Url("/upload") + " --form only=1");
  EXPECT_EQ(fieldsOnly.status, 0) << fieldsOnly.err;
  EXPECT_EQ(Entries(dir_), 5u) << "payload.bin, answer, part.txt, stdout, stderr: the answers' files are gone";

  const std::vector<NginxServer::StoredBody> bodies = nginx_->StoredBodies(4);
  ASSERT_EQ(bodies.size(), 4u);
  EXPECT_EQ(bodies[0].body, "hello, nginx");
  EXPECT_TRUE(bodies[1].body == payload) << "posted file differs";
  for (const auto& b : bodies) EXPECT_EQ(b.contentLength, std::to_string(b.body.size())) << b.body;
  for (int i : {2, 3}) EXPECT_EQ(bodies[i].contentType.rfind("multipart/form-data; boundary=", 0), 0u);
  for (const char* piece : {"Content-Disposition: form-data; name=\"name\"\r\n\r\nalice\r\n",
                            "Content-Disposition: form-data; name=\"note\"\r\n\r\na b\r\n",
                            "name=\"upload\"; filename=\"", "\r\n\r\nfile part bytes\r\n--"})
    EXPECT_NE(bodies[2].body.find(piece), std::string::npos) << piece << "\n" << bodies[2].body;
  EXPECT_NE(bodies[3].body.find("name=\"only\"\r\n\r\n1\r\n"), std::string::npos) << bodies[3].body;
  EXPECT_TRUE(bodies[3].body.ends_with("--\r\n\r\n")) << "the closing delimiter\n" << bodies[3].body;
  EXPECT_EQ(bodies[3].body.find("octet-stream"), std::string::npos) << "no binary part without --form-file";
}

TEST_F(GetToolTest, GoesThroughAProxy) {
  if (!DaemonProcess::Installed("/usr/bin/tinyproxy")) GTEST_SKIP() << "tinyproxy is not installed";
  const std::uint16_t port = FreePort();
  const std::string conf = "Port " + std::to_string(port) +
                           "\nListen 127.0.0.1\nTimeout 30\nMaxClients 20\nAllow 127.0.0.1\n"
                           "LogFile \"" + Path("tinyproxy.log") + "\"\nLogLevel Connect\n";
  DaemonProcess tinyproxy("/usr/bin/tinyproxy", {"-d", "-c", Write("tinyproxy.conf", conf)}, port, dir_);
  ASSERT_TRUE(tinyproxy.up());
  const ToolResult r = RunTool("get", "-q --proxy http://127.0.0.1:" + std::to_string(port) + " " +
                                          Url(NginxServer::FilePath(10241)));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(r.out == NginxServer::Content(10241));
  tinyproxy.Stop();
  const std::string log = Read(Path("tinyproxy.log"));
  EXPECT_NE(log.find("CONNECT 127.0.0.1:" + std::to_string(nginx_->port())), std::string::npos)
      << "the transfer went through the proxy\n" << log;
}

TEST_F(GetToolTest, AnUnreachableProxyIsNamedWithoutItsPassword) {
  const std::string proxy = "127.0.0.1:" + std::to_string(FreePort());
  const ToolResult r = RunTool("get", "--proxy http://alice:s3cret@" + proxy + " " + Url(NginxServer::FilePath(1)));
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.err.find(": the connection could not be established (proxy " + proxy + ")\n"), std::string::npos)
      << r.err;
  EXPECT_EQ(r.err.find("s3cret"), std::string::npos) << r.err;
}

TEST_F(GetToolTest, AFileToPostMustExist) {
  const ToolResult r = RunTool("get", Url("/upload") + " --post-file " + Path("absent"));
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("absent: cannot be read"), std::string::npos) << r.err;
}

TEST_F(GetToolTest, AFileToPostMustHoldBytes) {
  std::filesystem::create_directory(dir_ / "folder");
  const std::string empty = Write("empty.txt", "");
  const struct {
    std::string args;
    std::string problem;
  } cases[] = {
      {"--post-file " + Path("folder"), Path("folder") + ": cannot be read: Is a directory"},
      {"--form-file f=" + Path("folder"), Path("folder") + ": cannot be read: Is a directory"},
      {"--form a=b --form-file f=" + empty, empty + ": empty, nothing to post"},
  };
  for (const auto& c : cases) {
    const ToolResult r = RunTool("get", Url("/upload") + " " + c.args);
    EXPECT_EQ(r.status, 2) << c.args << "\n" << r.err;
    EXPECT_NE(r.err.find(c.problem), std::string::npos) << c.args << "\n" << r.err;
  }
}

TEST(GetToolUsage, MistakesExitWithTwo) {
  const struct {
    const char* args;
    const char* problem;
  } cases[] = {
      {"", "a URL is required"},
      {"http://127.0.0.1:1/a http://127.0.0.1:1/b", "one URL only"},
      {"--frobnicate http://127.0.0.1:1/", "unknown option '--frobnicate'"},
      {"https://127.0.0.1:1/", "only http:// URLs"},
      {"http:///path", "the URL names no host"},
      {"'http://?x=1'", "the URL names no host"},
      {"'http://#top'", "the URL names no host"},
      {"http://alice:s3cret@127.0.0.1:1/", "the URL holds a user name or password"},
      {"alice:s3cret@127.0.0.1:1/a@b", "the URL holds a user name or password"},
      {"http://127.0.0.1:99999/", "the URL's port must be a number from 1 to 65535"},
      {"http://127.0.0.1:0/", "the URL's port must be a number from 1 to 65535"},
      {"http://127.0.0.1:/", "the URL's port must be a number from 1 to 65535"},
      {"http://127.0.0.1:8o/", "the URL's port must be a number from 1 to 65535"},
      {"'http://[::1]:8080/'", "the URL's host must be a name or an IPv4 address"},
      {"--resume http://127.0.0.1:1/", "--resume needs -o FILE"},
      {"-o", "-o needs a value"},
      {"--quiet=yes http://127.0.0.1:1/", "--quiet takes no value"},
      {"--header NoColon http://127.0.0.1:1/", "--header takes 'Name: value'"},
      {"--header \"$(printf 'X\\001A: b')\" http://127.0.0.1:1/", "--header takes 'Name: value'"},
      {"--header 'Host: example' http://127.0.0.1:1/", "--header cannot set Host"},
      {"--header 'content-length: 5' http://127.0.0.1:1/", "--header cannot set Host"},
      {"--header 'Transfer-Encoding: chunked' http://127.0.0.1:1/", "--header cannot set Host"},
      {"--header 'Range: bytes=0-1' http://127.0.0.1:1/", "--header cannot set Host"},
      {"--if-modified-since 'Mon, 06 Nov 1994 08:49:37 GMT' http://127.0.0.1:1/", "--if-modified-since takes"},
      {"--if-modified-since yesterday http://127.0.0.1:1/", "--if-modified-since takes"},
      {"--if-modified-since 'Wed, 30 Feb 2000 00:00:00 GMT' http://127.0.0.1:1/", "--if-modified-since takes"},
      {"--post-data x --form a=b http://127.0.0.1:1/", "exclude each other"},
      {"--post-data '' http://127.0.0.1:1/", "--post-data needs at least one byte"},
      {"--form novalue http://127.0.0.1:1/", "--form takes name=value"},
      {"--form-file a=/x --form-file b=/y http://127.0.0.1:1/", "--form-file may be given once"},
      {"--proxy ftp://127.0.0.1:21 http://127.0.0.1:1/", "--proxy takes an http:// or socks5:// URL"},
  };
  for (const auto& c : cases) {
    const std::string command = std::string(NIMBIC_TOOL) + " get " + c.args + " 2>&1 >/dev/null";
    FILE* p = ::popen(command.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string err;
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, p)) err += buffer;
    const int status = ::pclose(p);
    EXPECT_EQ(WEXITSTATUS(status), 2) << c.args << "\n" << err;
    EXPECT_NE(err.find(c.problem), std::string::npos) << c.args << "\n" << err;
    EXPECT_EQ(err.find("s3cret"), std::string::npos) << "a password is never shown\n" << err;
  }
}

TEST_F(GetToolTest, ProgressOnAPipeIsPlainLines) {
  const ToolResult r = RunTool("get", SlowUrl() + " -o " + Path("slow.bin"));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(Read(Path("slow.bin")) == NginxServer::Content(kSlowSize));
  EXPECT_EQ(r.err.find('\r'), std::string::npos) << r.err;
  std::size_t lines = 0;
  for (std::size_t at = 0; (at = r.err.find(" of 40.0 KiB, ", at)) != std::string::npos; ++at) ++lines;
  EXPECT_GE(lines, 2u) << r.err;  // about 1.5 s: at most one a second, and the last
  EXPECT_LE(lines, 4u) << r.err;
  EXPECT_NE(r.err.find("\n40.0 KiB of 40.0 KiB, "), std::string::npos) << r.err;
}

TEST_F(GetToolTest, AnInterruptedDownloadLeavesNothingBehind) {
  // Ctrl-C, kill, and the terminal going away.
  for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
    const std::string out = Write("kept.bin", "old");
    const std::string url = SlowUrl();
    const pid_t pid = ::fork();
    if (pid == 0) {
      const int null = ::open("/dev/null", O_WRONLY);
      ::dup2(null, 1);
      ::dup2(null, 2);
      ::signal(sig, SIG_DFL);  // caught by the tool unless ignored from the start
      ::execl(NIMBIC_TOOL, "nimbic", "get", url.c_str(), "-o", out.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    // Interrupt once the partial file beside the output has bytes.
    bool partial = false;
    for (int i = 0; i < 200 && !partial; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      for (const auto& e : std::filesystem::directory_iterator(dir_))
        if (e.path().filename() != "kept.bin" && e.file_size() > 0) partial = true;
    }
    EXPECT_TRUE(partial) << sig << ": no partial file while downloading";
    ::kill(pid, sig);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status)) << sig;
    EXPECT_EQ(WEXITSTATUS(status), 130) << sig;
    EXPECT_EQ(Entries(dir_), 1u) << sig << ": the partial file is removed";
    EXPECT_EQ(Read(out), "old");
  }
}

TEST_F(GetToolTest, AHangupIgnoredFromTheStartLetsTheDownloadFinish) {
  const std::string out = Path("slow.bin");
  const std::string url = SlowUrl();
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1);
    ::dup2(null, 2);
    ::signal(SIGHUP, SIG_IGN);  // as nohup leaves it
    ::execl(NIMBIC_TOOL, "nimbic", "get", url.c_str(), "-o", out.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  ::kill(pid, SIGHUP);
  int status = 0;
  ::waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_TRUE(Read(out) == NginxServer::Content(kSlowSize));
}

// A post's answer lands in a temporary file of the client's while it comes.
TEST_F(GetToolTest, AnInterruptedPostLeavesNoAnswerFileBehind) {
  ScriptedReply reply = ScriptedReply::Ok(std::string(40000, 'a'));
  reply.cut_after = 20000;  // past the client's write cache
  reply.stall = true;
  ScriptedHttpServer server({reply}, 10000);
  ASSERT_TRUE(server.ok());
  const std::string url = "http://127.0.0.1:" + std::to_string(server.port()) + "/upload";
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1);
    ::dup2(null, 2);
    ::signal(SIGINT, SIG_DFL);
    ::execl(NIMBIC_TOOL, "nimbic", "get", "--post-data", "hello", url.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  bool answering = false;
  for (int i = 0; i < 500 && !answering; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    for (const auto& e : std::filesystem::directory_iterator(dir_))
      if (e.file_size() > 0) answering = true;
  }
  EXPECT_TRUE(answering) << "no answer file while the answer comes";
  ::kill(pid, SIGINT);
  int status = 0;
  ::waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 130);
  EXPECT_EQ(Entries(dir_), 0u) << "the answer's file is removed";
}

// The body waits in a temporary file until the transfer is over; an
// interrupt while it is copied to a reader that does not keep up must not
// leave that file behind.
TEST_F(GetToolTest, AnInterruptWhileWritingStandardOutputLeavesNothingBehind) {
  int pipeFds[2];
  ASSERT_EQ(::pipe2(pipeFds, O_CLOEXEC), 0);
  const std::string url = Url(NginxServer::FilePath(1048576));
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(pipeFds[1], 1);
    ::dup2(null, 2);
    ::signal(SIGINT, SIG_DFL);
    ::execl(NIMBIC_TOOL, "nimbic", "get", "-q", url.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(pipeFds[1]);
  // The first bytes on the pipe: the copy has begun, and the pipe is full.
  pollfd p{pipeFds[0], POLLIN, 0};
  ASSERT_EQ(::poll(&p, 1, 10000), 1);
  char first[16];
  EXPECT_GT(::read(pipeFds[0], first, sizeof first), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  ::kill(pid, SIGINT);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  ::close(pipeFds[0]);  // ends a writer that outlived the interrupt
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_TRUE((WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) || (WIFEXITED(status) && WEXITSTATUS(status) == 130))
      << status;
  EXPECT_EQ(Entries(dir_), 0u) << "the temporary file is removed";
}

// Runs the tool with standard error on a pseudo-terminal (raw output, so
// that only the tool writes carriage returns) and returns what it wrote.
std::string RunOnTerminal(const std::string& args, int& status) {
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) return {};
  const std::string slaveName = ::ptsname(master);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::setsid();
    const int slave = ::open(slaveName.c_str(), O_RDWR);
    termios t{};
    ::tcgetattr(slave, &t);
    ::cfmakeraw(&t);
    ::tcsetattr(slave, TCSANOW, &t);
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1);
    ::dup2(slave, 2);
    const std::string command = std::string(NIMBIC_TOOL) + " get " + args;
    ::execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  std::string out;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  for (;;) {
    pollfd p{master, POLLIN, 0};
    if (::poll(&p, 1, 100) > 0) {
      char buffer[4096];
      const ssize_t n = ::read(master, buffer, sizeof buffer);
      if (n > 0) {
        out.append(buffer, static_cast<std::size_t>(n));
        continue;
      }
      break;  // EIO: the slave side is closed
    }
    if (::waitpid(pid, &status, WNOHANG) == pid) {
      // Drain what is left, then stop.
      while (::poll(&p, 1, 0) > 0) {
        char buffer[4096];
        const ssize_t n = ::read(master, buffer, sizeof buffer);
        if (n <= 0) break;
        out.append(buffer, static_cast<std::size_t>(n));
      }
      ::close(master);
      return out;
    }
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      break;
    }
  }
  ::waitpid(pid, &status, 0);
  ::close(master);
  return out;
}

TEST_F(GetToolTest, ProgressOnATerminalIsRedrawnInPlace) {
  int status = -1;
  const std::string err = RunOnTerminal(SlowUrl() + " -o " + Path("slow.bin"), status);
  ASSERT_TRUE(WIFEXITED(status)) << err;
  EXPECT_EQ(WEXITSTATUS(status), 0) << err;
  EXPECT_TRUE(Read(Path("slow.bin")) == NginxServer::Content(kSlowSize));
  const std::size_t redraws = static_cast<std::size_t>(std::count(err.begin(), err.end(), '\r'));
  EXPECT_GE(redraws, 3u) << err;  // about 1.5 s, at most 10 a second
  EXPECT_LE(redraws, 25u) << err;
  // One progress line, ended once, before the status line.
  const std::size_t end = err.rfind("40.0 KiB of 40.0 KiB");
  ASSERT_NE(end, std::string::npos) << err;
  EXPECT_NE(err.find("[####################] 100%"), std::string::npos) << err;
  EXPECT_EQ(err.find('\n'), err.find("\nHTTP/1.1 200 OK")) << err;
  EXPECT_LT(err.rfind('\r'), end) << err;

  int quietStatus = -1;
  const std::string quiet = RunOnTerminal("--quiet " + Url(NginxServer::FilePath(10241)) + " -o " + Path("q.bin"), quietStatus);
  EXPECT_EQ(WEXITSTATUS(quietStatus), 0) << quiet;
  EXPECT_EQ(quiet, "");
}

}  // namespace
}  // namespace nimbic::tools::testing
