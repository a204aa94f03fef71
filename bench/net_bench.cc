// Framed TCP streams next to the practical limit: a minimal epoll program in
// the same process that moves the same bytes over the same kind of loopback
// connection with read and write. Three measures: packets in one direction
// (64-byte and 16 KiB packets), request/response round trips on one
// connection, and 1,000 connections accepted and echoing once.
// Prints one ratio line per pair at the end (ratio = our time / the plain
// program's time: below 1 means ours is faster).
#include <benchmark/benchmark.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <vector>

#include <nimbic/data/data_util.h>
#include <nimbic/net/network.h>
#include <nimbic/platform/msgloop.h>

#include "com/com_object.h"
#include "net/async_socket.h"
#include "net/tcp_socket.h"

#include "bench_ratio.h"
#include "loopback_pair.h"

namespace {

using nimbic::bench::Packet;
using nimbic::bench::PlainListener;
using nimbic::bench::PlainPair;
using nimbic::bench::PortOf;
using nimbic::bench::Loopback;
using nimbic::bench::Stream;
using nimbic::bench::StreamPair;
using nimbic::net::CCombineTCPSocket;
using nimbic::net::CZTAsyncSocket;

// OurStream and PlainStream share this count, as the other pairs share theirs below, so both sides
// of a ratio do the same work per iteration and their times can be divided directly.
constexpr int kPacketsPerIteration = 2000;
constexpr int kRoundTrips = 500;
constexpr int kConnections = 1000;

// The plain program: one epoll loop, the writer writes whole packets while
// the socket takes them, the reader reads into a buffer and cuts packets by
// their 16-bit length field.
struct PlainReader {
  // 128 KiB is twice what a 16-bit length can describe. An incomplete packet left at the front
  // therefore never fills the buffer, and read is never asked for zero bytes.
  std::vector<std::uint8_t> buffer = std::vector<std::uint8_t>(1 << 17);
  // Bytes of an unfinished packet at the front of buffer, kept from one Read to the next. A reader
  // therefore belongs to one connection.
  std::size_t held = 0;
  // Reads what is there; the number of whole packets found.
  int Read(int fd) {
    int packets = 0;
    for (;;) {
      const ssize_t n = read(fd, buffer.data() + held, buffer.size() - held);
      if (n <= 0) break;
      held += static_cast<std::size_t>(n);
      // Cuts whole packets off the front; the length counts its own two bytes. With 150 bytes held
      // and 64-byte packets, at moves to 64 and then 128. The next length is 64 but only 22 bytes
      // are left, so the loop ends with two packets found and 22 bytes to keep.
      std::size_t at = 0;
      while (held - at >= 2) {
        const std::size_t l = std::size_t{buffer[at]} << 8 | buffer[at + 1];
        if (held - at < l) break;
        at += l;
        ++packets;
      }
      // Moves the unfinished tail to the front, where the next read appends to it. The two ranges
      // can overlap, hence memmove.
      std::memmove(buffer.data(), buffer.data() + at, held - at);
      held -= at;
      // A read shorter than the buffer is taken to mean the socket is empty, which saves a further
      // call that would only fail. Stopping early loses nothing, since the callers' epoll sets are
      // level-triggered and report leftover bytes again.
      if (static_cast<std::size_t>(n) < buffer.size()) break;
    }
    return packets;
  }
};

// Writer and reader share one thread and one epoll set, with tag 0 for the writing end and 1 for
// the reading end. An iteration ends only when every packet has been received, so no bytes carry
// over into the next one.
void PlainStream(benchmark::State& state) {
  const std::size_t size = static_cast<std::size_t>(state.range(0));
  int a, b;
  PlainPair(&a, &b);
  const int ep = epoll_create1(EPOLL_CLOEXEC);
  epoll_event ea{EPOLLOUT, {.u64 = 0}}, eb{EPOLLIN, {.u64 = 1}};
  epoll_ctl(ep, EPOLL_CTL_ADD, a, &ea);
  epoll_ctl(ep, EPOLL_CTL_ADD, b, &eb);
  const std::vector<std::uint8_t> p = Packet(size);
  PlainReader reader;
  std::size_t partial = 0;  // bytes of the current packet already written
  for (auto _ : state) {
    int sent = 0, received = 0;
    while (received < kPacketsPerIteration) {
      epoll_event events[2];
      const int n = epoll_wait(ep, events, 2, -1);
      for (int i = 0; i < n; ++i) {
        if (events[i].data.u64 == 1) {
          received += reader.Read(b);
          continue;
        }
        while (sent < kPacketsPerIteration) {
          const ssize_t k = write(a, p.data() + partial, size - partial);
          // A full send buffer makes the non-blocking write fail. The loop then goes back to
          // epoll_wait, and partial remembers where in the packet to resume, because a stream
          // socket may take only part of it.
          if (k <= 0) break;
          partial += static_cast<std::size_t>(k);
          if (partial == size) {
            partial = 0;
            ++sent;
          }
        }
        if (sent == kPacketsPerIteration) {
          // With everything sent, the socket would stay writable and wake each epoll_wait for
          // nothing while the reader catches up. Write interest is dropped here and restored after
          // the iteration; without that restoring the next iteration would never send.
          ea.events = 0;
          epoll_ctl(ep, EPOLL_CTL_MOD, a, &ea);
        }
      }
    }
    ea.events = EPOLLOUT;
    epoll_ctl(ep, EPOLL_CTL_MOD, a, &ea);
  }
  state.SetItemsProcessed(state.iterations() * kPacketsPerIteration);
  state.SetBytesProcessed(state.iterations() * kPacketsPerIteration * static_cast<std::int64_t>(size));
  close(ep);
  close(a);
  close(b);
}

void PlainPingPong(benchmark::State& state) {
  int a, b;
  PlainPair(&a, &b);
  const int ep = epoll_create1(EPOLL_CLOEXEC);
  epoll_event ea{EPOLLIN, {.u64 = 0}}, eb{EPOLLIN, {.u64 = 1}};
  epoll_ctl(ep, EPOLL_CTL_ADD, a, &ea);
  epoll_ctl(ep, EPOLL_CTL_ADD, b, &eb);
  const std::vector<std::uint8_t> p = Packet(64);
  PlainReader ra, rb;
  for (auto _ : state) {
    int trips = 0;
    // Starts the exchange; after this, each side writes only in answer to a packet it has read, so
    // one packet is in flight at a time.
    write(a, p.data(), p.size());
    while (trips < kRoundTrips) {
      epoll_event events[2];
      const int n = epoll_wait(ep, events, 2, -1);
      for (int i = 0; i < n; ++i) {
        if (events[i].data.u64 == 1) {
          for (int k = rb.Read(b); k > 0; --k) write(b, p.data(), p.size());  // the echo
        } else {
          // The last trip is counted but not answered: one opening write plus 499 here make 500
          // round trips, and both sockets are empty when the iteration ends.
          for (int k = ra.Read(a); k > 0; --k)
            if (++trips < kRoundTrips) write(a, p.data(), p.size());
        }
      }
    }
  }
  state.SetItemsProcessed(state.iterations() * kRoundTrips);
  close(ep);
  close(a);
  close(b);
}

// Setup and teardown are inside the timed loop, so the figure covers creating, connecting,
// accepting, echoing and closing all the sockets. OurAcceptEcho is timed over the same span.
void PlainAcceptEcho(benchmark::State& state) {
  for (auto _ : state) {
    const int l = PlainListener(kConnections);
    // The accept loop below runs until accept4 fails; on a blocking listener it would hang once
    // the queue was empty.
    fcntl(l, F_SETFL, fcntl(l, F_GETFL) | O_NONBLOCK);
    const int ep = epoll_create1(EPOLL_CLOEXEC);
    // The epoll tag tells three kinds of descriptor apart: this value is the listener, bit 32
    // marks an accepted socket, and a plain small number is an index into clients. The third
    // accepted socket gets 0x100000002, and masking off the high bit gives served[2].
    epoll_event el{EPOLLIN, {.u64 = 0xFFFFFFFF}};
    epoll_ctl(ep, EPOLL_CTL_ADD, l, &el);
    std::vector<int> clients, served;
    const std::vector<std::uint8_t> p = Packet(64);
    sockaddr_in to = Loopback(PortOf(l));
    for (int i = 0; i < kConnections; ++i) {
      int c = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
      // On a non-blocking socket connect returns before the handshake is done; EPOLLOUT then
      // reports that the client can send.
      connect(c, reinterpret_cast<sockaddr*>(&to), sizeof to);
      clients.push_back(c);
      epoll_event ec{EPOLLOUT, {.u64 = static_cast<std::uint64_t>(i)}};
      epoll_ctl(ep, EPOLL_CTL_ADD, c, &ec);
    }
    int echoed = 0;
    std::vector<std::uint8_t> buffer(4096);
    while (echoed < kConnections) {
      epoll_event events[256];
      const int n = epoll_wait(ep, events, 256, -1);
      for (int i = 0; i < n; ++i) {
        const std::uint64_t id = events[i].data.u64;
        if (id == 0xFFFFFFFF) {
          for (;;) {
            const int s = accept4(l, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (s < 0) break;
            epoll_event es{EPOLLIN, {.u64 = 0x100000000ull | served.size()}};
            served.push_back(s);
            epoll_ctl(ep, EPOLL_CTL_ADD, s, &es);
          }
        } else if (id & 0x100000000ull) {
          const int s = served[id & 0xFFFFFFFF];
          const ssize_t k = read(s, buffer.data(), buffer.size());
          if (k > 0) write(s, buffer.data(), static_cast<std::size_t>(k));
        } else if (events[i].events & EPOLLOUT) {
          const int c = clients[id];
          write(c, p.data(), p.size());
          // Switches the client from writing to waiting for its echo. Left on EPOLLOUT, it would
          // be reported as writable again and send a second packet.
          epoll_event ec{EPOLLIN, {.u64 = id}};
          epoll_ctl(ep, EPOLL_CTL_MOD, c, &ec);
        } else {
          read(clients[id], buffer.data(), buffer.size());
          // Taking the client out of the set keeps it from being reported and counted again.
          epoll_ctl(ep, EPOLL_CTL_DEL, clients[id], nullptr);
          ++echoed;
        }
      }
    }
    for (int fd : clients) close(fd);
    for (int fd : served) close(fd);
    close(ep);
    close(l);
  }
  state.SetItemsProcessed(state.iterations() * kConnections);
}

// --- the library ---------------------------------------------------------------------

// A sink that counts packets and runs an action on each.
class Counter final : public IZTTCPSink {
 public:
  // These sinks live on the stack or in a unique_ptr, so the reference counts are constants and
  // Release deletes nothing. Whoever owns the sink must call Unadvise before it goes away.
  HRESULT QueryInterface(REFIID, void** ppv) override { return *ppv = nullptr, E_NOINTERFACE; }
  ULONG AddRef() override { return 2; }
  ULONG Release() override { return 1; }
  HRESULT OnSend(LPCWSTR error) override {
    if (!error && onSend) onSend();
    return S_OK;
  }
  HRESULT OnRecv(LPCWSTR error, UINT, BYTE*, BOOL*) override {
    if (error) return S_OK;
    ++packets;
    if (onRecv) onRecv();
    return S_OK;
  }
  HRESULT OnClose(LPCWSTR) override { return S_OK; }
  int packets = 0;
  // Either may stay empty, as onSend does in OurPingPong; they are tested before the call because
  // calling an empty std::function throws.
  std::function<void()> onSend, onRecv;
};

void OurStream(benchmark::State& state) {
  const std::size_t size = static_cast<std::size_t>(state.range(0));
  Stream a, b;
  StreamPair(a, b);
  std::vector<std::uint8_t> p = Packet(size);
  Counter sender, receiver;
  int sent = 0;
  bool blocked = false;
  // Sends until the iteration's packets are used up or the stream pushes back. A Send that does
  // not return S_OK leaves sent alone, so that packet is tried again; one accepted but still
  // pending is counted and only pauses the loop. OnSend resumes the pump in both cases, and only
  // while blocked is set.
  auto pump = [&] {
    blocked = false;
    while (sent < kPacketsPerIteration) {
      UINT n = 0;
      if (a->Send(static_cast<UINT>(size), p.data(), &n) != S_OK) {
        blocked = true;
        return;
      }
      ++sent;
      if (a->HasPendingSend()) {
        blocked = true;
        return;
      }
    }
  };
  sender.onSend = [&] {
    if (blocked) pump();
  };
  a->Advise(&sender);
  b->Advise(&receiver);
  for (auto _ : state) {
    sent = 0;
    receiver.packets = 0;
    pump();
    Util::MsgLoop::RunUntil([&] { return receiver.packets >= kPacketsPerIteration; }, 0xFFFFFFFF);
  }
  state.SetItemsProcessed(state.iterations() * kPacketsPerIteration);
  state.SetBytesProcessed(state.iterations() * kPacketsPerIteration * static_cast<std::int64_t>(size));
  // The sinks are declared after the streams and so are destroyed first; they have to be detached
  // before that.
  a->Unadvise(&sender);
  b->Unadvise(&receiver);
}

void OurPingPong(benchmark::State& state) {
  Stream a, b;
  StreamPair(a, b);
  std::vector<std::uint8_t> p = Packet(64);
  Counter ca, cb;
  int trips = 0;
  UINT n = 0;
  // Answers with the prepared packet instead of the received bytes, as PlainPingPong does. The
  // count written to n is not used.
  cb.onRecv = [&] { b->Send(64, p.data(), &n); };
  ca.onRecv = [&] {
    if (++trips < kRoundTrips) a->Send(64, p.data(), &n);
  };
  a->Advise(&ca);
  b->Advise(&cb);
  for (auto _ : state) {
    trips = 0;
    a->Send(64, p.data(), &n);
    Util::MsgLoop::RunUntil([&] { return trips >= kRoundTrips; }, 0xFFFFFFFF);
  }
  state.SetItemsProcessed(state.iterations() * kRoundTrips);
  a->Unadvise(&ca);
  b->Unadvise(&cb);
}

void OurAcceptEcho(benchmark::State& state) {
  for (auto _ : state) {
    ComPtr<IZTData> settings;
    Util::Data::CreateZTData(&settings);
    settings->SetBool(u"bCombine", 1);
    settings->SetInt(u"nLenPos", 0);
    settings->SetInt(u"nLenDataType", 4);
    ComPtr<IZTListenTCP> listener;
    Util::Network::CreateListenTCP(settings.Get(), 1, &listener);
    // Each accepted stream echoes through its own small sink.
    struct PerStream final : IZTTCPSink {
      HRESULT QueryInterface(REFIID, void** ppv) override { return *ppv = nullptr, E_NOINTERFACE; }
      ULONG AddRef() override { return 2; }
      ULONG Release() override { return 1; }
      HRESULT OnSend(LPCWSTR) override { return S_OK; }
      HRESULT OnRecv(LPCWSTR error, UINT length, BYTE* data, BOOL*) override {
        UINT sent = 0;
        if (!error) tcp->Send(length, data, &sent);
        return S_OK;
      }
      HRESULT OnClose(LPCWSTR) override { return S_OK; }
      IZTTCP* tcp = nullptr;
    };
    // Held by pointer so that a sink's address, already given to Advise, stays the same when the
    // vector grows.
    std::vector<std::unique_ptr<PerStream>> sinks;
    class Acceptor final : public IZTListenTCPSink {
     public:
      explicit Acceptor(std::vector<std::unique_ptr<PerStream>>* s) : sinks(s) {}
      HRESULT QueryInterface(REFIID, void** ppv) override { return *ppv = nullptr, E_NOINTERFACE; }
      ULONG AddRef() override { return 2; }
      ULONG Release() override { return 1; }
      HRESULT OnListen(LPCWSTR, LPCWSTR, WORD p) override {
        port = p;
        return S_OK;
      }
      HRESULT OnAccept(LPCWSTR, IZTTCP* tcp) override {
        if (!tcp) return S_OK;
        auto sink = std::make_unique<PerStream>();
        sink->tcp = tcp;
        // The sink keeps a raw pointer, so it takes its own reference here; the cleanup after the
        // echo loop releases it.
        tcp->AddRef();
        tcp->Advise(sink.get());
        sinks->push_back(std::move(sink));
        return S_OK;
      }
      std::vector<std::unique_ptr<PerStream>>* sinks;
      WORD port = 0;
    } acceptor(&sinks);
    // Advise has to come before Open: OnListen stores the port in acceptor, and the clients read
    // it from there straight after Open.
    listener->Advise(&acceptor);
    listener->Open(settings.Get());
    // The clients are plain sockets in one epoll set, as in the plain program.
    const int ep = epoll_create1(EPOLL_CLOEXEC);
    std::vector<int> clients;
    const std::vector<std::uint8_t> p = Packet(64);
    sockaddr_in to = Loopback(acceptor.port);
    for (int i = 0; i < kConnections; ++i) {
      int c = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
      connect(c, reinterpret_cast<sockaddr*>(&to), sizeof to);
      clients.push_back(c);
      epoll_event ec{EPOLLOUT, {.u64 = static_cast<std::uint64_t>(i)}};
      epoll_ctl(ep, EPOLL_CTL_ADD, c, &ec);
    }
    int echoed = 0;
    std::vector<std::uint8_t> buffer(4096);
    while (echoed < kConnections) {
      // The library's loop and the clients' epoll set take turns on this one thread. Neither may
      // block: waiting in epoll_wait would stop the loop that accepts the connections and sends
      // the echoes the clients wait for.
      Util::MsgLoop::RunFor(0);
      epoll_event events[256];
      const int n = epoll_wait(ep, events, 256, 0);
      for (int i = 0; i < n; ++i) {
        const int c = clients[events[i].data.u64];
        if (events[i].events & EPOLLOUT) {
          write(c, p.data(), p.size());
          epoll_event ec{EPOLLIN, {.u64 = events[i].data.u64}};
          epoll_ctl(ep, EPOLL_CTL_MOD, c, &ec);
        } else {
          read(c, buffer.data(), buffer.size());
          epoll_ctl(ep, EPOLL_CTL_DEL, c, nullptr);
          ++echoed;
        }
      }
    }
    for (int fd : clients) close(fd);
    close(ep);
    for (auto& s : sinks) {
      // Detach first, then release, since dropping the reference may end the stream.
      s->tcp->Unadvise(s.get());
      s->tcp->Release();
    }
    listener->Close();
    listener->Unadvise(&acceptor);
    // Gives the loop one more turn while the sinks and the acceptor still exist, and within the
    // iteration that caused the work.
    Util::MsgLoop::RunFor(0);
  }
  state.SetItemsProcessed(state.iterations() * kConnections);
}

// The argument is the packet size, length field included, and becomes part of the benchmark's
// name. The table in main looks up names such as "PlainStream/64", so the two must change
// together.
BENCHMARK(PlainStream)->Arg(64)->Arg(16384);
BENCHMARK(OurStream)->Arg(64)->Arg(16384);
BENCHMARK(PlainPingPong);
BENCHMARK(OurPingPong);
BENCHMARK(PlainAcceptEcho)->Unit(benchmark::kMillisecond);
BENCHMARK(OurAcceptEcho)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // 1,000 connections need two descriptors each, and the loop's own.
  rlimit limit{};
  getrlimit(RLIMIT_NOFILE, &limit);
  if (limit.rlim_cur < 4096) {
    // Raises only the soft limit, and no further than the hard one: soft 1024 with hard 524288
    // becomes 4096, while a hard limit of 2048 gives 2048.
    limit.rlim_cur = limit.rlim_max < 4096 ? limit.rlim_max : 4096;
    setrlimit(RLIMIT_NOFILE, &limit);
  }
  return nimbic::bench::RunWithRatios(argc, argv,
                                      {{"stream 64 B", "OurStream/64", "PlainStream/64"},
                                       {"stream 16 KiB", "OurStream/16384", "PlainStream/16384"},
                                       {"ping-pong", "OurPingPong", "PlainPingPong"},
                                       {"1000 accept+echo", "OurAcceptEcho", "PlainAcceptEcho"}});
}
