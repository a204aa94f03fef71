/*
 * One hidden window and one timer serve the whole list of waiting clients, so they share a single
 * deadline. When it passes, the timer stops, up to 1000 entries move from clients to expiring, and
 * each is told from there; the timer starts anew if some had to stay behind. Nothing is locked, so
 * registering, unregistering and the timer must share one thread.
 */
#include "proxy/proxy_watchdog.h"

#include <algorithm>
#include <atomic>
#include <vector>

#include "platform/window.h"

namespace nimbic::proxy {
namespace {

constexpr char16_t kClass[] = u"ZTSSO_HttpProxyWatchdog";
constexpr UINT_PTR kTimerId = 100;
constexpr std::size_t kPerExpiry = 1000;

std::atomic<DWORD> g_period{kWatchdogPeriodMs};

struct Watchdog {
  platform::HWND window = 0;
  std::vector<WatchdogClient*> clients;
  std::vector<WatchdogClient*> expiring;  // taken off the list, not yet told
};

Watchdog& State() {
  static Watchdog* w = new Watchdog();  // owner thread only; outlives static objects
  return *w;
}

platform::LRESULT Proc(platform::HWND hwnd, UINT msg, platform::WPARAM wParam, platform::LPARAM lParam) {
  if (msg != platform::WM_TIMER || wParam != kTimerId) return platform::DefWindowProc(hwnd, msg, wParam, lParam);
  Watchdog& w = State();
  platform::KillTimer(w.window, kTimerId);
  const std::size_t n = std::min(w.clients.size(), kPerExpiry);
  w.expiring.insert(w.expiring.end(), w.clients.begin(), w.clients.begin() + static_cast<std::ptrdiff_t>(n));
  w.clients.erase(w.clients.begin(), w.clients.begin() + static_cast<std::ptrdiff_t>(n));
  if (!w.clients.empty()) platform::SetTimer(w.window, kTimerId, g_period.load());
  // A client told may destroy others still to be told; they leave the list
  // when they unregister.
  while (!w.expiring.empty()) {
    WatchdogClient* c = w.expiring.front();
    // Taken off before the call, so the callback may unregister or destroy its client without
    // upsetting the loop.
    w.expiring.erase(w.expiring.begin());
    c->OnWatchdogExpired();
  }
  return 0;
}

}  // namespace

void WatchdogRegister(WatchdogClient* client) {
  Watchdog& w = State();
  if (!platform::IsWindow(w.window)) {
    static const bool registered = platform::RegisterWindowClass(kClass, &Proc);
    w.window = registered ? platform::CreateMessageWindow(kClass, u"", nullptr) : 0;
    if (!w.window) return;
  }
  if (std::find(w.clients.begin(), w.clients.end(), client) == w.clients.end()) w.clients.push_back(client);
  // Setting the same timer id again starts the period over: clients registered at 0 s and 20 s
  // both expire at 45 s.
  platform::SetTimer(w.window, kTimerId, g_period.load());
}

void WatchdogUnregister(WatchdogClient* client) {
  Watchdog& w = State();
  // Proc would otherwise still call a client destroyed during an earlier callback.
  w.expiring.erase(std::remove(w.expiring.begin(), w.expiring.end(), client), w.expiring.end());
  auto it = std::find(w.clients.begin(), w.clients.end(), client);
  if (it == w.clients.end()) return;
  w.clients.erase(it);
  if (w.clients.empty() && platform::IsWindow(w.window)) platform::KillTimer(w.window, kTimerId);
}

DWORD SetWatchdogPeriodForTesting(DWORD ms) { return g_period.exchange(ms ? ms : kWatchdogPeriodMs); }

}  // namespace nimbic::proxy
