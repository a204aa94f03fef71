// Download objects over their life against nginx: several at once, one
// object for a series of different transfers, a cancelled transfer, and a
// download into a temporary file.
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "http/download_peer_support.h"

namespace nimbic::http::testing {
namespace {

using nimbic::testing::NginxServer;

class DownloadPeerObjectsTest : public NginxDownloadTest {};

// Each object's notifications reach its own sink, with its own bytes.
TEST_F(DownloadPeerObjectsTest, SeveralObjectsAtOnce) {
  // The mix is deliberate: large and small bodies, chunked and plain, and one redirect, so the
  // transfers differ in length and in the path they take.
  struct Case {
    std::string path;
    std::string body;
  } cases[] = {
      {NginxServer::FilePath(1048576), NginxServer::Content(1048576)},
      {NginxServer::FilePath(10241), NginxServer::Content(10241)},
      {"/chunked/page.html", NginxServer::ChunkedBody()},
      {NginxServer::FilePath(10240), NginxServer::Content(10240)},
      {"/redirect/302", NginxServer::Content(10241)},
  };
  // Held by pointer so that a Transfer, with the sink its download reports to, stays at one
  // address while the vector grows.
  std::vector<std::unique_ptr<Transfer>> transfers;
  for (const Case& c : cases) {
    transfers.push_back(std::make_unique<Transfer>());
    ASSERT_NE(transfers.back()->download.DownloadToBuffer(Url(c.path).c_str(), nullptr), 0);
  }
  // All transfers are already running, and this one loop serves them together. It ends when every
  // sink has a code, in whatever order they finish.
  ASSERT_TRUE(Util::MsgLoop::RunUntil(
      [&] {
        for (const auto& t : transfers)
          if (t->sink.codes.empty()) return false;
        return true;
      },
      10000));
  for (std::size_t i = 0; i < transfers.size(); ++i) {
    SCOPED_TRACE(cases[i].path);
    // Comparing the whole list also catches a second completion or one that was meant for another
    // object.
    EXPECT_EQ(transfers[i]->sink.codes, std::vector<int>{kHttpCompleteSuccess});
    EXPECT_TRUE(transfers[i]->Buffer() == cases[i].body) << transfers[i]->Buffer().size() << " bytes";
  }
}

// Nothing of one transfer leaks into the next on the same object.
TEST_F(DownloadPeerObjectsTest, OneObjectForASeriesOfTransfers) {
  // One object goes through chunked, plain, failed, upload and tiny transfers. The order matters:
  // each step would show a particular leftover from the one before, such as chunk decoding, an old
  // head or an old status.
  Transfer t;
  // Clears only the sink's records, so that the next Wait sees a new completion. The download
  // object itself is left as it is, because its own reset is what is being tested.
  const auto next = [&] {
    t.sink.codes.clear();
    t.sink.events.clear();
  };
  ASSERT_NE(t.download.DownloadToBuffer(Url("/chunked/page.html").c_str(), nullptr), 0);
  EXPECT_EQ(t.Wait(), kHttpCompleteSuccess);
  EXPECT_TRUE(t.Buffer() == NginxServer::ChunkedBody());

  next();
  const std::string path = Scratch("series.bin").string();
  ASSERT_NE(t.download.Download(Url(NginxServer::FilePath(10240)).c_str(), nullptr, Wide(path).c_str(), 0), 0);
  EXPECT_EQ(t.Wait(), kHttpCompleteSuccess);
  EXPECT_TRUE(ReadFile(path) == NginxServer::Content(10240)) << "not decoded as chunks";
  EXPECT_EQ(t.Header(u"Transfer-Encoding"), "(none)") << "the head is the new answer's";
  EXPECT_EQ(t.Header(u"Content-Length"), "10240");

  next();
  ASSERT_NE(t.download.DownloadToBuffer(Url("/status/404").c_str(), nullptr), 0);
  EXPECT_EQ(t.Wait(), kHttpCompleteNotFound);
  EXPECT_EQ(t.download.GetStatusCode(), 404u);

  next();
  // Empties the server's store first, so that the one body read back below can only be this
  // upload.
  server_->ClearStoredBodies();
  const std::string bytes = NginxServer::Content(2500);
  ASSERT_NE(t.download.Upload(Url("/upload").c_str(), reinterpret_cast<const BYTE*>(bytes.data()),
                              static_cast<DWORD>(bytes.size())),
            0);
  EXPECT_EQ(t.Wait(), kHttpCompleteSuccess);
  const std::vector<NginxServer::StoredBody> stored = server_->StoredBodies(1);
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_TRUE(stored[0].body == bytes);
  // An upload names no destination, yet its answer ends up in a file. The path of the earlier
  // download must not be reused, or that file would be overwritten.
  const std::string answer = t.FilePath();
  EXPECT_NE(answer, path) << "the upload's answer has a file of its own";
  EXPECT_EQ(ReadFile(answer), NginxServer::kUploadAnswer);
  // The answer's file is not in the scratch directory's care here, so the test deletes it itself.
  std::filesystem::remove(answer);
  server_->ClearStoredBodies();

  next();
  // One byte after much longer bodies: anything left in the memory destination would show as extra
  // length.
  ASSERT_NE(t.download.DownloadToBuffer(Url(NginxServer::FilePath(1)).c_str(), nullptr), 0);
  EXPECT_EQ(t.Wait(), kHttpCompleteSuccess);
  EXPECT_EQ(t.Buffer(), NginxServer::Content(1));
  EXPECT_EQ(t.download.GetStatusCode(), 200u);
}

// A cancelled transfer never completes, whether it was still connecting or
// under way, and the object takes the next one.
TEST_F(DownloadPeerObjectsTest, CancelledTransferNeverCompletes) {
  const std::u16string slow = Url("/slow/1048576.bin");
  // The first round cancels right after the start, before the message loop has run; the second
  // waits for the first progress report, so bytes are already flowing.
  for (bool underWay : {false, true}) {
    SCOPED_TRACE(underWay ? "under way" : "connecting");
    Transfer t;
    t.download.SetEventMask(0x10);
    const std::string path = Scratch("cancelled.bin").string();
    ASSERT_NE(t.download.Download(slow.c_str(), nullptr, Wide(path).c_str(), 0), 0);
    if (underWay) {
      ASSERT_TRUE(Util::MsgLoop::RunUntil([&] { return !t.sink.progress.empty(); }, 5000));
    }
    t.download.CancelDownload();
    // Lets the loop deliver whatever was queued before the cancel, so a completion that slipped
    // through would be seen here.
    Util::MsgLoop::RunFor(200);
    EXPECT_TRUE(t.sink.events.empty()) << t.sink.events.front();
    const std::size_t progressed = t.sink.progress.size();
    if (!underWay) {
      EXPECT_EQ(progressed, 0u) << "no request was made";
    }
    Util::MsgLoop::RunFor(100);
    // The slow file would still have much to send, so an unchanged count over another 100 ms shows
    // that the transfer has really stopped.
    EXPECT_EQ(t.sink.progress.size(), progressed) << "no more bytes after the cancel";

    ASSERT_NE(t.download.DownloadToBuffer(Url(NginxServer::FilePath(10241)).c_str(), nullptr), 0);
    EXPECT_EQ(t.Wait(), kHttpCompleteSuccess);
    EXPECT_TRUE(t.Buffer() == NginxServer::Content(10241));
    // The sink was not cleared in between, so a late completion of the cancelled transfer would
    // make this two.
    EXPECT_EQ(t.sink.codes.size(), 1u);
  }
}

// A null path and an empty one mean the same: the download picks a file itself and FilePath tells
// where it is.
TEST_F(DownloadPeerObjectsTest, NoPathDownloadsIntoATemporaryFile) {
  for (const char16_t* path : {static_cast<const char16_t*>(nullptr), u""}) {
    SCOPED_TRACE(path ? "empty path" : "null path");
    Transfer t;
    ASSERT_NE(t.download.Download(Url(NginxServer::FilePath(10241)).c_str(), nullptr, path, 0), 0);
    EXPECT_EQ(t.Wait(), kHttpCompleteSuccess);
    const std::string file = t.FilePath();
    // Must hold before the file is read and removed, since both steps use this name.
    ASSERT_FALSE(file.empty());
    EXPECT_TRUE(ReadFile(file) == NginxServer::Content(10241));
    std::filesystem::remove(file);
  }
}

}  // namespace
}  // namespace nimbic::http::testing
