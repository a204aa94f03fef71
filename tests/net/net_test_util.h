// Shared pieces of the socket tests: a fixture that runs the owner thread's
// loop and checks that no descriptor is left open, and small blocking peers
// made of plain sockets on 127.0.0.1.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nimbic/platform/msgloop.h>

#include "net/async_socket.h"
#include "support/fd_check.h"

namespace nimbic::net::testing {

inline constexpr std::uint32_t kWaitMs = 5000;

// Runs the loop until pred holds (at most kWaitMs).
inline bool RunUntil(const std::function<bool()>& pred, std::uint32_t ms = kWaitMs) {
  return Util::MsgLoop::RunUntil(pred, ms);
}
// Runs the loop for a while, to show that nothing (more) happens.
inline void RunFor(std::uint32_t ms) { Util::MsgLoop::RunFor(ms); }

// A plain blocking socket of the test's own.
class PlainSocket {
 public:
  PlainSocket() = default;
  explicit PlainSocket(int fd) : fd_(fd) {}
  PlainSocket(PlainSocket&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
  PlainSocket& operator=(PlainSocket&& o) noexcept {
    Reset();
    fd_ = o.fd_;
    o.fd_ = -1;
    return *this;
  }
  ~PlainSocket() { Reset(); }
  void Reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  int fd() const { return fd_; }
  int Release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }

  // A listener on 127.0.0.1 and a port chosen by the system.
  static PlainSocket Listener(int backlog = 8) {
    PlainSocket s(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in a = Loopback(0);
    EXPECT_EQ(::bind(s.fd_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    EXPECT_EQ(::listen(s.fd_, backlog), 0);
    return s;
  }
  static PlainSocket Connect(std::uint16_t port) {
    PlainSocket s(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in a = Loopback(port);
    EXPECT_EQ(::connect(s.fd_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    return s;
  }
  static PlainSocket Udp() {
    PlainSocket s(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    sockaddr_in a = Loopback(0);
    EXPECT_EQ(::bind(s.fd_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    return s;
  }
  static sockaddr_in Loopback(std::uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
  }

  std::uint16_t Port() const {
    sockaddr_in a{};
    socklen_t l = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &l);
    return ntohs(a.sin_port);
  }
  PlainSocket Accept() const { return PlainSocket(::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC)); }
  void SendAll(const std::vector<std::uint8_t>& bytes) const { SendAll(bytes.data(), bytes.size()); }
  void SendAll(const void* data, std::size_t n) const {
    const auto* p = static_cast<const std::uint8_t*>(data);
    while (n) {
      const ssize_t k = ::send(fd_, p, n, MSG_NOSIGNAL);
      ASSERT_GT(k, 0);
      p += k;
      n -= static_cast<std::size_t>(k);
    }
  }
  // Reads exactly n bytes (or what comes before the peer closes), waiting
  // at most kWaitMs for each part.
  std::vector<std::uint8_t> Read(std::size_t n) const {
    std::vector<std::uint8_t> out;
    while (out.size() < n) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, kWaitMs) <= 0) break;
      std::uint8_t buffer[65536];
      const ssize_t k = ::recv(fd_, buffer, std::min(sizeof buffer, n - out.size()), 0);
      if (k <= 0) break;
      out.insert(out.end(), buffer, buffer + k);
    }
    return out;
  }
  // Closes with a reset instead of a normal close.
  void Abort() {
    linger l{1, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    Reset();
  }

 private:
  int fd_ = -1;
};

// Every test of a socket suite: the loop and the endpoint exist before the
// descriptor snapshot, and none of the test's descriptors is left open.
class SocketTest : public ::testing::Test {
 protected:
  static void WarmUp() {
    Util::MsgLoop::GetFd();
    CZTAsyncSocket probe;
    probe.Socket(SOCK_STREAM, 0);
    probe.Close();
    RunFor(0);
  }
  void SetUp() override {
    WarmUp();
    leaks_.emplace();
  }
  void TearDown() override {
    RunFor(0);  // queued dead markers
    leaks_.reset();
  }

 private:
  std::optional<nimbic::testing::FdLeakCheck> leaks_;
};

}  // namespace nimbic::net::testing

#include <nimbic/net/tcp_interfaces.h>

#include "com/com_object.h"
#include "net/tcp_socket.h"

namespace nimbic::net::testing {

// A stream sink on the test's stack: counts its references and records
// every call. Deliveries are joined in `bytes` and kept one by one in
// `packets`.
class TcpRecorder final : public IZTTCPSink {
 public:
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    *ppv = riid == IID_IUnknown || riid == IID_IZTTCPSink ? this : nullptr;
    if (!*ppv) return E_NOINTERFACE;
    AddRef();
    return S_OK;
  }
  ULONG AddRef() override { return ++refs; }
  ULONG Release() override { return --refs; }

  HRESULT OnSend(LPCWSTR error) override {
    (error ? sendErrors : sends).push_back(error ? Text(error) : std::string());
    if (onSend) onSend(error);
    return S_OK;
  }
  HRESULT OnRecv(LPCWSTR error, UINT length, BYTE* data, BOOL* stop) override {
    stops.push_back(stop ? *stop : -1);
    if (error) {
      recvErrors.push_back(Text(error));
    } else {
      packets.emplace_back(data, data + length);
      bytes.insert(bytes.end(), data, data + length);
    }
    if (onRecv) onRecv(length, data, stop);
    return S_OK;
  }
  HRESULT OnClose(LPCWSTR error) override {
    closes.push_back(error ? Text(error) : std::string("(null)"));
    if (onClose) onClose(error);
    return S_OK;
  }

  static std::string Text(LPCWSTR s) {
    std::string out;
    for (; s && *s; ++s) out.push_back(*s < 0x80 ? static_cast<char>(*s) : '?');
    return out;
  }

  ULONG refs = 1;
  std::vector<std::string> sends, sendErrors, recvErrors, closes;
  std::vector<std::vector<BYTE>> packets;
  std::vector<BYTE> bytes;
  std::vector<BOOL> stops;
  std::function<void(LPCWSTR)> onSend;
  std::function<void(UINT, BYTE*, BOOL*)> onRecv;
  std::function<void(LPCWSTR)> onClose;
};

// A connected CZTAsyncSocket (selected for `events`) and its plain peer.
struct ConnectedPair {
  std::unique_ptr<CZTAsyncSocket> ours;
  PlainSocket peer;

  explicit ConnectedPair(long events = FD_READ | FD_WRITE | FD_CLOSE) : ours(std::make_unique<CZTAsyncSocket>()) {
    PlainSocket listener = PlainSocket::Listener();
    EXPECT_TRUE(ours->Create(0, SOCK_STREAM, 0, nullptr));
    ours->Connect(u"127.0.0.1", listener.Port());
    peer = listener.Accept();
    // The connect has completed once the peer is accepted; wait for the
    // socket to see it.
    EXPECT_TRUE(RunUntil([&] {
      CZTStringA a;
      UINT p = 0;
      return ours->GetPeerName(a, p) == TRUE;
    }));
    ours->AsyncSelect(events);
  }
};

// A framed stream over a connected pair; the peer end is plain.
struct FramedStream {
  explicit FramedStream(INT lenPos = 0, INT lenType = 4, BOOL netOrder = 1, INT adjust = 0) {
    ConnectedPair pair;
    peer = std::move(pair.peer);
    tcp = com::MakeComObject<CCombineTCPSocket>();
    tcp->Init(pair.ours.release(), lenPos, lenType, netOrder, adjust);
    tcp->AsyncSelect(FD_READ | FD_WRITE | FD_CLOSE);
  }
  ComPtr<com::ComObject<CCombineTCPSocket>> tcp;
  PlainSocket peer;
};

struct RawStream {
  RawStream() {
    ConnectedPair pair;
    peer = std::move(pair.peer);
    tcp = com::MakeComObject<CTCPSocket>();
    tcp->SetSocket(pair.ours.release());
    tcp->AsyncSelect(FD_READ | FD_WRITE | FD_CLOSE);
  }
  ComPtr<com::ComObject<CTCPSocket>> tcp;
  PlainSocket peer;
};

// A packet of total length n whose 16-bit big-endian length field sits at
// offset 0 and counts the whole packet; the body is a counter from seed.
inline std::vector<BYTE> Packet16(std::size_t n, BYTE seed = 0) {
  std::vector<BYTE> p(n);
  p[0] = static_cast<BYTE>(n >> 8);
  p[1] = static_cast<BYTE>(n);
  for (std::size_t i = 2; i < n; ++i) p[i] = static_cast<BYTE>(seed + i);
  return p;
}
// The same with a 32-bit big-endian field at offset 2.
inline std::vector<BYTE> Packet32(std::size_t n, BYTE seed = 0) {
  std::vector<BYTE> p(n);
  for (std::size_t i = 0; i < n; ++i) p[i] = static_cast<BYTE>(seed + i);
  p[2] = static_cast<BYTE>(n >> 24);
  p[3] = static_cast<BYTE>(n >> 16);
  p[4] = static_cast<BYTE>(n >> 8);
  p[5] = static_cast<BYTE>(n);
  return p;
}

}  // namespace nimbic::net::testing

#include <nimbic/data/data_util.h>
#include <nimbic/net/udp_interfaces.h>

namespace nimbic::net::testing {

// A settings bag.
inline ComPtr<IZTData> Settings() {
  ComPtr<IZTData> bag;
  Util::Data::CreateZTData(&bag);
  return bag;
}
// "bufIP"-style: the UTF-16 text without terminator.
inline void SetHost(IZTData* bag, const WCHAR* key, std::u16string_view host) {
  ComPtr<IZTBuffer> buf;
  Util::Data::CreateZTBuffer(&buf);
  buf->CopyFrom(reinterpret_cast<const BYTE*>(host.data()), static_cast<UINT>(host.size() * 2));
  bag->SetBuf(key, buf.Get());
}
inline std::u16string BufferText(IZTBuffer* b) {
  if (!b) return {};
  BYTE* data = nullptr;
  UINT size = 0;
  b->GetNativeBuf(&data);
  b->GetSize(&size);
  return data ? std::u16string(reinterpret_cast<const char16_t*>(data), size / 2) : std::u16string();
}

// A sink of the connect and listen components, on the test's stack.
class ConnectRecorder final : public IZTConnectTCPSink, public IZTListenTCPSink {
 public:
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (riid == IID_IUnknown || riid == IID_IZTConnectTCPSink) {
      *ppv = static_cast<IZTConnectTCPSink*>(this);
    } else if (riid == IID_IZTListenTCPSink) {
      *ppv = static_cast<IZTListenTCPSink*>(this);
    } else {
      *ppv = nullptr;
      return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
  }
  ULONG AddRef() override { return ++refs; }
  ULONG Release() override { return --refs; }

  HRESULT OnConnect(LPCWSTR error, IZTTCP* tcp) override {
    errors.push_back(error ? TcpRecorder::Text(error) : std::string());
    if (tcp) streams.emplace_back(tcp);
    return S_OK;
  }
  HRESULT OnListen(LPCWSTR error, LPCWSTR address, WORD port) override {
    listens.push_back(error ? TcpRecorder::Text(error) : std::string());
    listenAddress = TcpRecorder::Text(address);
    listenPort = port;
    return S_OK;
  }
  HRESULT OnAccept(LPCWSTR error, IZTTCP* tcp) override {
    accepts.push_back(error ? TcpRecorder::Text(error) : std::string());
    if (tcp) streams.emplace_back(tcp);
    return S_OK;
  }

  ULONG refs = 1;
  std::vector<std::string> errors, listens, accepts;
  std::vector<ComPtr<IZTTCP>> streams;  // kept: each holds its own reference
  std::string listenAddress;
  WORD listenPort = 0;
};

class UdpRecorder final : public IZTUDPSink {
 public:
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    *ppv = riid == IID_IUnknown || riid == IID_IZTUDPSink ? this : nullptr;
    if (!*ppv) return E_NOINTERFACE;
    AddRef();
    return S_OK;
  }
  ULONG AddRef() override { return ++refs; }
  ULONG Release() override { return --refs; }
  HRESULT OnOpen(LPCWSTR error, LPCWSTR address, WORD port) override {
    opens.push_back(error ? TcpRecorder::Text(error) : std::string());
    openAddress = TcpRecorder::Text(address);
    openPort = port;
    return S_OK;
  }
  HRESULT OnRecv(LPCWSTR error, LPCWSTR address, WORD port, UINT length, BYTE* data, BOOL* stop) override {
    if (error) {
      recvErrors.push_back(TcpRecorder::Text(error));
    } else {
      datagrams.emplace_back(data, data + length);
      senders.push_back(TcpRecorder::Text(address) + ":" + std::to_string(port));
    }
    return S_OK;
  }
  HRESULT OnClose(LPCWSTR error) override {
    closes.push_back(error ? TcpRecorder::Text(error) : std::string("(null)"));
    return S_OK;
  }
  ULONG refs = 1;
  std::vector<std::string> opens, recvErrors, senders, closes;
  std::vector<std::vector<BYTE>> datagrams;
  std::string openAddress;
  WORD openPort = 0;
};

}  // namespace nimbic::net::testing
