// CZTChannelSinkMgr: a channel's sinks in order of Advise, and the fan-out
// of each notification to them. A fan-out works on a counted copy of the
// list: sinks added during it are not called in it, sinks removed during it
// still are.
#pragma once

#include <vector>

#include <nimbic/csproto/channel_interfaces.h>

namespace nimbic::csproto {

class CZTChannelSinkMgr {
 public:
  CZTChannelSinkMgr() = default;
  CZTChannelSinkMgr(const CZTChannelSinkMgr&) = delete;
  CZTChannelSinkMgr& operator=(const CZTChannelSinkMgr&) = delete;
  ~CZTChannelSinkMgr() { Clear(); }

  // Adds a counted reference; null or a sink already present changes nothing.
  void Add(IZTChannelSink* sink);
  // Drops the sink's reference; false when it was not present.
  bool Remove(IZTChannelSink* sink);
  void Clear();
  std::size_t Count() const { return sinks_.size(); }

  // Each stops after the sink that set *stop (a fan-out with a stop flag
  // that is already set calls nobody).
  void FireRecv(LPCWSTR error, LPCWSTR addr, WORD port, UINT len, BYTE* data, BOOL* stop);
  void FireSendTimeOut(DWORD cookie, BOOL* stop);
  void FireConnect(INT result);
  void FireClose(LPCWSTR error);

 private:
  std::vector<IZTChannelSink*> Snapshot() const;
  static void ReleaseAll(std::vector<IZTChannelSink*>& sinks);

  std::vector<IZTChannelSink*> sinks_;  // one reference each
};

}  // namespace nimbic::csproto
