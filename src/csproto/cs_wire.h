// The client/server packet format as plain functions over bytes: building
// and parsing packets of both directions, with or without the TCP length
// prefix, and the body cipher with the keys a peer may hold. Used by the
// echo server, the dissector and the tests of the protocol's peers.
//
//   client: 02 | main ver | sub ver | cmd u16 | seq u16 | uin u32 | body | 03
//   server: 02 | ver      | ver     | cmd u16 | seq u16 |            body | 03
//   TCP:    length u16 (counting itself) | packet
//
// All integers are big-endian.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace nimbic::csproto {

inline constexpr uint8_t kCsStartMarker = 0x02;
inline constexpr uint8_t kCsEndMarker = 0x03;
// Bytes around the body: the head before it and the end marker after it.
inline constexpr size_t kCsClientOverhead = 12;
inline constexpr size_t kCsServerOverhead = 8;
inline constexpr size_t kCsLengthPrefixSize = 2;
// The largest packet a length prefix can carry (the prefix included).
inline constexpr size_t kCsMaxPrefixedSize = 0xFFFF;

using CsKey = std::array<uint8_t, 16>;

enum class CsDirection { kClient, kServer };

// How a parser treats the first two bytes.
enum class CsPrefixMode {
  kNone,     // the packet starts at byte 0
  kPresent,  // bytes 0-1 are the length prefix and must equal the input's size
  kDetect,   // a prefix when bytes 0-1 equal the input's size and byte 2 is 02
};

// The fields of one packet. A server packet has no user number (uin is 0)
// and its two version bytes land in main_ver and sub_ver.
struct CsPacket {
  CsDirection direction = CsDirection::kClient;
  uint8_t main_ver = 0;
  uint8_t sub_ver = 0;
  uint16_t cmd = 0;
  uint16_t seq = 0;
  uint32_t uin = 0;
  std::vector<uint8_t> body;
};

// Where and why bytes are not a packet: the offset counts from the first
// input byte (the prefix's, when there is one); the reason is one English
// phrase for people.
struct CsParseError {
  size_t offset = 0;
  std::string reason;
};

// The packet's bytes, prefixed with its length when lengthPrefix is set.
// Empty when a prefixed packet would exceed kCsMaxPrefixedSize.
std::vector<uint8_t> BuildCsPacket(const CsPacket& packet, bool lengthPrefix);

// Parses one whole packet of the given direction. A client packet may have
// an empty body; a server packet needs at least one body byte. *hadPrefix
// (may be null) tells whether the input began with a length prefix.
// Returns false and fills *error (may be null) on failure.
bool ParseCsPacket(const uint8_t* data, size_t size, CsDirection direction, CsPrefixMode prefix, CsPacket* out,
                   bool* hadPrefix, CsParseError* error);

// True when the first two bytes equal size and the third is the start marker.
bool LooksLengthPrefixed(const uint8_t* data, size_t size);

// The body cipher (the library's TEA chaining mode).
std::vector<uint8_t> EncryptCsBody(const std::vector<uint8_t>& plain, const CsKey& key);
std::optional<std::vector<uint8_t>> DecryptCsBody(const uint8_t* cipher, size_t size, const CsKey& key);

// Which key opened a body.
enum class CsBodyKey {
  kNotEncrypted,  // no key was offered: the body is plain
  kSessionKey,
  kCommandKey,  // keys[index]
  kNoKeyFits,   // keys were offered and none decrypts it: plain holds the body as is
};

struct CsOpenedBody {
  CsBodyKey key = CsBodyKey::kNotEncrypted;
  size_t index = 0;          // for kCommandKey
  size_t prefix_length = 0;  // clear bytes in front of the cipher text
  std::vector<uint8_t> plain;
};

// The longest clear prefix OpenCsBody looks past; the search stays linear in
// the body's size (a clear body of 4 KiB would otherwise be tried at every
// one of its 512 tails with every key).
inline constexpr size_t kCsMaxClearPrefix = 64;

// Tries the session key first, then keys in order, on the whole body and
// then on each tail whose length is a multiple of 8 behind a clear prefix of
// at most kCsMaxClearPrefix bytes; the first that decrypts wins.
CsOpenedBody OpenCsBody(const std::vector<uint8_t>& body, const std::optional<CsKey>& sessionKey,
                        const std::vector<CsKey>& keys);

// Parses 32 hex digits (either case) into a key.
std::optional<CsKey> ParseCsKey(const std::string& hex);

std::string CsHex(const uint8_t* data, size_t size);
inline std::string CsHex(const std::vector<uint8_t>& bytes) { return CsHex(bytes.data(), bytes.size()); }
// Hex digits (either case; spaces, tabs, newlines and colons between bytes
// ignored) to bytes; nothing on an odd count or a stray character.
std::optional<std::vector<uint8_t>> ParseCsHex(const std::string& text);

}  // namespace nimbic::csproto
