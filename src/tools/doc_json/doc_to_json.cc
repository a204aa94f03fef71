// Reading documents: the checked walk, then the library's own reader on a
// copy, whose verdict the walk must match.
#include <cstdio>
#include <limits>
#include <utility>
#include <vector>

#include <nimbic/data/data_util.h>
#include <nimbic/platform/com_ptr.h>

#include "platform/result_names.h"
#include "tools/doc_json/doc_json.h"
#include "tools/doc_json/doc_objects.h"
#include "tools/doc_json/doc_walker.h"
#include "tools/doc_json/json_text.h"

namespace nimbic::tools {
namespace {

// SetDoc2 of a copy into a new bag or array of the general or the SSO
// family; when own is given and the read succeeds, the object's own
// document goes there.
template <class Bag, class Array, class Buffer>
HRESULT ReadInto(const BYTE* doc, std::size_t size, int (*newBag)(Bag**), int (*newArray)(Array**),
                 std::vector<BYTE>* own) {
  ComPtr<Bag> bag;
  ComPtr<Array> array;
  HRESULT hr;
  ComPtr<Buffer> out;
  if (IsArrayDoc(doc, size)) {
    if (!newArray(&array)) return E_OUTOFMEMORY;
    hr = ReadCopy(array.Get(), doc, size);
    if (SUCCEEDED(hr) && own) hr = array->GetDoc(&out);
  } else {
    if (!newBag(&bag)) return E_OUTOFMEMORY;
    hr = ReadCopy(bag.Get(), doc, size);
    if (SUCCEEDED(hr) && own) hr = bag->GetDoc(&out);
  }
  if (SUCCEEDED(hr) && own) TakeBytes(out.Get(), own);
  return hr;
}

HRESULT LibraryRead(const BYTE* doc, std::size_t size, bool sso, std::vector<BYTE>* own) {
  if (sso)
    return ReadInto<IZTSSOData, IZTSSOArray, IZTSSOBuffer>(doc, size, Util::SSOData::CreateZTData,
                                                           Util::SSOData::CreateZTArray, own);
  return ReadInto<IZTData, IZTArray, IZTBuffer>(doc, size, Util::Data::CreateZTData, Util::Data::CreateZTArray,
                                                own);
}

// The walk names the first problem; the library's reader has the last word.
// With sso, *out is the JSON of what the SSO object holds after reading
// (its own document), so skipped fields are gone as they are for a client.
DocProblem Read(const BYTE* doc, std::size_t size, DocOptions options, OrderedJson* out) {
  if (size > std::numeric_limits<UINT>::max()) return {E_FAIL, 0, "", "documents are at most 4 GiB"};
  DocWalker walker(doc, options);
  walker.ReadTop(size, out);
  DocProblem p = walker.problem();
  std::vector<BYTE> own;
  const HRESULT library = LibraryRead(doc, size, options.sso, p.ok() && options.sso ? &own : nullptr);
  if (p.ok() && FAILED(library)) {
    p = {library, 0, "", "the library's reader refuses the document"};
  } else if (!p.ok() && library != p.code) {
    p.what += " (the library's reader answers " + platform::FormatResult(library) + ")";
  } else if (p.ok() && options.sso) {
    OrderedJson held;
    DocWalker reread(own.data(), {});
    if (reread.ReadTop(own.size(), &held)) *out = std::move(held);
  }
  return p;
}

}  // namespace

std::string DocProblem::Message() const {
  return platform::FormatResult(code) + " at offset " + std::to_string(offset) + (path.empty() ? "" : " (" + path + ")") +
         ": " + what;
}

DocProblem CheckDoc(const BYTE* doc, std::size_t size, DocOptions options) {
  OrderedJson ignored;
  return Read(doc, size, options, &ignored);
}

DocProblem DocToJson(const BYTE* doc, std::size_t size, std::string* json, DocOptions options) {
  OrderedJson out;
  DocProblem p = Read(doc, size, options, &out);
  if (p.ok()) *json = FinishJsonText(out.dump(2)) + "\n";
  return p;
}

}  // namespace nimbic::tools
