/*
 * Keeps and sends the packets of one UDP sender, with queueing, timing and deletion left to the
 * shared SenderSchedule. SendData checks that the sender is ready and hands the packet to the
 * schedule together with the current destination. InternalSendData is the step that reaches the
 * socket. Cookies and the in-timer flag are shared by all UDP senders, while the destination,
 * socket and pause state belong to each one.
 */
#include <vector>

#include <nimbic/csproto/data_sender.h>

#include "csproto/data_sender_packet.h"
#include "csproto/data_sender_schedule.h"

namespace {
using Schedule = nimbic::csproto::internal::SenderSchedule<CZTUDPDataSender, tagZTUDPPacket>;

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
  // Packets go first, while the socket and timer still exist. The timer callback was built with a
  // raw pointer to this sender, so it is erased and cleared before its reference is dropped.
  DeleteAllPacket();
  if (socket_) socket_->Release();
  ZTTimer::EraseTimerCallback(timer_, 0);
  timer_->Clear();
  timer_->Release();
}

DWORD CZTUDPDataSender::GetNextCookie() { return nimbic::csproto::NextCookie(g_udpCookie); }

int CZTUDPDataSender::IsReadyToSendData() {
  // While paused, neither a socket nor a port is needed; once running, both are.
  if (paused_) return 1;
  return socket_ && dest_port_ != 0;
}

void CZTUDPDataSender::ApplySettings(IZTData* pSettings, tagZTUDPPacket* pPacket) {
  nimbic::csproto::ApplyPacketSettings(pSettings, *pPacket);
}

int CZTUDPDataSender::SendData(IZTData* pSettings, INT nLen, BYTE* pData, DWORD* pdwCookie) {
  if (nLen <= 0 || !pData || !pdwCookie || !IsReadyToSendData()) return 0;
  return Schedule::Keep(*this, pSettings, nLen, pData, pdwCookie, dest_addr_, dest_port_);
}

void CZTUDPDataSender::InternalSendData(tagZTUDPPacket* pPacket) {
  if (!socket_) return;
  // Port 0 marks a packet queued before the destination was known. Address and port are replaced
  // together.
  if (pPacket->port == 0) {
    pPacket->address = dest_addr_;
    pPacket->port = dest_port_;
  }
  // Sends the same datagram copies times: 3 gives three sends, 0 gives none. Send results are not
  // looked at.
  for (BYTE i = 0; i < pPacket->copies; ++i) {
    INT sent = 0;
    socket_->SendTo(pPacket->address.c_str(), pPacket->port, static_cast<UINT>(pPacket->data.size()),
                    pPacket->data.data(), &sent);
  }
}

HRESULT CZTUDPDataSender::OnTimer(DWORD dwCookie) { return Schedule::OnTimer(*this, dwCookie, g_udpInTimer); }

int CZTUDPDataSender::DeletePacket(DWORD dwCookie) { return Schedule::Delete(*this, dwCookie); }

void CZTUDPDataSender::DeleteAllPacket() { Schedule::DeleteAll(*this); }

void CZTUDPDataSender::ForceAllPacketsTimeOut() { Schedule::ForceAll(*this); }

void CZTUDPDataSender::PauseSendData(int bPause) { Schedule::Pause(*this, bPause); }

void CZTUDPDataSender::SendAllData() { Schedule::SendAll(*this); }

void CZTUDPDataSender::SetSocket(IZTUDP* pUdp) {
  // Taken before the old socket is released, so setting the same socket again cannot drop its last
  // reference.
  if (pUdp) pUdp->AddRef();
  if (IZTUDP* old = socket_) {
    socket_ = nullptr;
    old->Release();
  }
  if (!pUdp) {
    // By now socket_ is null, so nothing can go out while the packets are timed out.
    ForceAllPacketsTimeOut();
    return;
  }
  socket_ = pUdp;
}

void CZTUDPDataSender::SetDestAddr(LPCWSTR pszAddr, WORD wPort) {
  dest_addr_ = pszAddr ? std::u16string(pszAddr) : std::u16string();
  dest_port_ = wPort;
}
