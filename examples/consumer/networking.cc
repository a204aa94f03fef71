#include "networking.h"

#include <cstring>
#include <functional>
#include <vector>

namespace {

// Settings of a packet-framed stream: a 16-bit big-endian length at the
// start of each packet counts the whole packet.
void Framed(IZTData* settings) {
  settings->SetBool(u"bCombine", 1);
  settings->SetInt(u"nLenPos", 0);
  settings->SetInt(u"nLenDataType", 4);
  settings->SetBool(u"bNetOrder", 1);
}

// One object for every sink the exchange needs; each call goes to a
// std::function. It lives on the stack of RunLoopbackExchange.
class Sinks final : public IZTConnectTCPSink, public IZTListenTCPSink, public IZTTCPSink, public IZTUDPSink {
 public:
  HRESULT QueryInterface(REFIID, void** ppv) override {
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return 2; }
  ULONG Release() override { return 1; }

  HRESULT OnConnect(LPCWSTR error, IZTTCP* tcp) override { return connected(error, tcp), S_OK; }
  HRESULT OnListen(LPCWSTR error, LPCWSTR address, WORD port) override { return listening(error, address, port), S_OK; }
  HRESULT OnAccept(LPCWSTR error, IZTTCP* tcp) override { return accepted(error, tcp), S_OK; }
  HRESULT OnSend(LPCWSTR) override { return S_OK; }
  HRESULT OnRecv(LPCWSTR error, UINT length, BYTE* data, BOOL*) override {
    if (!error) received(length, data);
    return S_OK;
  }
  HRESULT OnClose(LPCWSTR error) override { return S_OK; }
  HRESULT OnOpen(LPCWSTR error, LPCWSTR address, WORD port) override { return opened(error, address, port), S_OK; }
  HRESULT OnRecv(LPCWSTR error, LPCWSTR address, WORD port, UINT length, BYTE* data, BOOL*) override {
    if (!error) datagram(address, port, length, data);
    return S_OK;
  }

  std::function<void(LPCWSTR, IZTTCP*)> connected, accepted;
  std::function<void(LPCWSTR, LPCWSTR, WORD)> listening, opened;
  std::function<void(UINT, BYTE*)> received;
  std::function<void(LPCWSTR, WORD, UINT, BYTE*)> datagram;
};

}  // namespace

bool RunLoopbackExchange(const CZTBuffer& body) {
  // The request: a two-byte length, then the login body.
  std::vector<BYTE> packet(2 + body.GetSize());
  packet[0] = static_cast<BYTE>(packet.size() >> 8);
  packet[1] = static_cast<BYTE>(packet.size());
  std::memcpy(packet.data() + 2, body.GetData(), body.GetSize());

  ComPtr<IZTData> settings;
  Util::Data::CreateZTData(&settings);
  Framed(settings.Get());
  settings->SetWord(u"wListenPort", 0);  // a port chosen by the system

  // The server side echoes every packet on the stream it came in on.
  Sinks server, client, udp;
  ComPtr<IZTTCP> served, stream;
  WORD port = 0;
  server.listening = [&](LPCWSTR error, LPCWSTR address, WORD p) {
    port = p;
    ZTLOG(3, u"Demo", u"listening on %s:%u%s%s", address, p, error ? u", " : u"", error ? error : u"");
  };
  server.accepted = [&](LPCWSTR error, IZTTCP* tcp) {
    if (!tcp) return;
    served = ComPtr<IZTTCP>(tcp);  // the stream is lent for the call: keep a reference
    served->Advise(&server);
  };
  server.received = [&](UINT length, BYTE* data) {
    UINT sent = 0;
    served->Send(length, data, &sent);
  };
  ComPtr<IZTListenTCP> listener;
  if (!Util::Network::CreateListenTCP(settings.Get(), 0, &listener)) return false;
  listener->Advise(&server);
  if (FAILED(listener->Open(settings.Get()))) return false;

  // The client connects by name: "localhost" goes through the library's
  // resolver, off the loop thread.
  std::vector<BYTE> echo;
  client.connected = [&](LPCWSTR error, IZTTCP* tcp) {
    ZTLOG(3, u"Demo", u"connect to localhost:%u: %s", port, error ? error : u"connected");
    if (!tcp) return;
    stream = ComPtr<IZTTCP>(tcp);
    stream->Advise(&client);
    UINT sent = 0;
    stream->Send(static_cast<UINT>(packet.size()), packet.data(), &sent);
  };
  client.received = [&](UINT length, BYTE* data) { echo.assign(data, data + length); };
  Util::Data::CreateZTData(&settings);
  Framed(settings.Get());
  const WCHAR host[] = u"localhost";
  settings->SetBuf(u"bufIP", CZTBuffer(reinterpret_cast<const BYTE*>(host), sizeof host - sizeof(WCHAR)));
  settings->SetWord(u"wPort", port);
  ComPtr<IZTConnectTCP> connect;
  if (!Util::Network::CreateConnectTCP(settings.Get(), 0, &connect)) return false;
  connect->Advise(&client);
  if (FAILED(connect->Connect(settings.Get()))) return false;

  // A datagram from one socket of this process to another.
  WORD udpPort = 0;
  CZTStringW from;
  udp.opened = [&](LPCWSTR error, LPCWSTR address, WORD p) { udpPort = p; };
  udp.datagram = [&](LPCWSTR address, WORD p, UINT length, BYTE*) {
    from.Format(u"%s:%u (%u bytes)", address, p, length);
  };
  ComPtr<IZTUDP> a, b;
  Util::Network::CreateUDP(nullptr, 0, &a);
  Util::Network::CreateUDP(nullptr, 0, &b);
  a->Advise(&udp);
  a->Open(nullptr);
  b->Open(nullptr);
  INT sent = 0;
  const BYTE hello[] = {'h', 'i'};
  b->SendTo(u"127.0.0.1", udpPort, sizeof hello, const_cast<BYTE*>(hello), &sent);

  const bool done = Util::MsgLoop::RunUntil([&] { return !echo.empty() && !from.IsEmpty(); }, 5000);
  const bool same = echo == packet;
  ZTLOG(3, u"Demo", u"echo of the %u-byte request: %s; datagram from %s", static_cast<UINT>(packet.size()),
        same ? u"unchanged" : u"MISSING OR CHANGED", from.IsEmpty() ? u"(none)" : from.GetString());
  std::printf("network: %u-byte request echoed %s over localhost:%u; datagram %s\n",
              static_cast<unsigned>(packet.size()), same ? "unchanged" : "FAILED", port,
              from.IsEmpty() ? "missing" : "arrived");

  if (stream) stream->Unadvise(&client);
  if (served) served->Unadvise(&server);
  stream.Reset();
  served.Reset();
  connect->Unadvise(&client);
  listener->Close();
  listener->Unadvise(&server);
  a->Unadvise(&udp);
  a->Close();
  b->Close();
  return done && same;
}
