// Client side of the NTLM handshake used to authenticate to an HTTP proxy:
// builds the negotiate token, reads the proxy's challenge and answers it with
// an NTLMv2 authenticate token. Pure byte work; no socket, no log.
//
// All integers are little-endian. A field (len, maxLen, offset) is
// u16 len | u16 maxLen | u32 offset, the offset counted from the message start.
//
// NEGOTIATE (type 1), 32 bytes, no payload:
//   0 "NTLMSSP\0" | 8 u32 1 | 12 u32 flags | 16 domain field | 24 workstation field
// CHALLENGE (type 2):
//   0 "NTLMSSP\0" | 8 u32 2 | 12 target name field | 20 u32 flags
//   24 server challenge[8] | 32 reserved[8] | 40 target info field | payload
// AUTHENTICATE (type 3), 64-byte header, then the payload in field order:
//   0 "NTLMSSP\0" | 8 u32 3 | 12 LM response field | 20 NT response field
//   28 domain field | 36 user field | 44 workstation field
//   52 session key field (empty) | 60 u32 flags | 64 payload
// Target info is a list of pairs u16 id | u16 len | value, ended by id 0
// (MsvAvEOL); id 7 (MsvAvTimestamp) holds a u64 FILETIME.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace nimbic::proxy {

// Tokens go in buffers of this size; Authenticate refuses to build a larger one.
inline constexpr size_t kNtlmMaxTokenSize = 1024;

inline constexpr uint32_t kNtlmFlagUnicode = 0x00000001;
inline constexpr uint32_t kNtlmFlagRequestTarget = 0x00000004;
inline constexpr uint32_t kNtlmFlagNtlm = 0x00000200;
inline constexpr uint32_t kNtlmFlagAlwaysSign = 0x00008000;
inline constexpr uint32_t kNtlmFlagExtendedSessionSecurity = 0x00080000;
inline constexpr uint32_t kNtlmFlagTargetInfo = 0x00800000;
// What the negotiate token asks for.
inline constexpr uint32_t kNtlmNegotiateFlags = kNtlmFlagUnicode | kNtlmFlagRequestTarget | kNtlmFlagNtlm |
                                                kNtlmFlagAlwaysSign | kNtlmFlagExtendedSessionSecurity;

struct NtlmChallenge {
  uint32_t flags = 0;
  uint8_t serverChallenge[8] = {};
  // Raw UTF-16LE bytes; empty when the field was absent or out of bounds.
  std::vector<uint8_t> targetName;
  // The pair list up to and including MsvAvEOL; empty when the flags do not
  // announce target info.
  std::vector<uint8_t> targetInfo;
  bool hasTimestamp = false;
  uint64_t timestamp = 0;  // FILETIME, from MsvAvTimestamp
};

// Parses a CHALLENGE_MESSAGE of length bytes; never reads outside them.
// A target name field that points outside the message is ignored. The target
// info field is read when kNtlmFlagTargetInfo is set, and then must lie inside
// the message and hold a well-formed pair list ended by MsvAvEOL.
// On failure returns false and, if error is given, says what was wrong.
bool ParseChallenge(const uint8_t* bytes, size_t length, NtlmChallenge* out, std::string* error = nullptr);

// The NTLMv2 primitives, for the handshake and its tests.
// MD4 of the UTF-16LE password.
void NtlmNtHash(uint8_t out[16], std::u16string_view password);
// HMAC-MD5 keyed by the NT hash over UTF-16LE(upper(user) + domain).
void NtlmOwfV2(uint8_t out[16], const uint8_t ntHash[16], std::u16string_view user, std::u16string_view domain);
// The NTLMv2 response temp: 01 01 0000 00000000 time clientChallenge 00000000 targetInfo 00000000.
std::vector<uint8_t> NtlmV2Temp(uint64_t time, const uint8_t clientChallenge[8], const std::vector<uint8_t>& targetInfo);
// HMAC-MD5(NTOWFv2, serverChallenge + temp).
void NtlmProofStr(uint8_t out[16], const uint8_t owf[16], const uint8_t serverChallenge[8],
                  const std::vector<uint8_t>& temp);
// HMAC-MD5(NTOWFv2, serverChallenge + clientChallenge) followed by clientChallenge.
void NtlmLmV2Response(uint8_t out[24], const uint8_t owf[16], const uint8_t serverChallenge[8],
                      const uint8_t clientChallenge[8]);
// HMAC-MD5(NTOWFv2, NTProofStr).
void NtlmSessionBaseKey(uint8_t out[16], const uint8_t owf[16], const uint8_t proofStr[16]);

// UTF-8 to UTF-16 (code units); malformed input becomes U+FFFD.
std::u16string NtlmUtf16(std::string_view utf8);

// One handshake's worth of client state. Keeps only NTOWFv2 of the password,
// wiped on destruction. Not thread-safe; use from one thread.
class NtlmClient {
 public:
  // UTF-8 texts. The workstation name goes into the authenticate token as
  // given (may be empty).
  NtlmClient(std::string_view user, std::string_view domain, std::string_view password,
             std::string_view workstation = {});
  ~NtlmClient();
  NtlmClient(const NtlmClient&) = delete;
  NtlmClient& operator=(const NtlmClient&) = delete;

  // The NEGOTIATE_MESSAGE: flags kNtlmNegotiateFlags, no domain or workstation.
  std::vector<uint8_t> Negotiate() const;

  // Builds the AUTHENTICATE_MESSAGE answering a CHALLENGE_MESSAGE. Returns
  // false, with out untouched and error set when given, if the challenge does
  // not parse or the answer would pass kNtlmMaxTokenSize.
  bool Authenticate(const uint8_t* challenge, size_t length, std::vector<uint8_t>* out,
                    std::string* error = nullptr);

  // Fixes the client challenge (otherwise 8 random bytes per Authenticate).
  void SetClientChallengeForTesting(const uint8_t challenge[8]);
  // Fixes the current time, as FILETIME (100 ns since 1601), used when the
  // challenge carries no MsvAvTimestamp.
  void SetTimeForTesting(uint64_t filetime);

 private:
  std::u16string user_;
  std::u16string domain_;
  std::u16string workstation_;
  uint8_t owf_[16] = {};
  bool fixed_client_challenge_ = false;
  uint8_t client_challenge_[8] = {};
  bool fixed_time_ = false;
  uint64_t time_ = 0;
};

}  // namespace nimbic::proxy
