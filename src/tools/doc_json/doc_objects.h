// The library's own bags and arrays as the tool uses them: reading a
// document into one (on a copy, as bag readers restore names in place) and
// taking a buffer's bytes.
#pragma once

#include <cstddef>
#include <vector>

#include "data/buffer_bytes.h"

namespace nimbic::tools {

// Array documents start "ZA"; anything else is read as a bag.
inline bool IsArrayDoc(const BYTE* doc, std::size_t size) {
  return size >= 2 && doc[0] == 'Z' && doc[1] == 'A';
}

// SetDoc2 of a copy of doc into object.
template <class Object>
HRESULT ReadCopy(Object* object, const BYTE* doc, std::size_t size) {
  std::vector<BYTE> copy(doc, doc + size);
  return object->SetDoc2(static_cast<UINT>(size), copy.empty() ? nullptr : copy.data());
}

template <class Buffer>
void TakeBytes(Buffer* buf, std::vector<BYTE>* out) {
  const data::BufferBytes b = data::BytesOf(buf);
  out->assign(b.data, b.data + b.size);
}

}  // namespace nimbic::tools
