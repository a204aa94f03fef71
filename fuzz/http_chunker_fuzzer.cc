// Fuzzes the chunked body decoder: the first byte holds the trailer flag and
// the number of split points, the next bytes the split points, the rest the
// body. Decoded in those pieces and in one go (pieces of at most one read),
// it must give the same bytes, result, completion and trailer; nothing may
// read past a piece.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <stdlib.h>

#include "fuzz_scratch.h"
#include "http/http_chunker.h"
#include "http/http_response_data_writer.h"
#include "log/logger.h"

namespace {

using nimbic::http::CHttpChunker;
using nimbic::http::CHttpResponseDataWriter;

struct Outcome {
  bool ok = true;
  bool complete = false;
  std::vector<std::uint8_t> bytes;
  bool hasTrailer = false;
  std::u16string trailer;
};

// Feeds each piece in its own heap block, so that a read past a piece is
// caught.
Outcome Run(bool withTrailer, const std::vector<std::vector<std::uint8_t>>& pieces) {
  Outcome out;
  CHttpChunker chunker(7);
  CHttpResponseDataWriter writer(7);
  writer.SetDest(nimbic::http::kDestMemory, nullptr);
  for (const std::vector<std::uint8_t>& piece : pieces) {
    if (piece.empty()) continue;
    std::uint8_t* copy = new std::uint8_t[piece.size()];
    std::memcpy(copy, piece.data(), piece.size());
    bool complete = false;
    out.ok = chunker.Decode(withTrailer, copy, static_cast<DWORD>(piece.size()), &writer, &complete);
    delete[] copy;
    out.complete = complete;
    if (!out.ok || out.complete) break;
  }
  const BYTE* data = nullptr;
  DWORD length = 0;
  if (writer.GetBuffer(&data, &length)) out.bytes.assign(data, data + length);
  CZTStringW trailer;
  out.hasTrailer = chunker.GetTrailer(trailer);
  if (out.hasTrailer) out.trailer.assign(trailer.GetString(), static_cast<std::size_t>(trailer.GetLength()));
  if (out.hasTrailer && trailer.GetLength() == 0) std::abort();
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The log is off: a record costs far more than a decode.
  nimbic::fuzzing::StartScratch(u"fuzz /loglevel:0");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const bool withTrailer = (data[0] & 1) != 0;
  const std::size_t splitCount = std::min<std::size_t>((data[0] >> 1) & 7, size - 1);
  const std::uint8_t* body = data + 1 + splitCount;
  const std::size_t bodySize = size - 1 - splitCount;
  if (bodySize == 0) return 0;

  std::vector<std::size_t> cuts;
  for (std::size_t i = 0; i < splitCount; ++i) cuts.push_back(data[1 + i] % (bodySize + 1));
  cuts.push_back(0);
  cuts.push_back(bodySize);
  std::sort(cuts.begin(), cuts.end());
  std::vector<std::vector<std::uint8_t>> pieces;
  for (std::size_t i = 0; i + 1 < cuts.size(); ++i) pieces.emplace_back(body + cuts[i], body + cuts[i + 1]);

  // One read hands on at most one cache's worth of bytes.
  std::vector<std::vector<std::uint8_t>> whole;
  for (std::size_t at = 0; at < bodySize; at += nimbic::http::kWriterCacheSize)
    whole.emplace_back(body + at, body + std::min<std::size_t>(bodySize, at + nimbic::http::kWriterCacheSize));

  const Outcome split = Run(withTrailer, pieces);
  const Outcome single = Run(withTrailer, whole);
  if (split.ok != single.ok || split.complete != single.complete || split.bytes != single.bytes ||
      split.hasTrailer != single.hasTrailer || split.trailer != single.trailer)
    std::abort();
  if (split.bytes.size() > bodySize) std::abort();
  return 0;
}
