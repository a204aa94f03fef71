/*
 * Tests the NTLMv2 client from its hash functions up to whole messages. Challenges are built with
 * MakeChallenge(), passed to ParseChallenge() or NtlmClient::Authenticate(), and the answers are
 * read back by offset with Get16(), Get32() and FieldBytes(). The expected hex values sit in the
 * NtlmVectors fixture; they come out only for a fixed client challenge and time, so both are set
 * before Authenticate() is called. The remaining tests turn to message layout, name conversion and
 * damaged input.
 */
#include "proxy/ntlm_client.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "codec/md4.h"

namespace nimbic::proxy {
namespace {

using Bytes = std::vector<uint8_t>;

std::string Hex(const uint8_t* p, size_t n) {
  std::string s;
  char buf[3];
  for (size_t i = 0; i < n; ++i) {
    std::snprintf(buf, sizeof buf, "%02x", p[i]);
    s += buf;
  }
  return s;
}
std::string Hex(const Bytes& b) { return Hex(b.data(), b.size()); }

Bytes FromHex(const std::string& h) {
  Bytes out;
  for (size_t i = 0; i + 1 < h.size(); i += 2) out.push_back(static_cast<uint8_t>(std::stoi(h.substr(i, 2), nullptr, 16)));
  return out;
}

// Little-endian: the bytes 33 82 give 0x8233. There is no range check, so callers make sure that
// at + 1 lies inside b.
uint16_t Get16(const Bytes& b, size_t at) { return static_cast<uint16_t>(b[at] | b[at + 1] << 8); }
// The cast comes before the shift because a uint16_t promotes to int, and 0xe28a shifted by 16
// does not fit a 32-bit int.
uint32_t Get32(const Bytes& b, size_t at) { return Get16(b, at) | static_cast<uint32_t>(Get16(b, at + 2)) << 16; }
void Put16(Bytes& b, size_t at, uint16_t v) {
  b[at] = static_cast<uint8_t>(v);
  b[at + 1] = static_cast<uint8_t>(v >> 8);
}
void Put32(Bytes& b, size_t at, uint32_t v) {
  Put16(b, at, static_cast<uint16_t>(v));
  Put16(b, at + 2, static_cast<uint16_t>(v >> 16));
}

Bytes Utf16Le(const char* ascii) {
  Bytes out;
  for (const char* p = ascii; *p; ++p) {
    out.push_back(static_cast<uint8_t>(*p));
    out.push_back(0);
  }
  return out;
}

// The bytes a (len, maxLen, offset) field at `at` points to.
Bytes FieldBytes(const Bytes& msg, size_t at) {
  const uint16_t len = Get16(msg, at);
  EXPECT_EQ(Get16(msg, at + 2), len) << "maxLen of field at " << at;
  // EXPECT lets the test go on after a failure, so a field that runs outside the message is also
  // returned as empty below instead of being read.
  const uint32_t off = Get32(msg, at + 4);
  EXPECT_LE(static_cast<size_t>(off) + len, msg.size()) << "field at " << at;
  if (static_cast<size_t>(off) + len > msg.size()) return {};
  return Bytes(msg.begin() + off, msg.begin() + off + len);
}

// Writes the id, the length in bytes and the value, with the numbers low byte first: id 2 with
// "Domain" begins 02 00 0c 00.
void AppendPair(Bytes& list, uint16_t id, const Bytes& value) {
  list.push_back(static_cast<uint8_t>(id));
  list.push_back(static_cast<uint8_t>(id >> 8));
  list.push_back(static_cast<uint8_t>(value.size()));
  list.push_back(static_cast<uint8_t>(value.size() >> 8));
  list.insert(list.end(), value.begin(), value.end());
}

// The example's target info: MsvAvNbDomainName "Domain", MsvAvNbComputerName "Server", MsvAvEOL.
Bytes ExampleTargetInfo() {
  Bytes list;
  AppendPair(list, 2, Utf16Le("Domain"));
  AppendPair(list, 1, Utf16Le("Server"));
  AppendPair(list, 0, {});
  return list;
}

const uint32_t kChallengeFlags = 0xe28a8233;  // the example's, target info included

// A well-formed CHALLENGE_MESSAGE: 48-byte header, then target name, then target info.
Bytes MakeChallenge(const Bytes& targetInfo, uint32_t flags = kChallengeFlags, const Bytes& targetName = Utf16Le("Domain")) {
  Bytes msg(48, 0);
  // Eight bytes take in the literal's closing NUL, which is part of the signature.
  std::memcpy(msg.data(), "NTLMSSP", 8);
  Put32(msg, 8, 2);
  Put16(msg, 12, static_cast<uint16_t>(targetName.size()));
  Put16(msg, 14, static_cast<uint16_t>(targetName.size()));
  Put32(msg, 16, 48);
  Put32(msg, 20, flags);
  const Bytes server = FromHex("0123456789abcdef");
  std::memcpy(msg.data() + 24, server.data(), 8);
  msg.insert(msg.end(), targetName.begin(), targetName.end());
  Put16(msg, 40, static_cast<uint16_t>(targetInfo.size()));
  Put16(msg, 42, static_cast<uint16_t>(targetInfo.size()));
  // The name has been appended by now, so the size is the offset at which the info goes: 48 + 12 =
  // 60 for "Domain".
  Put32(msg, 44, static_cast<uint32_t>(msg.size()));
  msg.insert(msg.end(), targetInfo.begin(), targetInfo.end());
  return msg;
}

// The reference values, read from the shared vectors file so the test and
// the file cannot drift apart; the rows are "| name ... | hex |".
std::map<std::string, std::string> LoadVectors() {
  std::ifstream in(NIMBIC_TEST_SOURCE_DIR "/../../shared/ntlm-vectors.md");
  std::map<std::string, std::string> out;
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("| ", 0) != 0) continue;
    const size_t bar = line.find(" | ", 2);
    if (bar == std::string::npos) continue;
    // The name ends at the first = or | and the value at its first space, so "| NT hash = x | 12ab
    // |" gives "NT hash" and "12ab".
    const std::string name = line.substr(2, line.find_first_of("=|", 2) - 2);
    std::string value = line.substr(bar + 3);
    value = value.substr(0, value.find(' '));
    out[name.substr(0, name.find_last_not_of(' ') + 1)] = value;
  }
  return out;
}

class NtlmVectors : public ::testing::Test {
 protected:
  void SetUp() override {
    // The published values, written out; the shared vectors file, when the
    // checkout has it, must say the same.
    want_ = {{"NT hash", "a4f49c406510bdcab6824ee7c30fd852"},
             {"NTOWFv2", "0c868a403bfd7a93a3001ef22ef02e3f"},
             {"NTProofStr", "68cd0ab851e51c96aabc927bebef6a1c"},
             {"LMv2 response", "86c35097ac9cec102554764a57cccc19aaaaaaaaaaaaaaaa"},
             {"session base key", "8de40ccadbc14a82f15cb0ad0de95ca3"}};
    const auto file = LoadVectors();
    if (!file.empty()) {
      // at() throws for a name the file lacks, so a renamed row fails the test.
      for (const auto& [name, value] : want_) EXPECT_EQ(file.at(name), value) << name;
    }
  }
  std::map<std::string, std::string> want_;
  const Bytes server_ = FromHex("0123456789abcdef");
  const Bytes client_ = FromHex("aaaaaaaaaaaaaaaa");
};

TEST_F(NtlmVectors, PrimitivesReproduceThePublishedValues) {
  // Each step feeds the next, from MD4 through the NT hash and NTOWFv2 to the proof and the
  // session key, so the first mismatch shows the step that broke.
  uint8_t d[16];
  codec::Md4Digest(d, "abc", 3);
  EXPECT_EQ(Hex(d, 16), "a448017aaf21d8525fc10ae87aa6729d");

  uint8_t ntHash[16], owf[16];
  NtlmNtHash(ntHash, u"Password");
  EXPECT_EQ(Hex(ntHash, 16), want_["NT hash"]);
  NtlmOwfV2(owf, ntHash, u"User", u"Domain");
  EXPECT_EQ(Hex(owf, 16), want_["NTOWFv2"]);

  // The blob has 8 bytes of version and reserved zeros, 8 of time, 8 of client challenge, 4 zeros,
  // the 36-byte info and 4 zeros, 68 in all.
  const Bytes temp = NtlmV2Temp(0, client_.data(), ExampleTargetInfo());
  EXPECT_EQ(Hex(temp), "0101000000000000" "0000000000000000" "aaaaaaaaaaaaaaaa" "00000000" + Hex(ExampleTargetInfo()) +
                           "00000000");
  uint8_t proof[16];
  NtlmProofStr(proof, owf, server_.data(), temp);
  EXPECT_EQ(Hex(proof, 16), want_["NTProofStr"]);

  uint8_t lm[24];
  NtlmLmV2Response(lm, owf, server_.data(), client_.data());
  EXPECT_EQ(Hex(lm, 24), want_["LMv2 response"]);

  uint8_t key[16];
  NtlmSessionBaseKey(key, owf, proof);
  EXPECT_EQ(Hex(key, 16), want_["session base key"]);
}

TEST_F(NtlmVectors, AuthenticateMessageCarriesThePublishedResponses) {
  NtlmClient client("User", "Domain", "Password", "COMPUTER");
  client.SetClientChallengeForTesting(client_.data());
  client.SetTimeForTesting(0);
  const Bytes challenge = MakeChallenge(ExampleTargetInfo());
  Bytes msg;
  std::string error;
  ASSERT_TRUE(client.Authenticate(challenge.data(), challenge.size(), &msg, &error)) << error;

  // 64 is the fixed header: 8 bytes of signature, 4 of type, six 8-byte fields from offset 12, and
  // the flags at 60.
  ASSERT_GE(msg.size(), 64u);
  EXPECT_EQ(std::memcmp(msg.data(), "NTLMSSP", 8), 0);
  EXPECT_EQ(Get32(msg, 8), 3u);
  EXPECT_EQ(Hex(FieldBytes(msg, 12)), want_["LMv2 response"]);
  const Bytes nt = FieldBytes(msg, 20);
  const Bytes temp = NtlmV2Temp(0, client_.data(), ExampleTargetInfo());
  // The NT response is the 16-byte proof followed by the blob it was computed over: 16 + 68 = 84
  // bytes.
  ASSERT_EQ(nt.size(), 16 + temp.size());
  EXPECT_EQ(Hex(nt.data(), 16), want_["NTProofStr"]);
  EXPECT_EQ(Bytes(nt.begin() + 16, nt.end()), temp);
  EXPECT_EQ(FieldBytes(msg, 28), Utf16Le("Domain"));
  EXPECT_EQ(FieldBytes(msg, 36), Utf16Le("User"));  // as given; only the hash upper-cases it
  EXPECT_EQ(FieldBytes(msg, 44), Utf16Le("COMPUTER"));
  EXPECT_TRUE(FieldBytes(msg, 52).empty());
  const uint32_t flags = Get32(msg, 60);
  EXPECT_EQ(flags & (kNtlmFlagUnicode | kNtlmFlagNtlm | kNtlmFlagTargetInfo),
            kNtlmFlagUnicode | kNtlmFlagNtlm | kNtlmFlagTargetInfo);

  // The payload follows the header in field order, without gaps or overlap.
  size_t expectOffset = 64;
  // Here the 24-byte LM response stands at 64, the 84-byte NT response at 88, "Domain" at 172,
  // "User" at 184, "COMPUTER" at 192, and the empty last field at 208, which is also the message
  // size.
  for (size_t at : {12, 20, 28, 36, 44, 52}) {
    EXPECT_EQ(Get32(msg, at + 4), expectOffset) << "field at " << at;
    expectOffset += Get16(msg, at);
  }
  EXPECT_EQ(expectOffset, msg.size());
}

TEST(NtlmClient, NegotiateMessageLayout) {
  NtlmClient client("u", "d", "p");
  const Bytes msg = client.Negotiate();
  ASSERT_EQ(msg.size(), 32u);
  EXPECT_EQ(std::memcmp(msg.data(), "NTLMSSP", 8), 0);
  EXPECT_EQ(Get32(msg, 8), 1u);
  EXPECT_EQ(Get32(msg, 12), 0x00088205u);  // Unicode, request target, NTLM, always sign, ESS
  for (size_t at : {16, 24}) {
    EXPECT_EQ(Get16(msg, at), 0u);
    EXPECT_EQ(Get16(msg, at + 2), 0u);
    EXPECT_EQ(Get32(msg, at + 4), 32u);
  }
}

TEST(NtlmClient, ServerTimestampIsUsedAndTheLmResponseIsZero) {
  Bytes info;
  AppendPair(info, 2, Utf16Le("Domain"));
  AppendPair(info, 7, FromHex("0102030405060708"));
  AppendPair(info, 0, {});
  const Bytes challenge = MakeChallenge(info);
  NtlmClient client("User", "Domain", "Password");
  const Bytes cc = FromHex("aaaaaaaaaaaaaaaa");
  client.SetClientChallengeForTesting(cc.data());
  // Differs from the server's timestamp, so the time in the response shows which of the two was
  // used.
  client.SetTimeForTesting(0x1111111111111111ull);
  Bytes msg;
  ASSERT_TRUE(client.Authenticate(challenge.data(), challenge.size(), &msg));
  const Bytes nt = FieldBytes(msg, 20);
  ASSERT_GE(nt.size(), 32u);
  EXPECT_EQ(Hex(nt.data() + 24, 8), "0102030405060708");
  // 48 digits are 24 zero bytes: with a server timestamp the LM response keeps its length but
  // holds no hash.
  EXPECT_EQ(Hex(FieldBytes(msg, 12)), std::string(48, '0'));
}

TEST(NtlmClient, RandomClientChallengeAndCurrentTimeWithoutSeams) {
  const Bytes challenge = MakeChallenge(ExampleTargetInfo());
  NtlmClient client("User", "Domain", "Password");
  Bytes a, b;
  ASSERT_TRUE(client.Authenticate(challenge.data(), challenge.size(), &a));
  ASSERT_TRUE(client.Authenticate(challenge.data(), challenge.size(), &b));
  const Bytes ntA = FieldBytes(a, 20), ntB = FieldBytes(b, 20);
  // The client challenge stands at 16 + 16 = 32. The same client is used twice, so equal bytes
  // would mean that it is drawn once and not for each message.
  EXPECT_NE(Bytes(ntA.begin() + 32, ntA.begin() + 40), Bytes(ntB.begin() + 32, ntB.begin() + 40));
  // FILETIME of 2020-01-01 is 132223104000000000.
  uint64_t time = 0;
  for (int i = 7; i >= 0; --i) time = time << 8 | ntA[24 + i];
  EXPECT_GT(time, 132223104000000000ull);
}

TEST(NtlmClient, AuthenticateRefusesABadChallengeAndLeavesOutAlone) {
  NtlmClient client("User", "Domain", "Password");
  const Bytes junk(40, 0x41);
  Bytes out = {1, 2, 3};
  std::string error;
  EXPECT_FALSE(client.Authenticate(junk.data(), junk.size(), &out, &error));
  EXPECT_EQ(out, (Bytes{1, 2, 3}));
  EXPECT_NE(error.find("signature"), std::string::npos) << error;
}

TEST(NtlmClient, AuthenticateRefusesATokenOverTheLimit) {
  Bytes info;
  // The list is well formed; its 1000-byte value makes the answer too long, as the client copies
  // the target info into its NT response.
  AppendPair(info, 2, Bytes(1000, 'x'));
  AppendPair(info, 0, {});
  const Bytes challenge = MakeChallenge(info);
  NtlmClient client("User", "Domain", "Password");
  Bytes out;
  EXPECT_FALSE(client.Authenticate(challenge.data(), challenge.size(), &out));
}

TEST(NtlmClient, Utf8NamesBecomeUtf16) {
  // Sequences of one, two, three and four bytes in turn. The last becomes a surrogate pair, so
  // four characters give five UTF-16 units.
  EXPECT_EQ(NtlmUtf16("A\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80"), std::u16string(u"A\u00e9\u20ac\U0001F600"));
  // The literal is split because "a" is a hex digit and would be read as part of the escape before
  // it. The stray first byte and the unfinished sequence at the end each become U+FFFD.
  EXPECT_EQ(NtlmUtf16("\xff" "a\xc3"), std::u16string(u"\ufffda\ufffd"));
  EXPECT_EQ(NtlmUtf16("\xc0\x80"), std::u16string(u"\ufffd"));  // overlong
}

TEST(NtlmParseChallenge, ReadsAWellFormedChallenge) {
  const Bytes msg = MakeChallenge(ExampleTargetInfo());
  NtlmChallenge c;
  ASSERT_TRUE(ParseChallenge(msg.data(), msg.size(), &c));
  EXPECT_EQ(c.flags, kChallengeFlags);
  EXPECT_EQ(Hex(c.serverChallenge, 8), "0123456789abcdef");
  EXPECT_EQ(c.targetName, Utf16Le("Domain"));
  EXPECT_EQ(c.targetInfo, ExampleTargetInfo());
  EXPECT_FALSE(c.hasTimestamp);
}

TEST(NtlmParseChallenge, WithoutTheTargetInfoFlagTheFieldIsNotRead) {
  // A 40-byte header whose "target info field" bytes are really the target name.
  Bytes msg = MakeChallenge({}, kChallengeFlags & ~kNtlmFlagTargetInfo);
  // The cut drops the info field and the name, which is then put back at 40. A parser that read
  // the field anyway would take "D" for a length of 68 and find an offset far past the end.
  msg.resize(40);
  Put32(msg, 16, 40);
  const Bytes name = Utf16Le("Domain");
  msg.insert(msg.end(), name.begin(), name.end());
  NtlmChallenge c;
  ASSERT_TRUE(ParseChallenge(msg.data(), msg.size(), &c));
  EXPECT_EQ(c.targetName, name);
  EXPECT_TRUE(c.targetInfo.empty());
}

TEST(NtlmParseChallenge, BadTargetNameIsTolerated) {
  // A name field that points outside leaves targetName empty and the parse succeeds, while the
  // same damage to the target info is refused. In 32 bits 0xfffffff0 + 0x20 wraps to 0x10, which
  // would look like a place inside the message.
  const struct {
    const char* name;
    uint16_t len;
    uint32_t offset;
  } cases[] = {
      {"offset past the end", 12, 0x7fffffff},
      {"length past the end", 0xffff, 48},
      {"offset + length overflows 32 bits", 0x20, 0xfffffff0},
  };
  for (const auto& tc : cases) {
    Bytes msg = MakeChallenge(ExampleTargetInfo());
    Put16(msg, 12, tc.len);
    Put16(msg, 14, tc.len);
    Put32(msg, 16, tc.offset);
    // An exact-size copy, so a sanitizer build reports any read past it.
    std::unique_ptr<uint8_t[]> exact(new uint8_t[msg.size()]);
    std::memcpy(exact.get(), msg.data(), msg.size());
    NtlmChallenge c;
    std::string error;
    ASSERT_TRUE(ParseChallenge(exact.get(), msg.size(), &c, &error)) << tc.name << ": " << error;
    EXPECT_TRUE(c.targetName.empty()) << tc.name;
    EXPECT_EQ(c.targetInfo, ExampleTargetInfo()) << tc.name;
  }
}

TEST(NtlmParseChallenge, MalformedChallengesAreRefused) {
  const Bytes good = MakeChallenge(ExampleTargetInfo());
  // 60 for this challenge: the position of the first pair's id, with its length two bytes on.
  const size_t infoAt = Get32(good, 44);
  const struct {
    const char* name;
    std::function<void(Bytes&)> damage;
  } cases[] = {
      {"empty", [](Bytes& m) { m.clear(); }},
      {"shorter than the header", [](Bytes& m) { m.resize(31); }},
      {"target info announced but header cut at 40", [](Bytes& m) { m.resize(40); }},
      {"wrong signature", [](Bytes& m) { m[4] = 'X'; }},
      {"signature without its zero", [](Bytes& m) { m[7] = ' '; }},
      {"type 1", [](Bytes& m) { Put32(m, 8, 1); }},
      {"type 3", [](Bytes& m) { Put32(m, 8, 3); }},
      {"target info offset past the end", [](Bytes& m) { Put32(m, 44, static_cast<uint32_t>(m.size() + 1)); }},
      {"target info length past the end", [](Bytes& m) { Put16(m, 40, static_cast<uint16_t>(Get16(m, 40) + 1)); }},
      {"target info offset + length overflows 32 bits",
       [](Bytes& m) {
         // 0xfffffffc + 8 wraps to 4 in 32 bits, so a check of the plain sum would let it pass.
         Put32(m, 44, 0xfffffffc);
         Put16(m, 40, 8);
       }},
      {"target info empty", [](Bytes& m) { Put16(m, 40, 0); }},
      {"pair length runs past the field", [&](Bytes& m) { Put16(m, infoAt + 2, 200); }},
      {"pair header cut by the field", [](Bytes& m) { Put16(m, 40, 2); }},
      {"missing MsvAvEOL",
       [](Bytes& m) {
         // The field and the message both lose the last 4 bytes, so the length still fits and only
         // the end pair is missing.
         Put16(m, 40, static_cast<uint16_t>(Get16(m, 40) - 4));
         m.resize(m.size() - 4);
       }},
      {"timestamp of the wrong size", [&](Bytes& m) { Put16(m, infoAt, 7); }},
  };
  for (const auto& tc : cases) {
    Bytes msg = good;
    tc.damage(msg);
    std::unique_ptr<uint8_t[]> exact(new uint8_t[msg.size() + 1]);
    if (!msg.empty()) std::memcpy(exact.get(), msg.data(), msg.size());
    NtlmChallenge c;
    // A marker value that must still be there after the refusal.
    c.flags = 0x1234;
    std::string error;
    EXPECT_FALSE(ParseChallenge(exact.get(), msg.size(), &c, &error)) << tc.name;
    EXPECT_FALSE(error.empty()) << tc.name;
    EXPECT_EQ(c.flags, 0x1234u) << tc.name << ": out changed on failure";
  }
}

TEST(NtlmParseChallenge, BytesAfterMsvAvEolAreDropped) {
  Bytes info = ExampleTargetInfo();
  // The field's length covers these 4 bytes too, 40 in all, yet the parsed list stops after 36, at
  // MsvAvEOL.
  info.insert(info.end(), {0xde, 0xad, 0xbe, 0xef});
  const Bytes msg = MakeChallenge(info);
  NtlmChallenge c;
  ASSERT_TRUE(ParseChallenge(msg.data(), msg.size(), &c));
  EXPECT_EQ(c.targetInfo, ExampleTargetInfo());
}

}  // namespace
}  // namespace nimbic::proxy
