// Reads the input as an array document into an SSO array. A document it
// accepts must write back a document that reads again (into an SSO and a
// general array) and writes the very same bytes; copying and comparing must
// not crash; the statistics do not move.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "data/data_factory.h"
#include "doc_fuzz_util.h"

namespace {

void Exercise(const std::vector<BYTE>& input) {
  std::vector<BYTE> first;
  auto a = nimbic::fuzz::ReadInBothFamilies<IZTSSOBuffer, IZTBuffer>(input, &nimbic::data::NewSSOArray,
                                                                     &nimbic::data::NewArray, &first);
  if (!a) return;
  auto copy = ComPtr<IZTSSOArray>::Adopt(nimbic::data::NewSSOArray());
  a->CopyTo(copy.Get());
  copy->Equal(a.Get());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 1 << 20) return 0;
  nimbic::fuzz::RunBalanced([&] { Exercise(std::vector<BYTE>(data, data + size)); });
  return 0;
}
