// Shared steps of the document fuzz targets: a container's document as
// bytes, a read of a copy of a block (bag readers restore names in place),
// and the round trip an SSO document must survive in both families.
#pragma once

#include <cstdlib>
#include <vector>

#include <nimbic/data/data_util.h>
#include <nimbic/platform/com_ptr.h>

#include "data/name_table.h"

namespace nimbic::fuzz {

// The document of a bag or an array; a container that has none aborts.
template <class Buf, class Object>
std::vector<BYTE> DocBytesOf(Object* object) {
  ComPtr<Buf> doc;
  if (object->GetDoc(&doc) != S_OK || !doc) std::abort();
  BYTE* p = nullptr;
  UINT n = 0;
  doc->GetNativeBuf(&p);
  doc->GetSize(&n);
  return p ? std::vector<BYTE>(p, p + n) : std::vector<BYTE>();
}

template <class Object>
HRESULT ReadCopy(Object* object, std::vector<BYTE> block) {
  return object->SetDoc2(static_cast<UINT>(block.size()), block.empty() ? nullptr : block.data());
}

// Reads input into a new SSO object. When it reads, its document must read
// back into another SSO object and into a general one, each writing the
// same bytes again, and the two SSO objects must be Equal. Returns the
// object read (null when the input is refused); *doc is its document.
template <class SSOBuf, class GeneralBuf, class SSO, class General>
ComPtr<SSO> ReadInBothFamilies(const std::vector<BYTE>& input, SSO* (*newSSO)(), General* (*newGeneral)(),
                               std::vector<BYTE>* doc) {
  auto object = ComPtr<SSO>::Adopt(newSSO());
  if (FAILED(ReadCopy(object.Get(), input))) return {};
  *doc = DocBytesOf<SSOBuf>(object.Get());
  auto again = ComPtr<SSO>::Adopt(newSSO());
  if (ReadCopy(again.Get(), *doc) != S_OK || DocBytesOf<SSOBuf>(again.Get()) != *doc) std::abort();
  if (object->Equal(again.Get()) != S_OK) std::abort();
  auto general = ComPtr<General>::Adopt(newGeneral());
  if (ReadCopy(general.Get(), *doc) != S_OK || DocBytesOf<GeneralBuf>(general.Get()) != *doc) std::abort();
  return object;
}

// Runs one input; the statistics must not move (no object outlives it), and
// the interned names are freed afterwards so that memory stays bounded.
template <class Run>
void RunBalanced(Run&& run) {
  const UINT accounted = GetDataMemoryUsage();
  const UINT bags = GetDataCount();
  run();
  if (GetDataMemoryUsage() != accounted || GetDataCount() != bags) std::abort();
  nimbic::data::ReleaseNameTableForTesting();
}

}  // namespace nimbic::fuzz
