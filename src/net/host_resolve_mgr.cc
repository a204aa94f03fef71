// The owner-thread side of the host resolve manager: requests, cancels, the
// cache, the interval timer that reports results, and the process-wide
// instance.
#include "net/host_resolve_mgr.h"

#include <cassert>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <string_view>
#include <utility>

#include <nimbic/com/dead_queue.h>

#include "data/data_factory.h"
#include "log/log_call.h"
#include "net/host_resolve_state.h"
#include "platform/codepage.h"
#include "platform/socket_error.h"

namespace nimbic::net {

using internal::HostResolveRequest;
using internal::HostResolveState;

namespace {

using RequestPtr = std::shared_ptr<HostResolveRequest>;

// Process-wide: starts at 0, incremented before use, never 0.
DWORD g_lastCookie = 0;

DWORD NextCookie() {
  if (++g_lastCookie == 0) ++g_lastCookie;
  return g_lastCookie;
}

std::string_view BytesOf(IZTBuffer* buf) {
  UINT size = 0;
  BYTE* data = nullptr;
  if (!buf || FAILED(buf->GetSize(&size)) || size == 0 || FAILED(buf->GetNativeBuf(&data)) || !data) return {};
  return {reinterpret_cast<const char*>(data), size};
}

ComPtr<IZTBuffer> NewBufferWith(std::string_view bytes) {
  ComPtr<IZTBuffer> buf = ComPtr<IZTBuffer>::Adopt(data::NewBuffer());
  if (buf && !bytes.empty() &&
      FAILED(buf->CopyFrom(reinterpret_cast<const BYTE*>(bytes.data()), static_cast<UINT>(bytes.size()))))
    buf.Reset();
  return buf;
}

std::string WideBytes(std::string_view utf8) {
  const std::u16string wide = platform::WidenUtf8(utf8);
  return {reinterpret_cast<const char*>(wide.data()), wide.size() * sizeof(char16_t)};
}

// The UTF-8 form of a host buffer's UTF-16 units; false when it holds no
// whole unit or a zero unit (which would cut the name short for the lookup).
bool HostToUtf8(std::string_view bytes, std::string* utf8) {
  const std::size_t units = bytes.size() / sizeof(char16_t);
  if (units == 0) return false;
  std::u16string wide(units, u'\0');
  std::memcpy(wide.data(), bytes.data(), units * sizeof(char16_t));
  if (wide.find(u'\0') != std::u16string::npos) return false;
  const int n = static_cast<int>(units);
  utf8->resize(static_cast<std::size_t>(platform::Utf16ToUtf8(wide.data(), n, nullptr, 0)));
  platform::Utf16ToUtf8(wide.data(), n, utf8->data(), static_cast<int>(utf8->size()));
  return true;
}

std::u16string Wide(std::string_view utf8) { return platform::WidenUtf8(utf8); }

// Hands the request's counted references back (outside the lock, since a
// last release may call in again) and marks it for the lookup thread to free.
void Finish(HostResolveState& st, HostResolveRequest& r) {
  std::vector<ComPtr<IZTHostResolverSink>> sinks;
  ComPtr<IZTBuffer> service;
  {
    std::lock_guard lock(st.lock);
    sinks = r.sinks.Snapshot();
    r.sinks.Clear();
    service = std::move(r.service_buffer);
  }
  r.finished.store(true, std::memory_order_release);
}

// Calls every sink of the request (a copy of the list, in order of adding)
// and finishes it. Stops calling once a call has shut the manager down.
void Report(HostResolveState& st, HostResolveRequest& r, IZTBuffer* host, INT result, IZTBuffer* address,
            WORD port) {
  r.reported.store(true, std::memory_order_release);
  std::vector<ComPtr<IZTHostResolverSink>> sinks;
  ComPtr<IZTBuffer> service;
  {
    std::lock_guard lock(st.lock);
    sinks = r.sinks.Snapshot();
    service = r.service_buffer;
  }
  for (const ComPtr<IZTHostResolverSink>& sink : sinks) {
    if (st.shutting_down.load(std::memory_order_acquire)) return;
    sink->OnHostResolveResult(host, service.Get(), result, address, port, r.cookie);
  }
  if (!st.shutting_down.load(std::memory_order_acquire)) Finish(st, r);
}

void ReportResolved(HostResolveState& st, HostResolveRequest& r) {
  const std::string wideHost = WideBytes(r.host);
  const std::string wideAddress = WideBytes(r.address);
  ComPtr<IZTBuffer> host = NewBufferWith(wideHost);
  // The sinks get a buffer of their own, so none can change the cache.
  ComPtr<IZTBuffer> lent = NewBufferWith(wideAddress);
  bool found = false;
  for (auto& [key, value] : st.cache) {
    if (key == wideHost) {
      value = wideAddress;
      found = true;
      break;
    }
  }
  if (!found) st.cache.emplace_back(wideHost, wideAddress);
  const WORD port = r.port.load(std::memory_order_relaxed);
  NIMBIC_LOG(3, u"Network", u"host %s:%s resolved to %s", Wide(r.host).c_str(), Wide(r.service).c_str(),
             Wide(r.address).c_str());
  Report(st, r, host.Get(), ZT_RESOLVE_OK, lent.Get(), port);
}

void ReportFailed(HostResolveState& st, HostResolveRequest& r, int state) {
  if (state == internal::kRequestGaveUp && r.age >= internal::kRequestLimitMs) {
    NIMBIC_LOG(2, u"Network", u"host %s:%s not resolved within %d ms", Wide(r.host).c_str(),
               Wide(r.service).c_str(), static_cast<int>(internal::kRequestLimitMs));
  } else {
    const int error = r.error.load(std::memory_order_relaxed);
    NIMBIC_LOG(2, u"Network", u"host %s:%s not resolved (result %d): error %d, %s", Wide(r.host).c_str(),
               Wide(r.service).c_str(), state, error, platform::SocketErrorText(error).c_str());
  }
  ComPtr<IZTBuffer> host = NewBufferWith(r.host);
  Report(st, r, host.Get(), state, nullptr, 0);
}

// One tick of one request that has not been reported yet.
void Tick(HostResolveState& st, HostResolveRequest& r, DWORD elapsed) {
  using namespace internal;
  r.age += elapsed;
  int state = r.state.load(std::memory_order_acquire);
  switch (state) {
    case kRequestResolved:
      ReportResolved(st, r);
      return;
    case kRequestFailed:
    case kRequestGaveUp:
      if (r.age >= kRequestLimitMs) {
        state = kRequestGaveUp;
        r.state.store(state, std::memory_order_release);
      }
      ReportFailed(st, r, state);
      return;
    default:
      if (r.age >= kRequestLimitMs) {
        // Fails when the lookup thread answered meanwhile: the next tick reports that.
        if (r.state.compare_exchange_strong(state, kRequestGaveUp, std::memory_order_acq_rel))
          ReportFailed(st, r, kRequestGaveUp);
      } else if (state == kRequestRetryWait) {
        r.retry_wait += elapsed;
        if (r.retry_wait >= kRetryWaitMs) {
          r.retry_wait = 0;
          r.state.store(kRequestQueued, std::memory_order_release);
        }
      }
      return;
  }
}

}  // namespace

CZTHostResolveMgr::CZTHostResolveMgr()
    : state_(std::make_shared<HostResolveState>()),
      timer_(new CZTTimerCallback<CZTHostResolveMgr>(this, &CZTHostResolveMgr::OnTimer)),
      owner_(std::this_thread::get_id()) {
  timer_->AddRef();
  // Lookups wait on the network, not on the processor: at idle priority a
  // busy machine could starve them past the 10 s bound.
  EnableLowCpuPriority(0);
}

CZTHostResolveMgr::~CZTHostResolveMgr() {
  HostResolveState& st = *state_;
  st.shutting_down.store(true, std::memory_order_release);
  ZTTimer::EraseTimerCallback(timer_, 0);
  st.timer_armed = false;
  timer_->Clear();
  timer_->Release();
  StopThread(50);
  // The counted references go here, on the owner thread; an abandoned
  // lookup thread keeps only the plain parts of its requests.
  std::vector<RequestPtr> requests;
  {
    std::lock_guard lock(st.lock);
    requests.swap(st.requests);
    st.worker_active = false;
  }
  for (const RequestPtr& r : requests) Finish(st, *r);
  requests.clear();
  st.cache.clear();
}

HRESULT CZTHostResolveMgr::Resolve(IZTBuffer* host, IZTBuffer* service, IZTHostResolverSink* sink, DWORD* cookie) {
  assert(OnOwnerThread());
  HostResolveState& st = *state_;
  if (st.shutting_down.load(std::memory_order_acquire)) return E_FAIL;
  if (!host || !service || !sink || !cookie) return E_INVALIDARG;
  std::string hostUtf8;
  const std::string_view serviceBytes = BytesOf(service);
  if (!HostToUtf8(BytesOf(host), &hostUtf8) || serviceBytes.empty() ||
      serviceBytes.find('\0') != std::string_view::npos)
    return E_INVALIDARG;

  RequestPtr request;
  bool start = false, added = false;
  try {
    std::lock_guard lock(st.lock);
    for (const RequestPtr& r : st.requests) {
      if (r->reported.load(std::memory_order_acquire) || r->finished.load(std::memory_order_acquire)) continue;
      if (r->host == hostUtf8 && r->service == serviceBytes) {
        request = r;
        break;
      }
    }
    if (!request) {
      request = std::make_shared<HostResolveRequest>(NextCookie(), std::move(hostUtf8), std::string(serviceBytes),
                                                     service);
      st.requests.push_back(request);
    }
    added = !request->sinks.Contains(sink);
    request->sinks.Advise(sink);
    start = !st.worker_active;
    st.worker_active = true;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  *cookie = request->cookie;

  bool running = true;
  if (start && !StartWorker()) {
    std::lock_guard lock(st.lock);
    st.worker_active = false;
    running = false;
  }
  // A new thread gets the timer anew; one that failed to arm is tried again.
  if (running && (start || !st.timer_armed)) running = ArmTimer();
  if (running) return S_OK;
  // The lookup stays queued for a later request to start; this caller,
  // told of the failure, is not called back.
  ComPtr<IZTHostResolverSink> keep(sink);
  std::lock_guard lock(st.lock);
  if (added) request->sinks.Unadvise(sink);
  return E_FAIL;
}

bool CZTHostResolveMgr::StartWorker() {
  // A thread that has just decided to end may still be on its way out.
  if (IsThreadRunning()) WaitThread(1000);
  return StartThread() != 0;
}

bool CZTHostResolveMgr::ArmTimer() {
  ZTTimer::EraseTimerCallback(timer_, 0);
  state_->timer_armed = ZTTimer::SetInterval(internal::kTickMs, timer_, 0) != 0;
  return state_->timer_armed;
}

HRESULT CZTHostResolveMgr::Cancel(IZTHostResolverSink* sink, DWORD cookie) {
  assert(OnOwnerThread());
  if (!sink) return E_INVALIDARG;
  ComPtr<IZTHostResolverSink> keep(sink);  // its last release comes after the lock
  std::lock_guard lock(state_->lock);
  for (const RequestPtr& r : state_->requests) {
    if (r->cookie == cookie) {
      r->sinks.Unadvise(sink);
      break;
    }
  }
  return S_OK;
}

HRESULT CZTHostResolveMgr::GetCache(IZTBuffer* host, IZTBuffer** address) {
  assert(OnOwnerThread());
  if (!host || !address) return E_INVALIDARG;
  const std::string_view key = BytesOf(host);
  for (const auto& [cachedHost, cachedAddress] : state_->cache) {
    if (cachedHost != key) continue;
    ComPtr<IZTBuffer> copy = NewBufferWith(cachedAddress);
    if (!copy) return E_OUTOFMEMORY;
    *address = copy.Detach();
    return S_OK;
  }
  return E_FAIL;
}

HRESULT CZTHostResolveMgr::OnTimer(DWORD) {
  assert(OnOwnerThread());
  // A sink may shut the manager down from its call: from the first report
  // on only this reference to the state is used.
  const std::shared_ptr<HostResolveState> st = state_;
  if (st->in_timer || st->shutting_down.load(std::memory_order_acquire)) return S_OK;
  st->in_timer = true;
  const DWORD elapsed = st->tick_step + std::exchange(st->advance, 0);
  std::vector<RequestPtr> pending;
  bool workerActive;
  {
    std::lock_guard lock(st->lock);
    workerActive = st->worker_active;
    for (const RequestPtr& r : st->requests) {
      if (!r->reported.load(std::memory_order_acquire) && !r->finished.load(std::memory_order_acquire))
        pending.push_back(r);
    }
  }
  if (!workerActive && st->timer_armed) {
    ZTTimer::EraseTimerCallback(timer_, 0);
    st->timer_armed = false;
  }
  for (const RequestPtr& r : pending) {
    if (st->shutting_down.load(std::memory_order_acquire)) break;
    Tick(*st, *r, elapsed);
  }
  st->in_timer = false;
  return S_OK;
}

DWORD CZTHostResolveMgr::SetTickStepForTesting(DWORD ms) { return std::exchange(state_->tick_step, ms); }

void CZTHostResolveMgr::AdvanceClockForTesting(DWORD ms) { state_->advance += ms; }

CZTHostResolveMgr::StateForTesting CZTHostResolveMgr::GetStateForTesting() {
  StateForTesting out{{}, false, state_->timer_armed};
  std::lock_guard lock(state_->lock);
  out.worker_active = state_->worker_active;
  for (const RequestPtr& r : state_->requests) {
    if (!r->reported.load(std::memory_order_acquire)) out.states.push_back(r->state.load(std::memory_order_acquire));
  }
  return out;
}

namespace {

std::mutex g_instanceLock;
CZTHostResolveMgr* g_instance = nullptr;  // under g_instanceLock
bool g_queued = false;
bool g_shutDown = false;

}  // namespace

CZTHostResolveMgr* HostResolveMgr() {
  std::lock_guard lock(g_instanceLock);
  if (g_instance || g_shutDown) return g_instance;
  try {
    g_instance = new CZTHostResolveMgr();
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  if (g_instance && !g_queued) {
    Util::Misc::AddToDeadQueue(2, &ShutDownHostResolveMgr);
    g_queued = true;
  }
  return g_instance;
}

void ShutDownHostResolveMgr() {
  CZTHostResolveMgr* mgr;
  {
    std::lock_guard lock(g_instanceLock);
    g_shutDown = true;
    mgr = std::exchange(g_instance, nullptr);
  }
  delete mgr;
}

void ResetHostResolveMgrForTesting() {
  ShutDownHostResolveMgr();
  std::lock_guard lock(g_instanceLock);
  g_shutDown = false;
}

}  // namespace nimbic::net
