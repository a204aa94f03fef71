/*
 * Keeps a channel's sinks with one reference each and passes notifications on to them. Each Fire
 * method takes a Snapshot, calls the sinks in order and ends in ReleaseAll, so a sink may add or
 * remove sinks from inside its own callback.
 */
#include "csproto/channel_sink_mgr.h"

#include <algorithm>

namespace nimbic::csproto {

void CZTChannelSinkMgr::Add(IZTChannelSink* sink) {
  if (!sink || std::find(sinks_.begin(), sinks_.end(), sink) != sinks_.end()) return;
  sink->AddRef();
  sinks_.push_back(sink);
}

bool CZTChannelSinkMgr::Remove(IZTChannelSink* sink) {
  auto it = std::find(sinks_.begin(), sinks_.end(), sink);
  if (it == sinks_.end()) return false;
  // Leaves the list before the Release, which may destroy the sink and re-enter this object.
  sinks_.erase(it);
  sink->Release();
  return true;
}

void CZTChannelSinkMgr::Clear() {
  std::vector<IZTChannelSink*> sinks;
  // Empties the member first, so a sink that calls back during its Release finds no half-released
  // list.
  sinks.swap(sinks_);
  ReleaseAll(sinks);
}

std::vector<IZTChannelSink*> CZTChannelSinkMgr::Snapshot() const {
  std::vector<IZTChannelSink*> copy = sinks_;
  // This reference keeps a sink alive through the fan-out even if Remove drops the list's own.
  for (IZTChannelSink* sink : copy) sink->AddRef();
  return copy;
}

void CZTChannelSinkMgr::ReleaseAll(std::vector<IZTChannelSink*>& sinks) {
  for (IZTChannelSink* sink : sinks) sink->Release();
  sinks.clear();
}

void CZTChannelSinkMgr::FireRecv(LPCWSTR error, LPCWSTR addr, WORD port, UINT len, BYTE* data, BOOL* stop) {
  std::vector<IZTChannelSink*> sinks = Snapshot();
  for (IZTChannelSink* sink : sinks) {
    // With a null stop no sink can end the fan-out early.
    if (stop && *stop) break;
    sink->OnRecv(error, addr, port, len, data, stop);
  }
  ReleaseAll(sinks);
}

void CZTChannelSinkMgr::FireSendTimeOut(DWORD cookie, BOOL* stop) {
  std::vector<IZTChannelSink*> sinks = Snapshot();
  for (IZTChannelSink* sink : sinks) {
    if (stop && *stop) break;
    sink->OnSendTimeOut(cookie, stop);
  }
  ReleaseAll(sinks);
}

void CZTChannelSinkMgr::FireConnect(INT result) {
  std::vector<IZTChannelSink*> sinks = Snapshot();
  for (IZTChannelSink* sink : sinks) sink->OnConnect(result);
  ReleaseAll(sinks);
}

void CZTChannelSinkMgr::FireClose(LPCWSTR error) {
  std::vector<IZTChannelSink*> sinks = Snapshot();
  for (IZTChannelSink* sink : sinks) sink->OnClose(error);
  ReleaseAll(sinks);
}

}  // namespace nimbic::csproto
