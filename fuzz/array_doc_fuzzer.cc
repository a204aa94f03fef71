// Fuzzes the array document reader. A document it accepts must write back a
// document that reads again and writes the very same bytes; copying and
// comparing the array must not crash; once everything is released, the
// accounted bytes are back where they started.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <nimbic/platform/com_ptr.h>

#include "data/data_factory.h"
#include "data/name_table.h"
#include "data/value_slot.h"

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

// The reader restores nested bag documents in place: input is a copy.
void Exercise(std::vector<BYTE> input) {
  ComPtr<IZTArray> a = ComPtr<IZTArray>::Adopt(NewArray());
  if (FAILED(a->SetDoc2(static_cast<UINT>(input.size()), input.empty() ? nullptr : input.data()))) return;

  const std::vector<BYTE> first = DocOf(a.Get());
  std::vector<BYTE> again = first;
  ComPtr<IZTArray> b = ComPtr<IZTArray>::Adopt(NewArray());
  if (b->SetDoc2(static_cast<UINT>(again.size()), again.data()) != S_OK) std::abort();
  if (DocOf(b.Get()) != first) std::abort();
  if (a->Equal(b.Get()) != S_OK) std::abort();

  ComPtr<IZTArray> copy = ComPtr<IZTArray>::Adopt(NewArray());
  a->CopyTo(copy.Get());
  copy->Equal(a.Get());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 1 << 20) return 0;
  const std::int64_t before = nimbic::data::g_accountedBytes.load();
  Exercise(std::vector<BYTE>(data, data + size));
  if (nimbic::data::g_accountedBytes.load() != before) std::abort();
  nimbic::data::ReleaseNameTableForTesting();
  return 0;
}
