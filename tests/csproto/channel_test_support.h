// Shared pieces of the sender and channel tests: a fixture with the timer
// manager on a test clock (timer calls happen only when the test moves the
// clock) and a descriptor check, a recording channel sink, and the plain
// peers the senders and channels talk to on 127.0.0.1.
#pragma once

#include <sys/socket.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nimbic/csproto/channel_interfaces.h>
#include <nimbic/data/data_util.h>
#include <nimbic/platform/msgloop.h>
#include <nimbic/timer/zt_timer.h>

#include "net/net_test_util.h"
#include "timer/timer_detail.h"
#include "timer/timer_test_helpers.h"

namespace nimbic::csproto::testing {

using net::testing::PlainSocket;
using net::testing::RunFor;
using net::testing::RunUntil;

inline std::uint32_t g_clock = 0;
inline std::uint32_t TestClock() { return g_clock; }

// Every test gets a fresh timer manager on the test clock, started, and
// leaves no descriptor behind.
class ChannelTest : public net::testing::SocketTest {
 protected:
  void SetUp() override {
    timer::ResetTimerManagerForTesting();
    g_clock = 0x10000000;
    timer::SetTickSourceForTesting(&TestClock);
    timer::TimerManager()->StartTicks();
    // The manager's window and ticks exist before the descriptor snapshot.
    timer::testing::TimerRecorder warm;
    ZTTimer::SetInterval(5000, &warm, 1);
    ZTTimer::EraseTimerCallback(&warm, 0);
    RunFor(0);
    SocketTest::SetUp();
  }
  void TearDown() override {
    SocketTest::TearDown();
    timer::ResetTimerManagerForTesting();
    timer::SetTickSourceForTesting(nullptr);
    RunFor(0);
  }

  // Moves the clock in 100 ms steps, delivering both shared ticks at each.
  static void Advance(std::uint32_t ms) {
    for (std::uint32_t done = 0; done < ms; done += 100) {
      g_clock += 100;
      Tick();
    }
  }
  static void Tick() {
    timer::TimerManager()->OnTimer(timer::kFastTickId);
    timer::TimerManager()->OnTimer(timer::kSlowTickId);
  }
};

inline std::string Narrow(LPCWSTR s) { return net::testing::TcpRecorder::Text(s); }

// A channel sink on the test's stack. Every call is recorded in `events`
// as one line ("recv <len>", "timeout <cookie>", "connect <n>",
// "close"); the hooks run after the recording.
class ChannelRecorder final : public IZTChannelSink {
 public:
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    *ppv = riid == IID_IUnknown || riid == IID_IZTChannelSink ? this : nullptr;
    if (!*ppv) return E_NOINTERFACE;
    AddRef();
    return S_OK;
  }
  ULONG AddRef() override { return ++refs; }
  ULONG Release() override { return --refs; }

  HRESULT OnRecv(LPCWSTR error, LPCWSTR addr, WORD port, UINT len, BYTE* data, BOOL* stop) override {
    if (error) {
      events.push_back("recv error");
    } else {
      events.push_back("recv " + std::to_string(len));
      packets.emplace_back(data, data + len);
    }
    from.push_back(Narrow(addr) + ":" + std::to_string(port));
    if (stopRecv) *stop = TRUE;
    if (onRecv) onRecv();
    return S_OK;
  }
  HRESULT OnSendTimeOut(DWORD cookie, BOOL* stop) override {
    events.push_back("timeout " + std::to_string(cookie));
    timeouts.push_back(cookie);
    if (stopTimeOut) *stop = TRUE;
    if (onTimeOut) onTimeOut(cookie);
    return S_OK;
  }
  HRESULT OnConnect(INT result) override {
    events.push_back("connect " + std::to_string(result));
    connects.push_back(result);
    return S_OK;
  }
  HRESULT OnClose(LPCWSTR error) override {
    events.push_back(error ? "close " + Narrow(error) : "close");
    return S_OK;
  }

  ULONG refs = 1;
  bool stopRecv = false;
  bool stopTimeOut = false;
  std::vector<std::string> events, from;
  std::vector<std::vector<BYTE>> packets;
  std::vector<DWORD> timeouts;
  std::vector<INT> connects;
  std::function<void()> onRecv;
  std::function<void(DWORD)> onTimeOut;
};

// The bag of "nPKLenPos" 0, "nPKLenDataType" 4 (16 bits), "bPKLenNetOrder"
// 1, as the packets of net::testing::Packet16 need.
inline ComPtr<IZTData> PacketSettings() {
  ComPtr<IZTData> bag = net::testing::Settings();
  bag->SetInt(u"nPKLenPos", 0);
  bag->SetInt(u"nPKLenDataType", 4);
  bag->SetBool(u"bPKLenNetOrder", 1);
  return bag;
}

// Everything the peer has received by now, without waiting.
inline std::vector<BYTE> ReadNow(const PlainSocket& peer) {
  std::vector<BYTE> out;
  BYTE buffer[65536];
  for (;;) {
    const ssize_t n = ::recv(peer.fd(), buffer, sizeof buffer, MSG_DONTWAIT);
    if (n <= 0) break;
    out.insert(out.end(), buffer, buffer + n);
  }
  return out;
}

// The datagrams waiting at a UDP peer, without waiting, with their senders.
struct Datagram {
  std::vector<BYTE> bytes;
  sockaddr_in from;
};
inline std::vector<Datagram> DatagramsNow(const PlainSocket& peer) {
  std::vector<Datagram> out;
  BYTE buffer[65536];
  for (;;) {
    sockaddr_in from{};
    socklen_t len = sizeof from;
    const ssize_t n =
        ::recvfrom(peer.fd(), buffer, sizeof buffer, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &len);
    if (n < 0) break;
    out.push_back({std::vector<BYTE>(buffer, buffer + n), from});
  }
  return out;
}

}  // namespace nimbic::csproto::testing
