// CZTChannelSink<T>: the IZTChannelSink through which an owner class hears a
// channel in member functions of its own. The owner clears the adapter
// before it goes away, so a late notification reaches nobody.
//
//   class CZTCSProcessor {
//     CZTChannelSink<CZTCSProcessor>* sink_;  // new, AddRef, then Bind(...)
//     // dtor: channel_->Unadvise(sink_); sink_->Clear(); sink_->Release();
//   };
#pragma once

#include <nimbic/platform/sink_object.h>

#include <nimbic/csproto/channel_interfaces.h>

namespace nimbic::csproto {

// The count starts at 0 and the object deletes itself at the last Release;
// it does not keep the library loaded. Used on the owner thread only. A
// method whose pointer (or the owner) is null returns 0 and does nothing.
template <class T>
class CZTChannelSink final
    : public nimbic::platform::SinkObject<CZTChannelSink<T>, IZTChannelSink, IID_IZTChannelSink> {
 public:
  using RecvMethod = HRESULT (T::*)(LPCWSTR error, LPCWSTR addr, WORD port, UINT len, BYTE* data, BOOL* stop);
  using TimeOutMethod = HRESULT (T::*)(DWORD cookie, BOOL* stop);
  using ConnectMethod = HRESULT (T::*)(INT result);
  using CloseMethod = HRESULT (T::*)(LPCWSTR error);

  CZTChannelSink() = default;

  void Bind(T* owner, RecvMethod recv, TimeOutMethod timeOut, ConnectMethod connect, CloseMethod close) {
    owner_ = owner;
    recv_ = recv;
    time_out_ = timeOut;
    connect_ = connect;
    close_ = close;
  }
  void Clear() { Bind(nullptr, nullptr, nullptr, nullptr, nullptr); }
  T* owner() const { return owner_; }

  HRESULT OnRecv(LPCWSTR error, LPCWSTR addr, WORD port, UINT len, BYTE* data, BOOL* stop) override {
    return owner_ && recv_ ? (owner_->*recv_)(error, addr, port, len, data, stop) : 0;
  }
  HRESULT OnSendTimeOut(DWORD cookie, BOOL* stop) override {
    return owner_ && time_out_ ? (owner_->*time_out_)(cookie, stop) : 0;
  }
  HRESULT OnConnect(INT result) override { return owner_ && connect_ ? (owner_->*connect_)(result) : 0; }
  HRESULT OnClose(LPCWSTR error) override { return owner_ && close_ ? (owner_->*close_)(error) : 0; }

 private:
  friend nimbic::platform::SinkObject<CZTChannelSink<T>, IZTChannelSink, IID_IZTChannelSink>;
  ~CZTChannelSink() = default;

  T* owner_ = nullptr;
  RecvMethod recv_ = nullptr;
  TimeOutMethod time_out_ = nullptr;
  ConnectMethod connect_ = nullptr;
  CloseMethod close_ = nullptr;
};

}  // namespace nimbic::csproto
