// Request/reply round trips through the client/server processor (the
// standard codec and framing, a raw body) against the echo server on
// loopback, beside the raw framed-stream ping-pong that carries packets of
// the same size over the same kind of connection. Both ends of every
// measure run in this thread's message loop. Bodies of 64 bytes and 4 KiB,
// in clear and encrypted under the session key (the cipher runs four times
// per round trip: client and server, each way).
//
// Also 10,000 requests in flight at once: all answered once, none lost, the
// heap back to where it started; the counters give the peak heap growth per
// request.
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

#include "csproto/cs_echo_server.h"

#include "bench_ratio.h"
#include "loopback_pair.h"

namespace {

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

// The echo server and a processor opened to it.
struct Session {
  Session(bool tcp, BYTE retryLimit, DWORD retryInterval) {
    CsEchoOptions options;
    options.session_key = kSessionKey;
    server.emplace(options);
    std::string error;
    if (!server->Start(&error)) {
      std::fprintf(stderr, "echo server: %s\n", error.c_str());
      return;
    }
    ComPtr<IZTData> settings = NewBag();
    CZTBuffer key(kSessionKey.data(), static_cast<UINT>(kSessionKey.size()));
    settings->SetBuf(u"buf16SessionKey", key);
    UtilCSProcessor::CreateCSProcessor(settings.Get(), nullptr, &processor);
    processor->SetRetryParam(1, retryLimit, retryInterval);
    processor->SetServerAddr(u"127.0.0.1", tcp ? server->tcp_port() : server->udp_port(), tcp ? 1 : 0);
    ComPtr<IZTData> socketSettings = NewBag();
    opened = SUCCEEDED(processor->Open(socketSettings.Get()));
    CRawBodyCmdCodec::Create(&codec);
  }
  ~Session() {
    if (processor) processor->Close(0);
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

  std::optional<CsEchoServer> server;
  ComPtr<IZTCSProcessor> processor;
  ComPtr<IZTCmdCodec> codec;
  bool opened = false;
};

// Args: tcp (1/0), body size, encrypted (1/0).
void CsRoundTrip(benchmark::State& state) {
  const bool tcp = state.range(0) != 0;
  const auto size = static_cast<size_t>(state.range(1));
  const bool encrypted = state.range(2) != 0;
  Session s(tcp, 3, 5000);
  if (!s.opened) {
    state.SkipWithError("the processor could not be opened");
    return;
  }
  ComPtr<IZTData> request = s.Request(0x0101, size, encrypted);
  CountingSink sink;
  int trips = 0;
  // A request object may be sent again once its reply has been handled; the
  // next one goes out from the loop, after the reply's call has returned.
  sink.onReply = [&] { ++trips; };
  for (auto _ : state) {
    trips = 0;
    for (int i = 0; i < kRoundTrips; ++i) {
      const int before = trips;
      s.processor->SendData(request.Get(), s.codec.Get(), &sink);
      Util::MsgLoop::RunUntil([&] { return trips > before; }, 0xFFFFFFFF);
    }
  }
  state.SetItemsProcessed(state.iterations() * kRoundTrips);
  state.counters["timeouts"] = static_cast<double>(sink.timeouts);
}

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
      // Datagrams beyond the receive buffers are written again after 200 ms.
      Session s(tcp, 50, 200);
      if (!s.opened) {
        state.SkipWithError("the processor could not be opened");
        return;
      }
      CountingSink sink;
      std::vector<ComPtr<IZTData>> requests;
      requests.reserve(kInFlight);
      for (int i = 0; i < kInFlight; ++i) {
        requests.push_back(s.Request(static_cast<WORD>(0x0200 + i % 100), 64, true));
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
