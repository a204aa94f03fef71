// Arbitrary bytes as the JSON form of a document: what encodes must decode,
// encode to the same bytes again, and read back through the library's own
// reader and writer unchanged. Input that starts like a document ("ZD",
// "ZA"; never JSON) is checked instead: the checker must agree with the
// library's reader, and the JSON of a good document must encode to a
// document with the JSON of the library's rewrite.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include <nimbic/data/data_util.h>
#include <nimbic/platform/com_ptr.h>

#include "data/name_table.h"
#include "tools/doc_json/doc_json.h"

namespace {

using nimbic::tools::DocToJson;
using nimbic::tools::JsonToDoc;

// SetDoc2 on a copy, then GetDoc into *rewritten.
HRESULT LibraryReadWrite(std::vector<BYTE> doc, std::vector<BYTE>* rewritten) {
  ComPtr<IZTBuffer> out;
  HRESULT hr;
  if (doc.size() >= 2 && doc[0] == 'Z' && doc[1] == 'A') {
    ComPtr<IZTArray> a;
    if (!Util::Data::CreateZTArray(&a)) std::abort();
    hr = a->SetDoc2(static_cast<UINT>(doc.size()), doc.data());
    if (SUCCEEDED(hr)) hr = a->GetDoc(&out);
  } else {
    ComPtr<IZTData> b;
    if (!Util::Data::CreateZTData(&b)) std::abort();
    hr = b->SetDoc2(static_cast<UINT>(doc.size()), doc.data());
    if (SUCCEEDED(hr)) hr = b->GetDoc(&out);
  }
  if (FAILED(hr)) return hr;
  BYTE* p = nullptr;
  UINT n = 0;
  out->GetNativeBuf(&p);
  out->GetSize(&n);
  *rewritten = p ? std::vector<BYTE>(p, p + n) : std::vector<BYTE>();
  return hr;
}

// SetDoc2 of the SSO family on a copy.
HRESULT SsoRead(std::vector<BYTE> doc) {
  const UINT n = static_cast<UINT>(doc.size());
  if (doc.size() >= 2 && doc[0] == 'Z' && doc[1] == 'A') {
    ComPtr<IZTSSOArray> a;
    if (!Util::SSOData::CreateZTArray(&a)) std::abort();
    return a->SetDoc2(n, doc.data());
  }
  ComPtr<IZTSSOData> b;
  if (!Util::SSOData::CreateZTData(&b)) std::abort();
  return b->SetDoc2(n, doc.data());
}

void CheckDocument(const uint8_t* data, size_t size) {
  const std::vector<BYTE> doc(data, data + size);
  std::vector<BYTE> rewritten;
  const HRESULT library = LibraryReadWrite(doc, &rewritten);
  std::string json;
  if (DocToJson(doc.data(), doc.size(), &json).code != library) std::abort();
  // The SSO reader refuses more types but stores less strictly: it never
  // fails where the general reader succeeds, unless on types 15 and 16.
  const nimbic::tools::DocProblem sso = nimbic::tools::CheckDoc(doc.data(), doc.size(), {.sso = true});
  if (SUCCEEDED(library) && !sso.ok() && sso.what.find("SSO reader") == std::string::npos) std::abort();
  // The walk names the SSO reader's own verdict.
  if (sso.code != SsoRead(doc)) std::abort();
  if (FAILED(library)) return;
  // Encoding follows the library writer's rules ("@" names left out), so its
  // JSON is that of the library's own rewrite.
  std::vector<BYTE> encoded;
  std::string error, again, canonical;
  if (!JsonToDoc(json, &encoded, &error)) std::abort();
  if (!DocToJson(rewritten.data(), rewritten.size(), &canonical).ok()) std::abort();
  if (!DocToJson(encoded.data(), encoded.size(), &again).ok() || again != canonical) std::abort();
}

}  // namespace

namespace {

int FuzzOne(const uint8_t* data, size_t size) {
  if (size > 16384) return 0;
  if (size >= 2 && data[0] == 'Z' && (data[1] == 'D' || data[1] == 'A')) {
    CheckDocument(data, size);
    return 0;
  }
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::vector<BYTE> doc;
  std::string error;
  if (!JsonToDoc(text, &doc, &error)) return 0;

  std::string json;
  if (!DocToJson(doc.data(), doc.size(), &json).ok()) std::abort();
  std::vector<BYTE> again, rewritten;
  if (!JsonToDoc(json, &again, &error) || again != doc) std::abort();
  if (LibraryReadWrite(doc, &rewritten) != S_OK || rewritten != doc) std::abort();
  return 0;
}

}  // namespace

// Frees the interned names after every input (no bag outlives it).
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzOne(data, size);
  nimbic::data::ReleaseNameTableForTesting();
  return 0;
}
