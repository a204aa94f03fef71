/*
 * Builds the pieces of a multipart/form-data body as separate strings, which the caller sends in
 * order: field parts, the binary part's header, the raw bytes, the closing delimiter. One value
 * from MakeBoundary has to go into all of them, since a receiver finds the parts by it. Only the
 * boundary generator keeps state between calls.
 */
#include "http/http_form.h"

#include <chrono>
#include <mutex>
#include <random>

namespace nimbic::http {
namespace {

constexpr char kBoundaryChars[] = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
constexpr size_t kBoundaryLength = 6;

std::string Joined(std::initializer_list<std::string_view> pieces) {
  size_t size = 0;
  for (std::string_view piece : pieces) size += piece.size();
  std::string out;
  out.reserve(size);
  for (std::string_view piece : pieces) out += piece;
  return out;
}

}  // namespace

std::string MakeBoundary() {
  static std::mutex mutex;
  static std::mt19937 generator(static_cast<std::mt19937::result_type>(
      std::chrono::system_clock::now().time_since_epoch().count() ^
      std::chrono::steady_clock::now().time_since_epoch().count()));
  // The array has 62 characters and a terminating NUL, so sizeof is 63 and the inclusive upper
  // bound is 61; the NUL is never picked.
  std::uniform_int_distribution<size_t> pick(0, sizeof kBoundaryChars - 2);
  std::string boundary(kBoundaryLength, '0');
  // The generator is shared by all threads, and each draw changes its state.
  std::lock_guard<std::mutex> lock(mutex);
  for (char& c : boundary) c = kBoundaryChars[pick(generator)];
  return boundary;
}

std::string FormFieldPart(std::string_view boundary, std::string_view name, std::string_view value) {
  return Joined({"--", boundary, "\r\nContent-Disposition: form-data; name=\"", name, "\"\r\n\r\n", value, "\r\n"});
}

std::string BinaryPartHeader(std::string_view boundary, std::string_view fieldName, std::string_view filePath) {
  if (filePath.empty()) {
    return Joined({"--", boundary, "\r\nContent-Disposition: form-data; name=\"", fieldName,
                   "\"; Content-Type: application/octet-stream\r\nContent-Transfer-Encoding: binary\r\n\r\n"});
  }
  return Joined({"--", boundary, "\r\nContent-Disposition: form-data; name=\"", fieldName, "\"; filename=\"", filePath,
                 "\"\r\nContent-Type: application/octet-stream\r\nContent-Transfer-Encoding: binary\r\n\r\n"});
}

// The leading CR LF ends the binary data. Around the boundary stand 4 + 6 = 10 bytes, the constant
// BuildRequestHead adds to Content-Length.
std::string ClosingDelimiter(std::string_view boundary) { return Joined({"\r\n--", boundary, "--\r\n\r\n"}); }

}  // namespace nimbic::http
