// Data senders: keep every packet a channel sends until it is deleted (its
// reply came) or times out. A packet is written at once (or at resumption
// when the sender is paused), written again every retry interval until its
// retry limit, then reported to the owner's time-out callback.
// CZTTCPDataSender writes to a length-framed stream, CZTUDPDataSender sends
// datagrams to a destination. Used on the thread that runs the timer
// manager's and the sockets' loop; no locks.
#pragma once

#include <map>
#include <string>

#include <nimbic/data/data_interfaces.h>
#include <nimbic/export.h>
#include <nimbic/net/tcp_interfaces.h>
#include <nimbic/net/udp_interfaces.h>
#include <nimbic/timer/zt_timer.h>

struct tagZTTCPPacket;
struct tagZTUDPPacket;
class CZTTCPDataSender;
class CZTUDPDataSender;

namespace nimbic::csproto::internal {
template <class Sender, class Packet>
struct SenderSchedule;  // the schedule both senders share
}

// Told when a packet ends without being deleted: address and port are the
// packet's when its retry limit was reached, null and 0 when it was forced
// out (ForceAllPacketsTimeOut, a dropped socket). The result is ignored.
class NIMBIC_API VZTTCPDataSenderTimeOutCallback {
 public:
  virtual HRESULT OnTimeOut(CZTTCPDataSender* pSender, LPCWSTR pszAddr, WORD wPort, DWORD dwCookie) = 0;

 protected:
  ~VZTTCPDataSenderTimeOutCallback() = default;
};

class NIMBIC_API VZTUDPDataSenderTimeOutCallback {
 public:
  virtual HRESULT OnTimeOut(CZTUDPDataSender* pSender, LPCWSTR pszAddr, WORD wPort, DWORD dwCookie) = 0;

 protected:
  ~VZTUDPDataSenderTimeOutCallback() = default;
};

// Per-packet send settings (a bag given with each SendData; absent keys or
// keys of another type keep the default): "cPacketPerTime" (byte, copies per
// write, 1), "cRetryLimit" (byte, writes in all, 3; 255 counts as 254),
// "dwRetryInterval" (dword ms, 5000), "RetryStrategyInfo" (array: its
// element count replaces the retry limit, and the timer is re-armed as a
// one-shot after every call instead of repeating).
class NIMBIC_API CZTTCPDataSender {
 public:
  CZTTCPDataSender();
  virtual ~CZTTCPDataSender();
  CZTTCPDataSender(const CZTTCPDataSender&) = delete;
  CZTTCPDataSender& operator=(const CZTTCPDataSender&) = delete;

  // Keeps a copy of the packet under *pdwCookie (0 asks for a fresh cookie,
  // written back; a cookie in use replaces its packet silently) and writes
  // it unless paused. 0 for bad arguments or when not paused and no
  // connected peer is known; nothing is kept then.
  int SendData(IZTData* pSettings, INT nLen, BYTE* pData, DWORD* pdwCookie);
  // 1 if the packet existed; it is dropped without a report.
  int DeletePacket(DWORD dwCookie);
  void DeleteAllPacket();
  // Resuming (nonzero, then 0) writes every kept packet once, in cookie
  // order, counting it as a retransmission.
  void PauseSendData(int bPause);
  int IsPaused() const { return paused_; }
  // Drops every packet, then reports each (ascending cookies) with a null
  // address and port 0.
  void ForceAllPacketsTimeOut();
  // A stream: its peer name becomes the address of later packets (nothing
  // changes when the name cannot be read). Null: drops the stream and
  // forces every packet out.
  void SetSocket(IZTTCP* pTcp);
  void SetTimeOutCallback(VZTTCPDataSenderTimeOutCallback* pCallback) { callback_ = pCallback; }
  // 1 while a stream is held and reports itself connected.
  int IsSocketSet();
  // The next value of the class's process-wide counter, never 0.
  static DWORD GetNextCookie();

 protected:
  HRESULT OnTimer(DWORD dwCookie);
  void InternalSendData(tagZTTCPPacket* pPacket);
  int IsReadyToSendData();
  void ApplySettings(IZTData* pSettings, tagZTTCPPacket* pPacket);
  void SendAllData();

 private:
  friend nimbic::csproto::internal::SenderSchedule<CZTTCPDataSender, tagZTTCPPacket>;

  IZTTCP* socket_ = nullptr;
  std::u16string peer_addr_;
  WORD peer_port_ = 0;
  int paused_ = 0;
  std::map<DWORD, tagZTTCPPacket*> packets_;
  VZTTCPDataSenderTimeOutCallback* callback_ = nullptr;
  CZTTimerCallback<CZTTCPDataSender>* timer_;
};

// The datagram twin. Packets are bound to the destination in force when
// they are first written; SetDestAddr changes it for later ones.
class NIMBIC_API CZTUDPDataSender {
 public:
  CZTUDPDataSender();
  virtual ~CZTUDPDataSender();
  CZTUDPDataSender(const CZTUDPDataSender&) = delete;
  CZTUDPDataSender& operator=(const CZTUDPDataSender&) = delete;

  // As the TCP sender; ready when not paused means a socket and a
  // destination port.
  int SendData(IZTData* pSettings, INT nLen, BYTE* pData, DWORD* pdwCookie);
  int DeletePacket(DWORD dwCookie);
  void DeleteAllPacket();
  void PauseSendData(int bPause);
  int IsPaused() const { return paused_; }
  void ForceAllPacketsTimeOut();
  // Replaces the socket; null forces every packet out.
  void SetSocket(IZTUDP* pUdp);
  void SetTimeOutCallback(VZTUDPDataSenderTimeOutCallback* pCallback) { callback_ = pCallback; }
  // A dotted IPv4 address (or null) and port for packets written from now on.
  void SetDestAddr(LPCWSTR pszAddr, WORD wPort);
  static DWORD GetNextCookie();

 protected:
  HRESULT OnTimer(DWORD dwCookie);
  void InternalSendData(tagZTUDPPacket* pPacket);
  int IsReadyToSendData();
  void ApplySettings(IZTData* pSettings, tagZTUDPPacket* pPacket);
  void SendAllData();

 private:
  friend nimbic::csproto::internal::SenderSchedule<CZTUDPDataSender, tagZTUDPPacket>;

  IZTUDP* socket_ = nullptr;
  std::u16string dest_addr_;
  WORD dest_port_ = 0;
  int paused_ = 0;
  std::map<DWORD, tagZTUDPPacket*> packets_;
  VZTUDPDataSenderTimeOutCallback* callback_ = nullptr;
  CZTTimerCallback<CZTUDPDataSender>* timer_;
};
