// The packet record both data senders keep, how a packet's send settings
// are read into it, and the cookie counters' test seams.
#pragma once

#include <atomic>
#include <string>
#include <vector>

#include <nimbic/data/array_interfaces.h>
#include <nimbic/data/data_interfaces.h>
#include <nimbic/platform/types.h>

namespace nimbic::csproto {

inline constexpr BYTE kMaxRetryLimit = 254;
inline constexpr BYTE kMaxSendCount = 255;

struct SenderPacket {
  SenderPacket() = default;
  SenderPacket(const SenderPacket&) = delete;
  SenderPacket& operator=(const SenderPacket&) = delete;
  ~SenderPacket() {
    if (strategy) strategy->Release();
  }

  std::vector<BYTE> data;
  BYTE copies = 1;
  IZTArray* strategy = nullptr;  // one reference, or none
  DWORD interval = 5000;
  BYTE limit = 3;
  BYTE sent = 0;  // transmissions after the first, saturating at 255
  std::u16string address;
  WORD port = 0;
};

// Reads "cPacketPerTime", "cRetryLimit", "dwRetryInterval" and
// "RetryStrategyInfo" from settings (may be null) into packet.
void ApplyPacketSettings(IZTData* settings, SenderPacket& packet);

// ++counter, skipping 0.
DWORD NextCookie(std::atomic<DWORD>& counter);

// The last cookie handed out by each class; the next one follows it.
void SetTCPCookieCounterForTesting(DWORD last);
void SetUDPCookieCounterForTesting(DWORD last);

// Whether any sender of the class is inside its timer call.
bool TCPSenderInTimerForTesting();
bool UDPSenderInTimerForTesting();

}  // namespace nimbic::csproto

struct tagZTTCPPacket : nimbic::csproto::SenderPacket {};
struct tagZTUDPPacket : nimbic::csproto::SenderPacket {};
