// The checked walk over document bytes: the library reader's checks in its
// order, naming the first problem by absolute offset and JSON path, with the
// JSON form built on the way. Names and values are unscrambled in copies;
// the bytes are never changed.
#pragma once

#include <cstddef>
#include <string>

#include <nlohmann/json.hpp>

#include "tools/doc_json/doc_json.h"

namespace nimbic::tools {

using OrderedJson = nlohmann::ordered_json;

class DocWalker {
 public:
  DocWalker(const BYTE* base, DocOptions options) : base_(base), options_(options) {}

  // The document of size bytes at base: an array if it starts "ZA", else a
  // bag. False with problem() set at the first fault.
  bool ReadTop(std::size_t size, OrderedJson* out);
  const DocProblem& problem() const { return problem_; }

 private:
  bool Fail(HRESULT code, std::size_t at, const std::string& path, std::string what);
  bool Malformed(std::size_t at, const std::string& path, std::string what);
  bool ReadHeader(std::size_t at, std::size_t size, const std::string& path, int depth, char kind);
  bool CheckType(BYTE type, std::size_t at, const std::string& path);
  bool ReadBag(std::size_t at, std::size_t size, const std::string& path, int depth, OrderedJson* out);
  bool ReadArray(std::size_t at, std::size_t size, const std::string& path, int depth, OrderedJson* out);
  bool ReadValue(BYTE type, std::size_t record, std::size_t at, std::size_t length, bool inBag,
                 const std::string& path, int depth, OrderedJson* out);

  const BYTE* base_;
  DocOptions options_;
  DocProblem problem_;
};

}  // namespace nimbic::tools
