// A channel that records what the processor hands it (packets, deletes,
// settings, sinks) and lets a test deliver packets and time-outs to the
// advised sinks, and a connection manager service that hands it out.
#pragma once

#include <map>
#include <string>
#include <vector>

#include <nimbic/com/services.h>
#include <nimbic/csproto/channel_interfaces.h>
#include <nimbic/platform/bstr.h>
#include <nimbic/platform/ids.h>

#include "module/services.h"

namespace nimbic::testing {

// One accepted SendData call as the channel saw it. The last three fields are read from the
// settings bag and start at zero.
struct SentPacket {
  std::vector<BYTE> bytes;
  DWORD cookie = 0;
  BYTE copies = 0;
  BYTE retryLimit = 0;
  DWORD retryInterval = 0;
};

// Lives on the test's stack; the count only tells the test who holds it.
class FakeChannel final : public DispatchNotImpl<IZTChannel> {
 public:
  explicit FakeChannel(UINT kind = ZT_CHANNEL_UDP, std::u16string addr = u"127.0.0.1", WORD port = 8000)
      : kind_(kind), addr_(std::move(addr)), port_(port) {}
  // Gives back the references taken by Advise, including those Unadvise only moved to
  // former_sinks, so a sink must outlive the channel it was advised to.
  ~FakeChannel() {
    for (IZTChannelSink* s : sinks) s->Release();
    for (IZTChannelSink* s : former_sinks) s->Release();
  }

  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IDispatch) {
      *ppv = static_cast<IZTChannel*>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  // The count starts at 0 and Release never deletes, so refs is exactly the number of references
  // others still hold.
  ULONG AddRef() override { return ++refs; }
  ULONG Release() override { return --refs; }

  // The address is a fresh BSTR, which the caller frees with SysFreeString.
  HRESULT GetAddress(UINT* puKind, BSTR* pbstrAddr, WORD* pwPort) override {
    if (!puKind || !pbstrAddr || !pwPort) return E_INVALIDARG;
    *puKind = kind_;
    *pbstrAddr = SysAllocString(addr_.c_str());
    *pwPort = port_;
    return S_OK;
  }
  HRESULT SetDestAddr(LPCWSTR pszAddr, WORD wPort) override {
    dest_addrs.emplace_back(pszAddr ? pszAddr : u"", wPort);
    return S_OK;
  }
  // Opens nothing: it records the call, then returns open_result, so a call made to fail is
  // recorded too. open_settings takes no reference and is good only while the caller keeps the
  // bag.
  HRESULT Open(IZTData*, LPCWSTR pszAddr, WORD wPort, IZTDataRead* pSettings) override {
    ++open_calls;
    open_addr = pszAddr ? pszAddr : u"";
    open_port = wPort;
    open_settings = pSettings;
    return open_result;
  }
  HRESULT SendData(INT nLen, BYTE* pData, DWORD* pdwCookie, IZTData* pSettings) override {
    // A failing send_result returns before anything is recorded: no cookie is used up, and sent
    // and waiting stay as they were.
    if (FAILED(send_result)) return send_result;
    SentPacket p;
    p.bytes.assign(pData, pData + nLen);
    // Cookies count up from next_cookie, so the first packets get 1, 2, 3 unless the test sets
    // another start.
    p.cookie = *pdwCookie = next_cookie++;
    pSettings->GetByte(u"cPacketPerTime", &p.copies);
    pSettings->GetByte(u"cRetryLimit", &p.retryLimit);
    pSettings->GetDWord(u"dwRetryInterval", &p.retryInterval);
    // The packet waits until DeletePacket or TimeOut erases its cookie.
    waiting[p.cookie] = true;
    sent.push_back(std::move(p));
    return send_result;
  }
  HRESULT DeletePacket(DWORD dwCookie) override {
    // Logged before the check, so deletes of unknown cookies show too; a second delete of the same
    // cookie returns E_INVALIDARG.
    deleted.push_back(dwCookie);
    return waiting.erase(dwCookie) ? S_OK : E_INVALIDARG;
  }
  HRESULT ForceAllPacketsTimeOut() override {
    // TimeOut erases the cookie before it calls the sinks, which is what ends the loop below. The
    // map yields the lowest cookie first, and a packet that a sink sends meanwhile is timed out as
    // well.
    ++force_calls;
    while (!waiting.empty()) TimeOut(waiting.begin()->first);
    return S_OK;
  }
  // Duplicates are not filtered: a sink advised twice is called twice and needs two Unadvise
  // calls.
  HRESULT Advise(IZTChannelSink* pSink) override {
    pSink->AddRef();
    sinks.push_back(pSink);
    return S_OK;
  }
  HRESULT Unadvise(IZTChannelSink* pSink) override {
    for (auto it = sinks.begin(); it != sinks.end(); ++it)
      if (*it == pSink) {
        // The reference moves along with the pointer, so the sink's count does not drop until the
        // channel is destroyed.
        former_sinks.push_back(*it);  // kept to send late notifications
        sinks.erase(it);
        return S_OK;
      }
    return E_INVALIDARG;
  }
  HRESULT AttachSocket(DWORD, DWORD, SOCKET, IZTDataRead*) override { return E_NOTIMPL; }
  HRESULT DetachSocket(SOCKET*) override { return E_NOTIMPL; }

  // One received packet to the advised sinks, in order, until one stops it.
  BOOL Deliver(const std::vector<BYTE>& bytes, HRESULT* firstResult = nullptr) {
    // OnRecv takes a non-const pointer, so the sinks work on a copy of the test's bytes.
    std::vector<BYTE> copy = bytes;
    BOOL stop = FALSE;
    // A sink may call Advise or Unadvise from inside OnRecv; walking a copy keeps the iteration
    // valid.
    std::vector<IZTChannelSink*> targets = sinks;
    for (IZTChannelSink* s : targets) {
      HRESULT hr = s->OnRecv(nullptr, addr_.c_str(), port_, static_cast<UINT>(copy.size()), copy.data(), &stop);
      if (firstResult && s == targets.front()) *firstResult = hr;
      if (stop) break;
    }
    return stop;
  }
  // The sender's time-out of one packet.
  BOOL TimeOut(DWORD cookie) {
    // The cookie need not be waiting: the sinks are told either way, so a test can send a time-out
    // for a packet already deleted.
    waiting.erase(cookie);
    BOOL stop = FALSE;
    std::vector<IZTChannelSink*> targets = sinks;
    for (IZTChannelSink* s : targets) {
      s->OnSendTimeOut(cookie, &stop);
      if (stop) break;
    }
    return stop;
  }

  ULONG refs = 0;
  std::vector<IZTChannelSink*> sinks;
  std::vector<IZTChannelSink*> former_sinks;
  std::vector<SentPacket> sent;
  std::vector<DWORD> deleted;
  // Keyed by cookie; only the presence of a key counts, the value is always true.
  std::map<DWORD, bool> waiting;
  std::vector<std::pair<std::u16string, WORD>> dest_addrs;
  int open_calls = 0;
  int force_calls = 0;
  std::u16string open_addr;
  WORD open_port = 0;
  IZTDataRead* open_settings = nullptr;
  HRESULT open_result = S_OK;
  HRESULT send_result = S_OK;
  DWORD next_cookie = 1;

 private:
  UINT kind_;
  std::u16string addr_;
  WORD port_;
};

// While it lives, the connection manager service hands out `channel` and
// records the kinds asked for.
class ScopedFakeConnectionMgr final : public DispatchNotImpl<IZTConnectionMgr> {
 public:
  explicit ScopedFakeConnectionMgr(FakeChannel* channel) : channel_(channel) {
    // Set before Create is installed, because Create dereferences it. There is one slot, so only
    // one of these objects may live at a time.
    current_ = this;
    Util::SSOCore::ExitServices();
    previous_ = module::SetServiceCreatorForTesting(module::Service::kConnectionMgr, &Create);
  }
  ~ScopedFakeConnectionMgr() {
    Util::SSOCore::ExitServices();
    // The earlier creator goes back before current_ is cleared, so Create is no longer installed
    // when the pointer becomes null.
    module::SetServiceCreatorForTesting(module::Service::kConnectionMgr, previous_);
    current_ = nullptr;
  }

  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IDispatch || riid == IID_IZTConnectionMgr) {
      *ppv = static_cast<IZTConnectionMgr*>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return ++refs_; }
  ULONG Release() override { return --refs_; }

  HRESULT CreateChannel(INT nKind, IZTChannel** ppChannel) override {
    if (!ppChannel) return E_INVALIDARG;
    // The kind is recorded even when there is no channel to hand out and the call fails.
    kinds.push_back(nKind);
    if (!channel_) return E_FAIL;
    // The caller receives its own reference, which shows up in the channel's refs.
    channel_->AddRef();
    *ppChannel = channel_;
    return S_OK;
  }

  std::vector<INT> kinds;

 private:
  static HRESULT Create(IUnknown*, REFIID riid, void** ppv) { return current_->QueryInterface(riid, ppv); }

  static inline ScopedFakeConnectionMgr* current_ = nullptr;
  FakeChannel* channel_;
  module::ClassCreator previous_ = nullptr;
  ULONG refs_ = 0;
};

}  // namespace nimbic::testing
