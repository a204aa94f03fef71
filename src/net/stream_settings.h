// What kind of stream a connect or listen component hands out, read from
// its settings bag ("bCombine" and the framing keys), and the making of that
// stream around a connected socket.
#pragma once

#include <nimbic/data/data_interfaces.h>
#include <nimbic/net/tcp_interfaces.h>
#include <nimbic/platform/com_ptr.h>

#include "net/async_socket.h"
#include "net/packet_framing.h"

namespace nimbic::net {

struct StreamSettings {
  BOOL framed = FALSE;  // "bCombine"
  FrameSpec frame;      // "nLenPos", "nLenDataType", "bNetOrder", "nAdjustLen"
};

// Each key read on its own; an absent key leaves its field as it was.
void ReadStreamSettings(IZTDataRead* settings, StreamSettings& out);

// A raw or framed stream owning socket (one reference, the caller's); null
// when the stream cannot be made (the socket is then deleted).
ComPtr<IZTTCP> MakeStream(CZTAsyncSocket* socket, const StreamSettings& settings);

}  // namespace nimbic::net
