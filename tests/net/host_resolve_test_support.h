// Shared pieces of the host resolver tests: a scripted address lookup in
// place of the system's (localhost and 127.0.0.1 still go to the real one),
// an owner object that records the answers its sink hears, buffer helpers,
// and a fixture that gives every test a fresh manager.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>

#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nimbic/platform/com_ptr.h>
#include <nimbic/platform/msgloop.h>

#include "data/data_factory.h"
#include "net/host_resolve_mgr.h"
#include "net/host_resolver_sink.h"
#include "platform/host_lookup.h"
#include "platform/socket_error.h"

namespace nimbic::net::testing {

// One answer of the scripted lookup: an error, or addresses in the order
// given (IPv6 ones first), each with the service's port.
struct Answer {
  int error = 0;
  std::vector<std::string> v4;
  std::vector<std::string> v6;
};
inline Answer V4(std::string a) { return {0, {std::move(a)}, {}}; }
inline Answer V6(std::string a) { return {0, {}, {std::move(a)}}; }
inline const Answer kTryAgain{platform::kWsaTryAgain, {}, {}};
inline const Answer kNotFound{platform::kWsaHostNotFound, {}, {}};

// Replaces the platform lookup while installed. A scripted host gets its
// answers in order, the last one again and again; a host without a script
// is not found; a blocked host's lookups wait until it is released.
class ScriptedLookup {
 public:
  static void Install() {
    std::lock_guard lock(s().mu);
    s().scripts.clear();
    s().calls.clear();
    s().returned.clear();
    s().blocked.clear();
    s().previous = platform::SetHostLookupForTesting(&Lookup);
  }
  static void Uninstall() {
    Release("");
    std::lock_guard lock(s().mu);
    platform::SetHostLookupForTesting(s().previous);
  }
  static void Script(const std::string& host, std::vector<Answer> answers) {
    std::lock_guard lock(s().mu);
    s().scripts[host] = std::move(answers);
  }
  // Lookups of host begun (with that service, when one is given) and ended.
  static int Calls(const std::string& host, const std::string& service = "") {
    std::lock_guard lock(s().mu);
    return s().calls[service.empty() ? host : host + ":" + service];
  }
  static int Returned(const std::string& host) {
    std::lock_guard lock(s().mu);
    return s().returned[host];
  }
  static void Block(const std::string& host) {
    std::lock_guard lock(s().mu);
    s().blocked.insert(host);
  }
  // "" releases every host.
  static void Release(const std::string& host) {
    std::lock_guard lock(s().mu);
    if (host.empty()) {
      s().blocked.clear();
    } else {
      s().blocked.erase(host);
    }
    s().cv.notify_all();
  }

 private:
  struct State {
    std::mutex mu;
    std::condition_variable cv;
    platform::HostLookupFn previous = nullptr;
    std::map<std::string, std::vector<Answer>> scripts;
    std::map<std::string, int> calls, returned;
    std::set<std::string> blocked;
  };
  static State& s() {
    static State state;
    return state;
  }

  static int Lookup(const char* host, const char* service, std::vector<platform::HostAddress>& out) {
    const std::string name = host;
    std::unique_lock lock(s().mu);
    if (name == "localhost" || name == "127.0.0.1") {
      platform::HostLookupFn real = s().previous;
      lock.unlock();
      return real(host, service, out);
    }
    const int n = s().calls[name]++;
    s().calls[name + ":" + (service ? service : "")]++;
    s().cv.wait(lock, [&] { return !s().blocked.count(name); });
    ++s().returned[name];
    auto it = s().scripts.find(name);
    if (it == s().scripts.end() || it->second.empty()) return platform::kWsaHostNotFound;
    const Answer& a = it->second[std::min<std::size_t>(n, it->second.size() - 1)];
    if (a.error) return a.error;
    const uint16_t port = htons(static_cast<uint16_t>(service ? std::atoi(service) : 0));
    for (const std::string& text : a.v6) {
      platform::HostAddress h{};
      auto& in6 = reinterpret_cast<sockaddr_in6&>(h.address);
      in6.sin6_family = AF_INET6;
      in6.sin6_port = port;
      inet_pton(AF_INET6, text.c_str(), &in6.sin6_addr);
      h.length = sizeof(sockaddr_in6);
      out.push_back(h);
    }
    for (const std::string& text : a.v4) {
      platform::HostAddress h{};
      auto& in = reinterpret_cast<sockaddr_in&>(h.address);
      in.sin_family = AF_INET;
      in.sin_port = port;
      inet_pton(AF_INET, text.c_str(), &in.sin_addr);
      h.length = sizeof(sockaddr_in);
      out.push_back(h);
    }
    return 0;
  }
};

inline ComPtr<IZTBuffer> Bytes(std::string_view bytes) {
  ComPtr<IZTBuffer> buf = ComPtr<IZTBuffer>::Adopt(data::NewBuffer());
  if (!bytes.empty()) buf->CopyFrom(reinterpret_cast<const BYTE*>(bytes.data()), static_cast<UINT>(bytes.size()));
  return buf;
}
inline ComPtr<IZTBuffer> Wide(std::u16string_view text) {
  return Bytes({reinterpret_cast<const char*>(text.data()), text.size() * sizeof(char16_t)});
}
inline std::string BytesOf(IZTBuffer* buf) {
  UINT size = 0;
  BYTE* data = nullptr;
  if (!buf || FAILED(buf->GetSize(&size)) || size == 0) return {};
  buf->GetNativeBuf(&data);
  return {reinterpret_cast<const char*>(data), size};
}
inline std::u16string WideOf(IZTBuffer* buf) {
  const std::string b = BytesOf(buf);
  std::u16string out(b.size() / 2, u'\0');
  std::memcpy(out.data(), b.data(), out.size() * 2);
  return out;
}
inline std::string WideBytes(std::u16string_view text) {
  return {reinterpret_cast<const char*>(text.data()), text.size() * sizeof(char16_t)};
}

// What one OnHostResolveResult call brought.
struct Heard {
  std::string host;  // the host buffer's bytes
  std::string service;
  int result;
  bool has_address;
  std::u16string address;
  WORD port;
  DWORD cookie;
};

// An owner object with the sink adapter, as the socket classes hold one.
class SinkOwner {
 public:
  SinkOwner() : sink_(new CZTHostResolverSink<SinkOwner>(this, &SinkOwner::OnHostResolveResult)) { sink_->AddRef(); }
  ~SinkOwner() {
    sink_->Clear();
    sink_->Release();
  }
  SinkOwner(const SinkOwner&) = delete;
  SinkOwner& operator=(const SinkOwner&) = delete;

  IZTHostResolverSink* sink() const { return sink_; }

  HRESULT OnHostResolveResult(IZTBuffer* host, IZTBuffer* service, INT result, IZTBuffer* address, WORD port,
                              DWORD cookie) {
    ++total_calls;
    heard.push_back({BytesOf(host), BytesOf(service), result, address != nullptr, WideOf(address), port, cookie});
    if (on_result) on_result();
    return S_OK;
  }

  std::vector<Heard> heard;
  std::function<void()> on_result;
  static inline int total_calls = 0;  // by every owner, also ones already destroyed

 private:
  CZTHostResolverSink<SinkOwner>* const sink_;
};

// Threads of this process now.
inline int ThreadCount() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("Threads:", 0) == 0) return std::atoi(line.c_str() + 8);
  }
  return -1;
}

// Runs the loop until pred holds, looking at least every 10 ms (some
// conditions change on other threads, which do not wake the loop).
inline bool WaitFor(const std::function<bool()>& pred, std::uint32_t ms = 5000) {
  for (std::uint32_t waited = 0; waited < ms; waited += 10) {
    if (Util::MsgLoop::RunUntil(pred, 10)) return true;
  }
  return pred();
}

// A fresh manager and a fresh script for every test; afterwards no lookup
// thread is left.
class HostResolveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A sanitizer's helper thread comes with the first thread started.
    static const bool warm = (std::thread([] {}).join(), true);
    (void)warm;
    ResetHostResolveMgrForTesting();
    ScriptedLookup::Install();
    threads_ = ThreadCount();
  }
  void TearDown() override {
    ResetHostResolveMgrForTesting();
    ScriptedLookup::Uninstall();
    EXPECT_TRUE(WaitFor([&] { return ThreadCount() <= threads_; }, 2000)) << "a lookup thread is left";
  }

  static CZTHostResolveMgr& Mgr() { return *HostResolveMgr(); }
  // Resolve through the manager, expecting S_OK; the cookie.
  static DWORD Resolve(const SinkOwner& owner, std::u16string_view host, const char* service) {
    DWORD cookie = 0;
    EXPECT_EQ(Mgr().Resolve(Wide(host).Get(), Bytes(service).Get(), owner.sink(), &cookie), S_OK);
    return cookie;
  }
  static HRESULT GetCache(std::u16string_view host, std::u16string* address) {
    ComPtr<IZTBuffer> out;
    const HRESULT hr = Mgr().GetCache(Wide(host).Get(), &out);
    if (SUCCEEDED(hr)) *address = WideOf(out.Get());
    return hr;
  }
  static std::vector<int> States() { return Mgr().GetStateForTesting().states; }

  int threads_ = 0;
};

}  // namespace nimbic::net::testing
