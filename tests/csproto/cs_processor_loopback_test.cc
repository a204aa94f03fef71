// The factory's processor against the echo server on 127.0.0.1, over the
// real channels and the message loop: replies under the session key, the
// server's push handled as a server echo, and a real time-out.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <nimbic/com/services.h>
#include <nimbic/csproto/cs_processor_interfaces.h>
#include <nimbic/data/data_util.h>
#include <nimbic/platform/com_ptr.h>

#include "csproto/cs_echo_server.h"
#include "csproto/plain_cs_codec.h"
#include "net/net_test_util.h"

namespace nimbic::csproto {
namespace {

using net::testing::PlainSocket;
using net::testing::RunFor;
using net::testing::RunUntil;
using nimbic::testing::PayloadCmdCodec;

// Given to the echo server and to the processor alike. Both need the same bytes, since replies and
// the push travel under this key.
constexpr CsKey kSession{0x0F, 0x1E, 0x2D, 0x3C, 0x4B, 0x5A, 0x69, 0x78, 0x87, 0x96, 0xA5, 0xB4, 0xC3, 0xD2, 0xE1, 0xF0};

// A missing field and an empty one both give an empty vector, so a test that must tell them apart
// cannot use this helper.
std::vector<BYTE> BytesOf(IZTDataRead* bag, LPCWSTR name) {
  CZTBuffer b;
  if (!Util::Data::GetZTDataBuf(bag, name, b)) return {};
  return std::vector<BYTE>(b.GetData(), b.GetData() + b.GetSize());
}

class Sink final : public IZTCSProcessorSink {
 public:
  HRESULT QueryInterface(REFIID, void**) override { return E_NOTIMPL; }
  // The sink is a fixture member and is never deleted by its count. The count starts at zero and
  // exists so that a test can see whether the processor gave back its references.
  ULONG AddRef() override { return ++refs; }
  ULONG Release() override { return --refs; }
  HRESULT OnRecvReply(IZTData* pReply, IZTData*) override {
    replies.push_back(BytesOf(pReply, u"bufPayload"));
    return S_OK;
  }
  HRESULT OnTimeOut(IZTData* pRequest) override {
    // Preset to a value no test expects, so a reason field that was not filled in shows up as 238
    // and not as a plausible 0.
    BYTE reason = 0xEE;
    pRequest->GetByte(u"ZTCSProcessor_cTimeoutSeason", &reason);
    reasons.push_back(reason);
    return S_OK;
  }
  ULONG refs = 0;
  std::vector<std::vector<BYTE>> replies;
  std::vector<int> reasons;
};

class Echo final : public IZTCSServerEchoSink {
 public:
  HRESULT QueryInterface(REFIID, void**) override { return E_NOTIMPL; }
  // Fixed results, because the fixture owns the object and nothing here depends on its count.
  ULONG AddRef() override { return 2; }
  ULONG Release() override { return 1; }
  // Both out parameters are left alone, so the processor has no answer to send to the push. The
  // body is read from the raw field, as no command codec has decoded it.
  HRESULT OnServerEcho(WORD wCmd, IZTData* pRecv, IZTData**, IZTCmdCodec**) override {
    cmds.push_back(wCmd);
    bodies.push_back(BytesOf(pRecv, u"bufBodyBuf"));
    return S_OK;
  }
  std::vector<WORD> cmds;
  std::vector<std::vector<BYTE>> bodies;
};

class CsProcessorLoopback : public net::testing::SocketTest {
 protected:
  void TearDown() override {
    // The services end first, then one run of the loop clears what they left queued, and the
    // socket fixture is torn down last.
    Util::SSOCore::ExitServices();
    RunFor(0);
    SocketTest::TearDown();
  }

  static ComPtr<IZTCSProcessor> MakeProcessor() {
    ComPtr<IZTData> settings;
    Util::Data::CreateZTData(&settings);
    CZTBuffer key(kSession.data(), static_cast<UINT>(kSession.size()));
    settings->SetBuf(u"buf16SessionKey", key);
    settings->SetDWord(u"dwUin", 10001);
    IZTCSProcessor* p = nullptr;
    EXPECT_EQ(UtilCSProcessor::CreateCSProcessor(settings.Get(), nullptr, &p), 1);
    // Adopt takes over the reference that the factory handed out; adding another would keep the
    // processor, and through it the sink, alive.
    return ComPtr<IZTCSProcessor>::Adopt(p);
  }
  ComPtr<IZTData> Request(WORD cmd, const std::string& text) {
    ComPtr<IZTData> r;
    Util::Data::CreateZTData(&r);
    r->SetWord(u"wCsCmdNo:", cmd);
    CZTBuffer payload(reinterpret_cast<const BYTE*>(text.data()), static_cast<UINT>(text.size()));
    r->SetBuf(u"bufPayload", payload);
    return r;
  }

  PayloadCmdCodec cmd_codec_;
  Sink sink_;
  Echo echo_;
};

TEST_F(CsProcessorLoopback, RepliesAndThePushOnBothTransports) {
  for (bool tcp : {true, false}) {
    SCOPED_TRACE(tcp ? "tcp" : "udp");
    CsEchoOptions options;
    options.tcp = tcp;
    options.udp = !tcp;
    options.session_key = kSession;
    options.push_cmd = 0x0017;
    CsEchoServer server(options);
    std::string error;
    ASSERT_TRUE(server.Start(&error)) << error;
    {
      // The processor lives in this inner scope so that it is gone before the sink's count is
      // compared with zero, while the server is still running.
      ComPtr<IZTCSProcessor> p = MakeProcessor();
      p->SetServerEchoSink(&echo_);
      ASSERT_EQ(p->SetServerAddr(u"127.0.0.1", tcp ? server.tcp_port() : server.udp_port(), tcp), S_OK);
      ASSERT_EQ(p->Open(nullptr), S_OK);
      ComPtr<IZTData> a = Request(0x0022, "abc"), b = Request(0x0022, "hello");
      ASSERT_EQ(p->SendData(a.Get(), &cmd_codec_, &sink_), S_OK);
      ASSERT_EQ(p->SendData(b.Get(), &cmd_codec_, &sink_), S_OK);
      ASSERT_TRUE(RunUntil([&] { return sink_.replies.size() == 2 && echo_.cmds.size() == 1; }));
      // The server sends the payload back reversed, so "abc" returns as "cba". Both sides are
      // sorted because the two replies may arrive in either order.
      std::vector<std::vector<BYTE>> want{{'c', 'b', 'a'}, {'o', 'l', 'l', 'e', 'h'}};
      std::sort(sink_.replies.begin(), sink_.replies.end());
      std::sort(want.begin(), want.end());
      EXPECT_EQ(sink_.replies, want);
      EXPECT_EQ(echo_.cmds[0], 0x0017);
      EXPECT_EQ(echo_.bodies[0], (std::vector<BYTE>{'p', 'u', 's', 'h'}));
      EXPECT_EQ(tcp ? server.counts().tcp_requests : server.counts().udp_requests, 2u);
      // Answered requests are not sent again.
      RunFor(200);
      EXPECT_EQ(tcp ? server.counts().tcp_requests : server.counts().udp_requests, 2u);
      EXPECT_TRUE(sink_.reasons.empty());
      p->Close(0);
    }
    EXPECT_EQ(sink_.refs, 0u);
    // Sink and echo handler serve both transports, so the second pass must start with empty
    // records for its counts to hold.
    sink_.replies.clear();
    echo_.cmds.clear();
    echo_.bodies.clear();
    server.Stop();
  }
}

TEST_F(CsProcessorLoopback, UnansweredRequestTimesOut) {
  // A UDP peer that reads nothing and answers nothing.
  PlainSocket silent(::socket(AF_INET, SOCK_DGRAM, 0));
  // Port 0 lets the system pick a free one, which getsockname reads back below. The socket stays
  // bound, so the datagrams have somewhere to go and no error comes back for them.
  sockaddr_in at = PlainSocket::Loopback(0);
  ASSERT_EQ(::bind(silent.fd(), reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
  socklen_t len = sizeof at;
  ASSERT_EQ(::getsockname(silent.fd(), reinterpret_cast<sockaddr*>(&at), &len), 0);
  {
    ComPtr<IZTCSProcessor> p = MakeProcessor();
    ASSERT_EQ(p->SetRetryParam(1, 2, 100), S_OK);
    ASSERT_EQ(p->SetServerAddr(u"127.0.0.1", ntohs(at.sin_port), 0), S_OK);
    ASSERT_EQ(p->Open(nullptr), S_OK);
    // The request is a temporary that dies at the end of this statement, yet OnTimeOut reads its
    // reason from it later: the processor has to keep its own reference while the request is
    // pending.
    ASSERT_EQ(p->SendData(Request(0x0030, "x").Get(), &cmd_codec_, &sink_), S_OK);
    ASSERT_TRUE(RunUntil([&] { return !sink_.reasons.empty(); }));
    EXPECT_EQ(sink_.reasons, std::vector<int>{0});
    p->Close(0);
  }
  EXPECT_EQ(sink_.refs, 0u);
}

}  // namespace
}  // namespace nimbic::csproto
