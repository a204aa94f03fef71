// CZTSocketState: the one process-wide record behind CZTAsyncSocket's
// static operations. It maps handles to socket objects (live table),
// remembers handles closed while notifications for them may still be in
// flight (dead table), queues the endpoint's records and owns the
// notification endpoint, a message-only window "CZTSSO_SocketWnd" on the
// thread that attached the first socket. No lock: owner thread only.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <vector>

#include <nimbic/net/net_types.h>
#include <nimbic/platform/unknown.h>

#include "platform/window.h"

namespace nimbic::net {

class CZTAsyncSocket;

class CZTSocketState {
 public:
  struct Record {
    UINT message;
    std::uintptr_t first;
    std::intptr_t second;
  };
  struct DeferredRelease {
    std::uintptr_t identity;
    IUnknown* owner;  // a counted reference
  };

  static CZTSocketState& Get();

  std::deque<Record> queue;
  std::map<SOCKET, CZTAsyncSocket*> live;
  std::map<SOCKET, int> dead;
  platform::HWND endpoint = 0;
  // Filled by a receive thread outside the library, which this build has
  // none of; the confirmation handling stays.
  std::vector<DeferredRelease> deferred;

  // Creates the endpoint on the calling thread; false when it cannot be
  // made (a class of that name registered by someone else, no loop).
  bool CreateEndpoint();

 private:
  CZTSocketState() = default;
  ~CZTSocketState();
};

inline constexpr char16_t kSocketWindowClass[] = u"CZTSSO_SocketWnd";

}  // namespace nimbic::net
