// The factories of Util::Network: the proxy type decides the component;
// connected handles are wrapped as raw or framed streams.
#include <nimbic/net/network.h>

#include "net/net_test_util.h"

namespace nimbic::net::testing {
namespace {

using SocketFactory = SocketTest;

// The key goes into the bag from `Settings()` as a single byte, so the table's -1 cannot travel
// this way; that row passes a null bag instead.
ComPtr<IZTData> WithProxyType(BYTE type) {
  ComPtr<IZTData> bag = Settings();
  bag->SetByte(u"cProxy_Type", type);
  return bag;
}

// A nonzero `noProxy` makes the factories ignore the type: type 4 gives 1, 0, 0 without it and 1,
// 1, 1 with it. A null bag counts as type 0, and type 2 is refused by all three factories.
TEST_F(SocketFactory, TheProxyTypeDecidesWhatIsMade) {
  struct Case {
    int type;  // -1: no bag
    int noProxy;
    int connect, listen, udp;
  };
  // An HTTP proxy carries connections only: no listening or datagrams go
  // through one.
  const Case cases[] = {
      {-1, 0, 1, 1, 1}, {0, 0, 1, 1, 1}, {4, 0, 1, 0, 0}, {4, 1, 1, 1, 1},
      {1, 0, 1, 1, 1},  {1, 1, 1, 1, 1}, {2, 0, 0, 0, 0}, {7, 1, 1, 1, 1},
  };
  for (const Case& c : cases) {
    ComPtr<IZTData> bag = c.type < 0 ? ComPtr<IZTData>() : WithProxyType(static_cast<BYTE>(c.type));
    ComPtr<IZTConnectTCP> connect;
    ComPtr<IZTListenTCP> listen;
    ComPtr<IZTUDP> udp;
    EXPECT_EQ(Util::Network::CreateConnectTCP(bag.Get(), c.noProxy, &connect), c.connect) << c.type;
    EXPECT_EQ(Util::Network::CreateListenTCP(bag.Get(), c.noProxy, &listen), c.listen) << c.type;
    EXPECT_EQ(Util::Network::CreateUDP(bag.Get(), c.noProxy, &udp), c.udp) << c.type;
    // A refused request must leave the out pointer null, so result and pointer have to agree.
    EXPECT_EQ(connect.Get() != nullptr, c.connect == 1);
    EXPECT_EQ(udp.Get() != nullptr, c.udp == 1);
  }
  // Without an out pointer the answer is 0, even though a null bag is otherwise accepted.
  EXPECT_EQ(Util::Network::CreateConnectTCP(nullptr, 0, nullptr), 0);
}

// These factories take the type directly instead of reading a bag. An HTTP type still yields a
// datagram component, while the value 3 is refused for connections.
TEST_F(SocketFactory, ForProxyValidation) {
  ComPtr<IZTConnectTCP> connect;
  ComPtr<IZTUDP> udp;
  EXPECT_EQ(Util::Network::CreateConnectTCPForProxyValidate(ZTSSO_PROXY_NONE, &connect), 1);
  EXPECT_EQ(Util::Network::CreateUDPForProxyValidate(ZTSSO_PROXY_NONE, &udp), 1);
  udp.Reset();
  EXPECT_EQ(Util::Network::CreateUDPForProxyValidate(ZTSSO_PROXY_HTTP, &udp), 1) << "the direct one";
  EXPECT_EQ(Util::Network::CreateConnectTCPForProxyValidate(static_cast<ZTSSO_PROXY_TYPE>(3), &connect), 0);
}

TEST_F(SocketFactory, ConnectedHandlesBecomeRawOrFramedStreams) {
  {
    ConnectedPair pair;
    const SOCKET h = pair.ours->Detach();
    RunFor(0);
    ComPtr<IZTTCP> tcp;
    // A null bag selects the raw stream, which delivers bytes without looking for a length.
    ASSERT_EQ(Util::Network::CreateConnectedTCP(h, nullptr, &tcp), 1);
    TcpRecorder sink;
    tcp->Advise(&sink);
    pair.peer.SendAll(std::vector<BYTE>{1, 2, 3});
    ASSERT_TRUE(RunUntil([&] { return sink.bytes.size() == 3; }));
    // The sink is declared after `tcp` and so dies first; the stream must let go of it before
    // that.
    tcp->Unadvise(&sink);
  }
  {
    ConnectedPair pair;
    const SOCKET h = pair.ours->Detach();
    RunFor(0);
    ComPtr<IZTData> bag = Settings();
    bag->SetInt(u"nLenPos", 0);
    bag->SetInt(u"nLenDataType", 4);
    ComPtr<IZTTCP> tcp;
    // The refused call must leave the handle open and unowned, because the same `h` is wrapped
    // successfully two lines later.
    EXPECT_EQ(Util::Network::CreateConnectedTCP(h, bag.Get(), &tcp), 0) << "no \"bNetOrder\"";
    bag->SetBool(u"bNetOrder", 1);
    ASSERT_EQ(Util::Network::CreateConnectedTCP(h, bag.Get(), &tcp), 1);
    TcpRecorder sink;
    tcp->Advise(&sink);
    pair.peer.SendAll(Packet16(6, 1));
    ASSERT_TRUE(RunUntil([&] { return sink.packets.size() == 1; }));
    // The announced length counts the length field itself: 6 bytes in all.
    EXPECT_EQ(sink.packets[0].size(), 6u);
    tcp->Unadvise(&sink);
  }
  ComPtr<IZTTCP> tcp;
  EXPECT_EQ(Util::Network::CreateConnectedTCP(INVALID_SOCKET, nullptr, &tcp), 0);
}

}  // namespace
}  // namespace nimbic::net::testing
