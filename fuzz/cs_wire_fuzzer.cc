// Input: one flags byte (bit 0 server packet; bits 1-2 prefix mode: 0 none,
// 1 present, else detect; bits 3-4 key count, at most 2; bit 5 the first key
// is the session key), the keys of 16 bytes each, then the packet bytes.
// A parse either fails at an offset inside the input with a reason, or gives
// fields that build the same bytes again; an opened body agrees with its key.
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <vector>

#include "csproto/cs_echo_server.h"
#include "csproto/cs_wire.h"

using namespace nimbic::csproto;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t flags = data[0];
  const CsDirection direction = flags & 1 ? CsDirection::kServer : CsDirection::kClient;
  const int modeBits = (flags >> 1) & 3;
  const CsPrefixMode mode = modeBits == 0 ? CsPrefixMode::kNone
                            : modeBits == 1 ? CsPrefixMode::kPresent
                                            : CsPrefixMode::kDetect;
  size_t keyCount = (flags >> 3) & 3;
  if (keyCount > 2) keyCount = 2;
  if (size < 1 + keyCount * 16) return 0;
  std::optional<CsKey> session;
  std::vector<CsKey> keys;
  for (size_t i = 0; i < keyCount; ++i) {
    CsKey k;
    std::copy(data + 1 + i * 16, data + 17 + i * 16, k.begin());
    if (i == 0 && (flags & 0x20)) {
      session = k;
    } else {
      keys.push_back(k);
    }
  }
  const uint8_t* packet = data + 1 + keyCount * 16;
  const size_t length = size - 1 - keyCount * 16;

  CsPacket parsed;
  bool hadPrefix = false;
  CsParseError error;
  if (!ParseCsPacket(packet, length, direction, mode, &parsed, &hadPrefix, &error)) {
    if (error.offset > length || error.reason.empty()) std::abort();
    return 0;
  }
  const bool expectPrefix = mode == CsPrefixMode::kPresent ||
                            (mode == CsPrefixMode::kDetect && LooksLengthPrefixed(packet, length));
  if (hadPrefix != expectPrefix) std::abort();
  const std::vector<uint8_t> rebuilt = BuildCsPacket(parsed, hadPrefix);
  if (rebuilt != std::vector<uint8_t>(packet, packet + length)) std::abort();

  const CsOpenedBody opened = OpenCsBody(parsed.body, session, keys);
  switch (opened.key) {
    case CsBodyKey::kNotEncrypted:
    case CsBodyKey::kNoKeyFits:
      if (opened.plain != parsed.body || opened.prefix_length != 0) std::abort();
      break;
    case CsBodyKey::kSessionKey:
    case CsBodyKey::kCommandKey: {
      if (opened.prefix_length >= parsed.body.size()) std::abort();
      const CsKey& key = opened.key == CsBodyKey::kSessionKey ? *session : keys.at(opened.index);
      const auto again = DecryptCsBody(parsed.body.data() + opened.prefix_length,
                                       parsed.body.size() - opened.prefix_length, key);
      if (!again || *again != opened.plain) std::abort();
      break;
    }
  }

  if (direction == CsDirection::kClient) {
    CsEchoOptions options;
    options.session_key = session;
    options.keys = keys;
    const CsEchoAnswer answer = AnswerCsRequest(packet, length, hadPrefix, options);
    if (!answer.parsed) std::abort();
    if (answer.reply) {
      const std::vector<uint8_t> reply = BuildCsPacket(*answer.reply, false);
      CsPacket back;
      if (!ParseCsPacket(reply.data(), reply.size(), CsDirection::kServer, CsPrefixMode::kNone, &back, nullptr,
                         nullptr) ||
          back.cmd != parsed.cmd || back.seq != parsed.seq)
        std::abort();
    }
  }
  return 0;
}
