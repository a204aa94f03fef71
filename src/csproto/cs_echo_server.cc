/*
 * Answers client packets over TCP and UDP with the request's body reversed. Start opens the
 * sockets that the options ask for; from then on their sinks drive the work. Both transports meet
 * in Impl::Replies, which calls AnswerCsRequest to parse, open, reverse and seal again, counts the
 * outcome and may add one push. TCP replies wait in the connection's own queue until the stream
 * takes them, while a datagram is sent at once. The sinks keep raw pointers to Impl, so Stop
 * detaches them before anything is destroyed.
 */
#include "csproto/cs_echo_server.h"

#include <unistd.h>

#include <algorithm>
#include <deque>
#include <list>

#include <nimbic/data/data_util.h>
#include <nimbic/net/network.h>
#include <nimbic/platform/com_ptr.h>
#include <nimbic/platform/msgloop.h>
#include <nimbic/platform/sink_object.h>

#include "net/settings_keys.h"

namespace nimbic::csproto {
namespace {

constexpr uint8_t kPushBody[] = {'p', 'u', 's', 'h'};
constexpr uint32_t kUdpOpenWaitMs = 2000;

std::string Narrow(LPCWSTR text) { return text ? CZTStringA(tagUTF8{}, text).GetString() : std::string(); }

// The address and port a socket is bound to, from a GetSockName.
template <class Socket>
bool BoundTo(Socket* socket, std::string* address, WORD* port) {
  BSTR text = nullptr;
  if (FAILED(socket->GetSockName(&text, port))) return false;
  *address = Narrow(text);
  SysFreeString(text);
  return true;
}

}  // namespace

// Seals a body the way the request was opened, so the client can open the answer with the key it
// used. A request that came unencrypted, or that no key fitted, gets the body back as given.
// kSessionKey needs options.session_key to be set, and kCommandKey needs opened.index to lie
// within options.keys.
std::vector<uint8_t> SealCsBody(const std::vector<uint8_t>& plain, const CsOpenedBody& opened,
                                const CsEchoOptions& options) {
  switch (opened.key) {
    case CsBodyKey::kSessionKey:
      return EncryptCsBody(plain, *options.session_key);
    case CsBodyKey::kCommandKey:
      return EncryptCsBody(plain, options.keys[opened.index]);
    case CsBodyKey::kNotEncrypted:
    case CsBodyKey::kNoKeyFits:
      break;
  }
  return plain;
}

// Builds the answer without touching a socket or a counter. A plain body 01 02 03 comes back as 03
// 02 01 under the request's command, sequence and versions. The parsed flag tells a malformed
// packet from one that was read but has no reply.
CsEchoAnswer AnswerCsRequest(const uint8_t* data, size_t size, bool lengthPrefix, const CsEchoOptions& options) {
  CsEchoAnswer answer;
  CsPacket request;
  if (!ParseCsPacket(data, size, CsDirection::kClient, lengthPrefix ? CsPrefixMode::kPresent : CsPrefixMode::kNone,
                     &request, nullptr, nullptr))
    return answer;
  answer.parsed = true;
  answer.opened = OpenCsBody(request.body, options.session_key, options.keys);
  std::vector<uint8_t> reversed(answer.opened.plain.rbegin(), answer.opened.plain.rend());
  CsPacket reply;
  reply.direction = CsDirection::kServer;
  reply.main_ver = request.main_ver;
  reply.sub_ver = request.sub_ver;
  reply.cmd = request.cmd;
  reply.seq = request.seq;
  reply.body = SealCsBody(reversed, answer.opened, options);
  if (!reply.body.empty()) answer.reply = std::move(reply);
  return answer;
}

class CsEchoServer::Impl {
 public:
  explicit Impl(CsEchoOptions options) : options_(std::move(options)) {
    listen_sink_.owner = this;
    udp_sink_.owner = this;
  }
  // Stop must run while the sinks still exist, because the sockets were given pointers to them.
  ~Impl() { Stop(); }

  bool Start(std::string* error);
  void Stop();

  CsEchoOptions options_;
  CsEchoCounts counts_;
  uint16_t tcp_port_ = 0;
  uint16_t udp_port_ = 0;

 private:
  struct ListenSink final : platform::OwnedSink<IZTListenTCPSink, IID_IZTListenTCPSink> {
    Impl* owner = nullptr;
    WORD port = 0;
    HRESULT OnListen(LPCWSTR error, LPCWSTR, WORD bound) override {
      // StartTcp reads port right after Open, where 0 stands for a failed listen.
      port = error ? 0 : bound;
      return S_OK;
    }
    HRESULT OnAccept(LPCWSTR error, IZTTCP* tcp) override {
      if (!error && tcp && owner) owner->Accept(tcp);
      return S_OK;
    }
  };

  // One accepted connection, framed by its length prefix.
  struct Connection final : platform::OwnedSink<IZTTCPSink, IID_IZTTCPSink> {
    Impl* owner = nullptr;
    ComPtr<IZTTCP> stream;
    std::deque<std::vector<uint8_t>> pending;
    bool closed = false;

    // Goes through pending even when the stream is idle, so packets leave in the order queued.
    void Queue(std::vector<uint8_t> packet) {
      pending.push_back(std::move(packet));
      Flush();
    }
    void Flush() {
      while (!closed && !pending.empty()) {
        UINT sent = 0;
        std::vector<uint8_t>& next = pending.front();
        // Any result but S_OK keeps the packet at the front; OnSend calls Flush again to retry it
        // from there.
        if (stream->Send(static_cast<UINT>(next.size()), next.data(), &sent) != S_OK) return;
        pending.pop_front();
      }
    }
    void Shut() {
      if (closed) return;
      // Set first, so a nested or later call returns at once. The object itself stays in
      // connections_ until SweepClosed or Stop, since Shut may be running inside one of its own
      // callbacks.
      closed = true;
      pending.clear();
      stream->Unadvise(this);
      stream->Close();
    }
    HRESULT OnSend(LPCWSTR error) override {
      if (error) {
        Shut();
      } else {
        Flush();
      }
      return S_OK;
    }
    HRESULT OnRecv(LPCWSTR error, UINT len, BYTE* data, BOOL* stop) override {
      if (stop) *stop = TRUE;
      if (error) {
        Shut();
      } else if (owner) {
        owner->Serve(this, data, len);
      }
      return S_OK;
    }
    HRESULT OnClose(LPCWSTR) override {
      Shut();
      return S_OK;
    }
  };

  struct UdpSink final : platform::OwnedSink<IZTUDPSink, IID_IZTUDPSink> {
    Impl* owner = nullptr;
    bool opened = false;
    bool failed = false;
    HRESULT OnOpen(LPCWSTR error, LPCWSTR, WORD) override {
      (error ? failed : opened) = true;
      return S_OK;
    }
    HRESULT OnRecv(LPCWSTR error, LPCWSTR addr, WORD port, UINT len, BYTE* data, BOOL* stop) override {
      if (stop) *stop = TRUE;
      if (!error && owner) owner->ServeDatagram(addr, port, data, len);
      return S_OK;
    }
    HRESULT OnClose(LPCWSTR) override { return S_OK; }
  };

  bool StartTcp(std::string* error);
  bool StartUdp(std::string* error);
  void Accept(IZTTCP* raw);
  void Serve(Connection* connection, const BYTE* data, UINT len);
  void ServeDatagram(LPCWSTR addr, WORD port, const BYTE* data, UINT len);
  // The reply to one request and, after the first, the push; empty when
  // nothing is to be sent. Counts the request.
  std::vector<std::vector<uint8_t>> Replies(const BYTE* data, UINT len, bool tcp);
  void SweepClosed();
  bool AnyAddress() const { return options_.bind_address == "0.0.0.0"; }

  ListenSink listen_sink_;
  UdpSink udp_sink_;
  ComPtr<IZTListenTCP> listen_;
  ComPtr<IZTUDP> udp_;
  std::list<std::unique_ptr<Connection>> connections_;
  // Covers the whole server, not each connection: the push goes out once, and Stop does not reset
  // it.
  bool pushed_ = false;
};

bool CsEchoServer::Impl::Start(std::string* error) {
  std::string scratch;
  // Lets the helpers write through error without a null check.
  if (!error) error = &scratch;
  if (Util::Network::StringToIP(CZTStringW(tagUTF8{}, options_.bind_address.c_str())) == 0xFFFFFFFFu) {
    *error = "not a dotted IPv4 address: " + options_.bind_address;
    return false;
  }
  // TCP starts first; if UDP then fails, Stop closes the listener again. With neither option set,
  // Start succeeds and opens nothing.
  if ((options_.tcp && !StartTcp(error)) || (options_.udp && !StartUdp(error))) {
    Stop();
    return false;
  }
  return true;
}

bool CsEchoServer::Impl::StartTcp(std::string* error) {
  ComPtr<IZTData> settings;
  if (!Util::Data::CreateZTData(&settings) || !Util::Network::CreateListenTCP(nullptr, 1, &listen_)) {
    *error = "no listening socket could be made";
    return false;
  }
  settings->SetWord(net::keys::kListenPort, options_.tcp_port);
  if (!AnyAddress()) {
    settings->SetDWord(net::keys::kBindIp,
                       Util::Network::StringToIP(CZTStringW(tagUTF8{}, options_.bind_address.c_str())));
  }
  // Advised before Open, so that OnListen can fill in the port while Open runs.
  listen_->Advise(&listen_sink_);
  if (listen_->Open(settings.Get()) != S_OK || !listen_sink_.port) {
    *error = "cannot listen on TCP port " + std::to_string(options_.tcp_port);
    return false;
  }
  tcp_port_ = listen_sink_.port;
  return true;
}

bool CsEchoServer::Impl::StartUdp(std::string* error) {
  ComPtr<IZTData> settings;
  if (!Util::Data::CreateZTData(&settings) || !Util::Network::CreateUDP(nullptr, 1, &udp_)) {
    *error = "no datagram socket could be made";
    return false;
  }
  const CZTStringW bind(tagUTF8{}, options_.bind_address.c_str());
  settings->SetDWord(net::keys::kBindIp, AnyAddress() ? 0 : Util::Network::StringToIP(bind));
  settings->SetWord(net::keys::kPortFrom, options_.udp_port);
  settings->SetWord(net::keys::kPortTo, options_.udp_port);
  udp_->Advise(&udp_sink_);
  // The result of Open is not used: OnOpen sets opened or failed, either during the call or within
  // the 2000 ms wait below.
  udp_->Open(settings.Get());
  if (!udp_sink_.opened && !udp_sink_.failed)
    Util::MsgLoop::RunUntil([this] { return udp_sink_.opened || udp_sink_.failed; }, kUdpOpenWaitMs);
  std::string address;
  WORD port = 0;
  // The socket falls back to any address and any port when the asked ones
  // cannot be had; the server takes only what it asked for.
  if (!udp_sink_.opened || !BoundTo(udp_.Get(), &address, &port) ||
      (options_.udp_port && port != options_.udp_port) || (!AnyAddress() && address != options_.bind_address)) {
    *error = "cannot bind UDP port " + std::to_string(options_.udp_port) + " on " + options_.bind_address;
    return false;
  }
  // With udp_port 0 in the options whatever port was bound is accepted, and this is how the caller
  // learns it.
  udp_port_ = port;
  return true;
}

void CsEchoServer::Impl::Stop() {
  if (listen_) {
    // Unadvise comes before Close, so the sink is already off the socket when it closes.
    listen_->Unadvise(&listen_sink_);
    listen_->Close();
    listen_.Reset();
  }
  if (udp_) {
    udp_->Unadvise(&udp_sink_);
    udp_->Close();
    udp_.Reset();
  }
  // Shut takes each connection off its stream before clear() destroys it.
  for (auto& c : connections_) c->Shut();
  connections_.clear();
  tcp_port_ = udp_port_ = 0;
}

void CsEchoServer::Impl::SweepClosed() {
  connections_.remove_if([](const std::unique_ptr<Connection>& c) { return c->closed; });
}

void CsEchoServer::Impl::Accept(IZTTCP* raw) {
  // Frees finished connections here, outside their own callbacks.
  SweepClosed();
  std::string local;
  WORD port = 0;
  if (!BoundTo(raw, &local, &port) || (!AnyAddress() && local != options_.bind_address)) {
    raw->Close();
    return;
  }
  SOCKET handle = INVALID_SOCKET;
  // From here the handle belongs to this function, so each failure below closes it until
  // CreateConnectedTCP has taken it over.
  if (FAILED(raw->Detach(&handle)) || handle == INVALID_SOCKET) return;
  ComPtr<IZTData> framing;
  ComPtr<IZTTCP> stream;
  if (!Util::Data::CreateZTData(&framing)) {
    ::close(static_cast<int>(handle));
    return;
  }
  // The length field leads the packet and counts itself.
  framing->SetInt(net::keys::kLenPos, 0);
  framing->SetInt(net::keys::kLenDataType, net::keys::kLenDataWord);
  framing->SetBool(net::keys::kNetOrder, TRUE);
  framing->SetInt(net::keys::kAdjustLen, 0);
  if (!Util::Network::CreateConnectedTCP(handle, framing.Get(), &stream)) {
    ::close(static_cast<int>(handle));
    return;
  }
  auto connection = std::make_unique<Connection>();
  connection->owner = this;
  connection->stream = stream;
  // The heap object keeps its address when the unique_ptr moves into the list, so the pointer
  // given to Advise stays valid.
  stream->Advise(connection.get());
  connections_.push_back(std::move(connection));
  ++counts_.tcp_connections;
}

std::vector<std::vector<uint8_t>> CsEchoServer::Impl::Replies(const BYTE* data, UINT len, bool tcp) {
  std::vector<std::vector<uint8_t>> out;
  const CsEchoAnswer answer = AnswerCsRequest(data, len, tcp, options_);
  if (!answer.parsed) {
    ++counts_.bad_packets;
    return out;
  }
  // A request counted here may also be counted as unanswered; a packet that cannot be parsed goes
  // only to bad_packets.
  ++(tcp ? counts_.tcp_requests : counts_.udp_requests);
  if (!answer.reply) {
    ++counts_.unanswered;
    return out;
  }
  out.push_back(BuildCsPacket(*answer.reply, tcp));
  if (options_.push_cmd && !pushed_) {
    pushed_ = true;
    // Copying the reply keeps its direction and versions; the command, the zero sequence and the
    // body are the push's own.
    CsPacket push = *answer.reply;
    push.cmd = *options_.push_cmd;
    push.seq = 0;
    push.body = SealCsBody(std::vector<uint8_t>(std::begin(kPushBody), std::end(kPushBody)), answer.opened, options_);
    out.push_back(BuildCsPacket(push, tcp));
    ++counts_.pushes;
  }
  return out;
}

void CsEchoServer::Impl::Serve(Connection* connection, const BYTE* data, UINT len) {
  for (std::vector<uint8_t>& packet : Replies(data, len, true)) {
    if (!packet.empty()) connection->Queue(std::move(packet));
  }
}

void CsEchoServer::Impl::ServeDatagram(LPCWSTR addr, WORD port, const BYTE* data, UINT len) {
  for (std::vector<uint8_t>& packet : Replies(data, len, false)) {
    INT sent = 0;
    // A datagram that cannot be sent is dropped: nothing here retries it, unlike
    // Connection::Flush.
    if (udp_ && !packet.empty())
      udp_->SendTo(addr, port, static_cast<UINT>(packet.size()), packet.data(), &sent);
  }
}

CsEchoServer::CsEchoServer(CsEchoOptions options) : impl_(std::make_unique<Impl>(std::move(options))) {}
// Defaulted here, where Impl is complete, because unique_ptr needs the full type to delete it.
CsEchoServer::~CsEchoServer() = default;
bool CsEchoServer::Start(std::string* error) { return impl_->Start(error); }
void CsEchoServer::Stop() { impl_->Stop(); }
// Reads 0 before a successful Start and again after Stop.
uint16_t CsEchoServer::tcp_port() const { return impl_->tcp_port_; }
uint16_t CsEchoServer::udp_port() const { return impl_->udp_port_; }
const CsEchoCounts& CsEchoServer::counts() const { return impl_->counts_; }

}  // namespace nimbic::csproto
