// The raw and framed streams on real loopback connections: deliveries,
// pending sends, closes and resets, the interface's error rules and the
// sink fan-out.
#include "net/tcp_socket.h"

#include <nimbic/module/module.h>
#include <nimbic/platform/bstr.h>

#include <thread>

#include "net/net_test_util.h"

namespace nimbic::net::testing {
namespace {

using FramedStreamTest = SocketTest;
using RawStreamTest = SocketTest;

// Packets are laid back to back with no separator, so a receiver can find their ends only from the
// length fields inside.
std::vector<BYTE> Join(const std::vector<std::vector<BYTE>>& parts) {
  std::vector<BYTE> all;
  for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// The sizes run from 2, a packet that is nothing but its length field, to 65535, the most a 16-bit
// field can announce.
TEST_F(FramedStreamTest, PacketsArriveWholeWhateverTheSplitOfTheStream) {
  FramedStream s;
  TcpRecorder sink;
  s.tcp->Advise(&sink);
  std::vector<std::vector<BYTE>> sent;
  for (std::size_t n : {2, 3, 100, 7000, 12000, 65535, 9, 30000})
    sent.push_back(Packet16(n, static_cast<BYTE>(sent.size())));
  const std::vector<BYTE> stream = Join(sent);
  // One byte at a time at the start, then pieces that cut packets anywhere.
  std::size_t at = 0;
  // The loop runs right after the very first byte, when only half of a length field has been sent.
  // The 40 single bytes cover the packets of 2 and 3 bytes and reach into the one of 100.
  for (; at < 40; ++at) {
    s.peer.SendAll(&stream[at], 1);
    if (at % 8 == 0) RunFor(1);
  }
  for (std::size_t piece : {5000, 3, 60000, 17, 100000}) {
    // The last piece is cut to what remains: the stream has 114649 bytes and 65060 are gone by
    // then, so 49589 are sent instead of 100000.
    const std::size_t n = std::min(piece, stream.size() - at);
    s.peer.SendAll(&stream[at], n);
    at += n;
    RunFor(2);
  }
  s.peer.SendAll(&stream[at], stream.size() - at);
  ASSERT_TRUE(RunUntil([&] { return sink.packets.size() == sent.size(); }));
  EXPECT_EQ(sink.packets, sent);
  EXPECT_TRUE(sink.recvErrors.empty());
  for (BOOL stop : sink.stops) EXPECT_EQ(stop, FALSE) << "each delivery starts with a cleared stop flag";
  s.tcp->Unadvise(&sink);
}

TEST_F(FramedStreamTest, LengthFieldSettingsDecideThePacketLength) {
  // 0x0010 big-endian is 16 bytes; little-endian the same bytes announce 4096.
  for (BOOL net : {1, 0}) {
    FramedStream s(0, 4, net, 0);
    TcpRecorder sink;
    s.tcp->Advise(&sink);
    // In network order the first 16 bytes are a packet and the filler after it announces 0x5A5A,
    // or 23130 bytes. Only 4080 follow, so no second packet completes. In the other order all 4096
    // bytes are one packet.
    std::vector<BYTE> bytes(4096, 0x5A);
    bytes[0] = 0x00;
    bytes[1] = 0x10;
    s.peer.SendAll(bytes);
    ASSERT_TRUE(RunUntil([&] { return !sink.packets.empty(); }));
    RunFor(20);
    EXPECT_EQ(sink.packets.front().size(), net ? 16u : 4096u);
    EXPECT_EQ(sink.packets.size(), net ? 1u : 1u);
    s.tcp->Unadvise(&sink);
  }
}

// A length must cover at least the 6 header bytes and be at most 102400. The bad packet sits
// between two good ones to show what is still delivered.
TEST_F(FramedStreamTest, ALengthOutOfRangeClosesTheConnection) {
  struct Case {
    std::uint32_t field;
    bool accepted;
  };
  for (const Case c : {Case{102400, true}, Case{102401, false}, Case{5, false}}) {
    FramedStream s(2, 6, 1, 0);  // header: 6 bytes
    TcpRecorder sink;
    s.tcp->Advise(&sink);
    const std::vector<BYTE> good = Packet32(10, 1);
    // A refused case carries 64 real bytes, and only its length field is overwritten, most
    // significant byte first: 102401 becomes 00 01 90 01. The announced number alone must cause
    // the close.
    std::vector<BYTE> bad = Packet32(c.accepted ? c.field : 64, 2);
    bad[2] = static_cast<BYTE>(c.field >> 24);
    bad[3] = static_cast<BYTE>(c.field >> 16);
    bad[4] = static_cast<BYTE>(c.field >> 8);
    bad[5] = static_cast<BYTE>(c.field);
    std::vector<BYTE> stream(good);
    stream.insert(stream.end(), bad.begin(), bad.end());
    stream.insert(stream.end(), good.begin(), good.end());
    s.peer.SendAll(stream);
    if (c.accepted) {
      ASSERT_TRUE(RunUntil([&] { return sink.packets.size() == 3; })) << c.field;
      EXPECT_EQ(sink.packets[1].size(), 102400u);
      EXPECT_EQ(s.tcp->receive_capacity(), 102400u + 1024u);
      s.tcp->Unadvise(&sink);
      continue;
    }
    ASSERT_TRUE(RunUntil([&] { return sink.closes.size() == 1; })) << c.field;
    // The text has the same wording for a length that is too small, such as 5.
    EXPECT_EQ(sink.closes[0], "TCP nPacketLen[" + std::to_string(c.field) + "]>MAX_TCP_PACKAGE_SIZE[102400]");
    EXPECT_EQ(sink.packets.size(), 1u) << "what came before is delivered, nothing after";
    BOOL valid = TRUE;
    // After the close the call itself still succeeds; the answer is in `valid`.
    EXPECT_EQ(s.tcp->IsSocketValid(&valid), S_OK);
    EXPECT_FALSE(valid);
    s.tcp->Unadvise(&sink);
  }
}

TEST_F(FramedStreamTest, ALargePacketGrowsTheStorage) {
  FramedStream s(2, 6, 1, 0);
  TcpRecorder sink;
  s.tcp->Advise(&sink);
  EXPECT_EQ(s.tcp->receive_capacity(), 10240u);
  s.peer.SendAll(Packet32(20000, 3));
  ASSERT_TRUE(RunUntil([&] { return sink.packets.size() == 1; }));
  EXPECT_EQ(sink.packets[0], Packet32(20000, 3));
  // The storage grows to the announced length plus 1024, here 20000 + 1024, and not by doubling.
  EXPECT_EQ(s.tcp->receive_capacity(), 21024u);
  s.tcp->Unadvise(&sink);
}

TEST_F(FramedStreamTest, SendTakesExactlyOneWholePacket) {
  FramedStream s;
  std::vector<BYTE> p = Packet16(20, 4);
  // Starting at 7 shows that a refused send writes 0 here.
  UINT sent = 7;
  EXPECT_EQ(s.tcp->Send(static_cast<UINT>(p.size()), p.data(), nullptr), E_INVALIDARG);
  EXPECT_EQ(s.tcp->Send(0, p.data(), &sent), E_INVALIDARG);
  EXPECT_EQ(s.tcp->Send(19, p.data(), &sent), E_INVALIDARG) << "the field says 20";
  EXPECT_EQ(s.tcp->Send(21, p.data(), &sent), E_INVALIDARG);
  EXPECT_EQ(sent, 0u);
  EXPECT_EQ(s.tcp->Send(20, p.data(), &sent), S_OK);
  EXPECT_EQ(sent, 20u);
  // The peer's first bytes are the accepted packet, so the refused calls put nothing on the wire.
  EXPECT_EQ(s.peer.Read(20), p);
}

// The stream holds at most one unfinished packet. Until that is flushed, further sends fail and
// are not queued, so the caller has to repeat them.
TEST_F(FramedStreamTest, APendingPacketRefusesTheNextUntilItHasGone) {
  FramedStream s(2, 6, 1, 0);
  TcpRecorder sink;
  s.tcp->Advise(&sink);
  // The first notice has to be over before the flush is tested, or it could pass for the one that
  // reports the flush.
  ASSERT_TRUE(RunUntil([&] { return !sink.sends.empty(); })) << "a connected stream can take data";
  const int small = 4096;
  s.tcp->SetSockOpt(SO_SNDBUF, &small, sizeof small, SOL_SOCKET);
  // The peer does not read: sends fill the socket until one stays pending.
  std::vector<std::vector<BYTE>> accepted;
  for (int i = 0; i < 400 && !s.tcp->HasPendingSend(); ++i) {
    std::vector<BYTE> p = Packet32(100000, static_cast<BYTE>(i));
    UINT sent = 0;
    ASSERT_EQ(s.tcp->Send(static_cast<UINT>(p.size()), p.data(), &sent), S_OK);
    // The full size is reported even when part of it is still waiting, so the caller must not send
    // the rest again.
    EXPECT_EQ(sent, p.size()) << "the stream owns what is left";
    accepted.push_back(std::move(p));
  }
  ASSERT_TRUE(s.tcp->HasPendingSend());
  std::vector<BYTE> next = Packet32(10, 99);
  UINT sent = 0;
  EXPECT_EQ(s.tcp->Send(static_cast<UINT>(next.size()), next.data(), &sent), E_FAIL);
  // The peer reads everything; the flush finishes and OnSend(null) says so.
  const std::size_t sendsBefore = sink.sends.size();
  std::vector<BYTE> got;
  // The peer reads on its own thread because this one must keep running the loop for the flush to
  // advance.
  std::thread reader([&] { got = s.peer.Read(accepted.size() * 100000); });
  ASSERT_TRUE(RunUntil([&] { return !s.tcp->HasPendingSend() && sink.sends.size() > sendsBefore; }));
  reader.join();
  EXPECT_EQ(got, Join(accepted));
  EXPECT_EQ(s.tcp->Send(static_cast<UINT>(next.size()), next.data(), &sent), S_OK);
  EXPECT_EQ(s.peer.Read(10), next);
  s.tcp->Unadvise(&sink);
}

// An orderly close gives the text "(null)" after the complete data has been delivered. An aborted
// connection gives error 10054, and the half packet is dropped.
TEST_F(FramedStreamTest, PeerCloseAfterDataAndResetMidPacket) {
  {
    FramedStream s;
    TcpRecorder sink;
    s.tcp->Advise(&sink);
    s.peer.SendAll(Packet16(300, 1));
    s.peer.Reset();
    ASSERT_TRUE(RunUntil([&] { return sink.closes.size() == 1; }));
    EXPECT_EQ(sink.packets.size(), 1u) << "the data before the close";
    EXPECT_EQ(sink.closes[0], "(null)");
    s.tcp->Unadvise(&sink);
  }
  {
    FramedStream s;
    TcpRecorder sink;
    s.tcp->Advise(&sink);
    std::vector<BYTE> half = Packet16(300, 1);
    half.resize(150);
    s.peer.SendAll(half);
    // Lets the 150 bytes arrive before the abort, so that the stream is really in mid-packet.
    RunFor(20);
    s.peer.Abort();
    ASSERT_TRUE(RunUntil([&] { return sink.closes.size() == 1; }));
    EXPECT_TRUE(sink.packets.empty());
    EXPECT_EQ(sink.closes[0].rfind("Error: OnClose(), errcode is 10054", 0), 0u) << sink.closes[0];
    s.tcp->Unadvise(&sink);
  }
}

// Without a length field no packet can ever be cut and no size is known to grow to, so a full
// buffer ends the connection.
TEST_F(FramedStreamTest, SettingsWithoutALengthFieldEndWithAClose) {
  FramedStream s(-1, 0, 1, 0);
  TcpRecorder sink;
  s.tcp->Advise(&sink);
  s.peer.SendAll(std::vector<BYTE>(20000, 1));
  ASSERT_TRUE(RunUntil([&] { return sink.closes.size() == 1; }));
  EXPECT_TRUE(sink.packets.empty());
  EXPECT_EQ(sink.closes[0], "TCP receive buffer full without a packet: nLenPos[-1] nLenDataType[0]");
  s.tcp->Unadvise(&sink);
}

// The callback drops the last outside reference, so the stream has to stay alive by itself until
// the delivery returns. Two packets are sent together so that the second may already be buffered
// at that moment.
TEST_F(FramedStreamTest, ASinkMayReleaseTheStreamFromInsideItsCall) {
  FramedStream s;
  TcpRecorder sink;
  s.tcp->Advise(&sink);
  IZTTCP* raw = s.tcp.Detach();  // the only outside reference
  sink.onRecv = [&](UINT, BYTE*, BOOL*) {
    // A second packet may still reach the sink; the test on `raw` prevents a second release.
    if (raw) {
      raw->Unadvise(&sink);
      raw->Release();
      raw = nullptr;
    }
  };
  s.peer.SendAll(Join({Packet16(10, 1), Packet16(10, 2)}));
  ASSERT_TRUE(RunUntil([&] { return raw == nullptr; }));
  RunFor(10);
  // Whether the second packet is still delivered is left open.
  EXPECT_GE(sink.packets.size(), 1u);
  EXPECT_EQ(sink.refs, 1u);
}

TEST_F(RawStreamTest, BytesArriveAsTheyComeInPiecesOfAtMost64KiB) {
  RawStream s;
  TcpRecorder sink;
  s.tcp->Advise(&sink);
  std::vector<BYTE> big(300000);
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<BYTE>(i * 7);
  // The writer has its own thread, since sending 300000 bytes may block until this thread's loop
  // has read some.
  std::thread writer([&] { s.peer.SendAll(big); });
  ASSERT_TRUE(RunUntil([&] { return sink.bytes.size() == big.size(); }));
  writer.join();
  EXPECT_EQ(sink.bytes, big);
  for (const auto& p : sink.packets) EXPECT_LE(p.size(), 65536u);
  // 300000 / 65536 is about 4.6, so at least five deliveries are needed.
  EXPECT_GE(sink.packets.size(), 5u);
  s.tcp->Unadvise(&sink);
}

// The raw stream keeps nothing back for later. A full socket gives `S_OK` with `sent` at
// 0xFFFFFFFF, while a real error gives `E_FAIL` with 0, so callers must look at both.
TEST_F(RawStreamTest, AWouldBlockSendAnswersAllBitsSet) {
  RawStream s;
  std::vector<BYTE> chunk(1 << 16, 3);
  UINT sent = 0;
  HRESULT hr = S_OK;
  for (int i = 0; i < 10000; ++i) {
    hr = s.tcp->Send(static_cast<UINT>(chunk.size()), chunk.data(), &sent);
    if (sent == 0xFFFFFFFFu) break;
  }
  EXPECT_EQ(hr, S_OK);
  EXPECT_EQ(sent, 0xFFFFFFFFu);
  s.peer.Reset();
  RunFor(20);
  // A send after the peer is gone is an error.
  for (int i = 0; i < 100 && hr == S_OK; ++i) hr = s.tcp->Send(static_cast<UINT>(chunk.size()), chunk.data(), &sent);
  EXPECT_EQ(hr, E_FAIL);
  EXPECT_EQ(sent, 0u);
}

TEST_F(RawStreamTest, InterfaceResults) {
  RawStream s;
  BOOL valid = FALSE;
  EXPECT_EQ(s.tcp->IsSocketValid(nullptr), E_INVALIDARG);
  EXPECT_EQ(s.tcp->IsSocketValid(&valid), S_OK);
  EXPECT_TRUE(valid);
  BSTR address = nullptr;
  WORD port = 0;
  EXPECT_EQ(s.tcp->GetPeerName(nullptr, &port), E_INVALIDARG);
  ASSERT_EQ(s.tcp->GetPeerName(&address, &port), S_OK);
  EXPECT_EQ(std::u16string(address), u"127.0.0.1");
  EXPECT_EQ(port, s.peer.Port());
  // The returned string belongs to the caller and is freed before the pointer is reused.
  SysFreeString(address);
  ASSERT_EQ(s.tcp->GetSockName(&address, &port), S_OK);
  SysFreeString(address);
  int nodelay = 1;
  EXPECT_EQ(s.tcp->SetSockOpt(TCP_NODELAY, &nodelay, sizeof nodelay, IPPROTO_TCP), S_OK);
  int rcvbuf = 0, length = sizeof rcvbuf;
  EXPECT_EQ(s.tcp->GetSockOpt(ZT_SO_RCVBUF, &rcvbuf, &length, ZT_SOL_SOCKET), S_OK) << "the classic level";
  EXPECT_GT(rcvbuf, 0);
  EXPECT_EQ(s.tcp->SetSockOpt(0x7777, &nodelay, sizeof nodelay, ZT_SOL_SOCKET), E_FAIL);
  EXPECT_EQ(s.tcp->Advise(nullptr), E_INVALIDARG);
  EXPECT_EQ(s.tcp->Unadvise(nullptr), E_INVALIDARG);
  SOCKET handle = INVALID_SOCKET;
  EXPECT_EQ(s.tcp->Detach(nullptr), E_INVALIDARG);
  // Detaching hands the handle to the caller, which is why the test closes it at the end. The
  // stream object lives on and reports itself as not valid.
  ASSERT_EQ(s.tcp->Detach(&handle), S_OK);
  ASSERT_NE(handle, INVALID_SOCKET);
  EXPECT_EQ(s.tcp->IsSocketValid(&valid), S_OK);
  EXPECT_FALSE(valid);
  EXPECT_EQ(s.tcp->GetPeerName(&address, &port), E_FAIL);
  ::close(static_cast<int>(handle));
}

// Closing is repeatable, and the side that closes gets no notice of its own act.
TEST_F(RawStreamTest, CloseEndsTheConnectionWithoutAClosedNotice) {
  RawStream s;
  TcpRecorder sink;
  s.tcp->Advise(&sink);
  EXPECT_EQ(s.tcp->Close(), S_OK);
  EXPECT_EQ(s.tcp->Close(), S_OK);
  EXPECT_TRUE(s.peer.Read(1).empty()) << "the peer sees the end";
  RunFor(30);
  EXPECT_TRUE(sink.closes.empty());
  s.tcp->Unadvise(&sink);
}

// Changes to the sink list made during a delivery count from the next one, and setting the stop
// flag does not keep later sinks from being called.
TEST_F(RawStreamTest, TheFanOutWalksASnapshotOfTheSinks) {
  RawStream s;
  TcpRecorder a, b, late;
  s.tcp->Advise(&a);
  s.tcp->Advise(&b);
  s.tcp->Advise(&a);  // once only
  // One reference is the recorder's own and one the stream's; the repeated `Advise` added none.
  EXPECT_EQ(a.refs, 2u);
  // a, called first, advises `late`, drops b and marks the delivery handled.
  a.onRecv = [&](UINT, BYTE*, BOOL* stop) {
    s.tcp->Advise(&late);
    s.tcp->Unadvise(&b);
    *stop = TRUE;
  };
  s.peer.SendAll(std::vector<BYTE>{1, 2, 3});
  ASSERT_TRUE(RunUntil([&] { return !b.packets.empty(); })) << "b is still called in this fan-out";
  EXPECT_TRUE(late.packets.empty()) << "late is not";
  EXPECT_EQ(b.stops.back(), TRUE) << "the flag is shared by the sinks of one delivery";
  // Otherwise `a` would set the flag again and the last check could not show that each delivery
  // has a fresh one.
  a.onRecv = nullptr;
  s.peer.SendAll(std::vector<BYTE>{4});
  ASSERT_TRUE(RunUntil([&] { return !late.packets.empty(); }));
  EXPECT_EQ(b.packets.size(), 1u);
  EXPECT_EQ(a.stops.back(), FALSE);
  s.tcp->Unadvise(&a);
  s.tcp->Unadvise(&late);
  // With one own reference left per recorder, the stream has released all three.
  EXPECT_EQ(a.refs + b.refs + late.refs, 3u);
}

// A component that never had a socket answers `E_FAIL` to `IsSocketValid`, unlike a closed or
// detached one, which answers `S_OK` with false. `Detach`, `AsyncSelect` and `Close` succeed
// without doing anything visible.
TEST_F(RawStreamTest, ComponentsFromTheClassTableHaveNoSocket) {
  for (const CLSID& clsid : {CLSID_ZTTCP, CLSID_ZTCombineTCP}) {
    IClassFactory* factory = nullptr;
    ASSERT_EQ(DllGetClassObject(clsid, IID_IClassFactory, reinterpret_cast<void**>(&factory)), S_OK);
    ComPtr<IZTTCP> tcp;
    ASSERT_EQ(factory->CreateInstance(nullptr, IID_IZTTCP, reinterpret_cast<void**>(tcp.AsOut())), S_OK);
    factory->Release();
    BOOL valid = FALSE;
    UINT sent = 0;
    BYTE b[4] = {0, 4, 0, 0};
    EXPECT_EQ(tcp->IsSocketValid(&valid), E_FAIL);
    EXPECT_EQ(tcp->Send(4, b, &sent), E_INVALIDARG);
    SOCKET h = 5;
    EXPECT_EQ(tcp->Detach(&h), S_OK);
    EXPECT_EQ(h, 5u) << "nothing written without a socket";
    EXPECT_EQ(tcp->AsyncSelect(FD_READ), S_OK);
    EXPECT_EQ(tcp->Close(), S_OK);
  }
}

}  // namespace
}  // namespace nimbic::net::testing
