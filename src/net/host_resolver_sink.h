// CZTHostResolverSink<T>: the IZTHostResolverSink through which a socket
// class hears the answers to its own lookups, in a member function of its
// own. The owner may go away while a lookup is pending: it clears the sink
// first, and the late answer then reaches nobody.
//
//   class CNativeConnectTcp {
//     CZTHostResolverSink<CNativeConnectTcp>* resolve_sink_ =
//         new CZTHostResolverSink<CNativeConnectTcp>(this, &CNativeConnectTcp::OnHostResolveResult);
//     // ctor: resolve_sink_->AddRef();
//     // dtor: if (auto* m = HostResolveMgr()) m->Cancel(resolve_sink_, cookie_);
//     //       resolve_sink_->Clear(); resolve_sink_->Release();
//     HRESULT OnHostResolveResult(IZTBuffer* host, IZTBuffer* service, INT result, IZTBuffer* address,
//                                 WORD port, DWORD cookie);
//   };
#pragma once

#include <nimbic/platform/sink_object.h>

#include <nimbic/net/host_resolver.h>

namespace nimbic::net {

// The count starts at 0 and the object deletes itself at the last Release;
// it does not keep the library loaded. Single-threaded, like its owner: used
// on the owner thread only. Once Clear() was called (or while owner or
// method is null) OnHostResolveResult calls nothing and returns S_OK.
template <class T>
class CZTHostResolverSink final
    : public nimbic::platform::SinkObject<CZTHostResolverSink<T>, IZTHostResolverSink, IID_IZTHostResolverSink> {
 public:
  using Method = HRESULT (T::*)(IZTBuffer* host, IZTBuffer* service, INT result, IZTBuffer* address, WORD port,
                                DWORD cookie);

  CZTHostResolverSink() = default;
  CZTHostResolverSink(T* owner, Method method) : owner_(owner), method_(method) {}

  void Set(T* owner, Method method) {
    owner_ = owner;
    method_ = method;
  }
  void Clear() { Set(nullptr, nullptr); }
  T* owner() const { return owner_; }

  HRESULT OnHostResolveResult(IZTBuffer* host, IZTBuffer* service, INT result, IZTBuffer* address, WORD port,
                              DWORD cookie) override {
    return owner_ && method_ ? (owner_->*method_)(host, service, result, address, port, cookie) : S_OK;
  }

 private:
  friend nimbic::platform::SinkObject<CZTHostResolverSink<T>, IZTHostResolverSink, IID_IZTHostResolverSink>;
  ~CZTHostResolverSink() = default;

  T* owner_ = nullptr;
  Method method_ = nullptr;
};

}  // namespace nimbic::net
