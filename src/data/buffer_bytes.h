// The bytes a buffer component holds, read through its interface.
#pragma once

#include <nimbic/data/buffer_interfaces.h>

namespace nimbic::data {

struct BufferBytes {
  const BYTE* data = nullptr;
  UINT size = 0;
};

// A null buffer, or one without a block, holds no bytes.
template <class Itf>
BufferBytes BytesOf(Itf* buf) {
  BufferBytes b;
  if (!buf) return b;
  BYTE* p = nullptr;
  UINT n = 0;
  if (FAILED(buf->GetNativeBuf(&p)) || FAILED(buf->GetSize(&n)) || !p) return b;
  b.data = p;
  b.size = n;
  return b;
}

}  // namespace nimbic::data
