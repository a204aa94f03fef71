// The factory's processor with the real packet codec: keys, encryption and
// the untracked commands over a recording channel.
#include <nimbic/csproto/cs_codec.h>
#include <nimbic/csproto/cs_processor_interfaces.h>

#include <gtest/gtest.h>

#include <nimbic/data/data_util.h>
#include <nimbic/platform/com_ptr.h>

#include "csproto/fake_channel.h"
#include "csproto/plain_cs_codec.h"
#include "csproto/processor_sinks.h"

namespace nimbic::csproto {
namespace {

using testing::CmdOfPacket;
using testing::FakeChannel;
using testing::PayloadCmdCodec;
using testing::ScopedFakeConnectionMgr;
using testing::SeqOfPacket;

// Runs a processor from CreateCSProcessor with the real packet codec against a fake channel. A
// test sends a request through the fixture, reads the command and sequence number from the
// captured packet, builds the server's packet with ServerPacket and Framed, and feeds it to the
// channel's Deliver. The processor passes a decoded reply to the recording sink, or a packet no
// request waits for to the echo sink. CodecSettings gives the processor kSessionKey; kOwnKey is
// never in the settings, so it opens a reply only when the request lists it.
const std::vector<BYTE> kSessionKey{0x10, 0x21, 0x32, 0x43, 0x54, 0x65, 0x76, 0x87,
                                    0x98, 0xA9, 0xBA, 0xCB, 0xDC, 0xED, 0xFE, 0x0F};
const std::vector<BYTE> kOwnKey{0xF1, 0xE2, 0xD3, 0xC4, 0xB5, 0xA6, 0x97, 0x88,
                                0x79, 0x6A, 0x5B, 0x4C, 0x3D, 0x2E, 0x1F, 0x00};
const std::vector<BYTE> kPayload{'h', 'e', 'l', 'l', 'o', ' ', 'b', 'o', 'd', 'y'};

ComPtr<IZTData> NewBag() {
  ComPtr<IZTData> bag;
  Util::Data::CreateZTData(&bag);
  return bag;
}

void SetBytes(IZTData* bag, LPCWSTR name, const std::vector<BYTE>& bytes) {
  CZTBuffer b(bytes.data(), static_cast<UINT>(bytes.size()));
  bag->SetBuf(name, b);
}

std::vector<BYTE> BytesOf(IZTDataRead* bag, LPCWSTR name) {
  CZTBuffer b;
  // A missing field and an empty one both come back as an empty vector, so this can't tell them
  // apart.
  if (!Util::Data::GetZTDataBuf(bag, name, b)) return {};
  return std::vector<BYTE>(b.GetData(), b.GetData() + b.GetSize());
}

ComPtr<IZTData> CodecSettings() {
  ComPtr<IZTData> s = NewBag();
  SetBytes(s.Get(), u"buf16SessionKey", kSessionKey);
  // The four bytes differ so that a wrong byte order shows: they must appear as 01 02 03 04 at
  // offsets 7 to 10 of a sent packet.
  s->SetDWord(u"dwUin", 0x01020304);
  s->SetByte(u"cMainVer", 0x0B);
  s->SetByte(u"cSubVer", 0x0C);
  return s;
}

// What a server sends: the body encrypted under key (none: plain) with the
// standard codec, without the user number.
std::vector<BYTE> ServerPacket(WORD cmd, WORD seq, const std::vector<BYTE>* key, const std::vector<BYTE>& payload) {
  ComPtr<IZTCSCodec> codec(new CZTCSCodecForIM());
  PayloadCmdCodec cmdCodec;
  ComPtr<IZTData> body = NewBag();
  SetBytes(body.Get(), u"bufPayload", payload);
  if (key) SetBytes(body.Get(), u"bufCsCmdCryptKey", *key);
  EXPECT_EQ(codec->EncodeBody(key != nullptr, body.Get(), &cmdCodec), S_OK);
  EXPECT_EQ(codec->EncodePacket(cmd, seq), S_OK);
  CZTBuffer packet;
  EXPECT_EQ(codec->GetPacket(&packet), S_OK);
  std::vector<BYTE> p(packet.GetData(), packet.GetData() + packet.GetSize());
  // The encoder writes the 4-byte user number at offsets 7 to 10, between the sequence number and
  // the body; in a server packet the body follows byte 6 directly.
  p.erase(p.begin() + 7, p.begin() + 11);
  return p;
}

// Puts the TCP length in front, high byte first and counting its own two bytes: a 10-byte packet
// gets 00 0C. Two bytes hold at most 65535, so the packet may have up to 65533 bytes.
std::vector<BYTE> Framed(const std::vector<BYTE>& p) {
  std::vector<BYTE> f{static_cast<BYTE>((p.size() + 2) >> 8), static_cast<BYTE>(p.size() + 2)};
  f.insert(f.end(), p.begin(), p.end());
  return f;
}

using EchoSink = nimbic::testing::AnsweringEchoSink;
using nimbic::testing::RecordingSink;

class CreateCSProcessor : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(UtilCSProcessor::CreateCSProcessor(CodecSettings().Get(), nullptr, &p_), 1);
    ASSERT_EQ(p_->AttachChannel(&tcp_), S_OK);
  }
  void TearDown() override {
    // The processor must go first, because the counts checked next include any references it still
    // holds. p_ is null if CreateCSProcessor failed in SetUp, since TearDown runs even then.
    if (p_) p_->Release();
    EXPECT_EQ(tcp_.refs, 0u);
    EXPECT_EQ(sink_.refs, 0u);
    EXPECT_EQ(cmd_codec_.refs, 0u);
  }

  // Sends a request and returns the packet without its length.
  std::vector<BYTE> Send(IZTData* r) {
    EXPECT_EQ(p_->SendData(r, &cmd_codec_, &sink_), S_OK);
    if (tcp_.sent.empty()) return {};
    const auto& f = tcp_.sent.back().bytes;
    // The length must count the whole frame including itself; the -1 makes a frame too short to
    // hold a length fail here.
    EXPECT_EQ(f.size() >= 2 ? (f[0] << 8 | f[1]) : -1, static_cast<int>(f.size()));
    return std::vector<BYTE>(f.begin() + 2, f.end());
  }
  ComPtr<IZTData> Request(WORD cmd) {
    ComPtr<IZTData> r = NewBag();
    // The colon belongs to the field name, here and in the test that builds its own request.
    r->SetWord(u"wCsCmdNo:", cmd);
    SetBytes(r.Get(), u"bufPayload", kPayload);
    return r;
  }

  // These are fixture members and not locals of a test because the processor may refer to them
  // until TearDown releases it.
  FakeChannel tcp_{ZT_CHANNEL_TCP, u"127.0.0.1", 443};
  PayloadCmdCodec cmd_codec_;
  RecordingSink sink_;
  IZTCSProcessor* p_ = nullptr;
};

TEST(CreateCSProcessorArgs, NullArgumentsGiveNothing) {
  IZTCSProcessor* p = nullptr;
  EXPECT_EQ(UtilCSProcessor::CreateCSProcessor(nullptr, nullptr, &p), 0);
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(UtilCSProcessor::CreateCSProcessor(CodecSettings().Get(), nullptr, nullptr), 0);
}

TEST(CreateCSProcessorArgs, ChannelGetsTheStandardFraming) {
  for (bool withBindIp : {false, true}) {
    // Declared outside the inner block so that its count can be read after the processor and the
    // fake manager are gone.
    FakeChannel udp;
    {
      ScopedFakeConnectionMgr mgr(&udp);
      ComPtr<IZTData> bind = NewBag();
      if (withBindIp) bind->SetDWord(u"dwBindIp", 0x7F000001);
      IZTCSProcessor* p = nullptr;
      ASSERT_EQ(UtilCSProcessor::CreateCSProcessor(CodecSettings().Get(), bind.Get(), &p), 1);
      ASSERT_EQ(p->SetServerAddr(u"127.0.0.1", 8000, 0), S_OK);
      ASSERT_EQ(p->Open(nullptr), S_OK);
      // The fake manager gives udp to the processor as its channel, so these are the settings the
      // processor opened it with.
      IZTDataRead* s = udp.open_settings;
      ASSERT_NE(s, nullptr);
      INT n = -1;
      EXPECT_EQ(s->GetInt(u"nPKLenDataType", &n), S_OK);
      EXPECT_EQ(n, 4);
      EXPECT_EQ(s->GetInt(u"nPKLenPos", &n), S_OK);
      EXPECT_EQ(n, 0);
      EXPECT_EQ(s->IsFieldType(u"bPKLenNetOrder", ZT_DATA_TYPE_BOOL), S_OK);
      EXPECT_EQ(s->IsFieldType(u"bAutoCodecLen", ZT_DATA_TYPE_BOOL), S_OK);
      WORD from = 0, to = 0;
      // The bind bag names no ports, so 4000 to 6000 is the range filled in by default.
      EXPECT_EQ(s->GetWord(u"wBindPortFrom", &from), S_OK);
      EXPECT_EQ(s->GetWord(u"wBindPortTo", &to), S_OK);
      EXPECT_EQ(from, 4000);
      EXPECT_EQ(to, 6000);
      DWORD ip = 0;
      EXPECT_EQ(s->IsFieldType(u"dwBindIp", ZT_DATA_TYPE_DWORD), withBindIp ? S_OK : S_FALSE);
      s->GetDWord(u"dwBindIp", &ip);
      if (withBindIp) {
        EXPECT_EQ(ip, 0x7F000001u);
      }
      // UDP: no length in front.
      PayloadCmdCodec cmdCodec;
      ComPtr<IZTData> r = NewBag();
      r->SetWord(u"wCsCmdNo:", 0x30);
      ASSERT_EQ(p->SendData(r.Get(), &cmdCodec, nullptr), S_OK);
      // 0x02 is the packet's start marker. With a length in front, the first byte would be the
      // length's high byte, which is 0 for a packet this short.
      EXPECT_EQ(udp.sent.back().bytes[0], 0x02);
      p->Release();
    }
    EXPECT_EQ(udp.refs, 0u);
  }
}

TEST_F(CreateCSProcessor, RequestIsEncryptedUnlessMarkedPlainAndRepliesDecrypt) {
  struct Case {
    bool plain;
  };
  for (Case c : {Case{false}, Case{true}}) {
    SCOPED_TRACE(c.plain);
    ComPtr<IZTData> r = Request(0x22);
    if (c.plain) r->SetBool(u"bCsCmdNoCyrpt", TRUE);
    const auto packet = Send(r.Get());
    ASSERT_GE(packet.size(), 12u);
    EXPECT_EQ(packet[1], 0x0B);
    EXPECT_EQ(packet[2], 0x0C);
    EXPECT_EQ(CmdOfPacket(packet), 0x22);
    EXPECT_EQ(std::vector<BYTE>(packet.begin() + 7, packet.begin() + 11), (std::vector<BYTE>{1, 2, 3, 4}));
    // The body lies between the 11-byte head and the 1-byte end marker, so the check for 12 bytes
    // above keeps this range valid.
    const std::vector<BYTE> body(packet.begin() + 11, packet.end() - 1);
    if (c.plain)
      EXPECT_EQ(body, kPayload);
    else
      EXPECT_NE(body, kPayload);

    // The reply of a plain request is plain; of another, under the session key.
    const std::vector<BYTE> reply{0x5E, 0x5F};
    // The reply repeats the request's command and sequence number so that the processor can pair
    // the two.
    EXPECT_TRUE(tcp_.Deliver(Framed(ServerPacket(0x22, SeqOfPacket(packet), c.plain ? nullptr : &kSessionKey, reply))));
    ASSERT_EQ(sink_.replies.size(), 1u);
    EXPECT_EQ(BytesOf(sink_.replies[0].reply.Get(), u"bufPayload"), reply);
    sink_.replies.clear();
  }
}

TEST_F(CreateCSProcessor, ReplyUnderAKeyOfTheRequestsArray) {
  ComPtr<IZTData> r = Request(0x40);
  ComPtr<IZTArray> keys;
  ASSERT_EQ(r->SetNewArray(u"CsCmdDecryptKeyArray", &keys), S_OK);
  const std::vector<BYTE> wrongKey(16, 0x33);
  CZTBuffer wrong(wrongKey.data(), 16);
  CZTBuffer own(kOwnKey.data(), static_cast<UINT>(kOwnKey.size()));
  // The key that doesn't fit goes in first, so the reply opens only if the search moves on to the
  // second entry.
  keys->AddBuf(wrong);
  keys->AddBuf(own);
  const auto packet = Send(r.Get());
  EXPECT_TRUE(tcp_.Deliver(Framed(ServerPacket(0x40, SeqOfPacket(packet), &kOwnKey, {0x01, 0x02}))));
  ASSERT_EQ(sink_.replies.size(), 1u);
  EXPECT_EQ(BytesOf(sink_.replies[0].reply.Get(), u"bufPayload"), (std::vector<BYTE>{0x01, 0x02}));
  EXPECT_EQ(BytesOf(sink_.replies[0].reply.Get(), u"bufCsCmdDecryptKey"), kOwnKey);
}

TEST_F(CreateCSProcessor, UndecryptableReplyStaysPending) {
  const auto packet = Send(Request(0x41).Get());
  // kOwnKey is neither in the settings nor in this request, so no key opens the reply. Deliver
  // returns false and the request keeps waiting, which is why the forced timeout below still finds
  // it.
  EXPECT_FALSE(tcp_.Deliver(Framed(ServerPacket(0x41, SeqOfPacket(packet), &kOwnKey, {0x01}))));
  EXPECT_TRUE(sink_.replies.empty());
  tcp_.ForceAllPacketsTimeOut();
  EXPECT_EQ(sink_.time_outs.size(), 1u);
}

TEST_F(CreateCSProcessor, RepeatedReplyOfUntrackedCommandsBecomesServerEcho) {
  EchoSink echo;
  p_->SetServerEchoSink(&echo);
  struct Case {
    WORD cmd;
    bool echoed;
  };
  // CZTCSCodecForIM doesn't track 0x17 and 0xCE. Their neighbours 0x16 and 0xCF are tracked, so a
  // second reply to them is dropped and not echoed.
  for (Case c : {Case{0x17, true}, Case{0xCE, true}, Case{0x16, false}, Case{0xCF, false}}) {
    SCOPED_TRACE(c.cmd);
    const auto packet = Send(Request(c.cmd).Get());
    const auto reply = Framed(ServerPacket(c.cmd, SeqOfPacket(packet), &kSessionKey, {0x0E}));
    echo.cmds.clear();
    sink_.replies.clear();
    EXPECT_TRUE(tcp_.Deliver(reply));
    // The first delivery already answered the request, so this one adds nothing to the sink, whose
    // count stays at 1.
    EXPECT_EQ(tcp_.Deliver(reply), c.echoed);
    EXPECT_EQ(sink_.replies.size(), 1u);
    ASSERT_EQ(echo.cmds.size(), c.echoed ? 1u : 0u);
    if (c.echoed) {
      EXPECT_EQ(echo.bodies.back(), std::vector<BYTE>{0x0E});  // decrypted, undecoded
    }
  }
}

TEST_F(CreateCSProcessor, EchoAnswerGoesOutEncryptedWithTheServersNumbers) {
  EchoSink echo;
  // 0x999 must not reach the wire: the answer goes out under the server's command 0x0081 and
  // sequence number 0x4321.
  echo.answer = Request(0x999);
  echo.codec = &cmd_codec_;
  p_->SetServerEchoSink(&echo);
  EXPECT_TRUE(tcp_.Deliver(Framed(ServerPacket(0x0081, 0x4321, &kSessionKey, {0xAB}))));
  ASSERT_EQ(echo.bodies, std::vector<std::vector<BYTE>>{{0xAB}});
  ASSERT_EQ(tcp_.sent.size(), 1u);
  const auto& f = tcp_.sent[0];
  const std::vector<BYTE> packet(f.bytes.begin() + 2, f.bytes.end());
  EXPECT_EQ(CmdOfPacket(packet), 0x0081);
  EXPECT_EQ(SeqOfPacket(packet), 0x4321);
  EXPECT_NE(std::vector<BYTE>(packet.begin() + 11, packet.end() - 1), kPayload);
  EXPECT_EQ(f.copies, 1);
  EXPECT_EQ(f.retryLimit, 3);
  EXPECT_EQ(f.retryInterval, 5000u);
  // The server's copy of its own packet is then a duplicate.
  EXPECT_FALSE(tcp_.Deliver(Framed(ServerPacket(0x0081, 0x4321, &kSessionKey, {0xAB}))));
  EXPECT_EQ(echo.cmds.size(), 1u);
}

}  // namespace
}  // namespace nimbic::csproto
