// The memory a download into a file takes does not grow with the file: a
// 64 MiB body moves through fixed buffers.
#include <fstream>
#include <string>

#include "http/download_peer_support.h"

namespace nimbic::http::testing {
namespace {

// Resident set of this process in KiB (VmRSS), or 0.
long ResidentKiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return 0;
}

class ResidentSink : public DownloadRecorder {
 public:
  void OnProgress(CZTHttpDownload*, DWORD done, DWORD) override {
    peak_kib = std::max(peak_kib, ResidentKiB());
    last_done = done;
  }
  long peak_kib = 0;
  DWORD last_done = 0;
};

using DownloadPeerMemoryTest = NginxDownloadTest;

TEST_F(DownloadPeerMemoryTest, FileDownloadTakesNoMoreMemoryThanItsBuffers) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizers keep freed memory resident";
#endif
  constexpr std::uint64_t kSize = 64ull << 20;
  const std::string path = server_->AddLargeFile("memory-flat.bin", kSize);
  ResidentSink sink;
  CZTHttpDownload download;
  download.SetUIInterface(&sink);
  download.SetEventMask(0x10);
  const std::string target = Scratch("flat.bin").string();
  const long before = ResidentKiB();
  ASSERT_TRUE(download.Download(Url(path).c_str(), nullptr, Wide(target).c_str(), 0));
  ASSERT_TRUE(Util::MsgLoop::RunUntil([&] { return !sink.codes.empty(); }, 60000));
  EXPECT_EQ(sink.codes.front(), kHttpCompleteSuccess);
  EXPECT_EQ(sink.last_done, kSize);
  EXPECT_EQ(std::filesystem::file_size(target), kSize);
  // The worker's stack and buffers, the notifications in flight: a few MiB
  // at most, against the 64 MiB that a body held in memory would take.
  EXPECT_LT(sink.peak_kib - before, 16 * 1024) << "grew from " << before << " KiB to " << sink.peak_kib << " KiB";
  std::filesystem::remove(server_->docroot() / "memory-flat.bin");
}

}  // namespace
}  // namespace nimbic::http::testing
