// CZTTCPSink<T>, CZTConnectTCPSink<T>, CZTUDPSink<T>: the socket-side sinks
// through which an owner class (a channel) hears its sockets in member
// functions of its own. As with CZTChannelSink, the owner clears the
// adapter before it goes away, so a late notification reaches nobody.
#pragma once

#include <nimbic/net/tcp_interfaces.h>
#include <nimbic/net/udp_interfaces.h>
#include <nimbic/platform/sink_object.h>

namespace nimbic::csproto {

// Each is a SinkObject: counted from 0, deleted at the last Release, not
// keeping the library loaded. A method whose pointer (or the owner) is null
// returns 0 and does nothing.
template <class T>
class CZTTCPSink final : public platform::SinkObject<CZTTCPSink<T>, IZTTCPSink, IID_IZTTCPSink> {
 public:
  using SendMethod = HRESULT (T::*)(LPCWSTR error);
  using RecvMethod = HRESULT (T::*)(LPCWSTR error, UINT len, BYTE* data, BOOL* stop);
  using CloseMethod = HRESULT (T::*)(LPCWSTR error);

  void Bind(T* owner, SendMethod send, RecvMethod recv, CloseMethod close) {
    owner_ = owner;
    send_ = send;
    recv_ = recv;
    close_ = close;
  }
  void Clear() { Bind(nullptr, nullptr, nullptr, nullptr); }
  T* owner() const { return owner_; }

  HRESULT OnSend(LPCWSTR error) override { return owner_ && send_ ? (owner_->*send_)(error) : 0; }
  HRESULT OnRecv(LPCWSTR error, UINT len, BYTE* data, BOOL* stop) override {
    return owner_ && recv_ ? (owner_->*recv_)(error, len, data, stop) : 0;
  }
  HRESULT OnClose(LPCWSTR error) override { return owner_ && close_ ? (owner_->*close_)(error) : 0; }

 private:
  T* owner_ = nullptr;
  SendMethod send_ = nullptr;
  RecvMethod recv_ = nullptr;
  CloseMethod close_ = nullptr;
};

template <class T>
class CZTConnectTCPSink final : public platform::SinkObject<CZTConnectTCPSink<T>, IZTConnectTCPSink, IID_IZTConnectTCPSink> {
 public:
  using ConnectMethod = HRESULT (T::*)(LPCWSTR error, IZTTCP* tcp);

  void Bind(T* owner, ConnectMethod connect) {
    owner_ = owner;
    connect_ = connect;
  }
  void Clear() { Bind(nullptr, nullptr); }
  T* owner() const { return owner_; }

  HRESULT OnConnect(LPCWSTR error, IZTTCP* tcp) override {
    return owner_ && connect_ ? (owner_->*connect_)(error, tcp) : 0;
  }

 private:
  T* owner_ = nullptr;
  ConnectMethod connect_ = nullptr;
};

template <class T>
class CZTUDPSink final : public platform::SinkObject<CZTUDPSink<T>, IZTUDPSink, IID_IZTUDPSink> {
 public:
  using OpenMethod = HRESULT (T::*)(LPCWSTR error, LPCWSTR addr, WORD port);
  using RecvMethod = HRESULT (T::*)(LPCWSTR error, LPCWSTR addr, WORD port, UINT len, BYTE* data, BOOL* stop);
  using CloseMethod = HRESULT (T::*)(LPCWSTR error);

  void Bind(T* owner, OpenMethod open, RecvMethod recv, CloseMethod close) {
    owner_ = owner;
    open_ = open;
    recv_ = recv;
    close_ = close;
  }
  void Clear() { Bind(nullptr, nullptr, nullptr, nullptr); }
  T* owner() const { return owner_; }

  HRESULT OnOpen(LPCWSTR error, LPCWSTR addr, WORD port) override {
    return owner_ && open_ ? (owner_->*open_)(error, addr, port) : 0;
  }
  HRESULT OnRecv(LPCWSTR error, LPCWSTR addr, WORD port, UINT len, BYTE* data, BOOL* stop) override {
    return owner_ && recv_ ? (owner_->*recv_)(error, addr, port, len, data, stop) : 0;
  }
  HRESULT OnClose(LPCWSTR error) override { return owner_ && close_ ? (owner_->*close_)(error) : 0; }

 private:
  T* owner_ = nullptr;
  OpenMethod open_ = nullptr;
  RecvMethod recv_ = nullptr;
  CloseMethod close_ = nullptr;
};

}  // namespace nimbic::csproto
