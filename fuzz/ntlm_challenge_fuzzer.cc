// Input: a CHALLENGE_MESSAGE. Parsing must stay inside the input (ASan sees
// an exact-size copy); what parses must be answered with a well-formed
// AUTHENTICATE_MESSAGE whose fields stay inside it, and the same input must
// give the same answer with fixed seams.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "proxy/ntlm_client.h"

using namespace nimbic::proxy;

namespace {

uint32_t Get32(const std::vector<uint8_t>& b, size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::unique_ptr<uint8_t[]> exact(new uint8_t[size ? size : 1]);
  if (size) std::memcpy(exact.get(), data, size);

  NtlmChallenge c;
  const bool parsed = ParseChallenge(exact.get(), size, &c);
  if (parsed && c.targetInfo.size() > size) std::abort();

  NtlmClient client("user", "DOMAIN", "secret", "HOST");
  const uint8_t cc[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  client.SetClientChallengeForTesting(cc);
  client.SetTimeForTesting(0);
  std::vector<uint8_t> out;
  const bool answered = client.Authenticate(exact.get(), size, &out);
  if (answered && !parsed) std::abort();
  if (!answered) return 0;
  if (out.size() < 64 || out.size() > kNtlmMaxTokenSize || std::memcmp(out.data(), "NTLMSSP", 8) != 0 ||
      Get32(out, 8) != 3)
    std::abort();
  for (size_t at = 12; at <= 52; at += 8) {
    const uint32_t len = out[at] | out[at + 1] << 8;
    if (static_cast<uint64_t>(Get32(out, at + 4)) + len > out.size()) std::abort();
  }
  std::vector<uint8_t> again;
  if (!client.Authenticate(exact.get(), size, &again) || again != out) std::abort();
  return 0;
}
