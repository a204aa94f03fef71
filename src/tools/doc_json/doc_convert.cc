// Converting a document between the general and the SSO family with the
// library's own objects, as a program would.
#include <string>
#include <vector>

#include <nimbic/data/data_util.h>
#include <nimbic/platform/com_ptr.h>

#include "tools/doc_json/doc_json.h"
#include "tools/doc_json/doc_objects.h"

namespace nimbic::tools {
namespace {

const char* FamilyName(bool sso) { return sso ? "SSO" : "general"; }

// Works for bags and arrays of either family: the requires test asks at compile time whether the
// object has GetFieldCount, and only the matching call is compiled. n starts at 0 and the result
// code is ignored, so a call that fails without writing n counts as none.
template <class Source>
UINT CountOf(Source* source) {
  UINT n = 0;
  if constexpr (requires { source->GetFieldCount(&n); }) {
    source->GetFieldCount(&n);
  } else {
    source->GetSize(&n);
  }
  return n;
}

// Reads doc into a new object of the source family: S_OK or the reader's
// code (the details come from CheckDoc).
template <class T>
HRESULT ReadSource(const BYTE* doc, std::size_t size, int (*create)(T**), T** object) {
  if (!create(object)) return E_OUTOFMEMORY;
  return ReadCopy(*object, doc, size);
}

// Source family S, target family T.
template <class SBag, class SArray, class SBuffer, class TBag, class TArray, class TBuffer, class Convert>
DocProblem Run(const BYTE* doc, std::size_t size, bool toSso, int (*newSBag)(SBag**), int (*newSArray)(SArray**),
               int (*newTArray)(TArray**), Convert convert, std::vector<BYTE>* out) {
  // The walk behind CheckDoc picks its reader with this same test, so a refusal is explained for
  // the same kind of document that was tried here.
  const bool isArray = IsArrayDoc(doc, size);
  ComPtr<TBuffer> result;
  HRESULT hr;
  UINT had = 0, held = 0;
  if (isArray) {
    ComPtr<SArray> source;
    // The source belongs to the family opposite the target, hence !toSso. hr is not passed on:
    // CheckDoc reads doc again to find the offset and path, which a bare code lacks.
    if (FAILED(hr = ReadSource(doc, size, newSArray, &source))) return CheckDoc(doc, size, {.sso = !toSso});
    ComPtr<TArray> target;
    if (!newTArray(&target)) return {E_OUTOFMEMORY, 0, "", "no memory for the new array"};
    // The array document is the same in both families.
    ComPtr<SBuffer> sdoc;
    hr = source->GetDoc(&sdoc);
    if (SUCCEEDED(hr)) {
      const data::BufferBytes bytes = data::BytesOf(sdoc.Get());
      hr = ReadCopy(target.Get(), bytes.data, bytes.size);
    }
    // Counted even when the read failed, because the failure text below reports both numbers.
    had = CountOf(source.Get());
    held = CountOf(target.Get());
    if (SUCCEEDED(hr)) hr = target->GetDoc(&result);
  } else {
    ComPtr<SBag> source;
    if (FAILED(hr = ReadSource(doc, size, newSBag, &source))) return CheckDoc(doc, size, {.sso = !toSso});
    ComPtr<TBag> target;
    hr = convert(source.Get(), &target);
    had = CountOf(source.Get());
    // The converter creates the target itself and may fail before doing so; held then stays 0.
    if (target) held = CountOf(target.Get());
    if (SUCCEEDED(hr)) hr = target->GetDoc(&result);
  }
  if (FAILED(hr)) {
    // A bag of three fields that loses one on the way to SSO gives " (the new SSO bag kept 2 of 3
    // top-level fields)".
    const std::string kept = " (the new " + std::string(FamilyName(toSso)) + (isArray ? " array" : " bag") + " kept " +
                             std::to_string(held) + " of " + std::to_string(had) + " top-level " +
                             (isArray ? "elements" : "fields") + ")";
    // The target family's reader names the record it cannot hold.
    DocProblem where = CheckDoc(doc, size, {.sso = toSso});
    // The located problem is used only when its code equals the conversion's own. If the check
    // passes or fails with another code, its record would not explain hr, so a general message at
    // offset 0 replaces it.
    if (where.ok() || where.code != hr)
      where = {hr, 0, "",
               std::string("the ") + FamilyName(toSso) + " family refuses the " + (isArray ? "array" : "bag")};
    where.what += kept;
    return where;
  }
  TakeBytes(result.Get(), out);
  return {};
}

}  // namespace

DocProblem ConvertDoc(const BYTE* doc, std::size_t size, bool toSso, std::vector<BYTE>* out) {
  // ReadCopy casts the size to UINT, so without this limit a size of 0x100000005 would be read as
  // 5 bytes.
  if (size > 0xFFFFFFFFu) return {E_FAIL, 0, "", "documents are at most 4 GiB"};
  if (toSso)
    return Run<IZTData, IZTArray, IZTBuffer, IZTSSOData, IZTSSOArray, IZTSSOBuffer>(
        doc, size, toSso, Util::Data::CreateZTData, Util::Data::CreateZTArray, Util::SSOData::CreateZTArray,
        [](IZTData* s, IZTSSOData** t) { return Util::SSOConvert::ConvertZTDataToZTSSOData(s, t); }, out);
  return Run<IZTSSOData, IZTSSOArray, IZTSSOBuffer, IZTData, IZTArray, IZTBuffer>(
      doc, size, toSso, Util::SSOData::CreateZTData, Util::SSOData::CreateZTArray, Util::Data::CreateZTArray,
      [](IZTSSOData* s, IZTData** t) { return Util::SSOConvert::ConvertZTSSODataToZTData(s, t); }, out);
}

}  // namespace nimbic::tools
