/*
 * Reads the stream options from a settings bag and wraps a connected socket in the matching stream
 * object, raw or framed. MakeStream takes ownership of the socket on entry, so callers must not
 * touch it after a null result.
 */
#include "net/stream_settings.h"

#include "com/com_object.h"
#include "net/settings_keys.h"
#include "net/tcp_socket.h"

namespace nimbic::net {

void ReadStreamSettings(IZTDataRead* settings, StreamSettings& out) {
  if (!settings) return;
  BOOL b = FALSE;
  INT n = 0;
  // b and n are reused between keys, so each is copied out only after its own read succeeded.
  if (SUCCEEDED(settings->GetBool(keys::kCombine, &b))) out.framed = b;
  if (SUCCEEDED(settings->GetInt(keys::kLenPos, &n))) out.frame.len_pos = n;
  if (SUCCEEDED(settings->GetInt(keys::kLenDataType, &n))) out.frame.len_data_type = n;
  if (SUCCEEDED(settings->GetBool(keys::kNetOrder, &b))) out.frame.net_order = b;
  if (SUCCEEDED(settings->GetInt(keys::kAdjustLen, &n))) out.frame.adjust_len = n;
}

ComPtr<IZTTCP> MakeStream(CZTAsyncSocket* socket, const StreamSettings& settings) {
  if (!settings.framed) {
    auto raw = com::MakeComObject<CTCPSocket>();
    if (!raw) {
      delete socket;
      return {};
    }
    raw->SetSocket(socket);
    // The returned pointer adds its own reference before raw drops the one it holds.
    return ComPtr<IZTTCP>(static_cast<IZTTCP*>(raw.Get()));
  }
  auto framed = com::MakeComObject<CCombineTCPSocket>();
  if (!framed) {
    delete socket;
    return {};
  }
  const FrameSpec& f = settings.frame;
  framed->Init(socket, f.len_pos, f.len_data_type, f.net_order, f.adjust_len);
  return ComPtr<IZTTCP>(static_cast<IZTTCP*>(framed.Get()));
}

}  // namespace nimbic::net
