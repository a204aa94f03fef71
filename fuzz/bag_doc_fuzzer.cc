// Reads the input as a bag document. A document that reads is written again;
// that document must read back and write the same bytes once more. Equal and
// CopyTo run over the result; the statistics return to where they were.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include <nimbic/data/data_util.h>
#include <nimbic/platform/bstr.h>
#include <nimbic/platform/com_ptr.h>

#include "data/data_factory.h"
#include "doc_fuzz_util.h"

namespace {

using nimbic::fuzz::DocBytesOf;
using nimbic::fuzz::ReadCopy;

bool HasZeroInAName(IZTData* bag) {
  UINT n = 0;
  bag->GetFieldCount(&n);
  for (UINT i = 0; i < n; ++i) {
    BSTR name = nullptr;
    bag->GetFieldName(i, &name);
    const UINT units = SysStringLen(name);
    const bool zero = std::find(name, name + units, u'\0') != name + units;
    SysFreeString(name);
    if (zero) return true;
  }
  return false;
}

void FuzzOne(const uint8_t* data, size_t size) {
  if (size > 65536) return;
  auto bag = ComPtr<IZTData>::Adopt(nimbic::data::NewBag());
  if (FAILED(ReadCopy(bag.Get(), std::vector<BYTE>(data, data + size)))) return;

  const std::vector<BYTE> first = DocBytesOf<IZTBuffer>(bag.Get());
  auto again = ComPtr<IZTData>::Adopt(nimbic::data::NewBag());
  if (ReadCopy(again.Get(), first) != S_OK) std::abort();
  if (DocBytesOf<IZTBuffer>(again.Get()) != first) std::abort();
  if (bag->Equal(again.Get()) != S_OK) std::abort();

  // CopyTo passes names as zero-terminated text, so only names without a
  // zero unit are sure to arrive whole.
  auto target = ComPtr<IZTData>::Adopt(nimbic::data::NewBag());
  if (SUCCEEDED(bag->CopyTo(target.Get())) && !HasZeroInAName(bag.Get())) {
    UINT a = 0, b = 0;
    bag->GetFieldCount(&a);
    target->GetFieldCount(&b);
    if (a != b) std::abort();
  }
}

}  // namespace

// Every byte accounted while an input is handled is given back once its
// bags are gone, whether the read succeeded or stopped half-way. The
// interned names are freed after every input (no bag outlives it).
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  nimbic::fuzz::RunBalanced([&] { FuzzOne(data, size); });
  return 0;
}
