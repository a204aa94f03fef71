// Pieces of the download tests against real peers: a sink that records what
// a transfer reports, one transfer run to its completion on the test's
// thread, and a fixture that shares one nginx per test program.
#pragma once

#include <gtest/gtest.h>
#include <nimbic/http/http_download.h>
#include <nimbic/platform/msgloop.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/fd_check.h"
#include "support/nginx_server.h"

namespace nimbic::http::testing {

inline std::string Narrow(const std::u16string& s) {
  std::string out;
  for (char16_t c : s) out.push_back(c < 0x80 ? static_cast<char>(c) : '?');
  return out;
}
inline std::u16string Wide(const std::string& s) { return std::u16string(s.begin(), s.end()); }

inline std::string ReadFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
inline void WriteFile(const std::filesystem::path& p, const std::string& bytes) {
  std::ofstream(p, std::ios::binary | std::ios::trunc).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// What the sink was told, in order: "redirect <url>" and "complete <code>";
// progress figures apart.
class DownloadRecorder : public CZTHttpDownloadSink {
 public:
  void OnProgress(CZTHttpDownload*, DWORD done, DWORD total) override { progress.emplace_back(done, total); }
  void OnComplete(CZTHttpDownload*, int error) override {
    events.push_back("complete " + std::to_string(error));
    codes.push_back(error);
  }
  void OnRedirected(CZTHttpDownload*, const WCHAR* newUrl) override {
    events.push_back("redirect " + Narrow(newUrl ? std::u16string(newUrl) : std::u16string()));
  }

  std::vector<std::string> events;
  std::vector<int> codes;
  std::vector<std::pair<DWORD, DWORD>> progress;
};

// One download object with its sink. The sink outlives the object.
class Transfer {
 public:
  Transfer() { download.SetUIInterface(&sink); }

  // Runs the loop until the completion (at most timeoutMs); the code, or -1
  // when none came.
  int Wait(std::uint32_t timeoutMs = 10000) {
    if (!Util::MsgLoop::RunUntil([&] { return !sink.codes.empty(); }, timeoutMs)) return -1;
    return sink.codes.front();
  }
  // The memory destination's bytes ("" when there are none).
  std::string Buffer() const {
    const BYTE* data = nullptr;
    DWORD length = 0;
    if (!download.GetDownloadedBuffer(&data, &length) || !data) return "";
    return std::string(reinterpret_cast<const char*>(data), length);
  }
  std::string FilePath() const {
    CZTStringW path;
    if (!download.GetDownloadedFilePath(path)) return "";
    return Narrow(std::u16string(path.GetString(), static_cast<std::size_t>(path.GetLength())));
  }
  std::string Header(const char16_t* name) const {
    CZTStringW value;
    if (!download.QueryInfo(name, value, 1)) return "(none)";
    return Narrow(std::u16string(value.GetString(), static_cast<std::size_t>(value.GetLength())));
  }

  DownloadRecorder sink;
  CZTHttpDownload download;
};

// One nginx for all the tests of a suite; each test gets a scratch folder
// and must leave no descriptor open.
class NginxDownloadTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!nimbic::testing::NginxServer::Installed()) return;
    server_ = new nimbic::testing::NginxServer();
    // The loop and the notification window live as long as the thread.
    Util::MsgLoop::GetFd();
    Transfer warm;
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  void SetUp() override {
    if (!server_) GTEST_SKIP() << "nginx is not installed";
    ASSERT_TRUE(server_->up()) << server_->ErrorLog();
    leaks_.emplace();
  }
  void TearDown() override {
    Util::MsgLoop::RunFor(0);
    leaks_.reset();
  }

  static std::u16string Url(const std::string& path) { return server_->WUrl(path); }
  std::filesystem::path Scratch(const std::string& name) const { return dir_.path() / name; }

  static inline nimbic::testing::NginxServer* server_ = nullptr;
  nimbic::testing::ScratchDir dir_;

 private:
  std::optional<nimbic::testing::FdLeakCheck> leaks_;
};

}  // namespace nimbic::http::testing
