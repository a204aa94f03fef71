// Reading documents: the checked walk, then the library's own reader on a
// copy, whose verdict the walk must match.
#include <cstdio>
#include <limits>
#include <vector>

#include <nimbic/data/data_util.h>
#include <nimbic/platform/com_ptr.h>

#include "tools/doc_json/doc_json.h"
#include "tools/doc_json/doc_walker.h"
#include "tools/doc_json/json_text.h"

namespace nimbic::tools {
namespace {

// SetDoc2 of a copy into a new bag or array.
HRESULT LibraryRead(const BYTE* doc, std::size_t size) {
  std::vector<BYTE> copy(doc, doc + size);
  BYTE* p = copy.empty() ? nullptr : copy.data();
  const UINT n = static_cast<UINT>(size);
  if (size >= 2 && doc[0] == 'Z' && doc[1] == 'A') {
    ComPtr<IZTArray> array;
    if (!Util::Data::CreateZTArray(&array)) return E_OUTOFMEMORY;
    return array->SetDoc2(n, p);
  }
  ComPtr<IZTData> bag;
  if (!Util::Data::CreateZTData(&bag)) return E_OUTOFMEMORY;
  return bag->SetDoc2(n, p);
}

DocProblem Read(const BYTE* doc, std::size_t size, DocOptions options, OrderedJson* out) {
  if (size > std::numeric_limits<UINT>::max()) return {E_FAIL, 0, "", "documents are at most 4 GiB"};
  DocWalker walker(doc, options);
  walker.ReadTop(size, out);
  DocProblem p = walker.problem();
  if (options.sso) return p;  // no SSO reader to compare with
  const HRESULT library = LibraryRead(doc, size);
  char code[16];
  std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(library));
  if (p.ok() && FAILED(library)) {
    p = {library, 0, "", "the library's reader refuses the document"};
  } else if (!p.ok() && library != p.code) {
    p.what += std::string(" (the library's reader answers ") + code + ")";
  }
  return p;
}

}  // namespace

std::string DocProblem::Message() const {
  char head[64];
  std::snprintf(head, sizeof head, "0x%08X at offset %zu", static_cast<unsigned>(code), offset);
  return std::string(head) + (path.empty() ? "" : " (" + path + ")") + ": " + what;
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
