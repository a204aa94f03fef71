// The processor from CreateCSProcessor over the real channels against a peer
// that misbehaves on a script: copies dropped, replies duplicated, garbage,
// a broken length prefix, a connection closed mid-request, a push before
// the reply. Retry settings are short (three writes 100 ms apart) so every
// case ends within a second.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nimbic/codec/cmd_codec.h>
#include <nimbic/csproto/cs_processor_interfaces.h>
#include <nimbic/data/data_util.h>
#include <nimbic/platform/com_ptr.h>
#include <nimbic/platform/msgloop.h>

#include "csproto/cs_scripted_peer.h"
#include "csproto/cs_wire.h"
#include "csproto/processor_sinks.h"
#include "support/log_capture.h"

namespace nimbic::csproto {
namespace {

using nimbic::testing::AnsweringEchoSink;
using nimbic::testing::BufFieldOf;
using nimbic::testing::RecordingSink;
using nimbic::testing::WordFieldOf;
using testing::CsPeerAction;
using testing::CsPeerStep;
using testing::CsScriptedPeer;

constexpr BYTE kWrites = 3;
constexpr DWORD kIntervalMs = 100;
// Upper bound for one wait on the message loop, not a delay. Three writes 100 ms apart are over
// well before 3000 ms, so reaching it means that an expected call did not come.
constexpr std::uint32_t kWaitMs = 3000;

ComPtr<IZTData> NewBag() {
  ComPtr<IZTData> bag;
  Util::Data::CreateZTData(&bag);
  return bag;
}

// Open hands this key to the processor and the push test encrypts its body with it, so both sides
// must use the same sixteen bytes.
constexpr CsKey kSessionKey{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

// The peer answers with the body as it came: in clear, or under the session
// key, which opens the reply too. Packets the server sends on its own are
// always opened with the session key.
ComPtr<IZTData> Request(WORD cmd, const std::vector<BYTE>& body, bool encrypted = false) {
  ComPtr<IZTData> r = NewBag();
  r->SetWord(u"wCsCmdNo:", cmd);
  CZTBuffer b(body.data(), static_cast<UINT>(body.size()));
  r->SetBuf(u"bufBody", b);
  // The flag is set for clear requests and left out for encrypted ones, because the processor
  // encrypts when the field is absent.
  if (!encrypted) r->SetBool(u"bCsCmdNoCyrpt", TRUE);
  return r;
}

class CsMisbehavingPeerTest : public nimbic::testing::LogCaptureTest, public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    LogCaptureTest::SetUp();
    ASSERT_EQ(CRawBodyCmdCodec::Create(&codec_), S_OK);
  }
  // The pointer is null when Open did not get as far as creating a processor, or when a test has
  // released it itself. The echo sink is taken off before the release, and the loop runs once more
  // before the reference count of the sink is checked, so that work already queued can let go of
  // it.
  void TearDown() override {
    if (processor_) {
      processor_->SetServerEchoSink(nullptr);
      processor_->Release();
    }
    processor_ = nullptr;
    Util::MsgLoop::RunFor(0);
    EXPECT_EQ(sink_.refs, 0u);
    LogCaptureTest::TearDown();
  }

  bool Tcp() const { return GetParam(); }

  // Retry settings and address must be in place before the processor's own Open, and the port is
  // taken from the same parameter as the TCP flag, so the two cannot disagree. Pass a longer
  // interval when the retry schedule must not be what ends a request.
  void Open(const CsScriptedPeer& peer, DWORD intervalMs = kIntervalMs) {
    ASSERT_TRUE(peer.ok());
    ComPtr<IZTData> settings = NewBag();
    CZTBuffer key(kSessionKey.data(), static_cast<UINT>(kSessionKey.size()));
    settings->SetBuf(u"buf16SessionKey", key);
    ASSERT_EQ(UtilCSProcessor::CreateCSProcessor(settings.Get(), nullptr, &processor_), 1);
    ASSERT_EQ(processor_->SetRetryParam(1, kWrites, intervalMs), S_OK);
    ASSERT_EQ(processor_->SetServerAddr(u"127.0.0.1", Tcp() ? peer.tcp_port() : peer.udp_port(), Tcp() ? 1 : 0),
              S_OK);
    ComPtr<IZTData> socketSettings = NewBag();
    ASSERT_EQ(processor_->Open(socketSettings.Get()), S_OK);
    processor_->SetServerEchoSink(&echo_);
  }

  // Sends one request and runs the loop until its sink has been called and
  // the peer has seen at least `seen` packets, then a little longer for
  // anything that should not come.
  void SendAndSettle(IZTData* request, const CsScriptedPeer& peer, size_t seen = 1) {
    ASSERT_EQ(processor_->SendData(request, codec_.Get(), &sink_), S_OK);
    // A reply and a time-out both count as a call, so this returns for either and the test then
    // checks which of them came.
    ASSERT_TRUE(Util::MsgLoop::RunUntil([&] { return sink_.calls() >= 1; }, kWaitMs));
    EXPECT_TRUE(peer.WaitForReceived(seen, kWaitMs));
    // Two intervals, 200 ms, give a surplus write, a second reply or a second time-out the chance
    // to show up before the test counts.
    Util::MsgLoop::RunFor(2 * kIntervalMs);
  }

  // Reads the first recorded reply without checking that there is one, so call it after a reply is
  // known to have arrived.
  static WORD SeqOf(const RecordingSink& sink) {
    return static_cast<WORD>(WordFieldOf(sink.replies[0].reply.Get(), u"wCsSenderSeq"));
  }

  ComPtr<IZTCmdCodec> codec_;
  IZTCSProcessor* processor_ = nullptr;
  RecordingSink sink_;
  AnsweringEchoSink echo_;
};

TEST_P(CsMisbehavingPeerTest, CopiesDroppedByThePeerAreWrittenAgainUntilOneIsAnswered) {
  CsPeerStep step;
  // With kWrites at 3 the peer ignores two copies and answers the third, which is the last write
  // the schedule allows.
  step.drop = kWrites - 1;
  CsScriptedPeer peer({step});
  Open(peer);
  ComPtr<IZTData> r = Request(0x0201, {'a', 'b'});
  SendAndSettle(r.Get(), peer, kWrites);
  ASSERT_EQ(sink_.replies.size(), 1u);
  EXPECT_TRUE(sink_.time_outs.empty());
  EXPECT_EQ(BufFieldOf(sink_.replies[0].reply.Get(), u"bufBody"), (std::vector<BYTE>{'a', 'b'}));
  // Counting by command and sequence shows that all three packets were copies of one request and
  // not three requests.
  EXPECT_EQ(peer.CountReceived(0x0201, SeqOf(sink_)), static_cast<size_t>(kWrites)) << "no write after the reply";
}

TEST_P(CsMisbehavingPeerTest, EveryCopyDroppedEndsInOneTimeOutAfterTheLastWrite) {
  CsPeerStep step;
  // As many drops as there are writes, so nothing is left for the peer to answer.
  step.drop = kWrites;
  CsScriptedPeer peer({step});
  Open(peer);
  ComPtr<IZTData> r = Request(0x0202, {'x'});
  SendAndSettle(r.Get(), peer, kWrites);
  EXPECT_TRUE(sink_.replies.empty());
  // Comparing the whole vector checks two things at once: there was exactly one time-out, and its
  // reason is 0, the value of an expired schedule as opposed to one passed to Close.
  EXPECT_EQ(sink_.reasons, std::vector<int>{0});
  const auto received = peer.Received();
  ASSERT_EQ(received.size(), static_cast<size_t>(kWrites));
  for (const auto& packet : received) EXPECT_EQ(packet.seq, received[0].seq) << "one request, written again";
}

TEST_P(CsMisbehavingPeerTest, ADuplicatedReplyIsDeliveredOnce) {
  CsPeerStep step;
  step.copies = 2;
  CsScriptedPeer peer({step});
  Open(peer);
  ComPtr<IZTData> r = Request(0x0203, {'d'});
  SendAndSettle(r.Get(), peer);
  EXPECT_EQ(sink_.replies.size(), 1u);
  EXPECT_TRUE(sink_.time_outs.empty());
  EXPECT_TRUE(echo_.cmds.empty()) << "the second copy is dropped as a repeat, not taken for a push";
}

TEST_P(CsMisbehavingPeerTest, AnUntrackedCommandsDuplicateReachesTheEchoHandler) {
  CsPeerStep step;
  step.copies = 2;
  CsScriptedPeer peer({step});
  Open(peer);
  // Sent encrypted because the second copy finds no pending request any more and is opened like a
  // packet the server sent on its own, that is, with the session key.
  ComPtr<IZTData> r = Request(0x17, {'u'}, /*encrypted=*/true);
  SendAndSettle(r.Get(), peer);
  EXPECT_EQ(sink_.replies.size(), 1u);
  EXPECT_EQ(echo_.cmds, std::vector<WORD>{0x17});
}

TEST_P(CsMisbehavingPeerTest, APushBeforeTheReplyReachesTheEchoHandler) {
  CsPeerStep step;
  step.action = CsPeerAction::kPush;
  // Neither the command nor the sequence belongs to the request 0x0204, so the push cannot be
  // matched to it and must go to the echo handler.
  step.push_cmd = 0x0F02;
  step.push_seq = 77;
  step.push_body = EncryptCsBody({'h', 'i'}, kSessionKey);
  CsScriptedPeer peer({step});
  Open(peer);
  ComPtr<IZTData> r = Request(0x0204, {'p'});
  SendAndSettle(r.Get(), peer);
  EXPECT_EQ(sink_.replies.size(), 1u);
  ASSERT_EQ(echo_.cmds, std::vector<WORD>{0x0F02});
  EXPECT_EQ(echo_.seqs, std::vector<int>{77});
  EXPECT_EQ(echo_.bodies[0], (std::vector<BYTE>{'h', 'i'}));
}

// Two commands are sent in turn, A B A B. With one counter per command the third sequence is the
// first plus one; a counter shared by both would make it the first plus two.
TEST_P(CsMisbehavingPeerTest, SequenceNumbersCountPerCommand) {
  CsScriptedPeer peer({});
  Open(peer);
  std::vector<WORD> seqs;
  for (WORD cmd : {0x0301, 0x0302, 0x0301, 0x0302}) {
    // The sink lives for one pass, so the pass waits for its reply before the sink goes out of
    // scope.
    RecordingSink sink;
    ComPtr<IZTData> r = Request(cmd, {'s'});
    ASSERT_EQ(processor_->SendData(r.Get(), codec_.Get(), &sink), S_OK);
    ASSERT_TRUE(Util::MsgLoop::RunUntil([&] { return sink.replies.size() == 1; }, kWaitMs));
    seqs.push_back(SeqOf(sink));
    sink.replies.clear();
  }
  EXPECT_EQ(seqs[2], static_cast<WORD>(seqs[0] + 1));
  EXPECT_EQ(seqs[3], static_cast<WORD>(seqs[1] + 1));
  // A first sequence is at most 32767, so adding one gives at most 32768 and the comparisons above
  // cannot meet a wrap of the 16-bit value.
  EXPECT_LT(seqs[0], 32768);
  EXPECT_LT(seqs[1], 32768);
}

INSTANTIATE_TEST_SUITE_P(Transports, CsMisbehavingPeerTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Tcp" : "Udp"; });

using CsMisbehavingUdpPeerTest = CsMisbehavingPeerTest;

// The alias gives this test a suite name of its own, so the Bool() instantiation above does not
// cover it and it runs for UDP alone.
TEST_P(CsMisbehavingUdpPeerTest, GarbageIsLoggedAndTheNextCopyIsAnswered) {
  CsPeerStep garbage;
  garbage.action = CsPeerAction::kGarbage;
  // The first byte matters: 0x05 leads to the logged refusal expected below, while a packet
  // starting with zero is refused without a log line.
  garbage.bytes = {0x05, 'n', 'o', 'i', 's', 'e'};
  CsScriptedPeer peer({garbage});
  Open(peer);
  ComPtr<IZTData> r = Request(0x0205, {'g'});
  SendAndSettle(r.Get(), peer, 2);
  EXPECT_EQ(sink_.replies.size(), 1u);
  EXPECT_TRUE(sink_.time_outs.empty());
  // The first copy drew the garbage and the second the reply. That reply stops the schedule, so
  // the third write is never made.
  EXPECT_EQ(peer.CountReceived(0x0205, SeqOf(sink_)), 2u);
  bool logged = false;
  // The text says that a packet is neither S2C nor C2C. Other records may share the tag, so the
  // loop looks for one match among them.
  for (const log::LogRecord& record : Records(u"MsgCenter")) logged |= record.message == u"收到一个即非S2C也非C2C的数据包";
  EXPECT_TRUE(logged);
}

INSTANTIATE_TEST_SUITE_P(Udp, CsMisbehavingUdpPeerTest, ::testing::Values(false),
                         [](const auto&) { return std::string("Udp"); });

using CsMisbehavingTcpPeerTest = CsMisbehavingPeerTest;

TEST_P(CsMisbehavingTcpPeerTest, AConnectionThatBreaksEndsTheRequestAtOnceAndOnce) {
  struct Case {
    const char* name;
    CsPeerStep step;
  };
  CsPeerStep close;
  close.action = CsPeerAction::kClose;
  CsPeerStep badLength;
  badLength.action = CsPeerAction::kBadLength;
  badLength.bad_length = 1;
  for (const Case& c : {Case{"closed", close}, Case{"bad length", badLength}}) {
    CsScriptedPeer peer({c.step});
    // Writes 10 s apart: a time-out within the wait comes from the broken
    // stream, not from the schedule.
    Open(peer, 10000);
    ComPtr<IZTData> r = Request(0x0206, {'c'});
    ASSERT_EQ(processor_->SendData(r.Get(), codec_.Get(), &sink_), S_OK);
    ASSERT_TRUE(Util::MsgLoop::RunUntil([&] { return sink_.calls() == 1; }, kWaitMs)) << c.name;
    // Leaves time for a second time-out, which would break the expectation of a single reason
    // below.
    Util::MsgLoop::RunFor(2 * kIntervalMs);
    EXPECT_EQ(sink_.reasons, std::vector<int>{0}) << c.name;
    EXPECT_TRUE(sink_.replies.empty()) << c.name;
    EXPECT_EQ(peer.Received().size(), 1u) << c.name;
    // Open creates a new processor on the next pass, so this one is released here, and the pointer
    // is cleared so that TearDown does not release it again.
    processor_->SetServerEchoSink(nullptr);
    processor_->Release();
    processor_ = nullptr;
    // The sink is shared by both passes. Without the clearing, the wait for calls() == 1 would
    // already be met by the time-out of the pass before.
    sink_.reasons.clear();
    sink_.time_outs.clear();
  }
}

INSTANTIATE_TEST_SUITE_P(Tcp, CsMisbehavingTcpPeerTest, ::testing::Values(true),
                         [](const auto&) { return std::string("Tcp"); });

}  // namespace
}  // namespace nimbic::csproto
