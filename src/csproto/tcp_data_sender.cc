/*
 * Sends packets over a TCP socket and repeats them by timer until they are deleted or reach their
 * limit. SenderSchedule holds the shared logic for the packet map and timers; the code here
 * supplies the socket, the peer address and the actual write. The cookie counter and the in-timer
 * flag belong to all TCP senders together.
 */
#include <vector>

#include <nimbic/csproto/data_sender.h>
#include <nimbic/platform/bstr.h>

#include "csproto/data_sender_packet.h"
#include "csproto/data_sender_schedule.h"

namespace {
using Schedule = nimbic::csproto::internal::SenderSchedule<CZTTCPDataSender, tagZTTCPPacket>;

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
  // Must come before timer_ is released, since freeing a packet erases its timer through timer_.
  DeleteAllPacket();
  if (socket_) socket_->Release();
  ZTTimer::EraseTimerCallback(timer_, 0);
  timer_->Clear();
  timer_->Release();
}

DWORD CZTTCPDataSender::GetNextCookie() { return nimbic::csproto::NextCookie(g_tcpCookie); }

// A paused sender only stores packets, so it needs neither socket nor peer.
int CZTTCPDataSender::IsReadyToSendData() {
  if (paused_) return 1;
  return socket_ && !peer_addr_.empty() && peer_port_ != 0;
}

void CZTTCPDataSender::ApplySettings(IZTData* pSettings, tagZTTCPPacket* pPacket) {
  nimbic::csproto::ApplyPacketSettings(pSettings, *pPacket);
}

int CZTTCPDataSender::SendData(IZTData* pSettings, INT nLen, BYTE* pData, DWORD* pdwCookie) {
  if (nLen <= 0 || !pData || !pdwCookie || !IsReadyToSendData()) return 0;
  return Schedule::Keep(*this, pSettings, nLen, pData, pdwCookie, peer_addr_, peer_port_);
}

// Writes the packet copies times in a row; 0 copies write nothing. Send results are not examined,
// and repeats come from the timer alone.
void CZTTCPDataSender::InternalSendData(tagZTTCPPacket* pPacket) {
  if (!socket_) return;
  for (BYTE i = 0; i < pPacket->copies; ++i) {
    UINT sent = 0;
    socket_->Send(static_cast<UINT>(pPacket->data.size()), pPacket->data.data(), &sent);
  }
}

HRESULT CZTTCPDataSender::OnTimer(DWORD dwCookie) { return Schedule::OnTimer(*this, dwCookie, g_tcpInTimer); }

int CZTTCPDataSender::DeletePacket(DWORD dwCookie) { return Schedule::Delete(*this, dwCookie); }

void CZTTCPDataSender::DeleteAllPacket() { Schedule::DeleteAll(*this); }

// The map is emptied before the first report, so a callback may add or delete packets during the
// loop.
void CZTTCPDataSender::ForceAllPacketsTimeOut() { Schedule::ForceAll(*this); }

// Only the change from paused to running sends the stored packets; repeating the current state
// writes nothing.
void CZTTCPDataSender::PauseSendData(int bPause) { Schedule::Pause(*this, bPause); }

// Counts each write in sent. Keep raised the limit of packets stored while paused to offset this:
// 3 becomes 4, so with no timer call during the pause there are still three rounds of writes.
void CZTTCPDataSender::SendAllData() { Schedule::SendAll(*this); }

void CZTTCPDataSender::SetSocket(IZTTCP* pTcp) {
  if (!pTcp) {
    if (IZTTCP* old = socket_) {
      // The socket goes before the time-outs are reported, so a callback cannot write to it.
      socket_ = nullptr;
      old->Release();
    }
    ForceAllPacketsTimeOut();
    return;
  }
  BSTR address = nullptr;
  WORD port = 0;
  // On failure the previous socket and peer stay in use.
  if (FAILED(pTcp->GetPeerName(&address, &port))) {
    SysFreeString(address);
    return;
  }
  peer_addr_ = address ? std::u16string(address, SysStringLen(address)) : std::u16string();
  SysFreeString(address);
  peer_port_ = port;
  // Taken before the old reference is released, as both may be the same object and that release
  // could be its last.
  pTcp->AddRef();
  if (IZTTCP* old = socket_) old->Release();
  socket_ = pTcp;
}

int CZTTCPDataSender::IsSocketSet() {
  if (!socket_) return 0;
  BOOL valid = FALSE;
  return SUCCEEDED(socket_->IsSocketValid(&valid)) && valid ? 1 : 0;
}
