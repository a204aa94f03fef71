// Reads the input as a bag document into an SSO bag. A document that reads
// is written again; that document must read back into an SSO bag and into a
// general bag, both writing the same bytes once more. When the general bag
// reads the input too and keeps as many fields, both give the same document.
// CopyTo and Equal run over the result; the statistics do not move.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include <nimbic/data/data_util.h>
#include <nimbic/platform/com_ptr.h>

#include "data/data_factory.h"
#include "data/name_table.h"

namespace {

template <class Buf, class Bag>
std::vector<BYTE> DocBytes(Bag* bag) {
  ComPtr<Buf> doc;
  if (FAILED(bag->GetDoc(&doc)) || !doc) std::abort();
  BYTE* p = nullptr;
  UINT n = 0;
  doc->GetNativeBuf(&p);
  doc->GetSize(&n);
  return p ? std::vector<BYTE>(p, p + n) : std::vector<BYTE>();
}

template <class Bag>
HRESULT Read(Bag* bag, std::vector<BYTE> block) {
  return bag->SetDoc2(static_cast<UINT>(block.size()), block.empty() ? nullptr : block.data());
}

template <class Bag>
UINT FieldCount(Bag* bag) {
  UINT n = 0;
  bag->GetFieldCount(&n);
  return n;
}

void FuzzOne(const uint8_t* data, size_t size) {
  if (size > 65536) return;
  const std::vector<BYTE> input(data, data + size);
  auto sso = ComPtr<IZTSSOData>::Adopt(nimbic::data::NewSSOBag());
  if (FAILED(Read(sso.Get(), input))) return;

  const std::vector<BYTE> first = DocBytes<IZTSSOBuffer>(sso.Get());
  auto again = ComPtr<IZTSSOData>::Adopt(nimbic::data::NewSSOBag());
  if (Read(again.Get(), first) != S_OK) std::abort();
  if (DocBytes<IZTSSOBuffer>(again.Get()) != first) std::abort();
  if (sso->Equal(again.Get()) != S_OK) std::abort();
  auto general = ComPtr<IZTData>::Adopt(nimbic::data::NewBag());
  if (Read(general.Get(), first) != S_OK) std::abort();
  if (DocBytes<IZTBuffer>(general.Get()) != first) std::abort();

  auto direct = ComPtr<IZTData>::Adopt(nimbic::data::NewBag());
  if (Read(direct.Get(), input) == S_OK && FieldCount(direct.Get()) == FieldCount(sso.Get()) &&
      DocBytes<IZTBuffer>(direct.Get()) != first)
    std::abort();

  auto target = ComPtr<IZTSSOData>::Adopt(nimbic::data::NewSSOBag());
  if (SUCCEEDED(sso->CopyTo(target.Get()))) target->Equal(sso.Get());
}

}  // namespace

// The interned names are freed after every input (no bag outlives it).
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const UINT accounted = GetDataMemoryUsage();
  const UINT bags = GetDataCount();
  FuzzOne(data, size);
  if (GetDataMemoryUsage() != accounted || GetDataCount() != bags) std::abort();
  nimbic::data::ReleaseNameTableForTesting();
  return 0;
}
