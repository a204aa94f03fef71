#include <vector>

#include <nimbic/base/scope_toggler.h>
#include <nimbic/csproto/data_sender.h>
#include <nimbic/platform/bstr.h>

#include "csproto/data_sender_packet.h"

using nimbic::csproto::kMaxRetryLimit;
using nimbic::csproto::kMaxSendCount;

namespace {
std::atomic<DWORD> g_tcpCookie{0};
// Set while any TCP sender is inside OnTimer: a nested loop run from a
// time-out report then delivers no timer call to any of them.
bool g_tcpInTimer = false;
}  // namespace

namespace nimbic::csproto {
void SetTCPCookieCounterForTesting(DWORD last) { g_tcpCookie = last; }
bool TCPSenderInTimerForTesting() { return g_tcpInTimer; }
}  // namespace nimbic::csproto

CZTTCPDataSender::CZTTCPDataSender() : timer_(new CZTTimerCallback<CZTTCPDataSender>(this, &CZTTCPDataSender::OnTimer)) {
  timer_->AddRef();
}

CZTTCPDataSender::~CZTTCPDataSender() {
  DeleteAllPacket();
  if (socket_) socket_->Release();
  ZTTimer::EraseTimerCallback(timer_, 0);
  timer_->Clear();
  timer_->Release();
}

DWORD CZTTCPDataSender::GetNextCookie() { return nimbic::csproto::NextCookie(g_tcpCookie); }

int CZTTCPDataSender::IsReadyToSendData() {
  if (paused_) return 1;
  return socket_ && !peer_addr_.empty() && peer_port_ != 0;
}

void CZTTCPDataSender::ApplySettings(IZTData* pSettings, tagZTTCPPacket* pPacket) {
  nimbic::csproto::ApplyPacketSettings(pSettings, *pPacket);
}

int CZTTCPDataSender::SendData(IZTData* pSettings, INT nLen, BYTE* pData, DWORD* pdwCookie) {
  if (nLen <= 0 || !pData || !pdwCookie || !IsReadyToSendData()) return 0;
  auto* packet = new tagZTTCPPacket;
  packet->data.assign(pData, pData + nLen);
  packet->address = peer_addr_;
  packet->port = peer_port_;
  ApplySettings(pSettings, packet);
  if (*pdwCookie == 0) *pdwCookie = GetNextCookie();
  const DWORD cookie = *pdwCookie;
  if (auto old = packets_.find(cookie); old != packets_.end()) {
    tagZTTCPPacket* replaced = old->second;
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

void CZTTCPDataSender::InternalSendData(tagZTTCPPacket* pPacket) {
  if (!socket_) return;
  for (BYTE i = 0; i < pPacket->copies; ++i) {
    UINT sent = 0;
    socket_->Send(static_cast<UINT>(pPacket->data.size()), pPacket->data.data(), &sent);
  }
}

HRESULT CZTTCPDataSender::OnTimer(DWORD dwCookie) {
  auto it = packets_.find(dwCookie);
  if (g_tcpInTimer) {
    // A one-shot timer would not come back by itself.
    if (it != packets_.end() && it->second->strategy) ZTTimer::SetTimeout(it->second->interval, timer_, dwCookie);
    return 0;
  }
  g_tcpInTimer = true;
  CScopeToggler toggler(&g_tcpInTimer, false);
  if (it == packets_.end()) {
    ZTTimer::EraseTimerCallback(timer_, dwCookie);
    return 0;
  }
  tagZTTCPPacket* packet = it->second;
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

void CZTTCPDataSender::FreePacket(DWORD dwCookie, tagZTTCPPacket* pPacket) {
  ZTTimer::EraseTimerCallback(timer_, dwCookie);
  delete pPacket;
}

int CZTTCPDataSender::DeletePacket(DWORD dwCookie) {
  if (dwCookie == 0) return 0;
  auto it = packets_.find(dwCookie);
  if (it == packets_.end()) return 0;
  tagZTTCPPacket* packet = it->second;
  packets_.erase(it);
  FreePacket(dwCookie, packet);
  return 1;
}

void CZTTCPDataSender::DeleteAllPacket() {
  std::map<DWORD, tagZTTCPPacket*> packets;
  packets.swap(packets_);
  for (auto& [cookie, packet] : packets) FreePacket(cookie, packet);
}

void CZTTCPDataSender::ForceAllPacketsTimeOut() {
  if (packets_.empty()) return;
  std::vector<DWORD> cookies;
  cookies.reserve(packets_.size());
  for (const auto& entry : packets_) cookies.push_back(entry.first);
  DeleteAllPacket();
  for (DWORD cookie : cookies) {
    if (callback_) callback_->OnTimeOut(this, nullptr, 0, cookie);
  }
}

void CZTTCPDataSender::PauseSendData(int bPause) {
  const bool resuming = paused_ && !bPause;
  paused_ = bPause;
  if (resuming) SendAllData();
}

void CZTTCPDataSender::SendAllData() {
  for (auto& [cookie, packet] : packets_) {
    if (packet->sent != kMaxSendCount) ++packet->sent;
    InternalSendData(packet);
  }
}

void CZTTCPDataSender::SetSocket(IZTTCP* pTcp) {
  if (!pTcp) {
    if (IZTTCP* old = socket_) {
      socket_ = nullptr;
      old->Release();
    }
    ForceAllPacketsTimeOut();
    return;
  }
  BSTR address = nullptr;
  WORD port = 0;
  if (FAILED(pTcp->GetPeerName(&address, &port))) {
    SysFreeString(address);
    return;
  }
  peer_addr_ = address ? std::u16string(address, SysStringLen(address)) : std::u16string();
  SysFreeString(address);
  peer_port_ = port;
  pTcp->AddRef();
  if (IZTTCP* old = socket_) old->Release();
  socket_ = pTcp;
}

int CZTTCPDataSender::IsSocketSet() {
  if (!socket_) return 0;
  BOOL valid = FALSE;
  return SUCCEEDED(socket_->IsSocketValid(&valid)) && valid ? 1 : 0;
}
