/*
 * Turns account texts and a proxy's challenge into the two tokens an NTLM client sends, working on
 * plain byte vectors. The constructor reduces the password to a 16-byte key, owf_, which is all
 * the later steps need of it. Authenticate parses the challenge, packs time, client challenge and
 * target info into one blob, keys a proof over it with owf_, and lays the payloads out behind a
 * fixed header. Failures return false with an optional text and leave the output untouched.
 * Negotiate records nothing, so sending its token first is up to the caller.
 */
#include "proxy/ntlm_client.h"

#include <chrono>
#include <cstring>
#include <random>

#include "codec/hmac_md5.h"
#include "codec/md4.h"

namespace nimbic::proxy {
namespace {

constexpr uint8_t kSignature[8] = {'N', 'T', 'L', 'M', 'S', 'S', 'P', 0};
constexpr size_t kChallengeMinSize = 32;       // up to the server challenge
// The target info field fills bytes 40 to 47, so 48 bytes must be there before it is read.
constexpr size_t kChallengeInfoMinSize = 48;   // up to the target info field
constexpr size_t kNegotiateSize = 32;
constexpr size_t kAuthenticateHeaderSize = 64;
constexpr uint16_t kAvEol = 0;
constexpr uint16_t kAvTimestamp = 7;
// FILETIME of the Unix epoch.
constexpr uint64_t kUnixEpochFiletime = 116444736000000000ull;

// Reading byte by byte works at any alignment and host byte order: 34 12 loads as 0x1234. Callers
// check the bounds.
uint16_t Load16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t Load32(const uint8_t* p) { return Load16(p) | static_cast<uint32_t>(Load16(p + 2)) << 16; }
uint64_t Load64(const uint8_t* p) { return Load32(p) | static_cast<uint64_t>(Load32(p + 4)) << 32; }

void Store16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
void Store32(uint8_t* p, uint32_t v) {
  Store16(p, static_cast<uint16_t>(v));
  Store16(p + 2, static_cast<uint16_t>(v >> 16));
}
void Store64(uint8_t* p, uint64_t v) {
  Store32(p, static_cast<uint32_t>(v));
  Store32(p + 4, static_cast<uint32_t>(v >> 32));
}

void AppendUtf16Le(std::vector<uint8_t>* out, std::u16string_view s) {
  for (char16_t c : s) {
    out->push_back(static_cast<uint8_t>(c));
    out->push_back(static_cast<uint8_t>(c >> 8));
  }
}

// ASCII and Latin-1 letters; other characters are kept as they are.
char16_t ToUpper(char16_t c) {
  if (c >= u'a' && c <= u'z') return static_cast<char16_t>(c - 0x20);
  if (c >= 0xe0 && c <= 0xfe && c != 0xf7) return static_cast<char16_t>(c - 0x20);
  if (c == 0xff) return 0x178;
  return c;
}

// Reads the (len, maxLen, offset) field at p; false when it leaves the message.
bool FieldInBounds(const uint8_t* p, size_t length, size_t* offset, size_t* size) {
  const uint64_t len = Load16(p);
  const uint64_t off = Load32(p + 4);
  // Subtracting instead of adding cannot wrap. In a message of 100 bytes, offset 90 with len 20
  // fails because only 10 are left; offset 100 with len 0 passes as an empty field.
  if (off > length || len > length - off) return false;
  *offset = static_cast<size_t>(off);
  *size = static_cast<size_t>(len);
  return true;
}

bool Fail(std::string* error, const char* why) {
  if (error) *error = why;
  return false;
}

// Walks the pair list of size bytes; keeps it up to MsvAvEOL.
bool ParseTargetInfo(const uint8_t* p, size_t size, NtlmChallenge* out, std::string* error) {
  size_t pos = 0;
  for (;;) {
    // The len check below keeps pos within size, so this subtraction cannot wrap. An empty field
    // fails here, as even the end pair takes 4 bytes.
    if (size - pos < 4) return Fail(error, "NTLM challenge: target info ends without MsvAvEOL");
    const uint16_t id = Load16(p + pos);
    const size_t len = Load16(p + pos + 2);
    if (len > size - pos - 4) return Fail(error, "NTLM challenge: target info pair runs past its field");
    if (id == kAvEol) {
      // The end pair is copied too, so the answer carries a complete list; bytes after it are
      // dropped.
      out->targetInfo.assign(p, p + pos + 4 + len);
      return true;
    }
    if (id == kAvTimestamp) {
      if (len != 8) return Fail(error, "NTLM challenge: MsvAvTimestamp is not 8 bytes");
      out->hasTimestamp = true;
      out->timestamp = Load64(p + pos + 4);
    }
    // Other ids are stepped over but stay in the copy. pos grows by at least 4, so the loop ends.
    pos += 4 + len;
  }
}

// Appends len bytes to msg and points the field at headerPos to them.
void PutField(std::vector<uint8_t>* msg, size_t headerPos, const uint8_t* data, size_t len) {
  const size_t offset = msg->size();
  msg->insert(msg->end(), data, data + len);
  // Taken only after the insert, which may move the vector's storage and leave an older pointer
  // dangling.
  uint8_t* header = msg->data() + headerPos;
  Store16(header, static_cast<uint16_t>(len));
  Store16(header + 2, static_cast<uint16_t>(len));
  Store32(header + 4, static_cast<uint32_t>(offset));
}

uint64_t NowFiletime() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto ticks = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count() / 100;
  return kUnixEpochFiletime + static_cast<uint64_t>(ticks);
}

}  // namespace

bool ParseChallenge(const uint8_t* bytes, size_t length, NtlmChallenge* out, std::string* error) {
  if (length < kChallengeMinSize) return Fail(error, "NTLM challenge: shorter than its header");
  if (std::memcmp(bytes, kSignature, sizeof kSignature) != 0) return Fail(error, "NTLM challenge: bad signature");
  if (Load32(bytes + 8) != 2) return Fail(error, "NTLM challenge: not a type 2 message");
  NtlmChallenge c;
  c.flags = Load32(bytes + 20);
  std::memcpy(c.serverChallenge, bytes + 24, 8);
  size_t offset = 0, size = 0;
  if (FieldInBounds(bytes + 12, length, &offset, &size)) c.targetName.assign(bytes + offset, bytes + offset + size);
  if (c.flags & kNtlmFlagTargetInfo) {
    if (length < kChallengeInfoMinSize) return Fail(error, "NTLM challenge: target info field missing");
    if (!FieldInBounds(bytes + 40, length, &offset, &size))
      return Fail(error, "NTLM challenge: target info field outside the message");
    if (!ParseTargetInfo(bytes + offset, size, &c, error)) return false;
  }
  *out = std::move(c);
  return true;
}

// The lead byte sets how many bytes follow, the first bits of the value and the smallest value
// allowed for that length. E2 82 AC starts as 2, becomes 0x82 and ends as 0x20ac, one unit.
std::u16string NtlmUtf16(std::string_view utf8) {
  std::u16string out;
  size_t i = 0;
  const size_t n = utf8.size();
  while (i < n) {
    const uint8_t b = static_cast<uint8_t>(utf8[i]);
    uint32_t cp = 0xfffd;
    size_t extra = 0;
    uint32_t min = 0;
    if (b < 0x80) {
      cp = b;
    } else if ((b & 0xe0) == 0xc0) {
      extra = 1, cp = b & 0x1f, min = 0x80;
    } else if ((b & 0xf0) == 0xe0) {
      extra = 2, cp = b & 0x0f, min = 0x800;
    } else if ((b & 0xf8) == 0xf0) {
      extra = 3, cp = b & 0x07, min = 0x10000;
    }
    ++i;
    if (b >= 0x80 && extra == 0) {
      out.push_back(0xfffd);
      continue;
    }
    size_t k = 0;
    // Stops before a byte that does not continue the sequence, so E2 82 41 gives U+FFFD and then
    // still the letter A.
    for (; k < extra && i < n && (static_cast<uint8_t>(utf8[i]) & 0xc0) == 0x80; ++k, ++i)
      cp = cp << 6 | (static_cast<uint8_t>(utf8[i]) & 0x3f);
    // min catches overlong forms: C0 80 decodes to 0, below 0x80.
    if (k < extra || cp < min || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) cp = 0xfffd;
    if (cp >= 0x10000) {
      // U+1F600 less 0x10000 is 0xf600, whose upper bits give 0xd83d and lower ten 0xde00.
      out.push_back(static_cast<char16_t>(0xd800 + ((cp - 0x10000) >> 10)));
      out.push_back(static_cast<char16_t>(0xdc00 + ((cp - 0x10000) & 0x3ff)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
  }
  return out;
}

void NtlmNtHash(uint8_t out[16], std::u16string_view password) {
  std::vector<uint8_t> bytes;
  AppendUtf16Le(&bytes, password);
  codec::Md4Digest(out, bytes.data(), bytes.size());
  std::memset(bytes.data(), 0, bytes.size());
}

// Only the user is uppercased; the domain counts as typed, so another case gives another key.
void NtlmOwfV2(uint8_t out[16], const uint8_t ntHash[16], std::u16string_view user, std::u16string_view domain) {
  std::u16string upper(user);
  for (char16_t& c : upper) c = ToUpper(c);
  std::vector<uint8_t> bytes;
  AppendUtf16Le(&bytes, upper);
  AppendUtf16Le(&bytes, domain);
  codec::HmacMd5(out, ntHash, 16, bytes.data(), bytes.size());
}

std::vector<uint8_t> NtlmV2Temp(uint64_t time, const uint8_t clientChallenge[8],
                                const std::vector<uint8_t>& targetInfo) {
  // Zero filling supplies bytes 2 to 7, 24 to 27 and the last 4. With 40 bytes of target info the
  // blob is 72 bytes.
  std::vector<uint8_t> temp(28 + targetInfo.size() + 4, 0);
  temp[0] = 1;
  temp[1] = 1;
  Store64(temp.data() + 8, time);
  std::memcpy(temp.data() + 16, clientChallenge, 8);
  if (!targetInfo.empty()) std::memcpy(temp.data() + 28, targetInfo.data(), targetInfo.size());
  return temp;
}

void NtlmProofStr(uint8_t out[16], const uint8_t owf[16], const uint8_t serverChallenge[8],
                  const std::vector<uint8_t>& temp) {
  codec::HmacMd5Context ctx;
  codec::HmacMd5Init(&ctx, owf, 16);
  codec::HmacMd5Update(&ctx, serverChallenge, 8);
  codec::HmacMd5Update(&ctx, temp.data(), temp.size());
  codec::HmacMd5Final(out, &ctx);
}

void NtlmLmV2Response(uint8_t out[24], const uint8_t owf[16], const uint8_t serverChallenge[8],
                      const uint8_t clientChallenge[8]) {
  uint8_t both[16];
  std::memcpy(both, serverChallenge, 8);
  std::memcpy(both + 8, clientChallenge, 8);
  codec::HmacMd5(out, owf, 16, both, sizeof both);
  std::memcpy(out + 16, clientChallenge, 8);
}

void NtlmSessionBaseKey(uint8_t out[16], const uint8_t owf[16], const uint8_t proofStr[16]) {
  codec::HmacMd5(out, owf, 16, proofStr, 16);
}

NtlmClient::NtlmClient(std::string_view user, std::string_view domain, std::string_view password,
                       std::string_view workstation)
    : user_(NtlmUtf16(user)), domain_(NtlmUtf16(domain)), workstation_(NtlmUtf16(workstation)) {
  std::u16string wide = NtlmUtf16(password);
  uint8_t ntHash[16];
  NtlmNtHash(ntHash, wide);
  NtlmOwfV2(owf_, ntHash, user_, domain_);
  std::memset(ntHash, 0, sizeof ntHash);
  std::fill(wide.begin(), wide.end(), u'\0');
}

NtlmClient::~NtlmClient() {
  // volatile keeps these stores, which nothing reads afterwards, from being optimised away.
  volatile uint8_t* p = owf_;
  for (size_t i = 0; i < sizeof owf_; ++i) p[i] = 0;
}

std::vector<uint8_t> NtlmClient::Negotiate() const {
  std::vector<uint8_t> msg(kNegotiateSize, 0);
  std::memcpy(msg.data(), kSignature, sizeof kSignature);
  Store32(msg.data() + 8, 1);
  Store32(msg.data() + 12, kNtlmNegotiateFlags);
  // Empty domain and workstation fields point at the end of the message.
  Store32(msg.data() + 20, kNegotiateSize);
  Store32(msg.data() + 28, kNegotiateSize);
  return msg;
}

bool NtlmClient::Authenticate(const uint8_t* challenge, size_t length, std::vector<uint8_t>* out,
                              std::string* error) {
  NtlmChallenge c;
  if (!ParseChallenge(challenge, length, &c, error)) return false;

  uint8_t clientChallenge[8];
  if (fixed_client_challenge_) {
    std::memcpy(clientChallenge, client_challenge_, 8);
  } else {
    std::random_device rd;
    for (int i = 0; i < 8; i += 4) Store32(clientChallenge + i, rd());
  }
  // The server's time wins even over a fixed one, so the client's clock matters only when the
  // challenge has no timestamp.
  const uint64_t time = c.hasTimestamp ? c.timestamp : fixed_time_ ? time_ : NowFiletime();

  const std::vector<uint8_t> temp = NtlmV2Temp(time, clientChallenge, c.targetInfo);
  // The proof goes first, then the very bytes it covers, because the verifier recomputes it from
  // them; a 72-byte temp gives an 88-byte response.
  std::vector<uint8_t> ntResponse(16 + temp.size());
  NtlmProofStr(ntResponse.data(), owf_, c.serverChallenge, temp);
  std::memcpy(ntResponse.data() + 16, temp.data(), temp.size());
  // With a server timestamp the LM response is sent as zeros.
  uint8_t lmResponse[24] = {};
  if (!c.hasTimestamp) NtlmLmV2Response(lmResponse, owf_, c.serverChallenge, clientChallenge);

  std::vector<uint8_t> domain, user, workstation;
  AppendUtf16Le(&domain, domain_);
  AppendUtf16Le(&user, user_);
  AppendUtf16Le(&workstation, workstation_);
  const size_t total = kAuthenticateHeaderSize + sizeof lmResponse + ntResponse.size() + domain.size() +
                       user.size() + workstation.size();
  // Header 64, LM response 24, proof 16 and the blob's fixed 32 make 136 bytes, leaving 888 for
  // target info and the texts at 2 bytes a unit. The limit also keeps each length within the 16
  // bits PutField stores.
  if (total > kNtlmMaxTokenSize) return Fail(error, "NTLM authenticate token would exceed 1024 bytes");

  // Offers beyond our own request are dropped, while Unicode and NTLM are set regardless, as the
  // texts are already UTF-16.
  uint32_t flags = (c.flags & kNtlmNegotiateFlags) | kNtlmFlagUnicode | kNtlmFlagNtlm;
  // The mask above has removed this bit, since kNtlmNegotiateFlags lacks it; it returns only when
  // the response holds a list.
  if (!c.targetInfo.empty()) flags |= kNtlmFlagTargetInfo;

  std::vector<uint8_t> msg(kAuthenticateHeaderSize, 0);
  msg.reserve(total);
  std::memcpy(msg.data(), kSignature, sizeof kSignature);
  Store32(msg.data() + 8, 3);
  // Call order decides payload order: the LM response lies at 64, the NT response at 88.
  PutField(&msg, 12, lmResponse, sizeof lmResponse);
  PutField(&msg, 20, ntResponse.data(), ntResponse.size());
  PutField(&msg, 28, domain.data(), domain.size());
  PutField(&msg, 36, user.data(), user.size());
  PutField(&msg, 44, workstation.data(), workstation.size());
  PutField(&msg, 52, nullptr, 0);
  Store32(msg.data() + 60, flags);
  *out = std::move(msg);
  return true;
}

void NtlmClient::SetClientChallengeForTesting(const uint8_t challenge[8]) {
  fixed_client_challenge_ = true;
  std::memcpy(client_challenge_, challenge, 8);
}

void NtlmClient::SetTimeForTesting(uint64_t filetime) {
  fixed_time_ = true;
  time_ = filetime;
}

}  // namespace nimbic::proxy
