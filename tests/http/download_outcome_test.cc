// How a transfer ends: the completion code of each status and situation,
// cut-off and stalled responses, the body framing and progress.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>

#include <gtest/gtest.h>

#include "http/download_test_fixture.h"

namespace nimbic::testing {
namespace {

using DownloadOutcomeTest = DownloadTest;

// One row per status line the server answers with. name becomes the suffix of the test's name, so
// it must be unique and hold only letters, digits and underscores. status is the code with its
// reason phrase, and code is the completion expected for it.
struct StatusCase {
  const char* name;
  const char* status;
  int code;
};

class DownloadStatusTest : public DownloadTest, public ::testing::WithParamInterface<StatusCase> {};

// Runs one transfer into memory per row. The single connection matters as much as the code: none
// of these statuses, 503 included, may lead to a second attempt.
TEST_P(DownloadStatusTest, StatusGivesItsCompletionCode) {
  const StatusCase& c = GetParam();
  ScriptedHttpServer server({ScriptedReply::Status(c.status, {}, "page")});
  ASSERT_TRUE(download_->DownloadToBuffer(server.Url("/s").c_str(), nullptr));
  EXPECT_EQ(WaitComplete(), c.code);
  EXPECT_EQ(server.Connections(), 1u);
  // strtoul stops at the space, so "404 Not Found" yields 404 and the row needs no separate
  // number.
  EXPECT_EQ(download_->GetStatusCode(), std::strtoul(c.status, nullptr, 10));
}

// The 301 row expects a plain failure: a permanent redirect is not followed, while 401 and 402
// share the denied code. The last argument turns each row's name into the test name.
INSTANTIATE_TEST_SUITE_P(Statuses, DownloadStatusTest,
                         ::testing::Values(StatusCase{"ok", "200 OK", kHttpCompleteSuccess},
                                           StatusCase{"not_modified", "304 Not Modified", kHttpCompleteNotModified},
                                           StatusCase{"moved_permanently", "301 Moved", kHttpCompleteFail},
                                           StatusCase{"server_error", "500 Oops", kHttpCompleteFail},
                                           StatusCase{"bad_request", "400 Bad", kHttpCompleteFail},
                                           StatusCase{"unauthorized", "401 Who", kHttpCompleteDenied},
                                           StatusCase{"payment", "402 Pay", kHttpCompleteDenied},
                                           StatusCase{"not_found", "404 Not Found", kHttpCompleteNotFound},
                                           StatusCase{"unavailable", "503 Busy", kHttpCompleteUnavailable}),
                         [](const auto& info) { return std::string(info.param.name); });

// One row per complete byte stream, head included, so that a row can also hold malformed or
// cut-off heads which a reply built from a status could not express.
struct RawCase {
  const char* name;
  std::string reply;  // sent in one segment, then the server closes
  int code;
  const char* body;   // what the memory destination holds afterwards
};

class DownloadRawReplyTest : public DownloadTest, public ::testing::WithParamInterface<RawCase> {};

TEST_P(DownloadRawReplyTest, ReplyEndsTheTransfer) {
  const RawCase& c = GetParam();
  ScriptedReply reply;
  reply.head = c.reply;
  // Head and body arrive together, so the code that reads the head must hand over the body bytes
  // that came in the same read.
  reply.one_segment = true;
  ScriptedHttpServer server({reply});
  ASSERT_TRUE(download_->DownloadToBuffer(server.Url("/r").c_str(), nullptr));
  EXPECT_EQ(WaitComplete(), c.code);
  const BYTE* data = nullptr;
  DWORD length = 0;
  // A refused buffer counts as an empty string. Rows that expect "" therefore pass both when no
  // buffer is given and when an empty one is.
  const std::string held = download_->GetDownloadedBuffer(&data, &length)
                               ? std::string(reinterpret_cast<const char*>(data), length)
                               : std::string();
  EXPECT_EQ(held, c.body);
}

// The oversized lengths are chosen for what 32-bit truncation would make of them. 4294967301 is
// 2^32 + 5 and would shrink to 5, just the size of "hello"; 4294967296 would shrink to 0 and look
// complete at once. Both must end as a store failure. In the chunked row 1a is hexadecimal for the
// 26 bytes that follow "hello". The 404 row promises 100 bytes and sends 3, yet its status alone
// decides the result, with no resume and nothing kept.
INSTANTIATE_TEST_SUITE_P(
    Replies, DownloadRawReplyTest,
    ::testing::Values(
        RawCase{"head_and_body_in_one_segment", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello", 0, "hello"},
        RawCase{"no_length_ends_at_close", "HTTP/1.1 200 OK\r\n\r\nuntil the end", 0, "until the end"},
        RawCase{"length_zero_completes_at_once", "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\nignored", 0, ""},
        RawCase{"length_past_32_bits_cannot_be_stored",
                "HTTP/1.1 200 OK\r\nContent-Length: 4294967301\r\n\r\nhello", kHttpCompleteStoreFail, ""},
        RawCase{"length_of_4_gib_cannot_be_stored", "HTTP/1.1 200 OK\r\nContent-Length: 4294967296\r\n\r\nhello",
                kHttpCompleteStoreFail, ""},
        RawCase{"range_total_past_32_bits_cannot_be_stored",
                "HTTP/1.1 206 Partial\r\nContent-Length: 5\r\nContent-Range: bytes 0-4/4294967301\r\n\r\nhello",
                kHttpCompleteStoreFail, ""},
        RawCase{"bytes_past_the_length_are_dropped", "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nabcdef", 0, "abc"},
        RawCase{"chunked", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n1a\r\n" +
                               std::string(26, 'q') + "\r\n0\r\n\r\n", 0, "helloqqqqqqqqqqqqqqqqqqqqqqqqqq"},
        RawCase{"closed_before_any_status", "", kHttpCompleteDenied, ""},
        RawCase{"closed_in_the_head", "HTTP/1.1 200 OK\r\nContent-Le", kHttpCompleteDenied, ""},
        RawCase{"closed_after_other_status", "HTTP/1.1 404 Gone\r\nContent-Length: 100\r\n\r\nabc", kHttpCompleteNotFound,
                ""},
        RawCase{"no_http_in_status_line", "ICY 200 OK\r\n\r\n", kHttpCompleteFail, ""},
        RawCase{"one_space_in_status_line", "HTTP/1.1\r\n\r\n", kHttpCompleteFail, ""},
        RawCase{"head_longer_than_the_buffer", "HTTP/1.1 200 OK\r\nX-Long: " + std::string(10300, 'h'),
                kHttpCompleteFail, ""}),
    [](const auto& info) { return std::string(info.param.name); });

// Fields after the last chunk must be readable in the same way as those of the head, both in the
// raw text and by name.
TEST_F(DownloadOutcomeTest, ChunkedTrailerIsAppendedToTheResponseHead) {
  ScriptedReply reply;
  reply.head = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nTrailer: X-Sum\r\n\r\n";
  // The zero-size chunk ends the data, and the trailer field sits between it and the final blank
  // line.
  reply.body = "3\r\nabc\r\n0\r\nX-Sum: 42\r\n\r\n";
  ScriptedHttpServer server({reply});
  ASSERT_TRUE(download_->DownloadToBuffer(server.Url("/t").c_str(), nullptr));
  ASSERT_EQ(WaitComplete(), kHttpCompleteSuccess);
  CZTStringW head;
  ASSERT_TRUE(download_->GetRawResponseHeader(head));
  const std::u16string text(head.GetString(), head.GetLength());
  // The blank line is part of the search, so the trailer must stand at the end of a head that is
  // still properly terminated.
  EXPECT_NE(text.find(u"X-Sum: 42\r\n\r\n"), std::u16string::npos);
  CZTStringW value;
  EXPECT_TRUE(download_->QueryInfo(u"X-Sum", value, 1));
  EXPECT_EQ(std::u16string(value.GetString()), u"42");
}

// Needs a port that refuses connections. The kernel picks one, the test notes its number and gives
// it back before the download starts.
TEST_F(DownloadOutcomeTest, ConnectionRefusedGivesConnectFailure) {
  // A port that was free a moment ago: nothing listens there.
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  // Zero initialisation leaves sin_port at 0, which asks bind for any free port; getsockname then
  // reads back the one chosen.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len), 0);
  close(fd);
  // The port comes back in network byte order, so it goes through ntohs before it is printed. The
  // URL is plain ASCII and can be widened character by character below.
  const std::string url = "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/";
  ASSERT_TRUE(download_->DownloadToBuffer(std::u16string(url.begin(), url.end()).c_str(), nullptr));
  EXPECT_EQ(WaitComplete(), kHttpCompleteConnectFail);
}

// Unlike a refused port, this one gives no answer at all, so only the downloader's own time limit
// can end the attempt. The completion code is the same as for a refusal.
TEST_F(DownloadOutcomeTest, ConnectionThatNeverCompletesTimesOut) {
  // A listener that accepts nothing, its queue filled by one connection:
  // the next connection's handshake gets no answer.
  const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  // On Linux a backlog of 0 still leaves room for one finished connection, which the first filler
  // takes.
  ASSERT_EQ(listen(listener, 0), 0);
  ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len), 0);
  std::vector<int> fillers;
  for (int i = 0; i < 2; ++i) {
    // The fillers are non-blocking because the second one's handshake may never finish; a blocking
    // connect would hang the test itself.
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    fillers.push_back(fd);
  }
  // Gives the loopback handshakes time to settle, so that the queue is full before the measured
  // connection starts.
  usleep(100000);
  const std::string url = "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/";
  const auto begin = std::chrono::steady_clock::now();
  ASSERT_TRUE(download_->DownloadToBuffer(std::u16string(url.begin(), url.end()).c_str(), nullptr));
  EXPECT_EQ(WaitComplete(), kHttpCompleteConnectFail);
  const auto took = std::chrono::steady_clock::now() - begin;
  // The lower bound proves that the attempt really waited and was not refused at once. The upper
  // bound proves that it did not fall back on the system's own connect timeout, which is far
  // longer.
  EXPECT_GE(took, std::chrono::milliseconds(4500));
  EXPECT_LT(took, std::chrono::milliseconds(8000));
  for (const int fd : fillers) close(fd);
  close(listener);
}

// Covers both moments at which storing can fail, each with both framings. With 30000 bytes the
// cache overflows during the body; with 100 bytes the first write happens only at the end. Only
// the chunked 30000-byte case fails inside chunk data and gets the general code.
TEST_F(DownloadOutcomeTest, BodyThatCannotBeStoredGivesStoreFailure) {
  // Writes to /dev/full fail once they pass the 10240-byte cache; a body that
  // fits in the cache fails when it is written out at the end. A write that
  // fails inside a chunk's data keeps the general failure code.
  struct Case {
    bool chunked;
    size_t size;
    int code;
  };
  for (const Case c : {Case{false, 30000, kHttpCompleteStoreFail}, Case{true, 30000, kHttpCompleteFail},
                       Case{false, 100, kHttpCompleteStoreFail}, Case{true, 100, kHttpCompleteStoreFail}}) {
    SCOPED_TRACE(std::string(c.chunked ? "chunked, " : "with a length, ") + std::to_string(c.size));
    // Each case starts with an empty record, so the completion checked below is its own and not
    // the one before.
    sink_ = RecordingSink();
    const std::string body(c.size, 'x');
    char sizeLine[24];
    // Chunk sizes are hexadecimal: 30000 becomes "7530" and 100 becomes "64". The 24 bytes hold
    // the longest 64-bit value, 16 digits, with the line end and the terminator.
    std::snprintf(sizeLine, sizeof sizeLine, "%zx\r\n", c.size);
    ScriptedHttpServer server({c.chunked ? ScriptedReply::Ok(sizeLine + body + "\r\n0\r\n\r\n",
                                                             "Transfer-Encoding: chunked\r\n")
                                         : ScriptedReply::Ok(body)});
    ASSERT_TRUE(download_->Download(server.Url("/big").c_str(), nullptr, u"/dev/full", 1));
    EXPECT_EQ(WaitComplete(), c.code);
  }
}

// The file holds 1000 bytes, so the first request asks for offset 1000 onwards. The 416 empties
// the file, which leaves nothing to resume and makes the second request a plain one.
TEST_F(DownloadOutcomeTest, RangeNotSatisfiableResetsTheFileAndRetriesOnce) {
  ScriptedHttpServer server({ScriptedReply::Status("416 Range Not Satisfiable"), ScriptedReply::Ok("fresh")});
  const std::u16string path = File("resume.bin");
  Write(path, std::string(1000, 'o'));
  ASSERT_TRUE(download_->Download(server.Url("/f").c_str(), nullptr, path.c_str(), 1));
  ASSERT_EQ(WaitComplete(), kHttpCompleteSuccess);
  const auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_NE(requests[0].find("Range: bytes=1000-\r\n"), std::string::npos);
  EXPECT_EQ(requests[1].find("Range:"), std::string::npos);
  // Exact equality shows that the old bytes are gone: five bytes written over the start of a
  // 1000-byte file would leave 995 behind.
  EXPECT_EQ(Read(path), "fresh");
}

// The one scripted 416 answers both connections. The retry is granted once, so the second 416 ends
// the transfer and no third request is made.
TEST_F(DownloadOutcomeTest, SecondRangeNotSatisfiableFails) {
  ScriptedHttpServer server({ScriptedReply::Status("416 Range Not Satisfiable")});
  const std::u16string path = File("resume.bin");
  Write(path, std::string(1000, 'o'));
  ASSERT_TRUE(download_->Download(server.Url("/f").c_str(), nullptr, path.c_str(), 1));
  EXPECT_EQ(WaitComplete(), kHttpCompleteFail);
  EXPECT_EQ(server.Connections(), 2u);
}

// The head promises 100 bytes and the connection closes after 10, so the transfer continues with
// the missing 90. The resume argument is 0 here: it concerns bytes held before the start, not
// those received by the transfer itself.
TEST_F(DownloadOutcomeTest, CutOffBodyIsResumedWithRange) {
  ScriptedReply cut = ScriptedReply::Ok(std::string(100, 'a'));
  cut.cut_after = 10;
  ScriptedHttpServer server(
      {cut, ScriptedReply::Status("206 Partial Content", "Content-Range: bytes 10-99/100\r\n", std::string(90, 'b'))});
  const std::u16string path = File("cut.bin");
  ASSERT_TRUE(download_->Download(server.Url("/c").c_str(), nullptr, path.c_str(), 0));
  ASSERT_EQ(WaitComplete(), kHttpCompleteSuccess);
  ASSERT_EQ(server.Requests().size(), 2u);
  EXPECT_NE(server.Requests()[1].find("Range: bytes=10-\r\n"), std::string::npos);
  // Different letters tell the two answers apart, so this shows that the first 10 bytes were kept
  // and the rest was appended after them.
  EXPECT_EQ(Read(path), std::string(10, 'a') + std::string(90, 'b'));
}

// The server may ignore the Range and send a 200. The body then starts at offset 0, and appending
// it to the held bytes would corrupt the file.
TEST_F(DownloadOutcomeTest, WholeBodyForARangeRequestReplacesTheHeldBytes) {
  ScriptedHttpServer server({ScriptedReply::Ok("the whole file")});
  const std::u16string path = File("held.bin");
  Write(path, std::string(1000, 'h'));
  ASSERT_TRUE(download_->Download(server.Url("/w").c_str(), nullptr, path.c_str(), 1));
  ASSERT_EQ(WaitComplete(), kHttpCompleteSuccess);
  EXPECT_NE(server.Requests().at(0).find("Range: bytes=1000-\r\n"), std::string::npos);
  // The new body has 14 bytes against 1000 held, so the file must also have been shortened.
  EXPECT_EQ(Read(path), "the whole file");
}

// Four connections are the first attempt plus three reconnects. Each answer is a 200 cut after 10
// bytes that replaces what was held, so each reconnect asks for offset 10 again and not for 20 or
// 30.
TEST_F(DownloadOutcomeTest, CutOffBodyReconnectsThreeTimesThenFails) {
  ScriptedReply cut = ScriptedReply::Ok(std::string(100, 'a'));
  cut.cut_after = 10;
  ScriptedHttpServer server({cut});
  ASSERT_TRUE(download_->DownloadToBuffer(server.Url("/c").c_str(), nullptr));
  EXPECT_EQ(WaitComplete(), kHttpCompleteFail);
  EXPECT_EQ(server.Connections(), 4u);
  const auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_EQ(requests[0].find("Range:"), std::string::npos);
  for (size_t i = 1; i < requests.size(); ++i) EXPECT_NE(requests[i].find("Range: bytes=10-\r\n"), std::string::npos);
}

// The connection stays open but goes quiet after 10 bytes, so the receive timeout has to play the
// part that the close plays in the cut-off test. From there the path is the same: reconnect, Range
// from 10, append.
TEST_F(DownloadOutcomeTest, StalledBodyHitsTheReceiveTimeoutAndResumes) {
  ScriptedReply stall = ScriptedReply::Ok(std::string(100, 'a'));
  stall.cut_after = 10;
  stall.stall = true;
  ScriptedHttpServer server(
      {stall, ScriptedReply::Status("206 Partial Content", "Content-Range: bytes 10-99/100\r\n", std::string(90, 'b'))});
  download_->SetReceiveTimeout(300);
  const std::u16string path = File("stall.bin");
  ASSERT_TRUE(download_->Download(server.Url("/s").c_str(), nullptr, path.c_str(), 0));
  ASSERT_EQ(WaitComplete(), kHttpCompleteSuccess);
  EXPECT_EQ(server.Connections(), 2u);
  EXPECT_NE(server.Requests().at(1).find("Range: bytes=10-\r\n"), std::string::npos);
  EXPECT_EQ(Read(path), std::string(10, 'a') + std::string(90, 'b'));
}

// Before any status has arrived a timeout is final: one connection, no reconnect, and the same
// denied code as a server that closes without answering. Only a transfer that has begun its body
// is resumed.
TEST_F(DownloadOutcomeTest, ServerSilentBeforeAnyStatusHitsTheReceiveTimeout) {
  ScriptedReply silent;
  silent.stall = true;
  ScriptedHttpServer server({silent});
  download_->SetReceiveTimeout(200);
  ASSERT_TRUE(download_->DownloadToBuffer(server.Url("/q").c_str(), nullptr));
  EXPECT_EQ(WaitComplete(), kHttpCompleteDenied);
  EXPECT_EQ(server.Connections(), 1u);
}

// Guards against a worker that polls in a loop while it waits for data.
TEST_F(DownloadOutcomeTest, WorkerWaitingForAStalledServerUsesNoCpu) {
  ScriptedReply stall = ScriptedReply::Ok(std::string(100, 'a'));
  stall.cut_after = 10;
  stall.stall = true;
  ScriptedHttpServer server({stall});
  // Progress is switched on only as a signal: once it has been reported, the first bytes are in
  // and the worker has nothing left to do but wait.
  download_->SetEventMask(0x10);
  ASSERT_TRUE(download_->DownloadToBuffer(server.Url("/idle").c_str(), nullptr));
  ASSERT_TRUE(RunUntil([&] { return !sink_.progress.empty(); }));
  // Sums user and system time of the whole process, so the worker thread counts too. Adding
  // seconds and microseconds as durations takes care of carries: 0.7 s and 0.5 s give 1.2 s.
  const auto cpu = [] {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return std::chrono::seconds(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           std::chrono::microseconds(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
  };
  const auto before = cpu();
  Util::MsgLoop::RunFor(500);
  // A spinning worker would use close to the full 500 ms, while a blocked one leaves a wide margin
  // below 50.
  EXPECT_LT(cpu() - before, std::chrono::milliseconds(50));
  // The transfer is still pending here. It is ended before the local server goes away, because
  // download_ belongs to the fixture and outlives it.
  download_->CancelDownload();
}

// The same transfer runs twice on one object. Mask 8 must give no progress, so the record is
// cleared before each run along with the completions.
TEST_F(DownloadOutcomeTest, DownloadProgressOnlyWithMask0x10) {
  const std::string body(25000, 'p');
  for (const BYTE mask : {BYTE{8}, BYTE{0x10}}) {
    SCOPED_TRACE(mask);
    ScriptedHttpServer server({ScriptedReply::Ok(body)});
    sink_.progress.clear();
    sink_.completions.clear();
    download_->SetEventMask(mask);
    ASSERT_TRUE(download_->DownloadToBuffer(server.Url("/p").c_str(), nullptr));
    ASSERT_EQ(WaitComplete(), kHttpCompleteSuccess);
    if (mask == 8) {
      EXPECT_TRUE(sink_.progress.empty());
    } else {
      ASSERT_FALSE(sink_.progress.empty());
      // The last report must account for the entire 25000 bytes, including the final piece that is
      // smaller than a full buffer.
      EXPECT_EQ(sink_.progress.back().done, body.size());
      EXPECT_EQ(sink_.progress.back().total, body.size());
      // Progress and completion share one ordered record, which shows that no progress arrives
      // after the completion.
      EXPECT_EQ(sink_.order.back(), "complete");
    }
  }
}

}  // namespace
}  // namespace nimbic::testing
