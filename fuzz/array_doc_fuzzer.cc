// Fuzzes the array document reader. A document it accepts must write back a
// document that reads again and writes the very same bytes; copying and
// comparing the array must not crash.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <nimbic/platform/com_ptr.h>

#include "data/data_factory.h"

namespace {

using nimbic::data::NewArray;

std::vector<BYTE> DocOf(IZTArray* a) {
  ComPtr<IZTBuffer> doc;
  if (a->GetDoc(&doc) != S_OK || !doc) std::abort();
  BYTE* p = nullptr;
  UINT n = 0;
  doc->GetNativeBuf(&p);
  doc->GetSize(&n);
  return p ? std::vector<BYTE>(p, p + n) : std::vector<BYTE>();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 1 << 20) return 0;
  // The reader restores nested bag documents in place: give it a copy.
  std::vector<BYTE> input(data, data + size);
  ComPtr<IZTArray> a = ComPtr<IZTArray>::Adopt(NewArray());
  if (FAILED(a->SetDoc2(static_cast<UINT>(input.size()), input.empty() ? nullptr : input.data()))) return 0;

  const std::vector<BYTE> first = DocOf(a.Get());
  std::vector<BYTE> again = first;
  ComPtr<IZTArray> b = ComPtr<IZTArray>::Adopt(NewArray());
  if (b->SetDoc2(static_cast<UINT>(again.size()), again.data()) != S_OK) std::abort();
  if (DocOf(b.Get()) != first) std::abort();
  if (a->Equal(b.Get()) != S_OK) std::abort();

  ComPtr<IZTArray> copy = ComPtr<IZTArray>::Adopt(NewArray());
  a->CopyTo(copy.Get());
  copy->Equal(a.Get());
  return 0;
}
