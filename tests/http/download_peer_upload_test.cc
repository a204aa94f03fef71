// Uploads by CZTHttpDownload to a real nginx that stores what it received:
// a file, a block of bytes and multipart forms arrive byte for byte with the
// right Content-Length, and the answer's body lands in a temporary file.
#include <filesystem>
#include <string>
#include <vector>

#include "http/download_peer_support.h"

namespace nimbic::http::testing {
namespace {

using nimbic::testing::NginxServer;

// Sends bodies to nginx and compares what it stored, byte for byte, with what was handed to
// CZTHttpDownload or with a form built by hand. Apart from the refused upload, a test waits for
// the completion, fetches the one stored body, checks it and its Content-Length, then checks and
// removes the answer file. The suite shares one nginx, so stored bodies are cleared around each
// test, and between the rounds of a loop.
class DownloadPeerUploadTest : public NginxDownloadTest {
 protected:
  void SetUp() override {
    NginxDownloadTest::SetUp();
    // After a skip server_ is null, so the clearing below must not be reached.
    if (IsSkipped() || HasFatalFailure()) return;
    server_->ClearStoredBodies();
  }
  void TearDown() override {
    // gtest calls TearDown even when SetUp skipped or failed, so the server may be missing or not
    // running here.
    if (server_ && server_->up()) server_->ClearStoredBodies();
    NginxDownloadTest::TearDown();
  }

  // The one upload nginx stored.
  static NginxServer::StoredBody Stored() {
    std::vector<NginxServer::StoredBody> stored = server_->StoredBodies(1);
    // A body left from an earlier round, or an upload that arrived twice, fails here. With nothing
    // stored the caller gets an empty StoredBody, and its own comparisons fail instead of reading
    // past the end of the vector.
    EXPECT_EQ(stored.size(), 1u);
    return stored.empty() ? NginxServer::StoredBody{} : stored[0];
  }
  // Checks the answer went to a temporary file of its own and removes it.
  static void ExpectAnswerInTemporaryFile(const Transfer& t) {
    const std::string path = t.FilePath();
    // This leaves only the helper; the calling test goes on with its next step.
    ASSERT_FALSE(path.empty());
    EXPECT_EQ(ReadFile(path), NginxServer::kUploadAnswer);
    std::filesystem::remove(path);
  }
  // The boundary named by a multipart Content-Type.
  static std::string Boundary(const std::string& contentType) {
    const std::string key = "multipart/form-data; boundary=";
    // rfind with position 0 matches at the start only, so it is a prefix test. What follows the 30
    // characters of the key is the boundary.
    EXPECT_EQ(contentType.rfind(key, 0), 0u) << contentType;
    return contentType.rfind(key, 0) == 0 ? contentType.substr(key.size()) : "";
  }

  // Bytes that would show a text-mode or a framing fault.
  const std::string bytes_ = std::string("\0\r\n\r\n--x\n", 10) + NginxServer::Content(3000);
};

TEST_F(DownloadPeerUploadTest, FileAndBytesArriveWhole) {
  const std::string file = Scratch("upload.bin").string();
  WriteFile(file, bytes_);
  for (bool fromFile : {true, false}) {
    SCOPED_TRACE(fromFile ? "file" : "bytes");
    Transfer t;
    const std::u16string url = Url("/upload");
    // One overload takes a path, the other a pointer and a length; the checks below are the same
    // for both.
    const int started = fromFile ? t.download.Upload(url.c_str(), Wide(file).c_str())
                                 : t.download.Upload(url.c_str(), reinterpret_cast<const BYTE*>(bytes_.data()),
                                                     static_cast<DWORD>(bytes_.size()));
    ASSERT_NE(started, 0);
    EXPECT_EQ(t.Wait(), kHttpCompleteSuccess);
    EXPECT_EQ(t.download.GetStatusCode(), 200u);
    const NginxServer::StoredBody stored = Stored();
    EXPECT_EQ(stored.contentLength, std::to_string(bytes_.size()));
    EXPECT_TRUE(stored.body == bytes_) << stored.body.size() << " bytes stored";
    ExpectAnswerInTemporaryFile(t);
    // Progress after each piece of at most 1024 bytes, up to the whole body.
    ASSERT_FALSE(t.sink.progress.empty());
    // Starting from 0 makes the first report obey the same rule as the later ones: more than the
    // last, by 1024 at most. For a body of 3000 bytes, 1024, 2048, 3000 would pass, while a
    // repeated figure or a jump from 1024 to 3000 would not.
    DWORD last = 0;
    for (const auto& [sent, total] : t.sink.progress) {
      // The total is the size of the uploaded body in every report, so receiving the answer must
      // not add reports with a size of its own.
      EXPECT_EQ(total, bytes_.size());
      EXPECT_GT(sent, last);
      EXPECT_LE(sent - last, 1024u);
      last = sent;
    }
    EXPECT_EQ(last, bytes_.size());
    // Stored() expects exactly one body, so the next round would fail if this one stayed.
    server_->ClearStoredBodies();
  }
}

TEST_F(DownloadPeerUploadTest, BigBodyArrivesWhole) {
  // 1048583 bytes are 1024 pieces of 1024 bytes and a last one of 7, so the body does not end on a
  // piece boundary.
  const std::string big = NginxServer::Content(1048576 + 7);
  Transfer t;
  ASSERT_NE(t.download.Upload(Url("/upload").c_str(), reinterpret_cast<const BYTE*>(big.data()),
                              static_cast<DWORD>(big.size())),
            0);
  EXPECT_EQ(t.Wait(), kHttpCompleteSuccess);
  const NginxServer::StoredBody stored = Stored();
  EXPECT_EQ(stored.contentLength, std::to_string(big.size()));
  EXPECT_TRUE(stored.body == big) << stored.body.size() << " bytes stored";
  ExpectAnswerInTemporaryFile(t);
}

// nginx answers 413 and closes while the body is still being sent: the
// transfer ends with one failure, and the process lives on.
TEST_F(DownloadPeerUploadTest, BodyRefusedWhileBeingSent) {
  const std::string big = NginxServer::Content(4 << 20);
  Transfer t;
  ASSERT_NE(t.download.Upload(Url("/upload-small").c_str(), reinterpret_cast<const BYTE*>(big.data()),
                              static_cast<DWORD>(big.size())),
            0);
  const int code = t.Wait();
  // Timing decides whether the client reads the 413 or first notices the broken connection, so
  // either code is accepted.
  EXPECT_TRUE(code == kHttpCompleteFail || code == kHttpCompleteDenied) << code;
  // Wait returns at the first completion; the loop runs on so that a wrong second one would be
  // counted below.
  Util::MsgLoop::RunFor(50);
  EXPECT_EQ(t.sink.codes.size(), 1u);
  // A status of 0 is let through for the case where no answer was read; otherwise it has to be
  // nginx's 413.
  if (t.download.GetStatusCode() != 0) {
    EXPECT_EQ(t.download.GetStatusCode(), 413u);
  }
}

// After a 307 the body is sent again from its start.
TEST_F(DownloadPeerUploadTest, RedirectedUploadSendsTheBodyAgain) {
  Transfer t;
  ASSERT_NE(t.download.Upload(Url("/redirect/upload").c_str(), reinterpret_cast<const BYTE*>(bytes_.data()),
                              static_cast<DWORD>(bytes_.size())),
            0);
  EXPECT_EQ(t.Wait(), kHttpCompleteSuccess);
  // The list is compared whole, so a second redirect or completion would fail as well as a wrong
  // order.
  EXPECT_EQ(t.sink.events, (std::vector<std::string>{"redirect " + server_->Url("/upload"), "complete 0"}));
  const NginxServer::StoredBody stored = Stored();
  EXPECT_EQ(stored.contentLength, std::to_string(bytes_.size()));
  EXPECT_TRUE(stored.body == bytes_) << stored.body.size() << " bytes stored";
  ExpectAnswerInTemporaryFile(t);
}

TEST_F(DownloadPeerUploadTest, FormWithFieldsAndABinaryPart) {
  // The space in the name, and the whole path, must appear unchanged in the filename of the part's
  // head.
  const std::string file = Scratch("form part.bin").string();
  WriteFile(file, bytes_);
  for (bool fromFile : {false, true}) {
    SCOPED_TRACE(fromFile ? "file" : "bytes");
    Transfer t;
    ASSERT_NE(t.download.AddFormData(u"alpha", u"one"), 0);
    ASSERT_NE(t.download.AddFormData(u"beta", u"two words"), 0);
    const std::u16string url = Url("/upload");
    const int started =
        fromFile ? t.download.UploadFormData(url.c_str(), u"blob", Wide(file).c_str())
                 : t.download.UploadFormData(url.c_str(), u"blob", reinterpret_cast<const BYTE*>(bytes_.data()),
                                             static_cast<DWORD>(bytes_.size()));
    ASSERT_NE(started, 0);
    EXPECT_EQ(t.Wait(), kHttpCompleteSuccess);
    const NginxServer::StoredBody stored = Stored();
    // The client picks the boundary, so it is read from the stored Content-Type before the
    // expected body can be built.
    const std::string b = Boundary(stored.contentType);
    EXPECT_EQ(b.size(), 6u);
    const std::string binaryHead =
        fromFile ? "--" + b + "\r\nContent-Disposition: form-data; name=\"blob\"; filename=\"" + file +
                       "\"\r\nContent-Type: application/octet-stream\r\nContent-Transfer-Encoding: binary\r\n\r\n"
                 : "--" + b +
                       "\r\nContent-Disposition: form-data; name=\"blob\"; Content-Type: application/octet-stream\r\n"
                       "Content-Transfer-Encoding: binary\r\n\r\n";
    // Parts follow the order of the AddFormData calls, with the binary part last. "--" and the
    // boundary open each part, and the closing delimiter has "--" after it too. The line ends
    // after it belong to the body and count in Content-Length.
    const std::string expected = "--" + b + "\r\nContent-Disposition: form-data; name=\"alpha\"\r\n\r\none\r\n--" + b +
                                 "\r\nContent-Disposition: form-data; name=\"beta\"\r\n\r\ntwo words\r\n" + binaryHead +
                                 bytes_ + "\r\n--" + b + "--\r\n\r\n";
    EXPECT_TRUE(stored.body == expected) << stored.body.size() << " bytes stored, " << expected.size() << " expected";
    EXPECT_EQ(stored.contentLength, std::to_string(expected.size()));
    ExpectAnswerInTemporaryFile(t);
    server_->ClearStoredBodies();
  }
}

// Fields alone: both parts and the closing delimiter, counted by Content-Length.
TEST_F(DownloadPeerUploadTest, FormWithFieldsOnly) {
  Transfer t;
  ASSERT_NE(t.download.AddFormData(u"first", u"1"), 0);
  // Three UTF-16 units become five bytes of UTF-8, c3 a9 74 c3 a9, so a Content-Length counted in
  // characters would be two short.
  ASSERT_NE(t.download.AddFormData(u"second", u"\u00e9t\u00e9"), 0);
  // With a null pointer and length 0 no part called "none" is written, as the expected body shows.
  ASSERT_NE(t.download.UploadFormData(Url("/upload").c_str(), u"none", nullptr, 0), 0);
  EXPECT_EQ(t.Wait(), kHttpCompleteSuccess);
  const NginxServer::StoredBody stored = Stored();
  const std::string b = Boundary(stored.contentType);
  const std::string expected = "--" + b + "\r\nContent-Disposition: form-data; name=\"first\"\r\n\r\n1\r\n--" + b +
                               "\r\nContent-Disposition: form-data; name=\"second\"\r\n\r\n\xc3\xa9t\xc3\xa9\r\n\r\n--" +
                               b + "--\r\n\r\n";
  EXPECT_EQ(stored.body, expected);
  EXPECT_EQ(stored.contentLength, std::to_string(stored.body.size()));
  ExpectAnswerInTemporaryFile(t);
}

}  // namespace
}  // namespace nimbic::http::testing
