/*
 * Reads a packet's resend settings from an optional settings object, leaving defaults where a key
 * is missing, and draws nonzero cookies from an atomic counter.
 */
#include "csproto/data_sender_packet.h"

namespace nimbic::csproto {

void ApplyPacketSettings(IZTData* settings, SenderPacket& packet) {
  if (!settings) return;
  BYTE byte = 0;
  if (SUCCEEDED(settings->GetByte(u"cPacketPerTime", &byte))) packet.copies = byte;
  // 255 is lowered to 254 because SenderSchedule::Keep adds one to limits other than 254, and a
  // BYTE of 255 would wrap to 0.
  if (SUCCEEDED(settings->GetByte(u"cRetryLimit", &byte))) packet.limit = byte == 255 ? kMaxRetryLimit : byte;
  DWORD interval = 0;
  if (SUCCEEDED(settings->GetDWord(u"dwRetryInterval", &interval))) packet.interval = interval;
  IZTArray* strategy = nullptr;
  if (SUCCEEDED(settings->GetArray(u"RetryStrategyInfo", &strategy)) && strategy) {
    UINT count = 0;
    strategy->GetSize(&count);
    // The packet owns one array reference, so an earlier one is released before being replaced.
    if (packet.strategy) packet.strategy->Release();
    packet.strategy = strategy;
    packet.limit = static_cast<BYTE>(count & 0xFF);
  }
}

DWORD NextCookie(std::atomic<DWORD>& counter) {
  // 0 is skipped after a wrap because Keep takes it to mean that no cookie was chosen.
  DWORD cookie = counter.fetch_add(1) + 1;
  while (cookie == 0) cookie = counter.fetch_add(1) + 1;
  return cookie;
}

}  // namespace nimbic::csproto
