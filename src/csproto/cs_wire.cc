/*
 * Turns packet structs into wire bytes and back, and opens encrypted bodies by trying keys.
 * Building and parsing treat the body as opaque bytes, so a caller encrypts before BuildCsPacket
 * and opens after ParseCsPacket. No state is kept between calls. Bad input comes back as false, an
 * empty vector or nullopt, and ParseCsPacket can also say where and why.
 */
#include "csproto/cs_wire.h"

#include <cstdio>

#include "codec/tea.h"

namespace nimbic::csproto {
namespace {

void PutU16(std::vector<uint8_t>& out, uint16_t v) {
  out.push_back(static_cast<uint8_t>(v >> 8));
  out.push_back(static_cast<uint8_t>(v));
}

// Reads two bytes without a bounds check; callers check the size first.
uint16_t GetU16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }

// Returns false so that a check can record its reason and leave the parser in one statement.
bool Fail(CsParseError* error, size_t offset, std::string reason) {
  if (error) *error = {offset, std::move(reason)};
  return false;
}

std::string Byte(uint8_t b) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%02x", b);
  return text;
}

// The smallest cipher text the chaining mode produces (an empty plain text).
constexpr size_t kMinCipher = codec::TeaCipherLength(0);

}  // namespace

// The size test comes first because data[2] is read. An input above 65535 bytes cannot match a
// 16-bit prefix.
bool LooksLengthPrefixed(const uint8_t* data, size_t size) {
  return size >= 3 && GetU16(data) == size && data[2] == kCsStartMarker;
}

// A client packet with a 5-byte body takes 12 + 5 = 17 bytes; with the prefix it is 19, so it
// starts 00 13 02.
std::vector<uint8_t> BuildCsPacket(const CsPacket& packet, bool lengthPrefix) {
  const bool client = packet.direction == CsDirection::kClient;
  const size_t size = packet.body.size() + (client ? kCsClientOverhead : kCsServerOverhead);
  const size_t total = size + (lengthPrefix ? kCsLengthPrefixSize : 0);
  // Checked before total is narrowed to 16 bits, where a larger value would wrap. Packets without
  // a prefix have no such limit.
  if (lengthPrefix && total > kCsMaxPrefixedSize) return {};
  std::vector<uint8_t> out;
  out.reserve(total);
  if (lengthPrefix) PutU16(out, static_cast<uint16_t>(total));
  out.push_back(kCsStartMarker);
  out.push_back(packet.main_ver);
  out.push_back(packet.sub_ver);
  PutU16(out, packet.cmd);
  PutU16(out, packet.seq);
  if (client) {
    // High half first keeps the number big-endian: 0x12345678 goes out as 12 34 56 78.
    PutU16(out, static_cast<uint16_t>(packet.uin >> 16));
    PutU16(out, static_cast<uint16_t>(packet.uin));
  }
  out.insert(out.end(), packet.body.begin(), packet.body.end());
  out.push_back(kCsEndMarker);
  return out;
}

// The checks run before a field is read, and *out is written only on success. *hadPrefix may
// already be true when a later check fails.
bool ParseCsPacket(const uint8_t* data, size_t size, CsDirection direction, CsPrefixMode prefix, CsPacket* out,
                   bool* hadPrefix, CsParseError* error) {
  if (hadPrefix) *hadPrefix = false;
  if (size == 0) return Fail(error, 0, "no bytes");
  size_t at = 0;
  // In detect mode a mismatch is no error: the bytes are then parsed as a packet starting at 0.
  if (prefix == CsPrefixMode::kPresent || (prefix == CsPrefixMode::kDetect && LooksLengthPrefixed(data, size))) {
    if (size < kCsLengthPrefixSize) return Fail(error, 0, "the length prefix is cut short");
    const size_t announced = GetU16(data);
    if (announced != size)
      return Fail(error, 0,
                  "the length prefix says " + std::to_string(announced) + " bytes but " + std::to_string(size) +
                      " are there");
    at = kCsLengthPrefixSize;
    if (hadPrefix) *hadPrefix = true;
  }
  const bool client = direction == CsDirection::kClient;
  // Offset of the body from the start marker: 11 for a client, 7 for a server. The overhead
  // constants also count the end marker, hence the minus 1.
  const size_t head = client ? kCsClientOverhead - 1 : kCsServerOverhead - 1;
  const size_t length = size - at;
  // Reached when the input is just the prefix 00 02, which truthfully announces 2 bytes. Without
  // this check data[at] would read past the end.
  if (length == 0) return Fail(error, at, "the packet is empty after the length prefix");
  if (data[at] != kCsStartMarker) return Fail(error, at, "start marker is " + Byte(data[at]) + ", expected 0x02");
  if (length < head + 1)
    return Fail(error, size,
                "the packet ends after " + std::to_string(length) + " bytes; the head and end marker need " +
                    std::to_string(head + 1));
  if (data[size - 1] != kCsEndMarker)
    return Fail(error, size - 1, "end marker is " + Byte(data[size - 1]) + ", expected 0x03");
  // Here the end marker sits directly behind the head, at the offset where the body should begin.
  if (!client && length == head + 1) return Fail(error, at + head, "a server packet needs at least one body byte");
  const uint8_t* p = data + at;
  CsPacket packet;
  packet.direction = direction;
  packet.main_ver = p[1];
  packet.sub_ver = p[2];
  packet.cmd = GetU16(p + 3);
  packet.seq = GetU16(p + 5);
  // Widened before the shift, since a uint16_t would promote to int and a high top bit would land
  // in its sign.
  if (client) packet.uin = static_cast<uint32_t>(GetU16(p + 7)) << 16 | GetU16(p + 9);
  // Stops one byte short of the end to leave out the end marker. A bare 17-byte client packet
  // gives bytes 11 to 15.
  packet.body.assign(p + head, data + size - 1);
  if (out) *out = std::move(packet);
  return true;
}

std::vector<uint8_t> EncryptCsBody(const std::vector<uint8_t>& plain, const CsKey& key) {
  // The buffer is sized for the padded cipher text up front, then cut to the length the cipher
  // reports.
  std::vector<uint8_t> out(codec::TeaCipherLength(plain.size()));
  uint32_t outLen = 0;
  codec::TeaEncrypt(plain.data(), static_cast<uint32_t>(plain.size()), key.data(), out.data(), &outLen);
  out.resize(outLen);
  return out;
}

std::optional<std::vector<uint8_t>> DecryptCsBody(const uint8_t* cipher, size_t size, const CsKey& key) {
  // Rejects sizes the block cipher cannot have produced, and those the 32-bit length parameter
  // could not carry.
  if (size < kMinCipher || size % 8 != 0 || size > UINT32_MAX) return std::nullopt;
  std::vector<uint8_t> out(size);
  uint32_t outLen = static_cast<uint32_t>(size);
  if (!codec::TeaDecrypt(cipher, static_cast<uint32_t>(size), key.data(), out.data(), &outLen)) return std::nullopt;
  out.resize(outLen);
  return out;
}

// Position outranks key: all keys are tried at one prefix before the next, so a command key
// fitting the whole body beats a session key fitting a tail. keys may be empty when there is a
// session key.
CsOpenedBody OpenCsBody(const std::vector<uint8_t>& body, const std::optional<CsKey>& sessionKey,
                        const std::vector<CsKey>& keys) {
  CsOpenedBody opened;
  if (!sessionKey && keys.empty()) {
    opened.plain = body;
    return opened;
  }
  // The sum in the condition keeps the subtraction below from wrapping on short bodies. A 35-byte
  // body is tried at prefixes 3, 11 and so on, leaving 32, 24 and so on. At most nine prefixes
  // pass the multiple-of-8 test.
  for (size_t prefix = 0; prefix <= kCsMaxClearPrefix && prefix + kMinCipher <= body.size(); prefix += 1) {
    if ((body.size() - prefix) % 8 != 0) continue;
    const uint8_t* cipher = body.data() + prefix;
    const size_t size = body.size() - prefix;
    if (sessionKey) {
      if (auto plain = DecryptCsBody(cipher, size, *sessionKey)) {
        opened.key = CsBodyKey::kSessionKey;
        opened.prefix_length = prefix;
        opened.plain = std::move(*plain);
        return opened;
      }
    }
    for (size_t i = 0; i < keys.size(); ++i) {
      if (auto plain = DecryptCsBody(cipher, size, keys[i])) {
        opened.key = CsBodyKey::kCommandKey;
        opened.index = i;
        opened.prefix_length = prefix;
        opened.plain = std::move(*plain);
        return opened;
      }
    }
  }
  opened.key = CsBodyKey::kNoKeyFits;
  opened.plain = body;
  return opened;
}

std::optional<CsKey> ParseCsKey(const std::string& hex) {
  if (hex.size() != 32) return std::nullopt;
  const auto bytes = ParseCsHex(hex);
  // ParseCsHex skips separators, so 32 characters can hold fewer than 16 bytes: 30 digits and two
  // colons give 15 and are refused.
  if (!bytes || bytes->size() != 16) return std::nullopt;
  CsKey key;
  std::copy(bytes->begin(), bytes->end(), key.begin());
  return key;
}

std::string CsHex(const uint8_t* data, size_t size) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(size * 2);
  for (size_t i = 0; i < size; ++i) {
    out.push_back(kDigits[data[i] >> 4]);
    out.push_back(kDigits[data[i] & 15]);
  }
  return out;
}

// high holds the first digit of an unfinished byte, or -1 between bytes. For "3f" it becomes 3,
// then 3 << 4 | 15 gives 63. Empty text yields an empty vector, not nullopt.
std::optional<std::vector<uint8_t>> ParseCsHex(const std::string& text) {
  std::vector<uint8_t> out;
  int high = -1;
  for (const char c : text) {
    int v;
    if (c >= '0' && c <= '9') {
      v = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      v = c - 'a' + 10;
    } else if (c >= 'A' && c <= 'F') {
      v = c - 'A' + 10;
    } else if ((c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == ':') && high < 0) {
      // Reached only between bytes, so "01 02" parses while "0 1" is refused.
      continue;
    } else {
      return std::nullopt;
    }
    if (high < 0) {
      high = v;
    } else {
      out.push_back(static_cast<uint8_t>(high << 4 | v));
      high = -1;
    }
  }
  if (high >= 0) return std::nullopt;
  return out;
}

}  // namespace nimbic::csproto
