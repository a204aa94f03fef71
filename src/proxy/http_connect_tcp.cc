/*
 * Runs proxy handshakes one at a time and passes the outcome to the sinks. Connect stores the
 * target, and StartHandshake builds a CHttpProxyTCP whose result event comes back to
 * OnHttpProxyResult. Success wraps the socket handle in a stream, a request for credentials may go
 * through Prompt and start another handshake with the updated record_, and other results become an
 * error text. Each handshake is given record_ when it starts, so proxy settings must be in place
 * before Connect.
 */
#include "proxy/http_connect_tcp.h"

#include <mutex>
#include <thread>

#include <nimbic/platform/ids.h>
#include <nimbic/proxy/proxy_credentials.h>

#include "log/log_call.h"
#include "net/proxy_info.h"
#include "net/settings_keys.h"
#include "net/socket_text.h"

namespace nimbic::proxy {
namespace {

constexpr const char16_t* kSource = u"Network\\HttpConnectTCP";

struct PromptHook {
  std::mutex mu;
  ZTProxyCredentialPrompt prompt = nullptr;
  void* context = nullptr;
};

// Allocated once and never deleted, so the mutex stays usable for threads still running while
// static objects are destroyed.
PromptHook& Hook() {
  static auto* hook = new PromptHook();
  return *hook;
}

std::string Utf8(const CZTStringW& text) { return CZTStringA(tagUTF8{}, text.GetString()).GetString(); }

}  // namespace

// The result handler is removed before the handshake object is destroyed, so that event cannot
// reach a half-destroyed component.
CZTHttpConnectTCP::~CZTHttpConnectTCP() {
  liveness_.Invalidate();
  if (proxy_) proxy_->evtOnHttpProxyResult.RemoveHandler(this);
  proxy_.reset();
  sinks_.Clear();
}

void* CZTHttpConnectTCP::QueryImpl(REFIID riid) {
  if (riid == IID_IZTConnectTCP) return static_cast<IZTConnectTCP*>(this);
  return nullptr;
}

// Empty fields leave the stored value alone and port 0 keeps the old port: a call with only a new
// address keeps the earlier user name. use_system_setting is overwritten each time.
HRESULT CZTHttpConnectTCP::SetProxyInfo(IZTData* pSettings) {
  net::ProxyInfo info;
  net::ReadProxyInfo(pSettings, info);
  auto copy = [](const CZTBuffer& from, std::string& to) {
    std::string text = net::ProxyText(from);
    if (!text.empty()) to = std::move(text);
  };
  copy(info.address, record_.host);
  copy(info.userName, record_.user_name);
  copy(info.password, record_.password);
  copy(info.domain, record_.domain);
  if (info.port) record_.port = info.port;
  record_.use_system_setting = info.useSystemSetting;
  return S_OK;
}

// A host or port that cannot be read from the settings keeps its value from an earlier call.
HRESULT CZTHttpConnectTCP::Connect(IZTData* pSettings) {
  if (!pSettings) return E_INVALIDARG;
  ComPtr<IZTBuffer> host;
  if (SUCCEEDED(pSettings->GetBuf(net::keys::kIP, &host)) && host) target_host_ = Utf8(net::BufferText(host.Get()));
  WORD port = 0;
  if (SUCCEEDED(pSettings->GetWord(net::keys::kPort, &port))) target_port_ = port;
  net::ReadStreamSettings(pSettings, stream_);
  StartHandshake();
  return S_OK;
}

// A handshake object reports only once, so each attempt needs a new one.
void CZTHttpConnectTCP::StartHandshake() {
  if (proxy_) proxy_->evtOnHttpProxyResult.RemoveHandler(this);
  proxy_ = std::make_unique<CHttpProxyTCP>();
  proxy_->evtOnHttpProxyResult.AddHandler(this, &CZTHttpConnectTCP::OnHttpProxyResult);
  proxy_->SetAuthType(kAuthAutomatic);
  proxy_->SetProxy(record_);
  proxy_->Connect(target_host_, target_port_);
}

HRESULT CZTHttpConnectTCP::Close() { return S_OK; }
HRESULT CZTHttpConnectTCP::Advise(IZTConnectTCPSink* pSink) { return sinks_.Advise(pSink); }
HRESULT CZTHttpConnectTCP::Unadvise(IZTConnectTCPSink* pSink) { return sinks_.Unadvise(pSink); }

void CZTHttpConnectTCP::Notify(LPCWSTR error, IZTTCP* tcp) {
  sinks_.ForEach([&](IZTConnectTCPSink* s) { s->OnConnect(error, tcp); });
}

bool CZTHttpConnectTCP::Prompt() {
  ZTProxyCredentialPrompt prompt;
  void* context;
  {
    PromptHook& h = Hook();
    // Both values are copied under one lock so that they match. The lock is released before the
    // prompt runs, so the prompt may itself call SetProxyCredentialPrompt.
    std::lock_guard<std::mutex> lock(h.mu);
    prompt = h.prompt;
    context = h.context;
  }
  if (!prompt) return false;
  prompt_result_ = FALSE;
  const CZTStringW host(tagUTF8{}, record_.host.c_str());
  const WORD port = record_.port;
  const int attempt = prompt_attempts_;
  CZTStringW user, password;
  log::LogCall(kSource, __LINE__, u"CZTHttpConnectTCP::OnHttpProxyResult", 3, u"Network",
               u"CZTHttpConnectTCP::OnHttpProxyResult _beginthreadex");
  // The lambda uses this function's locals by reference, which holds because join() waits here
  // until the prompt has returned.
  std::thread([&] {
    prompt_result_ = prompt(context, host.GetString(), port, attempt, user, password) != 0 ? TRUE : FALSE;
  }).join();
  log::LogCall(kSource, __LINE__, u"CZTHttpConnectTCP::OnHttpProxyResult", 3, u"Network",
               u"CZTHttpConnectTCP::OnHttpProxyResult _beginthreadex end m_bReturnValue=%d", prompt_result_);
  if (!prompt_result_) return false;
  record_.user_name = Utf8(user);
  record_.password = Utf8(password);
  net::SetSystemProxyAccount(record_.user_name, record_.password);
  return true;
}

void CZTHttpConnectTCP::OnHttpProxyResult(int result, unsigned int handle) {
  ComPtr<IUnknown> hold(ControllingUnknown());  // a sink may release this component
  // The handshake is over; its object goes when this returns (it touches
  // nothing of itself after reporting).
  std::unique_ptr<CHttpProxyTCP> done = std::move(proxy_);
  if (done) done->evtOnHttpProxyResult.RemoveHandler(this);
  if (result == kProxyOk) {
    auto socket = std::make_unique<net::CZTAsyncSocket>();
    if (!socket->Attach(handle, FD_ALL_EVENTS)) {
      socket->Close();
      Notify(u"HttpProxyResult Socket Attach Error", nullptr);
      return;
    }
    ComPtr<IZTTCP> stream = net::MakeStream(socket.release(), stream_);
    Notify(stream ? nullptr : u"HttpProxyResult Socket Attach Error", stream.Get());
    return;
  }
  if (result == kProxyWantsCredentials) {
    // Counted before the test: the first request makes it 1, so attempts 1 to 4 can prompt and the
    // fifth ends in the error below.
    ++prompt_attempts_;
    if (record_.use_system_setting && prompt_attempts_ < 5 && Prompt()) {
      // CHttpProxyTCP moves on from Basic to NTLM only with a non-empty domain, so one is filled
      // in to keep that step reachable.
      if (record_.domain.empty()) record_.domain = "Vore";
      StartHandshake();
      return;
    }
  }
  CZTStringW text;
  text.Format(u"OnHttpProxyResult Error,result=%d", result);
  Notify(text.GetString(), nullptr);
}

HRESULT CreateHttpConnect(IUnknown* outer, REFIID riid, void** ppv) {
  return com::CreateComInstance<CZTHttpConnectTCP>(outer, riid, ppv);
}

}  // namespace nimbic::proxy

namespace Util::Network {

// A null prompt turns prompting off: Prompt then returns false and the request for credentials is
// reported as an error.
void SetProxyCredentialPrompt(ZTProxyCredentialPrompt prompt, void* context) {
  nimbic::proxy::PromptHook& h = nimbic::proxy::Hook();
  std::lock_guard<std::mutex> lock(h.mu);
  h.prompt = prompt;
  h.context = context;
}

}  // namespace Util::Network
