// Fuzzes the reading of an HTTP proxy's reply to CONNECT: the status code,
// the NTLM challenge token and the Base64 under it. Nothing may read past
// the reply; the token never passes its limit.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "proxy/http_connect_text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view reply(reinterpret_cast<const char*>(data), size);
  const int code = nimbic::proxy::ReplyStatusCode(reply);
  if (code < 0 || code > 99999) std::abort();
  std::vector<std::uint8_t> token;
  if (nimbic::proxy::ReplyNtlmChallenge(reply, &token) && token.size() > nimbic::proxy::kNtlmTokenLimit) std::abort();
  const std::vector<std::uint8_t> decoded = nimbic::proxy::Base64Decode(reply, 64);
  if (decoded.size() > 64) std::abort();
  // What is encoded decodes back.
  const std::string encoded = nimbic::proxy::Base64Encode(data, size < 512 ? size : 512);
  if (nimbic::proxy::Base64Decode(encoded, 1024) != std::vector<std::uint8_t>(data, data + (size < 512 ? size : 512)))
    std::abort();
  return 0;
}
