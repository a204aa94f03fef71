/*
 * Drives CZTCSProcessor without a network: FakeChannel records what is sent and hands packets or
 * time-outs back on demand, the codecs turn bags into bytes, and the sinks note what the processor
 * reports. A typical test attaches a channel, sends a request bag, reads the sequence and cookie
 * of the recorded packet, and then delivers a ServerPacket with that command and sequence or times
 * the cookie out. The fakes belong to the fixture and count references, so TearDown releases the
 * processor first and then expects the counts at zero.
 */
#include "csproto/cs_processor.h"

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <nimbic/data/data_util.h>
#include <nimbic/module/module.h>

#include "csproto/fake_channel.h"
#include "csproto/processor_sinks.h"
#include "csproto/plain_cs_codec.h"
#include "support/log_capture.h"
#include "util/sys_random.h"

namespace nimbic::csproto {
namespace {

using testing::FakeChannel;
using testing::PayloadCmdCodec;
using testing::PlainCsCodec;
using testing::ScopedFakeConnectionMgr;
using testing::ServerPacket;
using testing::CmdOfPacket;
using testing::SeqOfPacket;

// Returns an empty vector when the field is missing as well as when it is empty.
std::vector<BYTE> PayloadOf(IZTDataRead* bag) {
  CZTBuffer b;
  if (!Util::Data::GetZTDataBuf(bag, u"bufPayload", b)) return {};
  return std::vector<BYTE>(b.GetData(), b.GetData() + b.GetSize());
}

// Widens byte by byte, which is right for ASCII alone; the tests pass it decimal numbers.
std::u16string U16(const std::string& s) { return std::u16string(s.begin(), s.end()); }

using testing::AnsweringEchoSink;
using testing::RecordingSink;

// The result is an int so that a missing field can be reported as -1, which no byte or word value
// can equal.
int ByteOf(IZTDataRead* bag, LPCWSTR name) { return nimbic::testing::ByteFieldOf(bag, name); }
int WordOf(IZTDataRead* bag, LPCWSTR name) { return nimbic::testing::WordFieldOf(bag, name); }

ComPtr<IZTData> NewBag() {
  ComPtr<IZTData> bag;
  Util::Data::CreateZTData(&bag);
  return bag;
}

// The default payload of three bytes is part of the expected packet lengths in the statistics
// test, so changing it changes the log lines there.
ComPtr<IZTData> Request(WORD cmd, std::vector<BYTE> payload = {0xA1, 0xA2, 0xA3}) {
  ComPtr<IZTData> r = NewBag();
  r->SetWord(u"wCsCmdNo:", cmd);
  CZTBuffer b(payload.data(), static_cast<UINT>(payload.size()));
  r->SetBuf(u"bufPayload", b);
  return r;
}

// Holds one processor with a codec but no channel. A test attaches a fake or calls Open, and may
// release the processor itself as long as it sets p_ to null.
class CsProcessorTest : public nimbic::testing::LogCaptureTest {
 protected:
  void SetUp() override {
    LogCaptureTest::SetUp();
    ASSERT_EQ(S_OK, com::CreateComInstance<CZTCSProcessor>(nullptr, IID_IZTCSProcessor, reinterpret_cast<void**>(&p_)));
    ASSERT_EQ(p_->SetCodec(&codec_), S_OK);
  }
  // The release has to come before the checks, because a live processor still holds the codec, the
  // channel and the sinks of pending requests. Requests still in flight are dropped by the
  // destruction without a call.
  void TearDown() override {
    if (p_) p_->Release();
    p_ = nullptr;
    EXPECT_EQ(codec_.refs, 0u);
    EXPECT_EQ(cmd_codec_.refs, 0u);
    EXPECT_EQ(sink_.refs, 0u);
    EXPECT_EQ(udp_.refs, 0u);
    EXPECT_EQ(tcp_.refs, 0u);
    LogCaptureTest::TearDown();
  }

  void AttachUdp() { ASSERT_EQ(p_->AttachChannel(&udp_), S_OK); }

  // Sends r and returns the packet the channel got.
  testing::SentPacket Send(IZTData* r, FakeChannel& channel, IZTCSProcessorSink* sink) {
    // The packet is returned if the channel got exactly one new one, otherwise an empty one. S_OK
    // is expected here, so calls that should be refused go to SendData directly.
    const size_t before = channel.sent.size();
    EXPECT_EQ(p_->SendData(r, &cmd_codec_, sink), S_OK);
    if (channel.sent.size() != before + 1) return {};
    return channel.sent.back();
  }
  testing::SentPacket Send(IZTData* r) { return Send(r, udp_, &sink_); }

  std::vector<std::u16string> Messages(std::u16string_view tag) {
    std::vector<std::u16string> out;
    for (const auto& r : Records(tag)) out.push_back(r.message);
    return out;
  }

  PlainCsCodec codec_;
  PayloadCmdCodec cmd_codec_;
  RecordingSink sink_;
  FakeChannel udp_{ZT_CHANNEL_UDP, u"127.0.0.1", 8000};
  FakeChannel tcp_{ZT_CHANNEL_TCP, u"127.0.0.1", 443};
  IZTCSProcessor* p_ = nullptr;
};

TEST_F(CsProcessorTest, RefusedCallsAndTheirResults) {
  ComPtr<IZTData> bag = NewBag();
  ComPtr<IZTData> noCmd = NewBag();
  noCmd->SetDWord(u"wCsCmdNo:", 5);  // not a word: the command is missing
  IZTChannel* out = nullptr;

  // A second processor without a codec, since SetUp has already given one to p_. Settings for the
  // codec have nowhere to go here, hence E_FAIL.
  IZTCSProcessor* bare = nullptr;
  ASSERT_EQ(S_OK, com::CreateComInstance<CZTCSProcessor>(nullptr, IID_IZTCSProcessor, reinterpret_cast<void**>(&bare)));
  EXPECT_EQ(bare->SetCodecParam(bag.Get()), E_FAIL);
  EXPECT_EQ(bare->SetCodec(nullptr), E_INVALIDARG);
  bare->Release();

  // One argument at a time is zero, so each of the three is shown to be checked by itself.
  EXPECT_EQ(p_->SetRetryParam(0, 3, 5000), E_INVALIDARG);
  EXPECT_EQ(p_->SetRetryParam(1, 0, 5000), E_INVALIDARG);
  EXPECT_EQ(p_->SetRetryParam(1, 3, 0), E_INVALIDARG);
  EXPECT_EQ(p_->SetChannelParam(nullptr), E_INVALIDARG);
  EXPECT_EQ(p_->AttachChannel(nullptr), E_INVALIDARG);
  EXPECT_EQ(p_->DetachChannel(nullptr), E_INVALIDARG);
  // A valid out pointer but no channel attached gives E_FAIL, while the null pointer above is an
  // argument error.
  EXPECT_EQ(p_->DetachChannel(&out), E_FAIL);
  EXPECT_EQ(p_->SendData(Request(1).Get(), &cmd_codec_, &sink_), E_FAIL);  // not open

  AttachUdp();
  EXPECT_EQ(p_->SendData(nullptr, &cmd_codec_, &sink_), E_INVALIDARG);
  EXPECT_EQ(p_->SendData(bag.Get(), nullptr, &sink_), E_INVALIDARG);
  // This bag is empty and the next one carries the command as a DWORD. Both count as having no
  // command, because the field is read as a word.
  EXPECT_EQ(p_->SendData(bag.Get(), &cmd_codec_, &sink_), E_INVALIDARG);
  EXPECT_EQ(p_->SendData(noCmd.Get(), &cmd_codec_, &sink_), E_INVALIDARG);
  codec_.fail_encode = true;
  EXPECT_EQ(p_->SendData(Request(1).Get(), &cmd_codec_, &sink_), E_FAIL);
  codec_.fail_encode = false;
  // A failing channel passes its own result through to the caller, unlike the failing codec above,
  // which turns into E_FAIL.
  udp_.send_result = E_OUTOFMEMORY;
  EXPECT_EQ(p_->SendData(Request(1).Get(), &cmd_codec_, &sink_), E_OUTOFMEMORY);
  udp_.send_result = S_OK;
  EXPECT_TRUE(udp_.sent.empty());
  // Nothing refused above left a pending request behind.
  p_->Close(0);
  // Close calls OnTimeOut for what is pending, so an empty list proves that the failed encode and
  // the failed send were both taken back.
  EXPECT_TRUE(sink_.time_outs.empty());
  EXPECT_EQ(sink_.refs, 0u);
}

TEST_F(CsProcessorTest, CodecParamReachesTheCodec) {
  ComPtr<IZTData> settings = NewBag();
  EXPECT_EQ(p_->SetCodecParam(settings.Get()), S_OK);
  // Compares addresses: the codec gets the caller's own bag, not a copy of it.
  EXPECT_EQ(codec_.applied, settings.Get());
}

TEST_F(CsProcessorTest, OpenMakesTheChannelOfTheKindAndOpensIt) {
  struct Case {
    BYTE tcp;
    INT kind;
  };
  for (Case c : {Case{0, ZT_CHANNEL_UDP}, Case{1, ZT_CHANNEL_TCP}}) {
    FakeChannel& channel = c.tcp ? tcp_ : udp_;
    // While this object lives, Open receives the fake channel in place of a real one, and the
    // manager notes which kind was asked for.
    ScopedFakeConnectionMgr mgr(&channel);
    ComPtr<IZTData> settings = NewBag();
    ASSERT_EQ(p_->SetChannelParam(settings.Get()), S_OK);
    ASSERT_EQ(p_->SetServerAddr(u"127.0.0.1", 9001, c.tcp), S_OK);
    ASSERT_EQ(p_->Open(nullptr), S_OK);
    EXPECT_EQ(mgr.kinds, std::vector<INT>{c.kind});
    EXPECT_EQ(channel.open_addr, u"127.0.0.1");
    EXPECT_EQ(channel.open_port, 9001);
    // Open was called with null, so these are the settings given earlier to SetChannelParam.
    EXPECT_EQ(channel.open_settings, static_cast<IZTDataRead*>(settings.Get()));
    EXPECT_EQ(channel.sinks.size(), 1u);
    EXPECT_EQ(p_->Open(nullptr), E_FAIL);  // a channel exists
    // Still one call: the second Open is turned down before it touches the channel that exists.
    EXPECT_EQ(channel.open_calls, 1);
    // Leaves a request pending, so that Close has to end it as well as unhook from the channel and
    // release it.
    Send(Request(0x30).Get(), channel, &sink_);
    p_->Close(0);
    EXPECT_TRUE(channel.sinks.empty());
    EXPECT_EQ(channel.refs, 0u);
  }
}

TEST_F(CsProcessorTest, OpenRefusedWithoutAddressPortOrWorkingChannel) {
  ScopedFakeConnectionMgr mgr(&udp_);
  EXPECT_EQ(p_->Open(nullptr), E_FAIL);  // no address yet
  ASSERT_EQ(p_->SetServerAddr(u"127.0.0.1", 0, 0), S_OK);
  EXPECT_EQ(p_->Open(nullptr), E_FAIL);
  ASSERT_EQ(p_->SetServerAddr(u"", 9001, 0), S_OK);
  EXPECT_EQ(p_->Open(nullptr), E_FAIL);
  // Missing address, port zero and empty address are all refused before a channel is asked for.
  EXPECT_TRUE(mgr.kinds.empty());

  ASSERT_EQ(p_->SetServerAddr(u"127.0.0.1", 9001, 0), S_OK);
  udp_.open_result = E_FAIL;
  EXPECT_EQ(p_->Open(nullptr), E_FAIL);
  // When the channel itself fails to open, the processor must take its sink off again and drop its
  // reference, or the next Open would be refused because a channel exists.
  EXPECT_TRUE(udp_.sinks.empty());
  EXPECT_EQ(udp_.refs, 0u);
  EXPECT_EQ(p_->SendData(Request(1).Get(), &cmd_codec_, &sink_), E_FAIL);
  udp_.open_result = S_OK;
  EXPECT_EQ(p_->Open(nullptr), S_OK);  // a failed Open left no channel behind
  p_->Close(0);
}

TEST_F(CsProcessorTest, ServerAddressReachesAUdpChannelOnly) {
  AttachUdp();
  EXPECT_EQ(p_->SetServerAddr(u"127.0.0.2", 7000, 0), S_OK);
  // The call succeeds and stores a TCP address, but the attached UDP channel is not told, so it
  // has seen one destination and not two.
  EXPECT_EQ(p_->SetServerAddr(u"127.0.0.3", 7001, 1), S_OK);
  ASSERT_EQ(udp_.dest_addrs.size(), 1u);
  EXPECT_EQ(udp_.dest_addrs[0].first, u"127.0.0.2");
  EXPECT_EQ(udp_.dest_addrs[0].second, 7000);
}

TEST_F(CsProcessorTest, RequestsOfOneCommandGetConsecutiveSequences) {
  AttachUdp();
  for (std::uint32_t seed : {3u, 0x7FFFu, 0xDEADBEEFu}) {
    util::SeedRandomForTesting(seed);
    // Gives 0x43, 0x40 and 0x46 for the three seeds (3 % 7 is 3, 0x7FFF % 7 is 0, 0xDEADBEEF % 7
    // is 6). Different commands keep a pass from continuing the counter of an earlier one, so its
    // first sequence is drawn under its own seed.
    const WORD cmd = static_cast<WORD>(0x40 + seed % 7);
    ComPtr<IZTData> a = Request(cmd), b = Request(cmd), other = Request(0x3FF);
    const auto pa = Send(a.Get());
    // Sent between the two requests of the same command, to show that another command does not
    // move their counter.
    const auto po = Send(other.Get());
    const auto pb = Send(b.Get());
    ASSERT_FALSE(pa.bytes.empty());
    EXPECT_EQ(CmdOfPacket(pa.bytes), cmd);
    EXPECT_LT(SeqOfPacket(pa.bytes), 32768);
    // The first sequence is below 32768, so adding one cannot wrap here.
    EXPECT_EQ(SeqOfPacket(pb.bytes), static_cast<WORD>(SeqOfPacket(pa.bytes) + 1));
    EXPECT_EQ(CmdOfPacket(po.bytes), 0x3FF);
    EXPECT_NE(pa.cookie, pb.cookie);
  }
  // The generator is shared by the process, so the fixed seed is removed for the tests that
  // follow.
  util::ResetRandomForTesting();
  p_->CancelAll();
}

TEST_F(CsProcessorTest, SendSettingsComeFromDefaultsOrTheRequest) {
  struct Case {
    const char* name;
    bool setRetry;
    int copies, limit;  // request fields, -1 absent
    // Wider than the DWORD it is converted to, so that -1 can mean absent without taking away a
    // valid interval.
    long long interval;
    BYTE wantCopies, wantLimit;
    DWORD wantInterval;
  };
  // A field in the request wins over SetRetryParam, and that wins over the defaults, field by
  // field: in the last row the limit 7 comes from the request while 1 and 2000 stay as set.
  const Case cases[] = {
      {"defaults", false, -1, -1, -1, 1, 3, 5000},
      {"SetRetryParam", true, -1, -1, -1, 1, 5, 2000},
      {"request overrides", false, 2, 9, 700, 2, 9, 700},
      {"request overrides one", true, -1, 7, -1, 1, 7, 2000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new processor for each row, because retry settings from one row would otherwise carry over
    // to the next.
    IZTCSProcessor* p = nullptr;
    ASSERT_EQ(S_OK, com::CreateComInstance<CZTCSProcessor>(nullptr, IID_IZTCSProcessor, reinterpret_cast<void**>(&p)));
    p->SetCodec(&codec_);
    ASSERT_EQ(p->AttachChannel(&udp_), S_OK);
    if (c.setRetry) {
      ASSERT_EQ(p->SetRetryParam(1, 5, 2000), S_OK);
    }
    ComPtr<IZTData> r = Request(0x50);
    if (c.copies >= 0) r->SetByte(u"cPacketPerTime", static_cast<BYTE>(c.copies));
    if (c.limit >= 0) r->SetByte(u"cRetryLimit", static_cast<BYTE>(c.limit));
    if (c.interval >= 0) r->SetDWord(u"dwRetryInterval", static_cast<DWORD>(c.interval));
    ASSERT_EQ(p->SendData(r.Get(), &cmd_codec_, &sink_), S_OK);
    const auto& sent = udp_.sent.back();
    EXPECT_EQ(sent.copies, c.wantCopies);
    EXPECT_EQ(sent.retryLimit, c.wantLimit);
    EXPECT_EQ(sent.retryInterval, c.wantInterval);
    // The request is still pending here. The release drops it without calling the sink, so nothing
    // is recorded for the next row.
    p->Release();
  }
}

TEST_F(CsProcessorTest, AutoLengthPrefixesTcpPacketsOnly) {
  struct Case {
    bool tcp;
    int autoLen;  // -1: no channel settings; else "bAutoCodecLen"
    bool prefixed;
  };
  // The prefix needs both conditions, a TCP channel and the setting switched on. The other rows
  // take one of them away, including the case where no settings were given at all.
  for (Case c : {Case{true, 1, true}, Case{true, 0, false}, Case{true, -1, false}, Case{false, 1, false}}) {
    SCOPED_TRACE(std::to_string(c.tcp) + " " + std::to_string(c.autoLen));
    IZTCSProcessor* p = nullptr;
    ASSERT_EQ(S_OK, com::CreateComInstance<CZTCSProcessor>(nullptr, IID_IZTCSProcessor, reinterpret_cast<void**>(&p)));
    p->SetCodec(&codec_);
    if (c.autoLen >= 0) {
      ComPtr<IZTData> settings = NewBag();
      settings->SetBool(u"bAutoCodecLen", c.autoLen);
      ASSERT_EQ(p->SetChannelParam(settings.Get()), S_OK);
    }
    FakeChannel& channel = c.tcp ? tcp_ : udp_;
    ASSERT_EQ(p->AttachChannel(&channel), S_OK);
    // 28 bytes of payload and 12 bytes around them make the 40.
    ComPtr<IZTData> r = Request(0x60, std::vector<BYTE>(28, 0x5A));  // a 40-byte packet
    ASSERT_EQ(p->SendData(r.Get(), &cmd_codec_, &sink_), S_OK);
    const auto& bytes = channel.sent.back().bytes;
    // Position of the packet proper. The checks on start byte, command and sequence are shifted by
    // the two prefix bytes.
    const size_t at = c.prefixed ? 2 : 0;
    ASSERT_EQ(bytes.size(), 40u + at);
    if (c.prefixed) {
      EXPECT_EQ(bytes[0], 0x00);
      // 0x2A is 42, the 40 bytes of the packet plus the two of the prefix: the length counts
      // itself and has its high byte first.
      EXPECT_EQ(bytes[1], 0x2A);
    }
    EXPECT_EQ(bytes[at], 0x02);
    EXPECT_EQ(CmdOfPacket(bytes, at), 0x60);

    // A reply comes back framed the same way.
    const auto reply = ServerPacket(0x60, SeqOfPacket(bytes, at), {0x11});
    std::vector<BYTE> wire = reply;
    // The high byte is written as a fixed zero and the low one from the size plus two, which holds
    // for replies of up to 253 bytes.
    if (c.prefixed) wire.insert(wire.begin(), {0x00, static_cast<BYTE>(reply.size() + 2)});
    EXPECT_TRUE(channel.Deliver(wire));
    ASSERT_EQ(sink_.replies.size(), 1u);
    EXPECT_EQ(PayloadOf(sink_.replies[0].reply.Get()), std::vector<BYTE>{0x11});
    sink_.replies.clear();
    p->Release();
  }
}

TEST_F(CsProcessorTest, SameRequestObjectWhilePendingIsNotSentAgain) {
  AttachUdp();
  ComPtr<IZTData> r = Request(0x70);
  ComPtr<IZTData> twin = Request(0x70);
  const auto first = Send(r.Get());
  // S_FALSE is not a failure: the request is already under way, and the channel gets no second
  // packet. Pending requests are told apart by object address, which is why the twin below is
  // accepted.
  EXPECT_EQ(p_->SendData(r.Get(), &cmd_codec_, &sink_), S_FALSE);
  EXPECT_EQ(udp_.sent.size(), 1u);
  EXPECT_EQ(p_->SendData(twin.Get(), &cmd_codec_, &sink_), S_OK);  // equal bag, another object
  udp_.Deliver(ServerPacket(0x70, SeqOfPacket(first.bytes), {1}));
  EXPECT_EQ(p_->SendData(r.Get(), &cmd_codec_, &sink_), S_OK);  // answered: free to go again
  p_->CancelAll();
}

TEST_F(CsProcessorTest, ReplyReachesItsSinkOnceAndTheCopyIsDropped) {
  AttachUdp();
  ComPtr<IZTData> r = Request(0x16);
  const auto sent = Send(r.Get());
  const WORD seq = SeqOfPacket(sent.bytes);
  AnsweringEchoSink echo;
  p_->SetServerEchoSink(&echo);

  EXPECT_TRUE(udp_.Deliver(ServerPacket(0x16, seq, {0xBE, 0xEF})));
  ASSERT_EQ(sink_.replies.size(), 1u);
  IZTData* reply = sink_.replies[0].reply.Get();
  // The sink gets the very bag that was sent, so a caller can match a reply by pointer.
  EXPECT_EQ(sink_.replies[0].request, r.Get());
  EXPECT_EQ(PayloadOf(reply), (std::vector<BYTE>{0xBE, 0xEF}));
  EXPECT_EQ(WordOf(reply, u"wCsCmdNo:"), 0x16);
  EXPECT_EQ(WordOf(reply, u"wCsSenderSeq"), seq);
  // The answered packet is removed from the channel by its cookie, which is what stops further
  // writes.
  EXPECT_EQ(udp_.deleted, std::vector<DWORD>{sent.cookie});
  EXPECT_EQ(sink_.refs, 0u);  // the record is gone

  // The request is no longer pending, but the processor still knows this command and sequence as
  // answered. The copy is reported as not handled and reaches neither the sink nor the echo
  // handler.
  EXPECT_FALSE(udp_.Deliver(ServerPacket(0x16, seq, {0xBE, 0xEF})));
  EXPECT_EQ(sink_.replies.size(), 1u);
  EXPECT_TRUE(echo.cmds.empty());
  // 22 is command 0x16. The line is written for the dropped copy too, so it counts packets
  // received and not replies delivered.
  EXPECT_EQ(Messages(u"Perf.Comm.Pck"), (std::vector<std::u16string>{u"1,2,22,0", u"1,2,22,0"}));
}

TEST_F(CsProcessorTest, UntrackedCommandRepeatBecomesServerEcho) {
  // For commands the codec names here, answered sequences are not remembered. A repeat is then
  // indistinguishable from a packet the server sent on its own.
  codec_.untracked = {0x17, 0xCE};
  AttachUdp();
  AnsweringEchoSink echo;
  p_->SetServerEchoSink(&echo);
  for (WORD cmd : {0x17, 0xCE}) {
    const auto sent = Send(Request(cmd).Get());
    const WORD seq = SeqOfPacket(sent.bytes);
    EXPECT_TRUE(udp_.Deliver(ServerPacket(cmd, seq, {0x01})));
    EXPECT_TRUE(udp_.Deliver(ServerPacket(cmd, seq, {0x02})));
    // The first reply of each command goes to the sink and the second to the handler, so the
    // handler has one call after 0x17 and two after 0xCE.
    ASSERT_EQ(echo.cmds.size(), cmd == 0x17 ? 1u : 2u);
    EXPECT_EQ(echo.cmds.back(), cmd);
    EXPECT_EQ(echo.seqs.back(), seq);
    EXPECT_EQ(echo.bodies.back(), std::vector<BYTE>{0x02});
  }
  EXPECT_EQ(sink_.replies.size(), 2u);
  EXPECT_TRUE(udp_.sent.size() == 2);  // the handler gave no answer
}

TEST_F(CsProcessorTest, PlainRequestIsEncodedAndItsReplyDecodedWithoutCrypt) {
  AttachUdp();
  ComPtr<IZTData> plain = Request(0x80), notBool = Request(0x81), cipher = Request(0x82);
  plain->SetBool(u"bCsCmdNoCyrpt", TRUE);
  notBool->SetByte(u"bCsCmdNoCyrpt", 1);  // only a bool field counts
  const auto a = Send(plain.Get());
  const auto b = Send(notBool.Get());
  const auto c = Send(cipher.Get());
  EXPECT_EQ(codec_.encrypt_flags, (std::vector<BOOL>{FALSE, TRUE, TRUE}));
  udp_.Deliver(ServerPacket(0x80, SeqOfPacket(a.bytes), {1}));
  udp_.Deliver(ServerPacket(0x81, SeqOfPacket(b.bytes), {1}));
  udp_.Deliver(ServerPacket(0x82, SeqOfPacket(c.bytes), {1}));
  // The flags match those of the sending side, so the processor keeps the choice with each pending
  // request and applies it when the reply arrives.
  EXPECT_EQ(codec_.decrypt_flags, (std::vector<BOOL>{FALSE, TRUE, TRUE}));
}

TEST_F(CsProcessorTest, KeyArrayOfTheRequestGoesToTheReplyDecode) {
  AttachUdp();
  ComPtr<IZTData> withKeys = Request(0x90), wrongType = Request(0x91);
  ComPtr<IZTArray> keys;
  ASSERT_EQ(S_OK, withKeys->SetNewArray(u"CsCmdDecryptKeyArray", &keys));
  ComPtr<IZTData> notArray;
  // A bag is stored under the name that should hold an array. The request is still sent, and its
  // reply is decoded with a null key array.
  ASSERT_EQ(S_OK, wrongType->SetNewData(u"CsCmdDecryptKeyArray", &notArray));
  const auto a = Send(withKeys.Get());
  const auto b = Send(wrongType.Get());
  udp_.Deliver(ServerPacket(0x90, SeqOfPacket(a.bytes), {1}));
  udp_.Deliver(ServerPacket(0x91, SeqOfPacket(b.bytes), {1}));
  ASSERT_EQ(codec_.key_arrays.size(), 2u);
  EXPECT_NE(codec_.key_arrays[0], nullptr);
  EXPECT_EQ(codec_.key_arrays[1], nullptr);
}

TEST_F(CsProcessorTest, UndecodableReplyStaysPendingUntilItTimesOut) {
  AttachUdp();
  ComPtr<IZTData> r = Request(0xA0);
  const auto sent = Send(r.Get());
  codec_.fail_decode = true;
  // A reply that fails to decode changes nothing: it is reported as not handled, and the packet
  // stays with the channel, which may go on writing it.
  EXPECT_FALSE(udp_.Deliver(ServerPacket(0xA0, SeqOfPacket(sent.bytes), {1})));
  EXPECT_TRUE(sink_.replies.empty());
  EXPECT_TRUE(udp_.deleted.empty());
  // S_FALSE confirms that the request is still pending after the bad reply, so that the time-out
  // below can end it.
  EXPECT_EQ(p_->SendData(r.Get(), &cmd_codec_, &sink_), S_FALSE);
  EXPECT_TRUE(udp_.TimeOut(sent.cookie));
  EXPECT_EQ(sink_.time_outs, std::vector<IZTData*>{r.Get()});
  EXPECT_EQ(sink_.reasons, std::vector<int>{0});
}

TEST_F(CsProcessorTest, CloseTimesOutEveryPendingRequestWithItsReason) {
  AttachUdp();
  RecordingSink other;
  ComPtr<IZTData> a = Request(0xB0), b = Request(0xB1), c = Request(0xB2);
  const auto pc = Send(c.Get());
  // Ends with reason 0 before Close is called. It comes first in the lists below although it does
  // not belong to the Close.
  EXPECT_TRUE(udp_.TimeOut(pc.cookie));  // a real time-out first
  EXPECT_EQ(sink_.reasons, std::vector<int>{0});
  // The line reports a CS packet that timed out, with the command in lower-case hexadecimal and
  // the sequence in decimal.
  EXPECT_EQ(Messages(u"MsgCenter").back(), u"发送CS包超时 cmd:0xb2 seq:" + U16(std::to_string(SeqOfPacket(pc.bytes))));
  Send(a.Get());
  Send(b.Get(), udp_, &other);
  EXPECT_FALSE(udp_.TimeOut(999));  // no such packet: the flag stays clear

  EXPECT_EQ(p_->Close(7), S_OK);
  // Close asks the channel once to time out everything it holds; the sinks are reached through
  // those notifications.
  EXPECT_EQ(udp_.force_calls, 1);
  EXPECT_EQ(sink_.time_outs, (std::vector<IZTData*>{c.Get(), a.Get()}));
  // The 7 given to Close appears for the requests it ended and leaves the earlier 0 as it was.
  EXPECT_EQ(sink_.reasons, (std::vector<int>{0, 7}));
  EXPECT_EQ(other.time_outs, std::vector<IZTData*>{b.Get()});
  EXPECT_EQ(other.reasons, std::vector<int>{7});
  // The reason travels in the request bag itself, so it can still be read after the sink's call.
  EXPECT_EQ(ByteOf(a.Get(), u"ZTCSProcessor_cTimeoutSeason"), 7);
  EXPECT_EQ(other.refs, 0u);
  EXPECT_TRUE(udp_.sinks.empty());
  EXPECT_EQ(udp_.refs, 0u);
  EXPECT_EQ(p_->SendData(Request(1).Get(), &cmd_codec_, &sink_), E_FAIL);

  // The reason does not outlive the Close.
  AttachUdp();
  ComPtr<IZTData> d = Request(0xB3);
  // A value left in the bag by the caller must not be taken for the reason, so the time-out has to
  // overwrite the 9 with 0.
  d->SetByte(u"ZTCSProcessor_cTimeoutSeason", 9);
  udp_.TimeOut(Send(d.Get()).cookie);
  EXPECT_EQ(sink_.reasons.back(), 0);
}

TEST_F(CsProcessorTest, TimeOutWithoutSinkIsSilent) {
  AttachUdp();
  ComPtr<IZTData> r = Request(0xB8);
  EXPECT_EQ(p_->SendData(r.Get(), &cmd_codec_, nullptr), S_OK);
  EXPECT_TRUE(udp_.TimeOut(udp_.sent.back().cookie));
  // -1 means the field was never written: without a sink the request ends with neither a reason
  // nor a log line, as the search for the word for time-out below confirms.
  EXPECT_EQ(ByteOf(r.Get(), u"ZTCSProcessor_cTimeoutSeason"), -1);
  for (const auto& m : Messages(u"MsgCenter")) EXPECT_EQ(m.find(u"超时"), std::u16string::npos);
}

TEST_F(CsProcessorTest, ServerEchoAnswerCarriesTheServersCommandAndSequence) {
  AttachUdp();
  ASSERT_EQ(p_->SetRetryParam(2, 4, 1500), S_OK);
  AnsweringEchoSink echo;
  // The command 0x999 must not appear on the wire. The answer goes out under the 0x1234 and 0xFEDC
  // of the server's packet, whatever the bag says.
  echo.answer = Request(0x999, {0xC1, 0xC2});
  echo.codec = &cmd_codec_;
  p_->SetServerEchoSink(&echo);

  EXPECT_TRUE(udp_.Deliver(ServerPacket(0x1234, 0xFEDC, {0x77, 0x78})));
  ASSERT_EQ(echo.cmds, std::vector<WORD>{0x1234});
  EXPECT_EQ(echo.seqs, std::vector<int>{0xFEDC});
  EXPECT_EQ(echo.bodies[0], (std::vector<BYTE>{0x77, 0x78}));
  EXPECT_EQ(codec_.decrypt_flags, std::vector<BOOL>{TRUE});
  ASSERT_EQ(udp_.sent.size(), 1u);
  const auto& answer = udp_.sent[0];
  EXPECT_EQ(CmdOfPacket(answer.bytes), 0x1234);
  EXPECT_EQ(SeqOfPacket(answer.bytes), 0xFEDC);
  // The encoded body begins after 11 bytes and the last byte is the end of the packet, so this
  // range is the payload alone.
  EXPECT_EQ(std::vector<BYTE>(answer.bytes.begin() + 11, answer.bytes.end() - 1), (std::vector<BYTE>{0xC1, 0xC2}));
  EXPECT_EQ(answer.copies, 2);
  EXPECT_EQ(answer.retryLimit, 4);
  EXPECT_EQ(answer.retryInterval, 1500u);
  // The retry settings are written into the answer bag on the way out, not merely passed to the
  // channel.
  EXPECT_EQ(ByteOf(echo.answer.Get(), u"cRetryLimit"), 4);
  EXPECT_EQ(codec_.encrypt_flags, std::vector<BOOL>{TRUE});
  // 65244 is 0xFEDC in decimal. This log line prints the command in hexadecimal and the sequence
  // in decimal.
  EXPECT_EQ(Messages(u"MsgCenter").back(), u"收到Server主动推送包：0x1234 65244");

  // The answer is not pending: its time-out reaches nobody.
  EXPECT_FALSE(udp_.TimeOut(answer.cookie));
  EXPECT_TRUE(sink_.time_outs.empty());

  // Without a codec (or without an answer) nothing goes out.
  echo.codec = nullptr;
  EXPECT_TRUE(udp_.Deliver(ServerPacket(0x1234, 0x0001, {0x77})));
  EXPECT_EQ(udp_.sent.size(), 1u);
  // AddRef gives 2 when the test's own reference is the only other one. The Release on the next
  // line undoes this probe.
  EXPECT_EQ(echo.answer->AddRef(), 2u);  // the processor let go of its reference
  echo.answer->Release();
  p_->SetServerEchoSink(nullptr);
  EXPECT_TRUE(udp_.Deliver(ServerPacket(0x1234, 0x0002, {0x77})));  // handled, no handler
  // Two calls, from the first and second packets. The third arrived after the handler was removed
  // and is still reported as handled.
  EXPECT_EQ(echo.cmds.size(), 2u);
}

TEST_F(CsProcessorTest, PacketsThatAreNotServerPackets) {
  AttachUdp();
  struct Case {
    const char* name;
    std::vector<BYTE> bytes;
    HRESULT result;
    bool logged;  // the "neither S2C nor C2C" line
  };
  // Two kinds of refusal: packets that do not start with 0x02 or are too short give E_FAIL, while
  // those recognised as server packets but impossible to decode give S_OK and are merely not
  // handled.
  const Case cases[] = {
      {"zero first byte", {0x00, 0x01, 0x02, 0x03}, E_FAIL, false},
      {"0x05 first byte", {0x05, 0x01, 0x02, 0x03}, E_FAIL, true},
      {"two bytes", {0x02, 0x03}, E_FAIL, false},
      {"bad end marker", {0x02, 0, 0, 0, 1, 0, 1, 9, 9}, S_OK, false},
      {"no body", {0x02, 0, 0, 0, 1, 0, 2, 0x03}, S_OK, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t before = Records(u"MsgCenter").size();
    // Starts at a value that no row expects, so a result that was never filled in cannot pass.
    HRESULT hr = S_FALSE;
    EXPECT_FALSE(udp_.Deliver(c.bytes, &hr));
    EXPECT_EQ(hr, c.result);
    const auto msgs = Records(u"MsgCenter");
    ASSERT_EQ(msgs.size(), before + (c.logged ? 1 : 0));
    if (c.logged) {
      EXPECT_EQ(msgs.back().message, u"收到一个即非S2C也非C2C的数据包");
      EXPECT_EQ(msgs.back().level, 3);
    }
  }
  // Undecodable server packets still count in the packet line.
  EXPECT_EQ(Messages(u"Perf.Comm.Pck"), (std::vector<std::u16string>{u"1,2,0,0", u"1,2,1,0"}));
  EXPECT_TRUE(sink_.replies.empty());
}

TEST_F(CsProcessorTest, ReceiveRefusedOnErrorsAndWhenClosed) {
  AttachUdp();
  auto packet = ServerPacket(0x10, 1, {1});
  BOOL stop = FALSE;
  // Kept past the detach below, to show that a packet arriving late is refused once no channel is
  // attached.
  IZTChannelSink* sink = udp_.sinks.at(0);
  // The packet itself is well formed. The error text alone makes the call fail.
  EXPECT_EQ(sink->OnRecv(u"reset", u"127.0.0.1", 8000, static_cast<UINT>(packet.size()), packet.data(), &stop), E_FAIL);
  EXPECT_EQ(sink->OnRecv(nullptr, u"127.0.0.1", 8000, 5, nullptr, &stop), E_FAIL);
  IZTChannel* detached = nullptr;
  ASSERT_EQ(p_->DetachChannel(&detached), S_OK);
  // DetachChannel passes a reference to the caller, who has to release it.
  detached->Release();
  EXPECT_EQ(sink->OnRecv(nullptr, u"127.0.0.1", 8000, static_cast<UINT>(packet.size()), packet.data(), &stop), E_FAIL);
  EXPECT_FALSE(stop);
  EXPECT_TRUE(Records(u"Perf.Comm.Pck").empty());
}

TEST_F(CsProcessorTest, CancelDropsMatchingRequestsWithoutACall) {
  enum class By { kSink, kRequest, kAll };
  for (By by : {By::kSink, By::kRequest, By::kAll}) {
    SCOPED_TRACE(static_cast<int>(by));
    AttachUdp();
    RecordingSink other;
    ComPtr<IZTData> a = Request(0xC0), b = Request(0xC1), c = Request(0xC2);
    const auto pa = Send(a.Get());
    const auto pb = Send(b.Get());
    const auto pc = Send(c.Get(), udp_, &other);
    // Starts the list afresh, so that what it holds afterwards comes from the cancel call under
    // test.
    udp_.deleted.clear();
    std::vector<DWORD> gone;
    if (by == By::kSink) {
      EXPECT_EQ(p_->CancelBySink(&sink_), S_OK);
      gone = {pa.cookie, pb.cookie};
    } else if (by == By::kRequest) {
      EXPECT_EQ(p_->CancelByRequest(b.Get()), S_OK);
      gone = {pb.cookie};
    } else {
      EXPECT_EQ(p_->CancelAll(), S_OK);
      gone = {pa.cookie, pb.cookie, pc.cookie};
    }
    std::vector<DWORD> deleted = udp_.deleted;
    // The order in which packets are deleted is not part of the rule. The expected lists are in
    // sending order, so comparing them with sorted cookies relies on cookies that grow from one
    // send to the next.
    std::sort(deleted.begin(), deleted.end());
    EXPECT_EQ(deleted, gone);
    // A cancelled request hears nothing more; the others still do.
    udp_.Deliver(ServerPacket(0xC1, SeqOfPacket(pb.bytes), {1}));
    udp_.TimeOut(pa.cookie);
    udp_.TimeOut(pc.cookie);
    // Sink cancelling removes a and b, which share sink_, and leaves c; request cancelling removes
    // b alone; the last way removes all three. So b is gone in each pass, and its packet must
    // bring no reply.
    const bool aLive = by == By::kRequest, bLive = false, cLive = by != By::kAll;
    EXPECT_EQ(sink_.time_outs.size(), aLive ? 1u : 0u);
    EXPECT_EQ(sink_.replies.size(), bLive ? 1u : 0u);
    EXPECT_EQ(other.time_outs.size(), cLive ? 1u : 0u);
    EXPECT_EQ(sink_.refs, 0u);
    EXPECT_EQ(other.refs, 0u);
    // Ends what the cancel left over and lets go of the channel, so the next pass attaches to a
    // clean one.
    p_->Close(0);
    sink_.time_outs.clear();
    sink_.reasons.clear();
  }
}

TEST_F(CsProcessorTest, AttachAndDetachKeepPendingRequests) {
  ASSERT_EQ(p_->AttachChannel(&tcp_), S_OK);
  ComPtr<IZTData> r = Request(0xD0);
  const auto sent = Send(r.Get(), tcp_, &sink_);
  IZTChannel* out = nullptr;
  ASSERT_EQ(p_->DetachChannel(&out), S_OK);
  EXPECT_EQ(out, &tcp_);
  EXPECT_TRUE(tcp_.sinks.empty());
  // The processor's own reference is gone, and the remaining one is what DetachChannel handed out.
  EXPECT_EQ(tcp_.refs, 1u);  // ours only
  out->Release();
  // Detaching stops new requests but does not drop the pending one, as the reply below shows.
  EXPECT_EQ(p_->SendData(Request(0xD1).Get(), &cmd_codec_, &sink_), E_FAIL);

  // On another channel the reply to the request sent on the first arrives.
  ASSERT_EQ(p_->AttachChannel(&udp_), S_OK);
  ASSERT_EQ(p_->AttachChannel(&tcp_), S_OK);  // replaces: the UDP channel is let go
  EXPECT_TRUE(udp_.sinks.empty());
  EXPECT_EQ(udp_.refs, 0u);
  EXPECT_EQ(tcp_.sinks.size(), 1u);
  // Pending requests are matched by command and sequence, not by the channel they were sent on, so
  // the reply is still accepted after two changes of channel.
  EXPECT_TRUE(tcp_.Deliver(ServerPacket(0xD0, SeqOfPacket(sent.bytes), {0x42})));
  ASSERT_EQ(sink_.replies.size(), 1u);
  EXPECT_EQ(tcp_.deleted, std::vector<DWORD>{sent.cookie});
}

// The prefix setting stays on throughout. What changes between the two sends is the kind of the
// attached channel, and the packet starts with the length on TCP and directly with 0x02 on UDP.
TEST_F(CsProcessorTest, AttachTakesKindFromTheChannel) {
  ComPtr<IZTData> settings = NewBag();
  settings->SetBool(u"bAutoCodecLen", TRUE);
  p_->SetChannelParam(settings.Get());
  ASSERT_EQ(p_->AttachChannel(&tcp_), S_OK);
  Send(Request(0xD5).Get(), tcp_, &sink_);
  EXPECT_EQ(tcp_.sent.back().bytes[0], 0x00);  // length in front
  ASSERT_EQ(p_->AttachChannel(&udp_), S_OK);   // TCP flag back to 0
  Send(Request(0xD5).Get(), udp_, &sink_);
  EXPECT_EQ(udp_.sent.back().bytes[0], 0x02);
  p_->CancelAll();
}

TEST_F(CsProcessorTest, SinkMayReleaseTheProcessorInsideItsCalls) {
  enum class Trigger { kReply, kTimeOut, kCloseOfTheTest };
  struct Case {
    Trigger trigger;
    bool close;  // the sink closes before it releases
    // Counts the calls of both requests, including the one that set off the hook.
    size_t timeOuts;
  };
  // The other pending request is dropped by the destruction without a call,
  // or timed out by a Close.
  const Case cases[] = {
      {Trigger::kReply, false, 0},   {Trigger::kTimeOut, false, 1},         {Trigger::kReply, true, 1},
      {Trigger::kTimeOut, true, 2},  {Trigger::kCloseOfTheTest, false, 2},
  };
  // With a time-out as trigger and a Close in the hook, the first call comes from the cookie and
  // the second from Close for the other request, which makes 2. Without the Close the other
  // request is dropped silently and 1 remains. A reply as trigger gives one less in both variants.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(static_cast<int>(c.trigger)) + std::to_string(c.close));
    // The hook of the previous pass released the processor, so a new one is made.
    if (!p_) {
      ASSERT_EQ(S_OK, com::CreateComInstance<CZTCSProcessor>(nullptr, IID_IZTCSProcessor, reinterpret_cast<void**>(&p_)));
      p_->SetCodec(&codec_);
    }
    AttachUdp();
    ComPtr<IZTData> r = Request(0xE0), other = Request(0xE1);
    const auto sent = Send(r.Get());
    Send(other.Get());
    int calls = 0;
    auto hook = [&] {
      // Close inside the hook calls the sink again for the other request. The counter lets the
      // outer call alone close and release; by a second run the processor would be released twice.
      if (calls++) return;  // a Close times out the other request too
      if (c.close) p_->Close(3);
      p_->Release();
      p_ = nullptr;
    };
    sink_.on_reply = hook;
    sink_.on_time_out = hook;
    if (c.trigger == Trigger::kReply) {
      EXPECT_TRUE(udp_.Deliver(ServerPacket(0xE0, SeqOfPacket(sent.bytes), {1})));
    } else if (c.trigger == Trigger::kTimeOut) {
      EXPECT_TRUE(udp_.TimeOut(sent.cookie));
    } else {
      // The hook sets p_ to null while this call is still running, so the call is made through a
      // copy. The processor must keep itself alive until its Close returns.
      IZTCSProcessor* p = p_;
      EXPECT_EQ(p->Close(3), S_OK);  // the last reference goes inside its own Close
    }
    sink_.on_reply = nullptr;
    sink_.on_time_out = nullptr;
    EXPECT_EQ(p_, nullptr);
    EXPECT_EQ(sink_.time_outs.size(), c.timeOuts);
    if (c.timeOuts > 1) {
      // The last time-out came from the Close in the hook or in the test, and both pass 3.
      EXPECT_EQ(sink_.reasons.back(), 3);
    }
    EXPECT_EQ(sink_.refs, 0u);
    // The channel must be let go even though the last reference to the processor went away in the
    // middle of a callback.
    EXPECT_EQ(udp_.refs, 0u);
    EXPECT_TRUE(udp_.sinks.empty());
    sink_.time_outs.clear();
    sink_.reasons.clear();
    sink_.replies.clear();
  }
}

TEST_F(CsProcessorTest, SinkClosingInsideCloseEndsEveryRequestOnce) {
  AttachUdp();
  ComPtr<IZTData> a = Request(0xE5), b = Request(0xE6), c = Request(0xE7);
  Send(a.Get());
  Send(b.Get());
  Send(c.Get());
  sink_.on_time_out = [&] {
    // Runs within the first time-out, so a second Close starts while the outer one is still going
    // through its requests.
    if (sink_.time_outs.size() == 1) p_->Close(5);
  };
  p_->Close(4);
  sink_.on_time_out = nullptr;
  EXPECT_EQ(sink_.time_outs, (std::vector<IZTData*>{a.Get(), b.Get(), c.Get()}));
  // The outer Close ends a with 4. The inner one then ends b and c with 5, and when the outer one
  // goes on nothing is left, so no request is reported twice.
  EXPECT_EQ(sink_.reasons, (std::vector<int>{4, 5, 5}));
  EXPECT_EQ(udp_.refs, 0u);
}

TEST_F(CsProcessorTest, DestructionWithRequestsInFlightCallsNoSink) {
  AttachUdp();
  ComPtr<IZTData> a = Request(0xF0), b = Request(0xF1);
  const auto pa = Send(a.Get());
  const auto pb = Send(b.Get());
  IZTChannelSink* adapter = udp_.sinks.at(0);
  // Keeps the adapter alive past the processor, since the processor and the channel both let go of
  // it at the destruction.
  adapter->AddRef();
  p_->Release();
  p_ = nullptr;
  std::vector<DWORD> deleted = udp_.deleted;
  std::sort(deleted.begin(), deleted.end());
  // The packets are taken out of the channel by cookie, so it stops writing them although no sink
  // is told.
  EXPECT_EQ(deleted, (std::vector<DWORD>{pa.cookie, pb.cookie}));
  EXPECT_TRUE(udp_.sinks.empty());
  EXPECT_EQ(udp_.refs, 0u);
  // Destruction does not go through the forced time-out that Close uses, which would have called
  // the sinks.
  EXPECT_EQ(udp_.force_calls, 0);
  EXPECT_EQ(sink_.refs, 0u);
  // A late notification through the adapter reaches nobody.
  auto packet = ServerPacket(0xF0, SeqOfPacket(pa.bytes), {1});
  BOOL stop = FALSE;
  // The adapter outlived its processor, so it has to answer by itself: it returns 0 and passes
  // nothing on.
  EXPECT_EQ(adapter->OnRecv(nullptr, u"127.0.0.1", 8000, static_cast<UINT>(packet.size()), packet.data(), &stop), 0);
  EXPECT_EQ(adapter->OnSendTimeOut(pb.cookie, &stop), 0);
  EXPECT_FALSE(stop);
  adapter->Release();
  EXPECT_TRUE(sink_.replies.empty());
  EXPECT_TRUE(sink_.time_outs.empty());
}

// An outer object that deletes itself, and its inner object, at its last
// Release, as a real aggregate does.
class DeletingOuter final : public IUnknown {
 public:
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    // The outer object answers for IUnknown itself and sends other requests to the inner one, as
    // COM aggregation demands for a single identity.
    if (riid == IID_IUnknown) {
      *ppv = this;
      AddRef();
      return S_OK;
    }
    return inner->QueryInterface(riid, ppv);
  }
  ULONG AddRef() override { return ++refs; }
  ULONG Release() override {
    // The count is copied first because the object, and refs with it, no longer exists after the
    // delete.
    const ULONG left = --refs;
    if (left == 0) {
      inner->Release();
      delete this;
    }
    return left;
  }
  // Starts with the reference of whoever created the object, which the test gives back last.
  ULONG refs = 1;
  IUnknown* inner = nullptr;
};

TEST_F(CsProcessorTest, AggregatedProcessorGoesAwayWithItsOuterObject) {
  auto* outer = new DeletingOuter;
  // An aggregated object has to be created through IUnknown. What comes back is the inner object's
  // own IUnknown, whose count is separate from the outer one.
  ASSERT_EQ(com::CreateComInstance<CZTCSProcessor>(outer, IID_IUnknown, reinterpret_cast<void**>(&outer->inner)), S_OK);
  IZTCSProcessor* p = nullptr;
  ASSERT_EQ(outer->QueryInterface(IID_IZTCSProcessor, reinterpret_cast<void**>(&p)), S_OK);
  // The interface belongs to the inner object but counts on the outer one, so the query raised
  // this count from 1 to 2.
  EXPECT_EQ(outer->refs, 2u);
  p->SetCodec(&codec_);
  ASSERT_EQ(p->AttachChannel(&udp_), S_OK);
  ComPtr<IZTData> a = Request(0xF5), b = Request(0xF6);
  ASSERT_EQ(p->SendData(a.Get(), &cmd_codec_, &sink_), S_OK);
  const auto pa = udp_.sent.back();
  ASSERT_EQ(p->SendData(a.Get(), &cmd_codec_, &sink_), S_FALSE);
  ASSERT_EQ(p->SendData(b.Get(), &cmd_codec_, &sink_), S_OK);
  // A reply holds the aggregate, not the inner object, during the sink's call.
  sink_.on_reply = [&] { EXPECT_GT(outer->refs, 2u); };
  udp_.Deliver(ServerPacket(0xF5, SeqOfPacket(pa.bytes), {1}));
  sink_.on_reply = nullptr;
  ASSERT_EQ(sink_.replies.size(), 1u);
  // Takes the outer count back to 1, and the Release after it brings it to 0, which releases the
  // inner object.
  p->Release();
  outer->Release();  // the destruction deletes b's packet, and calls nobody
  EXPECT_EQ(udp_.refs, 0u);
  EXPECT_EQ(sink_.refs, 0u);
  EXPECT_TRUE(sink_.time_outs.empty());
}

TEST_F(CsProcessorTest, SendStatisticsLine) {
  AttachUdp();
  struct Case {
    WORD cmd;
    int subCmd;   // "cSubCmd", -1 absent
    int wSubCmd;  // "wSubCmd", -1 absent
    bool subSend;
    const char16_t* line;  // null: none
  };
  // The numbers are command, sub-command and packet length. 0x125 is 293 and takes the low byte of
  // the word, so 0x1234 gives 0x34, that is 52; other commands use cSubCmd, and a missing field
  // gives 255. The length 15 is the default payload of 3 bytes plus 12. The last row is marked as
  // a sub-send and writes no line.
  const Case cases[] = {
      {0x20, -1, -1, false, u"CSComm,32,255,15"},
      {0x21, 7, -1, false, u"CSComm,33,7,15"},
      {0x21, 7, 0x1234, false, u"CSComm,33,7,15"},  // only 0x125 reads the word
      {0x125, 7, 0x1234, false, u"CSComm,293,52,15"},
      {0x125, -1, -1, false, u"CSComm,293,255,15"},
      {0x22, -1, -1, true, nullptr},
  };
  std::vector<std::u16string> want;
  for (const Case& c : cases) {
    ComPtr<IZTData> r = Request(c.cmd);
    if (c.subCmd >= 0) r->SetByte(u"cSubCmd", static_cast<BYTE>(c.subCmd));
    if (c.wSubCmd >= 0) r->SetWord(u"wSubCmd", static_cast<WORD>(c.wSubCmd));
    if (c.subSend) r->SetByte(u"CSSubSendData", 1);
    Send(r.Get());
    if (c.line) want.push_back(c.line);
  }
  const auto records = Records(u"NetWork.CSComm.Pck");
  // The count is checked first, as a line written for the sub-send row would otherwise shift the
  // comparisons.
  ASSERT_EQ(records.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(records[i].message, want[i]);
    EXPECT_EQ(records[i].level, 3);
  }
  p_->CancelAll();
}

// Stands in for the system clock. It moves when the sink's hook adds to it, so the measured
// handling time is exact.
DWORD g_fakeTick = 0;
DWORD FakeTick() { return g_fakeTick; }

TEST_F(CsProcessorTest, ReceiveStatisticsLinesAndSlowHandling) {
  // The previous source is kept and put back at the end, because the setting is global and other
  // tests use it too.
  const TickSource previous = SetTickSourceForTesting(&FakeTick);
  g_fakeTick = 1'000'000;
  AttachUdp();
  struct Case {
    DWORD handlingMs;
    int level;
  };
  // The limit lies between the second and third rows: handling of 100 ms is still logged at level
  // 3, 101 ms at level 2.
  for (Case c : {Case{0, 3}, Case{100, 3}, Case{101, 2}}) {
    ComPtr<IZTData> r = Request(0x125);
    r->SetWord(u"wSubCmd", 0x0309);
    const auto sent = Send(r.Get());
    // The clock advances inside the sink's call, so the time logged covers the caller's handling
    // of the reply.
    sink_.on_reply = [&] { g_fakeTick += c.handlingMs; };
    udp_.Deliver(ServerPacket(0x125, SeqOfPacket(sent.bytes), {1, 2, 3}));
    const auto perf = Records(u"Perf.Summary.Protocol");
    ASSERT_FALSE(perf.empty());
    EXPECT_EQ(perf.back().level, c.level);
    const std::u16string ms = U16(std::to_string(c.handlingMs));
    EXPECT_EQ(perf.back().message, u"CZTCSProcessor::OnRecvData 收CS包耗时(ms)\t" + ms + u"\t0x125");
    // 293 is 0x125 and 9 is the low byte of 0x0309, taken from the request because the reply has
    // no such field. The 11 fits 8 bytes of framing plus the 3 of the reply's payload.
    EXPECT_EQ(Records(u"NetWork.CSComm.Pck").back().message, u"CSComm.Recv,293,9,11," + ms);
  }
  sink_.on_reply = nullptr;
  // The reply line (its CR LF trimmed by the log) follows the send line.
  const auto msgs = Messages(u"MsgCenter");
  // Three passes with one line for the send and one for the reply.
  ASSERT_EQ(msgs.size(), 6u);
  // The sequence is whatever follows the last colon of the send line, and the reply line must
  // repeat it.
  EXPECT_EQ(msgs[1], u"收到server回包：0x125 " + msgs[0].substr(msgs[0].rfind(u':') + 1));
  EXPECT_TRUE(Records(u"MemStat").empty());
  SetTickSourceForTesting(previous);
}

TEST_F(CsProcessorTest, MemoryGrowthDuringAReplyIsLogged) {
  // These records are written at level 4, so the log is restarted with that level switched on.
  RestartLog(ProgramName() + u" /loglevel:4");
  AttachUdp();
  const auto sent = Send(Request(0x33).Get());
  // Declared outside the hook so that the memory is still held when the processor measures again
  // after the sink returns.
  std::vector<char> ballast;
  sink_.on_reply = [&] {
    // 64 MiB, a jump that normal handling of a small reply would not produce. Writing to the bytes
    // makes them count as physical memory and not just as address space.
    ballast.resize(64u << 20);
    std::memset(ballast.data(), 1, ballast.size());
  };
  udp_.Deliver(ServerPacket(0x33, SeqOfPacket(sent.bytes), {1}));
  sink_.on_reply = nullptr;
  const auto records = Records(u"MemStat");
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].level, 4);
  // The amounts differ from run to run, so just the fixed text before them and the command at the
  // end are compared.
  EXPECT_EQ(records[0].message.rfind(u"收包处理存消耗,物理内存消耗=", 0), 0u);
  EXPECT_TRUE(records[0].message.ends_with(u"，\t0x33"));
  // (the log trims the leading spaces)
  EXPECT_EQ(records[1].message.rfind(u"当前内存状况,物理内存消耗=", 0), 0u);
  EXPECT_NE(records[1].message.find(u",虚拟内存消耗="), std::u16string::npos);
}

TEST_F(CsProcessorTest, ClassTableCreatesTheProcessor) {
  IClassFactory* factory = nullptr;
  // Goes through the module's class table, as a COM client would, while the other tests create the
  // class directly. It fails if the class identifier is not registered there.
  ASSERT_EQ(DllGetClassObject(CLSID_ZTCSProcessor, IID_IClassFactory, reinterpret_cast<void**>(&factory)), S_OK);
  IZTCSProcessor* p = nullptr;
  EXPECT_EQ(factory->CreateInstance(nullptr, IID_IZTCSProcessor, reinterpret_cast<void**>(&p)), S_OK);
  factory->Release();
  ASSERT_NE(p, nullptr);
  IDispatch* dispatch = nullptr;
  // The object must offer IDispatch next to its own interface, which the other tests do not ask
  // for.
  EXPECT_EQ(p->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&dispatch)), S_OK);
  dispatch->Release();
  p->Release();
}

}  // namespace
}  // namespace nimbic::csproto
