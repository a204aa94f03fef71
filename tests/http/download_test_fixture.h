// The fixture of the download client's tests: a download object with a
// sink that records its notifications, the thread's message loop run until
// a condition holds (bounded), and a folder of the test's own for files.
#pragma once

#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <nimbic/http/http_download.h>
#include <nimbic/platform/msgloop.h>

#include "http/scripted_http_server.h"

namespace nimbic::testing {

struct RecordingSink : CZTHttpDownloadSink {
  struct Progress {
    DWORD done;
    DWORD total;
  };
  // Every notification in order: "progress", "redirect", "complete".
  std::vector<std::string> order;
  std::vector<Progress> progress;
  std::vector<std::u16string> redirects;
  std::vector<int> completions;
  std::function<void(CZTHttpDownload*)> on_complete;

  void OnProgress(CZTHttpDownload*, DWORD done, DWORD total) override {
    order.push_back("progress");
    progress.push_back({done, total});
  }
  void OnComplete(CZTHttpDownload* download, int error) override {
    order.push_back("complete");
    completions.push_back(error);
    if (on_complete) on_complete(download);
  }
  void OnRedirected(CZTHttpDownload*, const WCHAR* newUrl) override {
    order.push_back("redirect");
    redirects.push_back(newUrl ? newUrl : u"");
  }
};

class DownloadTest : public ::testing::Test {
 protected:
  static constexpr std::uint32_t kWaitMs = 10000;

  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "nimbic-http-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    download_ = std::make_unique<CZTHttpDownload>();
    download_->SetUIInterface(&sink_);
  }
  void TearDown() override {
    download_.reset();
    Util::MsgLoop::RunFor(0);  // drops what is still queued for the object
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }

  // The loop checks done only when it wakes; conditions on the server's side
  // wake it never, so it runs in slices.
  bool RunUntil(const std::function<bool()>& done, std::uint32_t ms = kWaitMs) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!Util::MsgLoop::RunUntil(done, 10)) {
      if (std::chrono::steady_clock::now() >= until) return false;
    }
    return true;
  }
  // Runs the loop until the one completion and returns its code (-1 when
  // none came in time).
  int WaitComplete() {
    if (!RunUntil([&] { return !sink_.completions.empty(); })) return -1;
    Util::MsgLoop::RunFor(50);  // a second completion would show here
    return sink_.completions.size() == 1 ? sink_.completions[0] : -2;
  }

  std::u16string File(const std::string& name) const {
    const std::string path = (dir_ / name).string();
    return std::u16string(path.begin(), path.end());
  }
  static std::string Read(const std::u16string& path) {
    std::ifstream in(std::string(path.begin(), path.end()), std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  static void Write(const std::u16string& path, const std::string& bytes) {
    std::ofstream(std::string(path.begin(), path.end()), std::ios::binary) << bytes;
  }
  // The request head (up to the blank line) and what follows it.
  static std::string HeadOf(const std::string& request) { return request.substr(0, request.find("\r\n\r\n") + 4); }
  static std::string BodyOf(const std::string& request) { return request.substr(request.find("\r\n\r\n") + 4); }
  static std::string HostLine(const ScriptedHttpServer& server) {
    return "Host: 127.0.0.1:" + std::to_string(server.port()) + "\r\n";
  }

  std::filesystem::path dir_;
  RecordingSink sink_;
  std::unique_ptr<CZTHttpDownload> download_;
};

}  // namespace nimbic::testing
