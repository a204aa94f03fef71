// The packet schedule both data senders share: keeping a packet under its
// cookie, the retransmission step of the timer call, deletion, forced
// time-outs, pause and resumption. Sender is CZTTCPDataSender or
// CZTUDPDataSender (which befriend it); only their transports differ, in
// InternalSendData.
#pragma once

#include <map>
#include <string>
#include <vector>

#include <nimbic/base/scope_toggler.h>
#include <nimbic/timer/zt_timer.h>

#include "csproto/data_sender_packet.h"

namespace nimbic::csproto::internal {

template <class Sender, class Packet>
struct SenderSchedule {
  // SendData once the sender is ready: the packet is addressed to address
  // and port until its first write says otherwise.
  static int Keep(Sender& s, IZTData* settings, INT len, BYTE* data, DWORD* pdwCookie, const std::u16string& address,
                  WORD port) {
    auto* packet = new Packet;
    packet->data.assign(data, data + len);
    packet->address = address;
    packet->port = port;
    s.ApplySettings(settings, packet);
    if (*pdwCookie == 0) *pdwCookie = Sender::GetNextCookie();
    const DWORD cookie = *pdwCookie;
    if (auto old = s.packets_.find(cookie); old != s.packets_.end()) {
      Packet* replaced = old->second;
      s.packets_.erase(old);
      Free(s, cookie, replaced);
    }
    s.packets_[cookie] = packet;
    if (!s.paused_) {
      s.InternalSendData(packet);
    } else if (packet->limit != kMaxRetryLimit) {
      ++packet->limit;  // the write at resumption does not use up a retry
    }
    if (packet->strategy) {
      ZTTimer::SetTimeout(packet->interval, s.timer_, cookie);
    } else {
      ZTTimer::SetInterval(packet->interval, s.timer_, cookie);
    }
    return 1;
  }

  // inTimer: the class's flag, set while any of its senders is in here, so
  // that a nested loop run from a time-out report delivers no timer call.
  static HRESULT OnTimer(Sender& s, DWORD cookie, bool& inTimer) {
    auto it = s.packets_.find(cookie);
    if (inTimer) {
      // A one-shot timer would not come back by itself.
      if (it != s.packets_.end() && it->second->strategy) ZTTimer::SetTimeout(it->second->interval, s.timer_, cookie);
      return 0;
    }
    inTimer = true;
    CScopeToggler toggler(&inTimer, false);
    if (it == s.packets_.end()) {
      ZTTimer::EraseTimerCallback(s.timer_, cookie);
      return 0;
    }
    Packet* packet = it->second;
    if (packet->sent != kMaxSendCount) ++packet->sent;
    if (packet->sent < packet->limit && packet->sent != kMaxSendCount) {
      if (!s.paused_) s.InternalSendData(packet);
      if (packet->strategy) ZTTimer::SetTimeout(packet->interval, s.timer_, cookie);
      return 0;
    }
    const std::u16string address = packet->address;
    const WORD port = packet->port;
    s.packets_.erase(it);
    Free(s, cookie, packet);
    if (s.callback_) s.callback_->OnTimeOut(&s, address.c_str(), port, cookie);
    return 0;
  }

  static void Free(Sender& s, DWORD cookie, Packet* packet) {
    ZTTimer::EraseTimerCallback(s.timer_, cookie);
    delete packet;
  }

  static int Delete(Sender& s, DWORD cookie) {
    if (cookie == 0) return 0;
    auto it = s.packets_.find(cookie);
    if (it == s.packets_.end()) return 0;
    Packet* packet = it->second;
    s.packets_.erase(it);
    Free(s, cookie, packet);
    return 1;
  }

  static void DeleteAll(Sender& s) {
    std::map<DWORD, Packet*> packets;
    packets.swap(s.packets_);
    for (auto& [cookie, packet] : packets) Free(s, cookie, packet);
  }

  static void ForceAll(Sender& s) {
    if (s.packets_.empty()) return;
    std::vector<DWORD> cookies;
    cookies.reserve(s.packets_.size());
    for (const auto& entry : s.packets_) cookies.push_back(entry.first);
    DeleteAll(s);
    for (DWORD cookie : cookies) {
      if (s.callback_) s.callback_->OnTimeOut(&s, nullptr, 0, cookie);
    }
  }

  static void Pause(Sender& s, int pause) {
    const bool resuming = s.paused_ && !pause;
    s.paused_ = pause;
    if (resuming) s.SendAllData();
  }

  static void SendAll(Sender& s) {
    for (auto& [cookie, packet] : s.packets_) {
      if (packet->sent != kMaxSendCount) ++packet->sent;
      s.InternalSendData(packet);
    }
  }
};

}  // namespace nimbic::csproto::internal
