#include <vector>

#include <nimbic/base/scope_toggler.h>
#include <nimbic/csproto/data_sender.h>

#include "csproto/data_sender_packet.h"

using nimbic::csproto::kMaxRetryLimit;
using nimbic::csproto::kMaxSendCount;

namespace {
std::atomic<DWORD> g_udpCookie{0};
// Set while any UDP sender is inside OnTimer: a nested loop run from a
// time-out report then delivers no timer call to any of them.
bool g_udpInTimer = false;
}  // namespace

namespace nimbic::csproto {
void SetUDPCookieCounterForTesting(DWORD last) { g_udpCookie = last; }
bool UDPSenderInTimerForTesting() { return g_udpInTimer; }
}  // namespace nimbic::csproto

CZTUDPDataSender::CZTUDPDataSender() : timer_(new CZTTimerCallback<CZTUDPDataSender>(this, &CZTUDPDataSender::OnTimer)) {
  timer_->AddRef();
}

CZTUDPDataSender::~CZTUDPDataSender() {
  DeleteAllPacket();
  if (socket_) socket_->Release();
  ZTTimer::EraseTimerCallback(timer_, 0);
  timer_->Clear();
  timer_->Release();
}

DWORD CZTUDPDataSender::GetNextCookie() { return nimbic::csproto::NextCookie(g_udpCookie); }

int CZTUDPDataSender::IsReadyToSendData() {
  if (paused_) return 1;
  return socket_ && dest_port_ != 0;
}

void CZTUDPDataSender::ApplySettings(IZTData* pSettings, tagZTUDPPacket* pPacket) {
  nimbic::csproto::ApplyPacketSettings(pSettings, *pPacket);
}

int CZTUDPDataSender::SendData(IZTData* pSettings, INT nLen, BYTE* pData, DWORD* pdwCookie) {
  if (nLen <= 0 || !pData || !pdwCookie || !IsReadyToSendData()) return 0;
  auto* packet = new tagZTUDPPacket;
  packet->data.assign(pData, pData + nLen);
  packet->address = dest_addr_;
  packet->port = dest_port_;
  ApplySettings(pSettings, packet);
  if (*pdwCookie == 0) *pdwCookie = GetNextCookie();
  const DWORD cookie = *pdwCookie;
  if (auto old = packets_.find(cookie); old != packets_.end()) {
    tagZTUDPPacket* replaced = old->second;
    packets_.erase(old);
    FreePacket(cookie, replaced);
  }
  packets_[cookie] = packet;
  if (!paused_) {
    InternalSendData(packet);
  } else if (packet->limit != kMaxRetryLimit) {
    ++packet->limit;  // the write at resumption does not use up a retry
  }
  if (packet->strategy) {
    ZTTimer::SetTimeout(packet->interval, timer_, cookie);
  } else {
    ZTTimer::SetInterval(packet->interval, timer_, cookie);
  }
  return 1;
}

void CZTUDPDataSender::InternalSendData(tagZTUDPPacket* pPacket) {
  if (!socket_) return;
  if (pPacket->port == 0) {
    pPacket->address = dest_addr_;
    pPacket->port = dest_port_;
  }
  for (BYTE i = 0; i < pPacket->copies; ++i) {
    INT sent = 0;
    socket_->SendTo(pPacket->address.c_str(), pPacket->port, static_cast<UINT>(pPacket->data.size()),
                    pPacket->data.data(), &sent);
  }
}

HRESULT CZTUDPDataSender::OnTimer(DWORD dwCookie) {
  auto it = packets_.find(dwCookie);
  if (g_udpInTimer) {
    // A one-shot timer would not come back by itself.
    if (it != packets_.end() && it->second->strategy) ZTTimer::SetTimeout(it->second->interval, timer_, dwCookie);
    return 0;
  }
  g_udpInTimer = true;
  CScopeToggler toggler(&g_udpInTimer, false);
  if (it == packets_.end()) {
    ZTTimer::EraseTimerCallback(timer_, dwCookie);
    return 0;
  }
  tagZTUDPPacket* packet = it->second;
  if (packet->sent != kMaxSendCount) ++packet->sent;
  if (packet->sent < packet->limit && packet->sent != kMaxSendCount) {
    if (!paused_) InternalSendData(packet);
    if (packet->strategy) ZTTimer::SetTimeout(packet->interval, timer_, dwCookie);
    return 0;
  }
  const std::u16string address = packet->address;
  const WORD port = packet->port;
  packets_.erase(it);
  FreePacket(dwCookie, packet);
  if (callback_) callback_->OnTimeOut(this, address.c_str(), port, dwCookie);
  return 0;
}

void CZTUDPDataSender::FreePacket(DWORD dwCookie, tagZTUDPPacket* pPacket) {
  ZTTimer::EraseTimerCallback(timer_, dwCookie);
  delete pPacket;
}

int CZTUDPDataSender::DeletePacket(DWORD dwCookie) {
  if (dwCookie == 0) return 0;
  auto it = packets_.find(dwCookie);
  if (it == packets_.end()) return 0;
  tagZTUDPPacket* packet = it->second;
  packets_.erase(it);
  FreePacket(dwCookie, packet);
  return 1;
}

void CZTUDPDataSender::DeleteAllPacket() {
  std::map<DWORD, tagZTUDPPacket*> packets;
  packets.swap(packets_);
  for (auto& [cookie, packet] : packets) FreePacket(cookie, packet);
}

void CZTUDPDataSender::ForceAllPacketsTimeOut() {
  if (packets_.empty()) return;
  std::vector<DWORD> cookies;
  cookies.reserve(packets_.size());
  for (const auto& entry : packets_) cookies.push_back(entry.first);
  DeleteAllPacket();
  for (DWORD cookie : cookies) {
    if (callback_) callback_->OnTimeOut(this, nullptr, 0, cookie);
  }
}

void CZTUDPDataSender::PauseSendData(int bPause) {
  const bool resuming = paused_ && !bPause;
  paused_ = bPause;
  if (resuming) SendAllData();
}

void CZTUDPDataSender::SendAllData() {
  for (auto& [cookie, packet] : packets_) {
    if (packet->sent != kMaxSendCount) ++packet->sent;
    InternalSendData(packet);
  }
}

void CZTUDPDataSender::SetSocket(IZTUDP* pUdp) {
  if (pUdp) pUdp->AddRef();
  if (IZTUDP* old = socket_) {
    socket_ = nullptr;
    old->Release();
  }
  if (!pUdp) {
    ForceAllPacketsTimeOut();
    return;
  }
  socket_ = pUdp;
}

void CZTUDPDataSender::SetDestAddr(LPCWSTR pszAddr, WORD wPort) {
  dest_addr_ = pszAddr ? std::u16string(pszAddr) : std::u16string();
  dest_port_ = wPort;
}
