// Reads the input as a bag document into an SSO bag. A document that reads
// is written again; that document must read back into an SSO bag and into a
// general bag, both writing the same bytes once more. When the general bag
// reads the input too and keeps as many fields, both give the same document.
// CopyTo and Equal run over the result; the statistics do not move.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "data/data_factory.h"
#include "doc_fuzz_util.h"

namespace {

using nimbic::fuzz::DocBytesOf;
using nimbic::fuzz::ReadCopy;

template <class Bag>
UINT FieldCount(Bag* bag) {
  UINT n = 0;
  bag->GetFieldCount(&n);
  return n;
}

void FuzzOne(const std::vector<BYTE>& input) {
  std::vector<BYTE> first;
  auto sso = nimbic::fuzz::ReadInBothFamilies<IZTSSOBuffer, IZTBuffer>(input, &nimbic::data::NewSSOBag,
                                                                       &nimbic::data::NewBag, &first);
  if (!sso) return;

  auto direct = ComPtr<IZTData>::Adopt(nimbic::data::NewBag());
  if (ReadCopy(direct.Get(), input) == S_OK && FieldCount(direct.Get()) == FieldCount(sso.Get()) &&
      DocBytesOf<IZTBuffer>(direct.Get()) != first)
    std::abort();

  auto target = ComPtr<IZTSSOData>::Adopt(nimbic::data::NewSSOBag());
  if (SUCCEEDED(sso->CopyTo(target.Get()))) target->Equal(sso.Get());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 65536) return 0;
  nimbic::fuzz::RunBalanced([&] { FuzzOne(std::vector<BYTE>(data, data + size)); });
  return 0;
}
