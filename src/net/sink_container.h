// CComSinkContainer<Itf>: the sinks advised to a component, in order of
// Advise, each held by a counted reference. Fan-outs walk a snapshot, so a
// sink may advise or unadvise (itself or others) from inside its call.
#pragma once

#include <algorithm>
#include <vector>

#include <nimbic/platform/com_ptr.h>
#include <nimbic/platform/unknown.h>

namespace nimbic::net {

template <class Itf>
class CComSinkContainer {
 public:
  CComSinkContainer() = default;
  CComSinkContainer(const CComSinkContainer&) = delete;
  CComSinkContainer& operator=(const CComSinkContainer&) = delete;
  ~CComSinkContainer() { Clear(); }

  // E_INVALIDARG for null; adds the sink once (taking a reference); S_OK.
  HRESULT Advise(Itf* sink) {
    if (!sink) return E_INVALIDARG;
    if (Contains(sink)) return S_OK;
    sink->AddRef();
    sinks_.push_back(sink);
    return S_OK;
  }
  // E_INVALIDARG for null; drops the sink and its reference if present; S_OK.
  HRESULT Unadvise(Itf* sink) {
    if (!sink) return E_INVALIDARG;
    auto it = std::find(sinks_.begin(), sinks_.end(), sink);
    if (it != sinks_.end()) {
      sinks_.erase(it);
      sink->Release();
    }
    return S_OK;
  }
  bool Contains(Itf* sink) const { return std::find(sinks_.begin(), sinks_.end(), sink) != sinks_.end(); }
  bool Empty() const { return sinks_.empty(); }
  std::size_t Size() const { return sinks_.size(); }

  // The sinks advised now, each with an added reference: calls made through
  // it reach exactly these, also when the list changes meanwhile.
  std::vector<ComPtr<Itf>> Snapshot() const {
    std::vector<ComPtr<Itf>> copy;
    copy.reserve(sinks_.size());
    for (Itf* s : sinks_) copy.emplace_back(s);
    return copy;
  }
  // Calls fn(sink) for every sink of the snapshot, in order of Advise.
  template <class Fn>
  void ForEach(Fn&& fn) const {
    const std::size_t n = sinks_.size();
    if (n == 0) return;
    if (n > kInline) {
      for (const ComPtr<Itf>& s : Snapshot()) fn(s.Get());
      return;
    }
    // The usual few sinks: a snapshot on the stack.
    Itf* copy[kInline];
    for (std::size_t i = 0; i < n; ++i) {
      copy[i] = sinks_[i];
      copy[i]->AddRef();
    }
    for (std::size_t i = 0; i < n; ++i) fn(copy[i]);
    for (std::size_t i = 0; i < n; ++i) copy[i]->Release();
  }
  // Releases every sink.
  void Clear() {
    std::vector<Itf*> old;
    old.swap(sinks_);
    for (Itf* s : old) s->Release();
  }

 private:
  static constexpr std::size_t kInline = 4;
  std::vector<Itf*> sinks_;
};

}  // namespace nimbic::net
