// Helpers of the SSO family tests: new SSO objects, their documents as byte
// vectors, and a counted object that reports its releases.
#pragma once

#include <gtest/gtest.h>
#include <nimbic/data/sso_interfaces.h>
#include <nimbic/platform/com_ptr.h>

#include "bag_test_util.h"
#include "data/data_factory.h"
#include "support/counted.h"

namespace nimbic::data::testing {

inline ComPtr<IZTSSOData> MakeSSOBag() { return ComPtr<IZTSSOData>::Adopt(NewSSOBag()); }
inline ComPtr<IZTSSOArray> MakeSSOArray() { return ComPtr<IZTSSOArray>::Adopt(NewSSOArray()); }

inline Bytes8 BufferBytes(IZTSSOBuffer* buf) {
  BYTE* p = nullptr;
  UINT n = 0;
  buf->GetNativeBuf(&p);
  buf->GetSize(&n);
  return p ? Bytes8(p, p + n) : Bytes8();
}

inline ComPtr<IZTSSOBuffer> MakeSSOBuffer(const Bytes8& bytes) {
  auto buf = ComPtr<IZTSSOBuffer>::Adopt(NewSSOBuffer());
  if (!bytes.empty()) buf->CopyFrom(bytes.data(), static_cast<UINT>(bytes.size()));
  return buf;
}

// The document of a bag or an array of either family; empty when GetDoc fails.
template <class Object>
Bytes8 AnyDocOf(Object* object) {
  using Buf = std::conditional_t<std::is_base_of_v<IZTDataRead, Object> || std::is_base_of_v<IZTArrayRead, Object>,
                                 IZTBuffer, IZTSSOBuffer>;
  ComPtr<Buf> doc;
  if (FAILED(object->GetDoc(&doc)) || !doc) return {};
  return BufferBytes(doc.Get());
}

// SetDoc2 on a copy of bytes, for any bag or array.
template <class Object>
HRESULT LoadAny(Object* object, Bytes8 bytes) {
  return object->SetDoc2(static_cast<UINT>(bytes.size()), bytes.empty() ? nullptr : bytes.data());
}

using nimbic::testing::Counted;

}  // namespace nimbic::data::testing
