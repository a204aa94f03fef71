// Request/reply round trips through the client/server processor (the
// standard codec and framing, a raw body), beside the raw framed-stream
// ping-pong that carries packets of the same size over the same kind of
// connection. The processor's peer does no more than the ping-pong's: it
// turns each request into a server packet with the same command, sequence
// and body bytes (so an encrypted body comes back under the same key) and
// sends it back. Both ends run in this thread's message loop. Bodies of 64
// bytes and 4 KiB, in clear and encrypted under the session key (the
// client encrypts the request and decrypts the reply). The library's log
// writes its protocol lines at its default level; run with /loglevel:2 to
// leave them out.
//
// Also 10,000 requests in flight at once against the echo server: all
// answered once, none lost, the heap back to where it started; the counters
// give the peak heap growth per request.
//
// Prints one ratio line per pair at the end (ratio = our time per round trip
// / the raw ping-pong's: at most 2 means at least half the raw rate).
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include <nimbic/codec/cmd_codec.h>
#include <nimbic/csproto/cs_processor_interfaces.h>
#include <nimbic/data/data_util.h>
#include <nimbic/platform/com_ptr.h>
#include <nimbic/platform/msgloop.h>
#include <nimbic/com/services.h>
#include <nimbic/csproto/channel_interfaces.h>
#include <nimbic/net/network.h>

#include "csproto/cs_echo_server.h"

#include "bench_ratio.h"
#include "loopback_pair.h"

namespace {

using nimbic::bench::CCombineTCPSocket;
using nimbic::bench::Packet;
using nimbic::bench::Stream;
using nimbic::bench::StreamPair;
using nimbic::csproto::CsEchoOptions;
using nimbic::csproto::CsEchoServer;
using nimbic::csproto::CsKey;

constexpr int kRoundTrips = 500;
constexpr int kInFlight = 10000;
constexpr CsKey kSessionKey{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

// --- raw framed-stream ping-pong ------------------------------------------------

class Counter final : public IZTTCPSink {
 public:
  HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
  ULONG AddRef() override { return 2; }
  ULONG Release() override { return 1; }
  HRESULT OnSend(LPCWSTR) override { return S_OK; }
  HRESULT OnRecv(LPCWSTR error, UINT, BYTE*, BOOL*) override {
    if (!error && onRecv) onRecv();
    return S_OK;
  }
  HRESULT OnClose(LPCWSTR) override { return S_OK; }
  std::function<void()> onRecv;
};

void RawPingPong(benchmark::State& state) {
  const auto size = static_cast<UINT>(state.range(0));
  Stream a, b;
  StreamPair(a, b);
  std::vector<std::uint8_t> p = Packet(size);
  Counter ca, cb;
  int trips = 0;
  UINT n = 0;
  cb.onRecv = [&] { b->Send(size, p.data(), &n); };
  ca.onRecv = [&] {
    if (++trips < kRoundTrips) a->Send(size, p.data(), &n);
  };
  a->Advise(&ca);
  b->Advise(&cb);
  for (auto _ : state) {
    trips = 0;
    a->Send(size, p.data(), &n);
    Util::MsgLoop::RunUntil([&] { return trips >= kRoundTrips; }, 0xFFFFFFFF);
  }
  state.SetItemsProcessed(state.iterations() * kRoundTrips);
  a->Unadvise(&ca);
  b->Unadvise(&cb);
  a->Close();
  b->Close();
}

// --- the processor ------------------------------------------------------------------

ComPtr<IZTData> NewBag() {
  ComPtr<IZTData> bag;
  Util::Data::CreateZTData(&bag);
  return bag;
}

class CountingSink final : public IZTCSProcessorSink {
 public:
  HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
  ULONG AddRef() override { return 2; }
  ULONG Release() override { return 1; }
  HRESULT OnRecvReply(IZTData*, IZTData*) override {
    ++replies;
    if (onReply) onReply();
    return S_OK;
  }
  HRESULT OnTimeOut(IZTData*) override {
    ++timeouts;
    return S_OK;
  }
  long replies = 0;
  long timeouts = 0;
  std::function<void()> onReply;
};

ComPtr<IZTBuffer> SessionKeyBuffer() {
  ComPtr<IZTBuffer> key;
  Util::Data::CreateZTBuffer(&key);
  key->CopyFrom(kSessionKey.data(), static_cast<UINT>(kSessionKey.size()));
  return key;
}

ComPtr<IZTCSProcessor> NewProcessor(BYTE retryLimit, DWORD retryInterval) {
  ComPtr<IZTData> settings = NewBag();
  settings->SetBuf(u"buf16SessionKey", SessionKeyBuffer().Get());
  ComPtr<IZTCSProcessor> processor;
  UtilCSProcessor::CreateCSProcessor(settings.Get(), nullptr, &processor);
  if (processor) processor->SetRetryParam(1, retryLimit, retryInterval);
  return processor;
}

ComPtr<IZTData> Request(WORD cmd, size_t bodySize, bool encrypted) {
  ComPtr<IZTData> r = NewBag();
  r->SetWord(u"wCsCmdNo:", cmd);
  std::vector<BYTE> body(bodySize, 0x5A);
  CZTBuffer b(body.data(), static_cast<UINT>(body.size()));
  r->SetBuf(u"bufBody", b);
  if (!encrypted) r->SetBool(u"bCsCmdNoCyrpt", TRUE);
  return r;
}

// A client packet (02 ver ver cmd seq uin body 03) as the server's answer:
// the same bytes without the user number.
void ServerPacketOf(const BYTE* packet, size_t size, std::vector<BYTE>& out) {
  out.assign(packet, packet + 7);
  out.insert(out.end(), packet + 11, packet + size);
}

// The peer over TCP: the far end of a loopback pair as a framed stream.
class TcpPeer final : public IZTTCPSink {
 public:
  explicit TcpPeer(Stream stream) : stream_(std::move(stream)) { stream_->Advise(this); }
  ~TcpPeer() {
    stream_->Unadvise(this);
    stream_->Close();
  }
  HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
  ULONG AddRef() override { return 2; }
  ULONG Release() override { return 1; }
  HRESULT OnSend(LPCWSTR) override { return S_OK; }
  HRESULT OnRecv(LPCWSTR error, UINT len, BYTE* data, BOOL*) override {
    if (error || len < 2 + 12) return S_OK;
    ServerPacketOf(data + 2, len - 2, answer_);
    const size_t total = answer_.size() + 2;
    answer_.insert(answer_.begin(), {static_cast<BYTE>(total >> 8), static_cast<BYTE>(total)});
    UINT sent = 0;
    stream_->Send(static_cast<UINT>(answer_.size()), answer_.data(), &sent);
    return S_OK;
  }
  HRESULT OnClose(LPCWSTR) override { return S_OK; }

 private:
  Stream stream_;
  std::vector<BYTE> answer_;
};

// The peer over UDP: a datagram socket of the library's on loopback.
class UdpPeer final : public IZTUDPSink {
 public:
  UdpPeer() {
    Util::Network::CreateUDP(nullptr, 1, &udp_);
    ComPtr<IZTData> settings = NewBag();
    udp_->Advise(this);
    udp_->Open(settings.Get());
    Util::MsgLoop::RunUntil([&] { return port_ != 0; }, 2000);
  }
  ~UdpPeer() {
    udp_->Unadvise(this);
    udp_->Close();
  }
  WORD port() const { return port_; }
  HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
  ULONG AddRef() override { return 2; }
  ULONG Release() override { return 1; }
  HRESULT OnOpen(LPCWSTR error, LPCWSTR, WORD port) override {
    if (!error) port_ = port;
    return S_OK;
  }
  HRESULT OnRecv(LPCWSTR error, LPCWSTR addr, WORD port, UINT len, BYTE* data, BOOL*) override {
    if (error || len < 12) return S_OK;
    ServerPacketOf(data, len, answer_);
    INT sent = 0;
    udp_->SendTo(addr, port, static_cast<UINT>(answer_.size()), answer_.data(), &sent);
    return S_OK;
  }
  HRESULT OnClose(LPCWSTR) override { return S_OK; }

 private:
  ComPtr<IZTUDP> udp_;
  WORD port_ = 0;
  std::vector<BYTE> answer_;
};

// A processor on a TCP channel that adopts one end of a loopback pair, the
// peer on the other end.
ComPtr<IZTCSProcessor> TcpProcessor(std::unique_ptr<TcpPeer>& peer) {
  int fa, fb;
  nimbic::bench::PlainPair(&fa, &fb);
  Stream far = nimbic::com::MakeComObject<CCombineTCPSocket>();
  auto* socket = new nimbic::net::CZTAsyncSocket();
  socket->Attach(static_cast<SOCKET>(fb), FD_READ | FD_WRITE | FD_CLOSE);
  far->Init(socket, 0, 4, 1, 0);
  peer = std::make_unique<TcpPeer>(far);
  ComPtr<IZTConnectionMgr> manager;
  ComPtr<IZTChannel> channel;
  Util::SSOCore::GetService(IID_IZTConnectionMgr, manager.AsOut());
  manager->CreateChannel(ZT_CHANNEL_TCP, &channel);
  ComPtr<IZTData> framing = NewBag();
  framing->SetInt(u"nPKLenPos", 0);
  framing->SetInt(u"nPKLenDataType", 4);
  framing->SetBool(u"bPKLenNetOrder", TRUE);
  channel->AttachSocket(0, 0, static_cast<SOCKET>(fa), framing.Get());
  ComPtr<IZTCSProcessor> processor = NewProcessor(3, 5000);
  processor->AttachChannel(channel.Get());
  return processor;
}

ComPtr<IZTCSProcessor> UdpProcessor(UdpPeer& peer) {
  ComPtr<IZTCSProcessor> processor = NewProcessor(3, 5000);
  processor->SetServerAddr(u"127.0.0.1", peer.port(), 0);
  ComPtr<IZTData> socketSettings = NewBag();
  if (FAILED(processor->Open(socketSettings.Get()))) return {};
  return processor;
}

// Args: tcp (1/0), body size, encrypted (1/0).
void CsRoundTrip(benchmark::State& state) {
  const bool tcp = state.range(0) != 0;
  const auto size = static_cast<size_t>(state.range(1));
  const bool encrypted = state.range(2) != 0;
  std::unique_ptr<TcpPeer> tcpPeer;
  std::optional<UdpPeer> udpPeer;
  ComPtr<IZTCSProcessor> processor;
  if (tcp) {
    processor = TcpProcessor(tcpPeer);
  } else {
    udpPeer.emplace();
    processor = UdpProcessor(*udpPeer);
  }
  if (!processor) {
    state.SkipWithError("the processor could not be opened");
    return;
  }
  ComPtr<IZTCmdCodec> codec;
  CRawBodyCmdCodec::Create(&codec);
  ComPtr<IZTData> request = Request(0x0101, size, encrypted);
  CountingSink sink;
  long trips = 0;
  // A request object may be sent again once its reply has been handled; the
  // next one goes out from the loop, after the reply's call has returned.
  sink.onReply = [&] { ++trips; };
  for (auto _ : state) {
    for (int i = 0; i < kRoundTrips; ++i) {
      const long before = trips;
      processor->SendData(request.Get(), codec.Get(), &sink);
      Util::MsgLoop::RunUntil([&] { return trips > before || sink.timeouts; }, 0xFFFFFFFF);
    }
  }
  state.SetItemsProcessed(state.iterations() * kRoundTrips);
  state.counters["timeouts"] = static_cast<double>(sink.timeouts);
  processor->Close(0);
}

// The echo server and a processor opened to it.
struct EchoSession {
  explicit EchoSession(bool tcp) {
    CsEchoOptions options;
    options.session_key = kSessionKey;
    server.emplace(options);
    std::string error;
    if (!server->Start(&error)) {
      std::fprintf(stderr, "echo server: %s\n", error.c_str());
      return;
    }
    // Datagrams beyond the receive buffers are written again after 200 ms.
    processor = NewProcessor(50, 200);
    processor->SetServerAddr(u"127.0.0.1", tcp ? server->tcp_port() : server->udp_port(), tcp ? 1 : 0);
    ComPtr<IZTData> socketSettings = NewBag();
    opened = SUCCEEDED(processor->Open(socketSettings.Get()));
    CRawBodyCmdCodec::Create(&codec);
  }
  ~EchoSession() {
    if (processor) processor->Close(0);
  }

  std::optional<CsEchoServer> server;
  ComPtr<IZTCSProcessor> processor;
  ComPtr<IZTCmdCodec> codec;
  bool opened = false;
};

size_t HeapInUse() { return mallinfo2().uordblks; }

// 10,000 requests (distinct sequence numbers of one command, and distinct
// commands) sent at once; every one answered once.
void CsInFlight(benchmark::State& state) {
  const bool tcp = state.range(0) != 0;
  double peakPerRequest = 0, leftPerIteration = 0;
  long lost = 0, twice = 0;
  for (auto _ : state) {
    const size_t before = HeapInUse();
    size_t peak = before;
    {
      EchoSession s(tcp);
      if (!s.opened) {
        state.SkipWithError("the processor could not be opened");
        return;
      }
      CountingSink sink;
      std::vector<ComPtr<IZTData>> requests;
      requests.reserve(kInFlight);
      for (int i = 0; i < kInFlight; ++i) {
        requests.push_back(Request(static_cast<WORD>(0x0200 + i % 100), 64, true));
        s.processor->SendData(requests.back().Get(), s.codec.Get(), &sink);
      }
      peak = std::max(peak, HeapInUse());
      Util::MsgLoop::RunUntil([&] { return sink.replies + sink.timeouts >= kInFlight; }, 60000);
      Util::MsgLoop::RunFor(50);
      peak = std::max(peak, HeapInUse());
      lost += kInFlight - sink.replies;
      twice += std::max(0L, sink.replies + sink.timeouts - kInFlight);
    }
    Util::MsgLoop::RunFor(0);
    peakPerRequest = static_cast<double>(peak - before) / kInFlight;
    leftPerIteration = static_cast<double>(HeapInUse()) - static_cast<double>(before);
  }
  state.SetItemsProcessed(state.iterations() * kInFlight);
  state.counters["lost"] = static_cast<double>(lost);
  state.counters["answered_twice"] = static_cast<double>(twice);
  state.counters["peak_heap_per_request_B"] = peakPerRequest;
  state.counters["heap_left_B"] = leftPerIteration;
}

BENCHMARK(RawPingPong)->Arg(64)->Arg(4096);
BENCHMARK(CsRoundTrip)
    ->ArgNames({"tcp", "body", "crypt"})
    ->Args({1, 64, 0})
    ->Args({1, 4096, 0})
    ->Args({1, 64, 1})
    ->Args({1, 4096, 1})
    ->Args({0, 64, 0})
    ->Args({0, 4096, 0})
    ->Args({0, 64, 1})
    ->Args({0, 4096, 1});
BENCHMARK(CsInFlight)->ArgName("tcp")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
  return nimbic::bench::RunWithRatios(
      argc, argv,
      {{"TCP 64 B clear / raw", "CsRoundTrip/tcp:1/body:64/crypt:0", "RawPingPong/64"},
       {"TCP 4 KiB clear / raw", "CsRoundTrip/tcp:1/body:4096/crypt:0", "RawPingPong/4096"},
       {"TCP 64 B encrypted / raw", "CsRoundTrip/tcp:1/body:64/crypt:1", "RawPingPong/64"},
       {"TCP 4 KiB encrypted / raw", "CsRoundTrip/tcp:1/body:4096/crypt:1", "RawPingPong/4096"},
       {"UDP 64 B clear / raw TCP", "CsRoundTrip/tcp:0/body:64/crypt:0", "RawPingPong/64"},
       {"UDP 4 KiB clear / raw TCP", "CsRoundTrip/tcp:0/body:4096/crypt:0", "RawPingPong/4096"},
       {"UDP 64 B encrypted / raw TCP", "CsRoundTrip/tcp:0/body:64/crypt:1", "RawPingPong/64"},
       {"UDP 4 KiB encrypted / raw TCP", "CsRoundTrip/tcp:0/body:4096/crypt:1", "RawPingPong/4096"}});
}
