// Reads the input as an array document into an SSO array. A document it
// accepts must write back a document that reads again (into an SSO and a
// general array) and writes the very same bytes; copying and comparing must
// not crash; the statistics do not move.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include <nimbic/data/data_util.h>
#include <nimbic/platform/com_ptr.h>

#include "data/data_factory.h"
#include "data/name_table.h"

namespace {

template <class Buf, class Array>
std::vector<BYTE> DocOf(Array* a) {
  ComPtr<Buf> doc;
  if (a->GetDoc(&doc) != S_OK || !doc) std::abort();
  BYTE* p = nullptr;
  UINT n = 0;
  doc->GetNativeBuf(&p);
  doc->GetSize(&n);
  return p ? std::vector<BYTE>(p, p + n) : std::vector<BYTE>();
}

// The reader restores nested bag documents in place: input is a copy.
template <class Array>
HRESULT Read(Array* a, std::vector<BYTE> block) {
  return a->SetDoc2(static_cast<UINT>(block.size()), block.empty() ? nullptr : block.data());
}

void Exercise(const std::vector<BYTE>& input) {
  auto a = ComPtr<IZTSSOArray>::Adopt(nimbic::data::NewSSOArray());
  if (FAILED(Read(a.Get(), input))) return;

  const std::vector<BYTE> first = DocOf<IZTSSOBuffer>(a.Get());
  auto b = ComPtr<IZTSSOArray>::Adopt(nimbic::data::NewSSOArray());
  if (Read(b.Get(), first) != S_OK) std::abort();
  if (DocOf<IZTSSOBuffer>(b.Get()) != first) std::abort();
  if (a->Equal(b.Get()) != S_OK) std::abort();
  auto general = ComPtr<IZTArray>::Adopt(nimbic::data::NewArray());
  if (Read(general.Get(), first) != S_OK) std::abort();
  if (DocOf<IZTBuffer>(general.Get()) != first) std::abort();

  auto copy = ComPtr<IZTSSOArray>::Adopt(nimbic::data::NewSSOArray());
  a->CopyTo(copy.Get());
  copy->Equal(a.Get());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 1 << 20) return 0;
  const UINT accounted = GetDataMemoryUsage();
  const UINT bags = GetDataCount();
  Exercise(std::vector<BYTE>(data, data + size));
  if (GetDataMemoryUsage() != accounted || GetDataCount() != bags) std::abort();
  nimbic::data::ReleaseNameTableForTesting();
  return 0;
}
