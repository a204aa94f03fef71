// The JSON form of bag and array documents used by `nimbic doc`: a checker
// that names the first malformed record, the document → JSON decoder and
// the JSON → document encoder. No I/O; the tool, its tests and the fuzz
// target call these directly.
//
// One JSON shape serves both directions:
//   {"kind":"bag","fields":[{"name":"a","type":"int","value":1}, ...]}
//   {"kind":"array","type":"word","items":[1,2,3]}      ("none": no type yet)
// Values: integers for bool (as stored, 0 to 0xFFFFFFFF) to int64; double
// as its shortest exact number or "NaN", "Infinity", "-Infinity"
// ("NaN(0x<16 hex digits>)" for any NaN but 7ff8000000000000); str as the
// UTF-16 code units (lone surrogates as \uXXXX); buf as lowercase hex;
// buftyped as {"subtype":N,"hex":"..."} (subtype null when the stored value
// is shorter than 4 bytes); guid in registry form; data and array as nested
// objects.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include <nimbic/platform/types.h>

namespace nimbic::tools {

// The first problem of a document, as the library's reader meets it.
struct DocProblem {
  HRESULT code = S_OK;     // S_OK: well formed
  std::size_t offset = 0;  // of the record or document at fault, from the start
  std::string path;        // JSON path of the field, e.g. "fields[3].value.items[0]"
  std::string what;

  bool ok() const { return code == S_OK; }
  // "0xE0630004 (malformed document) at offset 23 (fields[3].value): value
  // length 40 runs past ..."
  std::string Message() const;
};

// sso: read as the SSO family does, which knows type codes 1 to 14 only.
struct DocOptions {
  bool sso = false;
};

// Reads a bag ("ZD") or array ("ZA") document with the library's checks,
// and with the library's own reader.
DocProblem CheckDoc(const BYTE* doc, std::size_t size, DocOptions options = {});

// The JSON form (2-space indent, trailing newline) of a well-formed
// document; on a problem *json is left alone.
DocProblem DocToJson(const BYTE* doc, std::size_t size, std::string* json, DocOptions options = {});

// The document of the object the other family makes of doc: the source is
// read by its own family's reader (the problem as CheckDoc names it), then
// a bag goes through Util::SSOConvert and an array through its document.
// A conversion the target family refuses names its code and how many
// fields or elements the new object kept. *out is left alone on a problem.
DocProblem ConvertDoc(const BYTE* doc, std::size_t size, bool toSso, std::vector<BYTE>* out);

// The document of a JSON form, built with the library writer's rules
// (fields named "@..." and interface values are left out). False with a
// message naming the JSON path when the text is not JSON or not the shape
// above; *doc is left alone then.
bool JsonToDoc(std::string_view json, std::vector<BYTE>* doc, std::string* error);

}  // namespace nimbic::tools
