// Fuzzes the array document reader. A document it accepts must write back a
// document that reads again and writes the very same bytes; copying and
// comparing the array must not crash; once everything is released, the
// accounted bytes are back where they started.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include <nimbic/platform/com_ptr.h>

#include "data/data_factory.h"
#include "doc_fuzz_util.h"

namespace {

using nimbic::data::NewArray;
using nimbic::fuzz::DocBytesOf;
using nimbic::fuzz::ReadCopy;

void Exercise(const std::vector<BYTE>& input) {
  ComPtr<IZTArray> a = ComPtr<IZTArray>::Adopt(NewArray());
  if (FAILED(ReadCopy(a.Get(), input))) return;

  const std::vector<BYTE> first = DocBytesOf<IZTBuffer>(a.Get());
  ComPtr<IZTArray> b = ComPtr<IZTArray>::Adopt(NewArray());
  if (ReadCopy(b.Get(), first) != S_OK) std::abort();
  if (DocBytesOf<IZTBuffer>(b.Get()) != first) std::abort();
  if (a->Equal(b.Get()) != S_OK) std::abort();

  ComPtr<IZTArray> copy = ComPtr<IZTArray>::Adopt(NewArray());
  a->CopyTo(copy.Get());
  copy->Equal(a.Get());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 1 << 20) return 0;
  nimbic::fuzz::RunBalanced([&] { Exercise(std::vector<BYTE>(data, data + size)); });
  return 0;
}
