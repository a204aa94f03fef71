// The packet format's builders and parsers in both directions, the length
// prefix, where and why a parse fails, and opening bodies with the keys a
// peer holds.
#include "csproto/cs_wire.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace nimbic::csproto {
namespace {

// Checks the packet format against literal bytes and by round trips, so that builder and parser
// cannot agree on a shared mistake. Hex and Key make the inputs; BuildCsPacket and ParseCsPacket
// are tried with and without the length prefix, and failed parses must name an offset and a
// reason. The body tests encrypt with one key and expect OpenCsBody to find it among those
// offered, or to hand the body back unchanged. Hex unwraps its result directly, so a malformed
// literal in a test throws.
std::vector<uint8_t> Hex(const std::string& text) { return ParseCsHex(text).value(); }

// Keys made from different fill values differ in each byte, which rules out an accidental match
// between them.
CsKey Key(uint8_t fill) {
  CsKey k;
  k.fill(fill);
  return k;
}

TEST(CsWireBuild, ClientAndServerLayouts) {
  CsPacket client;
  client.main_ver = 0x11;
  client.sub_ver = 0x22;
  client.cmd = 0x0102;
  client.seq = 0xA0B0;
  client.uin = 0xDEADBEEF;
  client.body = {0xAA, 0xBB};
  // Numbers are big-endian: 02, versions 11 and 22, cmd 0102, seq a0b0, uin deadbeef, body aabb,
  // 03. That is 12 bytes around a body of 2.
  EXPECT_EQ(CsHex(BuildCsPacket(client, false)), "0211220102a0b0deadbeefaabb03");

  CsPacket server = client;
  server.direction = CsDirection::kServer;
  // The uin copied from the client packet is left out, so the overhead falls from 12 bytes to 8.
  EXPECT_EQ(CsHex(BuildCsPacket(server, false)), "0211220102a0b0aabb03");
  // The prefix is 0x000c: 10 packet bytes plus its own 2.
  EXPECT_EQ(CsHex(BuildCsPacket(server, true)), "000c0211220102a0b0aabb03");
}

TEST(CsWireBuild, LengthPrefixCountsItself) {
  CsPacket p;
  p.body.assign(28, 0x55);  // 28 + 12 = 40 bytes
  const std::vector<uint8_t> plain = BuildCsPacket(p, false);
  const std::vector<uint8_t> framed = BuildCsPacket(p, true);
  ASSERT_EQ(plain.size(), 40u);
  ASSERT_EQ(framed.size(), 42u);
  EXPECT_EQ(framed[0], 0x00);
  EXPECT_EQ(framed[1], 0x2A);
  EXPECT_EQ(std::vector<uint8_t>(framed.begin() + 2, framed.end()), plain);

  // The body fills what the client overhead and the 2 prefix bytes leave, so the framed packet is
  // exactly at the limit.
  p.body.assign(kCsMaxPrefixedSize - kCsClientOverhead - 2, 0);
  EXPECT_EQ(BuildCsPacket(p, true).size(), kCsMaxPrefixedSize);
  p.body.push_back(0);
  // One byte more and the builder returns an empty vector instead of a prefix that does not match.
  EXPECT_TRUE(BuildCsPacket(p, true).empty());
  // The limit applies to framed packets only. Without the 2 prefix bytes the same body gives one
  // byte less than the limit.
  EXPECT_EQ(BuildCsPacket(p, false).size(), kCsMaxPrefixedSize + 1 - 2);
}

TEST(CsWireParse, RoundTripsBothDirectionsAndPrefixModes) {
  for (const CsDirection dir : {CsDirection::kClient, CsDirection::kServer}) {
    for (const bool prefixed : {false, true}) {
      CsPacket p;
      p.direction = dir;
      p.main_ver = 3;
      p.sub_ver = 4;
      p.cmd = 0xFFEE;
      p.seq = 7;
      // A server packet carries no uin, so any other value here would be lost and the comparison
      // after parsing would fail.
      p.uin = dir == CsDirection::kClient ? 123456789u : 0u;
      p.body = {1, 2, 3};
      const std::vector<uint8_t> bytes = BuildCsPacket(p, prefixed);
      for (const CsPrefixMode mode : {prefixed ? CsPrefixMode::kPresent : CsPrefixMode::kNone, CsPrefixMode::kDetect}) {
        CsPacket back;
        // Starts as the opposite of the expected value, so the check passes only if the parser
        // writes it.
        bool hadPrefix = !prefixed;
        CsParseError error;
        ASSERT_TRUE(ParseCsPacket(bytes.data(), bytes.size(), dir, mode, &back, &hadPrefix, &error)) << error.reason;
        EXPECT_EQ(hadPrefix, prefixed);
        EXPECT_EQ(back.main_ver, 3);
        EXPECT_EQ(back.sub_ver, 4);
        EXPECT_EQ(back.cmd, 0xFFEE);
        EXPECT_EQ(back.seq, 7);
        EXPECT_EQ(back.uin, p.uin);
        EXPECT_EQ(back.body, p.body);
        EXPECT_EQ(BuildCsPacket(back, prefixed), bytes);
      }
    }
  }
}

TEST(CsWireParse, ServerPacketNeedsABodyByteClientPacketDoesNot) {
  CsPacket got;
  const std::vector<uint8_t> eight = Hex("02aabb0001000203");
  CsParseError error;
  EXPECT_FALSE(ParseCsPacket(eight.data(), eight.size(), CsDirection::kServer, CsPrefixMode::kNone, &got, nullptr,
                             &error));
  // Offset 7 is the end marker, standing where the first body byte has to be.
  EXPECT_EQ(error.offset, 7u);
  const std::vector<uint8_t> nine = Hex("02aabb000100027703");
  ASSERT_TRUE(ParseCsPacket(nine.data(), nine.size(), CsDirection::kServer, CsPrefixMode::kNone, &got, nullptr,
                            nullptr));
  EXPECT_EQ(got.cmd, 1);
  EXPECT_EQ(got.seq, 2);
  EXPECT_EQ(got.body, std::vector<uint8_t>{0x77});
  // Twelve bytes are the client overhead alone: the uin 9 ends right before the end marker.
  const std::vector<uint8_t> emptyClient = Hex("020102000100020000000903");
  ASSERT_TRUE(ParseCsPacket(emptyClient.data(), emptyClient.size(), CsDirection::kClient, CsPrefixMode::kNone, &got,
                            nullptr, nullptr));
  EXPECT_EQ(got.uin, 9u);
  EXPECT_TRUE(got.body.empty());
}

TEST(CsWireParse, FailuresSayWhereAndWhy) {
  struct Case {
    const char* hex;
    CsDirection dir;
    CsPrefixMode mode;
    // Counted from the start of the input, prefix included: a wrong start marker is reported at 0
    // in a bare packet and at 2 in a framed one. Input that is too short is reported at its end,
    // such as 5 for five bytes.
    size_t offset;
    const char* reasonPart;
  } cases[] = {
      {"", CsDirection::kClient, CsPrefixMode::kNone, 0, "no bytes"},
      {"01aabb000100027703", CsDirection::kServer, CsPrefixMode::kNone, 0, "start marker is 0x01"},
      {"02aabb000100027704", CsDirection::kServer, CsPrefixMode::kNone, 8, "end marker is 0x04"},
      {"02aabb0001", CsDirection::kServer, CsPrefixMode::kNone, 5, "ends after 5 bytes"},
      {"02010200010002000000", CsDirection::kClient, CsPrefixMode::kNone, 10, "need 12"},
      {"000a02aabb000100027703", CsDirection::kServer, CsPrefixMode::kPresent, 0, "says 10 bytes but 11"},
      {"00", CsDirection::kServer, CsPrefixMode::kPresent, 0, "cut short"},
      {"0002", CsDirection::kServer, CsPrefixMode::kPresent, 2, "empty after the length prefix"},
      {"000b01aabb000100027703", CsDirection::kServer, CsPrefixMode::kPresent, 2, "start marker is 0x01"},
      {"000a02aabb0001000203", CsDirection::kServer, CsPrefixMode::kPresent, 9, "at least one body byte"},
      // A prefix that does not match the size is not detected: the parse
      // then fails at the start marker.
      {"000c02aabb000100027703", CsDirection::kServer, CsPrefixMode::kDetect, 0, "start marker is 0x00"},
  };
  for (const Case& c : cases) {
    const std::vector<uint8_t> bytes = Hex(c.hex);
    CsParseError error;
    CsPacket got;
    // A marker value that shows whether a failed parse wrote to the output.
    got.cmd = 0x4242;
    EXPECT_FALSE(ParseCsPacket(bytes.data(), bytes.size(), c.dir, c.mode, &got, nullptr, &error)) << c.hex;
    EXPECT_EQ(got.cmd, 0x4242) << c.hex << ": a failed parse leaves the output alone";
    EXPECT_EQ(error.offset, c.offset) << c.hex << ": " << error.reason;
    EXPECT_NE(error.reason.find(c.reasonPart), std::string::npos) << c.hex << ": " << error.reason;
  }
}

TEST(CsWireParse, DetectsThePrefixOnlyWhenItFits) {
  struct Case {
    const char* hex;
    bool prefixed;
  } cases[] = {
      {"000b02aabb000100027703", true},
      {"000b03aabb000100027703", false},  // third byte is not the start marker
      {"02aabb000100027703", false},
      {"0003", false},
  };
  for (const Case& c : cases) {
    const std::vector<uint8_t> bytes = Hex(c.hex);
    // Both conditions must hold: the first two bytes give the whole size, and the third is the
    // start marker. 000b matches 11 bytes; a bare packet starting 02aa would have to be 682 bytes
    // long.
    EXPECT_EQ(LooksLengthPrefixed(bytes.data(), bytes.size()), c.prefixed) << c.hex;
  }
}

TEST(CsWireBody, OpensWithTheKeyThatFits) {
  const CsKey session = Key(0x11), first = Key(0x22), second = Key(0x33), stranger = Key(0x44);
  const std::vector<uint8_t> plain = {'h', 'e', 'l', 'l', 'o'};
  std::vector<uint8_t> prefixed = {9, 8, 7};
  const std::vector<uint8_t> bySecond = EncryptCsBody(plain, second);
  prefixed.insert(prefixed.end(), bySecond.begin(), bySecond.end());
  // The two lengths lie on either side of the limit: kCsMaxClearPrefix bytes are still skipped to
  // find the ciphertext, one more is not.
  std::vector<uint8_t> longestPrefix(kCsMaxClearPrefix, 0xEE), tooLongPrefix(kCsMaxClearPrefix + 1, 0xEE);
  longestPrefix.insert(longestPrefix.end(), bySecond.begin(), bySecond.end());
  tooLongPrefix.insert(tooLongPrefix.end(), bySecond.begin(), bySecond.end());
  struct Case {
    const char* name;
    std::vector<uint8_t> body;
    std::optional<CsKey> sessionKey;
    std::vector<CsKey> keys;
    CsBodyKey key;
    // The index is a position in keys and stays 0 for the session key or when nothing fits; prefix
    // counts the clear bytes before the ciphertext.
    size_t index, prefix;
    std::vector<uint8_t> plain;
  } cases[] = {
      {"session", EncryptCsBody(plain, session), session, {first, second}, CsBodyKey::kSessionKey, 0, 0, plain},
      {"second key", bySecond, session, {first, second}, CsBodyKey::kCommandKey, 1, 0, plain},
      {"clear prefix", prefixed, session, {first, second}, CsBodyKey::kCommandKey, 1, 3, plain},
      {"longest prefix", longestPrefix, session, {second}, CsBodyKey::kCommandKey, 0, kCsMaxClearPrefix, plain},
      {"prefix too long", tooLongPrefix, session, {second}, CsBodyKey::kNoKeyFits, 0, 0, tooLongPrefix},
      {"no key fits", bySecond, session, {stranger}, CsBodyKey::kNoKeyFits, 0, 0, bySecond},
      {"no keys", bySecond, std::nullopt, {}, CsBodyKey::kNotEncrypted, 0, 0, bySecond},
      {"short plain", plain, session, {}, CsBodyKey::kNoKeyFits, 0, 0, plain},
      {"empty", {}, session, {}, CsBodyKey::kNoKeyFits, 0, 0, {}},
  };
  for (const Case& c : cases) {
    // When no key fits, the body comes back unchanged. With neither a session key nor command keys
    // the result is kNotEncrypted; a session key alone is enough to make it kNoKeyFits.
    const CsOpenedBody opened = OpenCsBody(c.body, c.sessionKey, c.keys);
    EXPECT_EQ(opened.key, c.key) << c.name;
    EXPECT_EQ(opened.index, c.index) << c.name;
    EXPECT_EQ(opened.prefix_length, c.prefix) << c.name;
    EXPECT_EQ(opened.plain, c.plain) << c.name;
  }
}

TEST(CsWireBody, CipherRoundTripAndRefusals) {
  const CsKey key = Key(0x5A);
  for (const size_t n : {0u, 1u, 6u, 7u, 8u, 100u}) {
    const std::vector<uint8_t> plain(n, 0xC3);
    const std::vector<uint8_t> cipher = EncryptCsBody(plain, key);
    EXPECT_EQ(cipher.size() % 8, 0u);
    // At least 10 bytes are added and the total is a multiple of 8, so 6 bytes can fit in 16 while
    // 7 need at least 24.
    EXPECT_GE(cipher.size(), n + 10);
    // The result is optional, so for n = 0 an empty plaintext is still told apart from a refusal.
    EXPECT_EQ(DecryptCsBody(cipher.data(), cipher.size(), key), plain) << n;
    EXPECT_FALSE(DecryptCsBody(cipher.data(), cipher.size(), Key(0x5B))) << n;
    // One byte less is no longer a multiple of 8.
    EXPECT_FALSE(DecryptCsBody(cipher.data(), cipher.size() - 1, key)) << n;
  }
}

TEST(CsWireText, KeysAndHex) {
  EXPECT_EQ(ParseCsKey("00112233445566778899AABBCCDDEEff").value()[15], 0xFF);
  // A key is exactly 32 hex digits. The last entry is 32 characters long with its space, so a
  // check of the length alone would accept it.
  for (const char* bad : {"", "0011", "00112233445566778899aabbccddeeff00", "00112233445566778899aabbccddeefg",
                          "0011223344556677 8899aabbccddeef"}) {
    EXPECT_FALSE(ParseCsKey(bad)) << bad;
  }
  EXPECT_EQ(ParseCsHex("02 aa:BB\n0c").value(), (std::vector<uint8_t>{0x02, 0xAA, 0xBB, 0x0C}));
  EXPECT_FALSE(ParseCsHex("0"));
  // Separators may stand between bytes but not between the two digits of one.
  EXPECT_FALSE(ParseCsHex("0 2"));
  EXPECT_FALSE(ParseCsHex("zz"));
  EXPECT_EQ(CsHex(std::vector<uint8_t>{0x00, 0xFE}), "00fe");
}

}  // namespace
}  // namespace nimbic::csproto
