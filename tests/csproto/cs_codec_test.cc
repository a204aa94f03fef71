// The packet codec: the packet layout, the key choice and the prefix when
// encoding, handing out the packet, the settings, packet heads of every short
// length, the key order when decoding, the two log lines, tracked commands,
// and round trips through the raw-body command codec.
#include <gtest/gtest.h>
#include <nimbic/codec/cmd_codec.h>
#include <nimbic/csproto/cs_codec.h>
#include <nimbic/data/data_util.h>
#include <nimbic/platform/com_ptr.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "codec/tea.h"
#include "support/counted.h"
#include "support/log_capture.h"

namespace nimbic::csproto::testing {
namespace {

using Bytes = std::vector<uint8_t>;
using nimbic::testing::LogCaptureTest;
using nimbic::testing::RefsOf;

// Checks the packet codec in both directions. For sending, EncodeBody turns a request into the
// body, EncodePacket frames it and GetPacket hands it out; Send runs them in that order. For
// receiving, DecodePacket checks the frame and keeps the body, and DecodeBody then decrypts it and
// builds the reply. Body, session key and header settings stay in the codec between calls, so
// several tests reuse one codec to see what survives. Encrypt and Decrypt call the cipher
// directly, so expected bytes don't come from the codec under test.
const Bytes kSessionKey = {'s', 'e', 's', 's', 'i', 'o', 'n', '-', 'k', 'e', 'y', '-', '1', '6', 'b', '!'};
const Bytes kOwnKey = {'o', 'w', 'n', '-', 'c', 'o', 'm', 'm', 'a', 'n', 'd', '-', 'k', 'e', 'y', '!'};
const Bytes kOtherKey = Bytes(16, 0x5A);

template <class Codec = CZTCSCodecBase>
ComPtr<IZTCSCodec> NewCodec() {
  auto* codec = new Codec();
  // A new codec starts with a count of zero, so AddRef makes it 1 and Adopt takes over that
  // reference without adding another. Without this line the pointer would later release a
  // reference nobody had taken.
  codec->AddRef();
  return ComPtr<IZTCSCodec>::Adopt(codec);
}

ComPtr<IZTData> NewBag() {
  ComPtr<IZTData> bag;
  EXPECT_TRUE(Util::Data::CreateZTData(&bag));
  return bag;
}

void SetBytes(IZTData* bag, LPCWSTR name, const Bytes& bytes) {
  CZTBuffer buf(bytes.data(), static_cast<UINT>(bytes.size()));
  ASSERT_EQ(bag->SetBuf(name, buf), S_OK);
}

std::optional<Bytes> GetBytes(IZTDataRead* bag, LPCWSTR name) {
  CZTBuffer buf;
  // A missing field gives nullopt and a field with no bytes gives an empty vector. The checks of
  // the reported key and of a consumed body depend on that difference.
  if (!Util::Data::GetZTDataBuf(bag, name, buf)) return std::nullopt;
  return Bytes(buf.GetData(), buf.GetData() + buf.GetSize());
}

Bytes BytesOf(IZTBuffer* buf) {
  UINT n = 0;
  BYTE* p = nullptr;
  buf->GetSize(&n);
  buf->GetNativeBuf(&p);
  // With a size of zero the pointer isn't used, since it may still be null.
  return n ? Bytes(p, p + n) : Bytes();
}

ComPtr<IZTCmdCodec> RawCodec() {
  ComPtr<IZTCmdCodec> codec;
  EXPECT_EQ(CRawBodyCmdCodec::Create(&codec), S_OK);
  return codec;
}

// A request for the raw-body codec, with the codec's optional fields.
ComPtr<IZTData> Request(const Bytes& body, const std::optional<Bytes>& ownKey = std::nullopt,
                        const std::optional<Bytes>& prefix = std::nullopt) {
  ComPtr<IZTData> bag = NewBag();
  SetBytes(bag.Get(), u"bufBody", body);
  if (ownKey) SetBytes(bag.Get(), u"bufCsCmdCryptKey", *ownKey);
  if (prefix) SetBytes(bag.Get(), u"bufCsPrefix", *prefix);
  return bag;
}

struct Settings {
  const Bytes* sessionKey;  // null: absent
  std::optional<DWORD> uin;
  std::optional<BYTE> mainVer, subVer;
};

void Apply(IZTCSCodec* codec, const Settings& s) {
  ComPtr<IZTData> bag = NewBag();
  if (s.sessionKey) SetBytes(bag.Get(), u"buf16SessionKey", *s.sessionKey);
  // A value that is absent isn't put into the bag at all, so the codec keeps what it had. Writing
  // a zero instead would change it.
  if (s.uin) bag->SetDWord(u"dwUin", *s.uin);
  if (s.mainVer) bag->SetByte(u"cMainVer", *s.mainVer);
  if (s.subVer) bag->SetByte(u"cSubVer", *s.subVer);
  ASSERT_EQ(codec->ApplySettings(bag.Get()), S_OK);
}

void ApplyKey(IZTCSCodec* codec, const Bytes& sessionKey) {
  Apply(codec, {&sessionKey, std::nullopt, std::nullopt, std::nullopt});
}

// EncodeBody, EncodePacket and GetPacket; empty when a step fails.
Bytes Send(IZTCSCodec* codec, BOOL encrypt, IZTData* request, WORD cmd = 0x0102, WORD seq = 0x0304) {
  // A failed step comes back as an empty vector, which can't be mistaken for a packet, because
  // even a frame without a body has 12 bytes.
  if (codec->EncodeBody(encrypt, request, RawCodec().Get()) != S_OK) return {};
  if (codec->EncodePacket(cmd, seq) != S_OK) return {};
  ComPtr<IZTBuffer> packet;
  if (codec->GetPacket(&packet) != S_OK || !packet) return {};
  return BytesOf(packet.Get());
}

std::optional<Bytes> Decrypt(const Bytes& cipher, const Bytes& key) {
  Bytes out(cipher.size());
  // On entry n is the room in out, on return the number of plain bytes. The cipher text is the
  // longer of the two, so its size is room enough.
  uint32_t n = static_cast<uint32_t>(out.size());
  if (codec::TeaDecrypt(cipher.data(), static_cast<uint32_t>(cipher.size()), key.data(), out.data(), &n) != 1)
    return std::nullopt;
  out.resize(n);
  return out;
}

Bytes Encrypt(const Bytes& plain, const Bytes& key) {
  // The cipher text is longer than the plain text, 16 bytes for a body of 4, so the room comes
  // from TeaCipherLength and is cut afterwards to what was written.
  Bytes out(codec::TeaCipherLength(plain.size()));
  uint32_t n = 0;
  codec::TeaEncrypt(plain.data(), static_cast<uint32_t>(plain.size()), key.data(), out.data(), &n);
  out.resize(n);
  return out;
}

// A packet as the server sends it: no user number, no prefix.
Bytes ServerPacket(WORD cmd, WORD seq, const Bytes& body) {
  // For command 0x00CD and sequence number 0x0042 the head is 02 11 22 00 CD 00 42: 7 bytes, where
  // a sent packet has 11. The tests that use this don't read the version bytes 0x11 and 0x22 back.
  Bytes p = {0x02,
             0x11,
             0x22,
             static_cast<uint8_t>(cmd >> 8),
             static_cast<uint8_t>(cmd),
             static_cast<uint8_t>(seq >> 8),
             static_cast<uint8_t>(seq)};
  p.insert(p.end(), body.begin(), body.end());
  p.push_back(0x03);
  return p;
}

// The order of the keys matters, because the codec tries them from first to last.
ComPtr<IZTArray> KeyArray(const std::vector<Bytes>& keys) {
  ComPtr<IZTArray> array;
  EXPECT_TRUE(Util::Data::CreateZTArray(&array));
  for (const Bytes& k : keys) {
    CZTBuffer buf(k.data(), static_cast<UINT>(k.size()));
    EXPECT_EQ(array->AddBuf(buf), S_OK);
  }
  return array;
}

// The captured log grows through a whole test, so Mark notes how many lines of each tag exist, and
// Warnings and Undecryptable return only the later ones. A test with a table calls Mark at the
// start of each case; otherwise a case would also count the lines of the cases before it.
class CSCodecTest : public LogCaptureTest {
 protected:
  void Mark() {
    warnings_mark_ = Records(u"Assert").size();
    undecryptable_mark_ = Records(u"CSProtocol").size();
  }
  // The lines of each kind written since the last Mark().
  std::vector<log::LogRecord> Warnings() { return Since(u"Assert", warnings_mark_); }
  std::vector<log::LogRecord> Undecryptable() { return Since(u"CSProtocol", undecryptable_mark_); }

 private:
  std::vector<log::LogRecord> Since(std::u16string_view tag, size_t mark) {
    std::vector<log::LogRecord> all = Records(tag);
    // The cap at all.size() keeps the range valid should there be fewer records than at the mark.
    all.erase(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(std::min(mark, all.size())));
    return all;
  }

  // Both marks start at 0, so a test that never calls Mark sees all the lines captured for the
  // tag.
  size_t warnings_mark_ = 0;
  size_t undecryptable_mark_ = 0;
};

TEST(CSCodecRefs, CountStartsAtZeroAndIsThreadSafe) {
  auto* codec = new CZTCSCodecForIM();
  EXPECT_EQ(codec->AddRef(), 1u);
  void* out = nullptr;
  // The refused query must not add a reference, which the next check confirms.
  EXPECT_EQ(codec->QueryInterface(IID_IUnknown, &out), E_NOTIMPL);
  EXPECT_EQ(RefsOf(codec), 1u);

  // Both threads wait for go so that their loops overlap. The test's own reference keeps the count
  // at 1 or more, so no Release in the loops frees the codec, and a lost update shows as a final
  // count other than 1.
  std::atomic<bool> go{false};
  auto churn = [&] {
    while (!go) std::this_thread::yield();
    for (int i = 0; i < 20000; ++i) {
      codec->AddRef();
      codec->Release();
    }
  };
  std::thread a(churn), b(churn);
  go = true;
  a.join();
  b.join();
  EXPECT_EQ(RefsOf(codec), 1u);
  EXPECT_EQ(codec->Release(), 0u);
}

// Header fields big-endian at their offsets, the prefix at 11 in clear, the
// end marker last: a 3-byte prefix and a 16-byte cipher make 31 bytes.
TEST(CSCodecEncode, PacketLayoutWithPrefix) {
  ComPtr<IZTCSCodec> codec = NewCodec();
  Apply(codec.Get(), {&kSessionKey, 0xA1B2C3D4u, 0x0F, 0x2D});
  const Bytes body = {1, 2, 3, 4};
  const Bytes prefix = {0xE1, 0xE2, 0xE3};
  const Bytes p = Send(codec.Get(), 1, Request(body, std::nullopt, prefix).Get(), 0xBEEF, 0x0102);
  ASSERT_EQ(p.size(), 31u);
  const Bytes head(p.begin(), p.begin() + 11);
  EXPECT_EQ(head, (Bytes{0x02, 0x0F, 0x2D, 0xBE, 0xEF, 0x01, 0x02, 0xA1, 0xB2, 0xC3, 0xD4}));
  EXPECT_EQ(Bytes(p.begin() + 11, p.begin() + 14), prefix);
  EXPECT_EQ(p.back(), 0x03);
  // The prefix isn't part of the cipher text, so decryption starts at 14, after 11 head bytes and
  // 3 prefix bytes, and stops before the end marker.
  EXPECT_EQ(Decrypt(Bytes(p.begin() + 14, p.end() - 1), kSessionKey), body);
}

// Which key the body is under, whether the prefix leads it, and the warning
// for an own key sent without a prefix.
TEST_F(CSCodecTest, EncodeKeyChoiceAndWarning) {
  // Tells the switch below which key must open the body, or that it must be readable as it is.
  enum class Under { kPlain, kSession, kOwn };
  struct Case {
    const char* name;
    BOOL encrypt;
    // nullopt leaves the field out, while Bytes{} sets it with no bytes. For the session key both
    // mean no key. For the own key they differ: an empty one still displaces the session key, so
    // the body goes out plain, and it warns.
    std::optional<Bytes> sessionKey, ownKey, prefix;
    Under under;
    bool warns;
  };
  const Bytes prefix = {0x70, 0x71, 0x72};
  const Case cases[] = {
      {"encrypt clear ignores both keys", 0, kSessionKey, kOwnKey, std::nullopt, Under::kPlain, false},
      {"encrypt clear keeps the prefix", 0, kSessionKey, std::nullopt, prefix, Under::kPlain, false},
      {"no key at all goes out plain", 1, std::nullopt, std::nullopt, std::nullopt, Under::kPlain, false},
      {"empty session key is no key", 1, Bytes{}, std::nullopt, std::nullopt, Under::kPlain, false},
      {"session key", 1, kSessionKey, std::nullopt, std::nullopt, Under::kSession, false},
      {"session key with prefix", 1, kSessionKey, std::nullopt, prefix, Under::kSession, false},
      {"own key wins over session key", 1, kSessionKey, kOwnKey, prefix, Under::kOwn, false},
      {"own key without prefix warns", 1, kSessionKey, kOwnKey, std::nullopt, Under::kOwn, true},
      {"own key with empty prefix warns", 1, std::nullopt, kOwnKey, Bytes{}, Under::kOwn, true},
      {"empty own key sends plain and warns", 1, kSessionKey, Bytes{}, std::nullopt, Under::kPlain, true},
  };
  const Bytes body = {'h', 'e', 'l', 'l', 'o', ' ', 'b', 'o', 'd', 'y'};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Mark();
    // Each case needs a fresh codec, because a session key once applied would stay in force for
    // the next case.
    ComPtr<IZTCSCodec> codec = NewCodec();
    if (c.sessionKey) ApplyKey(codec.Get(), *c.sessionKey);
    const Bytes p = Send(codec.Get(), c.encrypt, Request(body, c.ownKey, c.prefix).Get());
    ASSERT_GE(p.size(), 12u);
    Bytes wire(p.begin() + 11, p.end() - 1);
    const size_t prefixLen = c.prefix ? c.prefix->size() : 0;
    ASSERT_GE(wire.size(), prefixLen);
    EXPECT_EQ(Bytes(wire.begin(), wire.begin() + prefixLen), c.prefix.value_or(Bytes{}));
    // With the prefix removed, wire holds the body alone, so the switch can compare or decrypt it
    // from its first byte.
    wire.erase(wire.begin(), wire.begin() + prefixLen);
    switch (c.under) {
      case Under::kPlain:
        EXPECT_EQ(wire, body);
        break;
      case Under::kSession:
        EXPECT_EQ(Decrypt(wire, kSessionKey), body);
        break;
      case Under::kOwn:
        EXPECT_EQ(Decrypt(wire, kOwnKey), body);
        break;
    }
    const std::vector<log::LogRecord> warnings = Warnings();
    ASSERT_EQ(warnings.size(), c.warns ? 1u : 0u);
    if (c.warns) {
      EXPECT_EQ(warnings[0].level, 2);
      // The record is matched in full. The line number and function name are the ones the log
      // record carries, so they are fixed values here.
      EXPECT_EQ(warnings[0].line, 223);
      EXPECT_EQ(warnings[0].function, u"CZTCSCodecBase::InternalEncodeBody");
      EXPECT_EQ(warnings[0].message,
                u"maybe fatal error: use a key other than the session key may need prefix buffer.");
    }
  }
}

TEST(CSCodecEncode, FailuresKeepTheLastBody) {
  ComPtr<IZTCSCodec> codec = NewCodec();
  // Sets the body 9, 8, 7 that the three failing calls below must leave in place. None of them may
  // clear it or replace it with a part of its own.
  ASSERT_EQ(codec->EncodeBody(0, Request({9, 8, 7}).Get(), RawCodec().Get()), S_OK);
  EXPECT_EQ(codec->EncodeBody(0, Request({1}).Get(), nullptr), E_FAIL) << "no command codec";
  // The empty bag has no bufBody for the raw-body codec to encode, and its failure comes back as
  // E_FAIL.
  EXPECT_EQ(codec->EncodeBody(0, NewBag().Get(), RawCodec().Get()), E_FAIL) << "the command codec fails";
  EXPECT_EQ(codec->EncodeBody(0, nullptr, RawCodec().Get()), E_FAIL);
  ASSERT_EQ(codec->EncodePacket(1, 2), S_OK);
  ComPtr<IZTBuffer> packet;
  ASSERT_EQ(codec->GetPacket(&packet), S_OK);
  // No settings were applied, so the version bytes and the user number are zero: 11 head bytes, 3
  // body bytes and the end marker make 15.
  EXPECT_EQ(BytesOf(packet.Get()), (Bytes{0x02, 0, 0, 0, 1, 0, 2, 0, 0, 0, 0, 9, 8, 7, 0x03}));
}

// GetPacket hands the packet over once and empties the body, so the next
// packet without a new body is the bare frame.
TEST(CSCodecGetPacket, MovesThePacketOutAndEmptiesTheBody) {
  ComPtr<IZTCSCodec> codec = NewCodec();
  ComPtr<IZTBuffer> packet;
  EXPECT_EQ(codec->GetPacket(&packet), E_FAIL) << "nothing encoded yet";
  EXPECT_FALSE(packet);

  ASSERT_EQ(codec->EncodeBody(0, Request({0xAA, 0xBB}).Get(), RawCodec().Get()), S_OK);
  ASSERT_EQ(codec->EncodePacket(7, 8), S_OK);
  // A call without an output pointer fails but doesn't use up the packet, as the next call still
  // gets it.
  EXPECT_EQ(codec->GetPacket(nullptr), E_FAIL);
  ASSERT_EQ(codec->GetPacket(&packet), S_OK);
  ASSERT_TRUE(packet);
  // A count of 1 means the codec kept no reference, so encoding the next packet can't change this
  // one.
  EXPECT_EQ(RefsOf(packet.Get()), 1u);
  // 11 head bytes, 2 body bytes and the end marker.
  EXPECT_EQ(BytesOf(packet.Get()).size(), 14u);

  ComPtr<IZTBuffer> again;
  EXPECT_EQ(codec->GetPacket(&again), E_FAIL) << "the packet buffer was emptied";
  EXPECT_FALSE(again);
  EXPECT_EQ(BytesOf(packet.Get()).size(), 14u) << "the handed-out buffer is the caller's alone";

  ASSERT_EQ(codec->EncodePacket(7, 9), S_OK);
  ASSERT_EQ(codec->GetPacket(&again), S_OK);
  EXPECT_EQ(BytesOf(again.Get()), (Bytes{0x02, 0, 0, 0, 7, 0, 9, 0, 0, 0, 0, 0x03}));
}

// Each settings call changes only the fields it holds.
TEST(CSCodecSettings, AbsentFieldsKeepTheirValues) {
  // One codec goes through all the steps, so each row expects the result of every setting so far,
  // and the order of the rows matters. After the fourth step the versions are 3 and 9: the 3 is
  // from the second step, the 9 from the fourth.
  ComPtr<IZTCSCodec> codec = NewCodec();
  const Bytes body = {5, 6, 7};
  struct Step {
    const char* name;
    Settings settings;
    Bytes versionsAndUin;  // bytes 1-2 and 7-10
    const Bytes* key;      // the body's key, null for plain
  };
  const Step steps[] = {
      {"initial", {nullptr, std::nullopt, std::nullopt, std::nullopt}, {0, 0, 0, 0, 0, 0}, nullptr},
      {"all four", {&kSessionKey, 0x01020304u, 3, 4}, {3, 4, 1, 2, 3, 4}, &kSessionKey},
      {"user number only",
       {nullptr, 0x0A0B0C0Du, std::nullopt, std::nullopt},
       {3, 4, 0x0A, 0x0B, 0x0C, 0x0D},
       &kSessionKey},
      {"sub version only",
       {nullptr, std::nullopt, std::nullopt, BYTE{9}},
       {3, 9, 0x0A, 0x0B, 0x0C, 0x0D},
       &kSessionKey},
      {"new session key only",
       {&kOtherKey, std::nullopt, std::nullopt, std::nullopt},
       {3, 9, 0x0A, 0x0B, 0x0C, 0x0D},
       &kOtherKey},
      {"main version only",
       {nullptr, std::nullopt, BYTE{0x80}, std::nullopt},
       {0x80, 9, 0x0A, 0x0B, 0x0C, 0x0D},
       &kOtherKey},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.name);
    Apply(codec.Get(), s.settings);
    const Bytes p = Send(codec.Get(), 1, Request(body).Get());
    ASSERT_GE(p.size(), 12u);
    // Picks the versions at 1 and 2 and the user number at 7 to 10. The bytes between them are the
    // command and sequence number, which don't come from the settings.
    EXPECT_EQ(Bytes({p[1], p[2], p[7], p[8], p[9], p[10]}), s.versionsAndUin);
    const Bytes wire(p.begin() + 11, p.end() - 1);
    EXPECT_EQ(s.key ? Decrypt(wire, *s.key) : wire, body);
  }
  // Having no settings at all is accepted and not reported as an error.
  EXPECT_EQ(codec->ApplySettings(nullptr), S_OK);
}

TEST(CSCodecTracked, BaseTracksAllAndForIMSkipsTwo) {
  struct Case {
    WORD cmd;
    BOOL base, forIM;
  };
  // 0x0117 and 0xCE00 hold 0x17 and 0xCE in one of their bytes. They must stay tracked, so the
  // whole 16-bit command has to be compared and not just one byte of it.
  const Case cases[] = {{0x17, 1, 0},   {0xCE, 1, 0},   {0x16, 1, 1}, {0xCF, 1, 1},
                        {0x0117, 1, 1}, {0xCE00, 1, 1}, {0, 1, 1}};
  ComPtr<IZTCSCodec> base = NewCodec<CZTCSCodecBase>();
  ComPtr<IZTCSCodec> im = NewCodec<CZTCSCodecForIM>();
  for (const Case& c : cases) {
    // 7 is neither of the expected results, so a call that returns S_OK without writing its answer
    // is caught.
    BOOL tracked = 7;
    EXPECT_EQ(base->IsCmdTracked(c.cmd, &tracked), S_OK);
    EXPECT_EQ(tracked, c.base) << std::hex << c.cmd;
    tracked = 7;
    EXPECT_EQ(im->IsCmdTracked(c.cmd, &tracked), S_OK);
    EXPECT_EQ(tracked, c.forIM) << std::hex << c.cmd;
  }
  EXPECT_EQ(base->IsCmdTracked(0x17, nullptr), E_FAIL);
  EXPECT_EQ(im->IsCmdTracked(0x17, nullptr), E_FAIL);
}

// Every length 0-12 in a heap block of exactly that size (the sanitizer build
// catches a read past it): the head is read from 7 bytes on, a body needs 9.
TEST(CSCodecDecodePacket, ShortPacketsAndMarkers) {
  enum class Markers { kRight, kBadStart, kBadEnd };
  ComPtr<IZTCSCodec> codec = NewCodec();
  for (INT len = 0; len <= 12; ++len) {
    for (Markers m : {Markers::kRight, Markers::kBadStart, Markers::kBadEnd}) {
      SCOPED_TRACE(::testing::Message() << "length " << len << " markers " << static_cast<int>(m));
      std::vector<uint8_t> block(len);
      // The bytes all differ, so a body cut at the wrong offset shows: at length 9 the body is the
      // single byte 0x47, at length 12 it is 0x47 to 0x4A.
      for (INT i = 0; i < len; ++i) block[i] = static_cast<uint8_t>(0x40 + i);
      if (len >= 7) block[3] = 0x00, block[4] = 0x01, block[5] = 0x00, block[6] = 0x02;
      if (len > 0) {
        // The markers must be written after the head fields. At length 7 the end marker lands on
        // byte 6 and turns the sequence number from 2 into 3, which is what the check below
        // expects.
        block[0] = m == Markers::kBadStart ? 0x03 : 0x02;
        if (len > 1) block[len - 1] = m == Markers::kBadEnd ? 0x02 : 0x03;
      }
      // A single byte can't hold both markers, so length 1 counts as wrong in all three variants.
      const bool right = m == Markers::kRight && len >= 2;
      WORD cmd = 0xAAAA, seq = 0xBBBB;
      const HRESULT hr = codec->DecodePacket(len ? block.data() : nullptr, len, &cmd, &seq);
      // Lengths 7 and 8 with the right markers fail here and yet deliver the command and sequence
      // number, so outputs that were written don't mean success.
      EXPECT_EQ(hr, right && len >= 9 ? S_OK : E_FAIL);
      const bool headRead = right && len >= 7;
      EXPECT_EQ(cmd, headRead ? 1 : 0xAAAA);
      EXPECT_EQ(seq, headRead ? (len == 7 ? 3 : 2) : 0xBBBB) << "at 7 bytes the end marker is the sequence's low byte";
      if (hr == S_OK) {
        IZTData* reply = nullptr;
        ASSERT_EQ(codec->DecodeBody(0, cmd, nullptr, nullptr, nullptr, &reply), S_OK);
        // The reply comes with a reference that the caller owns, so Adopt takes it without adding
        // one. The raw pointer stays usable as long as held lives.
        ComPtr<IZTData> held = ComPtr<IZTData>::Adopt(reply);
        EXPECT_EQ(GetBytes(reply, u"bufBodyBuf"), Bytes(block.begin() + 7, block.end() - 1));
      }
    }
  }
  // A valid packet with a one-byte body, so each failure below comes from the one argument that
  // was changed.
  const uint8_t ok[] = {0x02, 0, 0, 0, 1, 0, 2, 0x55, 0x03};
  WORD cmd = 0, seq = 0;
  EXPECT_EQ(codec->DecodePacket(ok, sizeof ok, nullptr, &seq), E_INVALIDARG);
  EXPECT_EQ(codec->DecodePacket(ok, sizeof ok, &cmd, nullptr), E_INVALIDARG);
  EXPECT_EQ(codec->DecodePacket(nullptr, sizeof ok, &cmd, &seq), E_FAIL);
  EXPECT_EQ(codec->DecodePacket(ok, -1, &cmd, &seq), E_FAIL);
}

// The first key that opens the body wins: the array's in order, then the
// session key. Only a key of the array is reported back.
TEST_F(CSCodecTest, DecodeKeyOrder) {
  struct Case {
    const char* name;
    BOOL decrypt;
    std::optional<std::vector<Bytes>> keys;
    std::optional<Bytes> sessionKey;
    bool ok;
    // With nullopt the reply must have no key field; with Bytes{} it must have one that holds no
    // bytes.
    std::optional<Bytes> reportedKey;
    bool bodyStaysCipher;  // an empty key takes the body as it came
  };
  // The body is encrypted under kOwnKey throughout, so kOtherKey and kSessionKey don't fit, and
  // the session key fits where it is set to kOwnKey. In the second row the empty key would accept
  // the body too, which shows that the search stops at the first key that works.
  const Case cases[] = {
      {"only the second key fits", 1, std::vector<Bytes>{kOtherKey, kOwnKey}, kSessionKey, true, kOwnKey, false},
      {"the first of two that fit", 1, std::vector<Bytes>{kOwnKey, Bytes{}}, std::nullopt, true, kOwnKey, false},
      {"only the session key fits", 1, std::vector<Bytes>{kOtherKey}, kOwnKey, true, std::nullopt, false},
      {"session key without an array", 1, std::nullopt, kOwnKey, true, std::nullopt, false},
      {"an empty key is no encryption", 1, std::vector<Bytes>{Bytes{}}, kOwnKey, true, Bytes{}, true},
      {"no key fits", 1, std::vector<Bytes>{kOtherKey}, kSessionKey, false, std::nullopt, false},
      {"no key at all", 1, std::nullopt, std::nullopt, false, std::nullopt, false},
      {"empty session key is none", 1, std::nullopt, Bytes{}, false, std::nullopt, false},
      {"decrypt clear takes the body as is", 0, std::vector<Bytes>{kOwnKey}, kOwnKey, true, std::nullopt, true},
  };
  const Bytes plain = {'r', 'e', 'p', 'l', 'y'};
  const Bytes cipher = Encrypt(plain, kOwnKey);
  const Bytes packet = ServerPacket(0x00CD, 0x0042, cipher);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Mark();
    ComPtr<IZTCSCodec> codec = NewCodec();
    if (c.sessionKey) ApplyKey(codec.Get(), *c.sessionKey);
    WORD cmd = 0, seq = 0;
    ASSERT_EQ(codec->DecodePacket(packet.data(), static_cast<INT>(packet.size()), &cmd, &seq), S_OK);
    ASSERT_EQ(cmd, 0x00CD);
    ASSERT_EQ(seq, 0x0042);
    ComPtr<IZTArray> keys;
    if (c.keys) keys = KeyArray(*c.keys);
    // The non-null start value shows whether a failing DecodeBody resets the pointer. It points to
    // no object, so it must not be used before the call has replaced it.
    IZTData* reply = reinterpret_cast<IZTData*>(1);
    const HRESULT hr = codec->DecodeBody(c.decrypt, cmd, nullptr, keys.Get(), nullptr, &reply);
    ASSERT_EQ(hr, c.ok ? S_OK : E_FAIL);
    const std::vector<log::LogRecord> lines = Undecryptable();
    if (!c.ok) {
      EXPECT_EQ(reply, nullptr);
      // One line for the whole attempt, even in the case where both an array key and the session
      // key are tried.
      ASSERT_EQ(lines.size(), 1u);
      EXPECT_EQ(lines[0].level, 1);
      EXPECT_EQ(lines[0].line, 390);
      EXPECT_EQ(lines[0].function, u"CZTCSCodecBase::InternalDecodeBody");
      // The command is printed in hex without leading zeros, so 0x00CD reads 0xcd.
      EXPECT_EQ(lines[0].message, u"无法解开ServerEcho数据！ wcmd:0xcd") << "the logger trims the closing CR LF";
      continue;
    }
    EXPECT_TRUE(lines.empty());
    ComPtr<IZTData> held = ComPtr<IZTData>::Adopt(reply);
    EXPECT_EQ(GetBytes(reply, u"bufBodyBuf"), c.bodyStaysCipher ? cipher : plain);
    EXPECT_EQ(GetBytes(reply, u"bufCsCmdDecryptKey"), c.reportedKey);
  }
}

// A failed decryption keeps the received body for another try; a decoded one
// is consumed.
TEST_F(CSCodecTest, DecodeBodyConsumesTheBodyOnlyOnSuccess) {
  ComPtr<IZTCSCodec> codec = NewCodec();
  const Bytes plain = {1, 2, 3};
  const Bytes packet = ServerPacket(0x1234, 1, Encrypt(plain, kOwnKey));
  WORD cmd = 0, seq = 0;
  ASSERT_EQ(codec->DecodePacket(packet.data(), static_cast<INT>(packet.size()), &cmd, &seq), S_OK);
  IZTData* reply = nullptr;
  ASSERT_EQ(codec->DecodeBody(1, cmd, nullptr, nullptr, nullptr, &reply), E_FAIL);
  ASSERT_EQ(Undecryptable().size(), 1u);
  EXPECT_EQ(Undecryptable()[0].message, u"无法解开ServerEcho数据！ wcmd:0x1234");
  // Without an output pointer the call fails as well, and the body must survive this failure too
  // for the decode below.
  EXPECT_EQ(codec->DecodeBody(1, cmd, nullptr, nullptr, nullptr, nullptr), E_FAIL);

  // The key arrives only now and DecodePacket isn't called again, so success below proves that the
  // body was kept through both failures.
  ApplyKey(codec.Get(), kOwnKey);
  ASSERT_EQ(codec->DecodeBody(1, cmd, nullptr, nullptr, nullptr, &reply), S_OK);
  ComPtr<IZTData> first = ComPtr<IZTData>::Adopt(reply);
  EXPECT_EQ(GetBytes(reply, u"bufBodyBuf"), plain);

  // The body has been taken by now, so this call has nothing left to decode; with decrypt clear it
  // succeeds all the same.
  ASSERT_EQ(codec->DecodeBody(0, cmd, nullptr, nullptr, nullptr, &reply), S_OK);
  ComPtr<IZTData> second = ComPtr<IZTData>::Adopt(reply);
  EXPECT_EQ(GetBytes(reply, u"bufBodyBuf"), Bytes{}) << "an empty body field, not a missing one";
}

// What one codec sends, turned into the server's form (user number and
// prefix dropped), decodes back through the raw-body codec.
TEST(CSCodecRoundTrip, RawBodyUnderEachKey) {
  struct Case {
    const char* name;
    BOOL encrypt;
    std::optional<Bytes> ownKey;
    std::optional<Bytes> prefix;
    std::optional<Bytes> reportedKey;
  };
  const Case cases[] = {
      {"session key", 1, std::nullopt, std::nullopt, std::nullopt},
      {"per-command key", 1, kOwnKey, Bytes{0xF0, 0xF1}, kOwnKey},
      {"no encryption", 0, std::nullopt, std::nullopt, std::nullopt},
  };
  Bytes body;
  // The values wrap at a byte, so i = 37 gives 259, stored as 3. As 7 is odd, the 300 bytes
  // include all 256 values, and the body is much longer than those of the other tests.
  for (int i = 0; i < 300; ++i) body.push_back(static_cast<uint8_t>(i * 7));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Separate codecs make sure that the receiver works from the packet, its own session key and
    // the key array, and not from anything the sender still holds.
    ComPtr<IZTCSCodec> sender = NewCodec<CZTCSCodecForIM>();
    ComPtr<IZTCSCodec> receiver = NewCodec<CZTCSCodecForIM>();
    Apply(sender.Get(), {&kSessionKey, 77u, 1, 2});
    ApplyKey(receiver.Get(), kSessionKey);
    const Bytes sent = Send(sender.Get(), c.encrypt, Request(body, c.ownKey, c.prefix).Get(), 0x0A0B, 0x0C0D);
    ASSERT_GE(sent.size(), 12u);
    Bytes reply(sent.begin(), sent.begin() + 7);
    // Skips the user number at 7 to 10 and then the prefix: without a prefix the copy goes on at
    // 11, with the 2-byte one at 13. The end marker is copied along with the body.
    reply.insert(reply.end(), sent.begin() + 11 + (c.prefix ? c.prefix->size() : 0), sent.end());

    WORD cmd = 0, seq = 0;
    ASSERT_EQ(receiver->DecodePacket(reply.data(), static_cast<INT>(reply.size()), &cmd, &seq), S_OK);
    EXPECT_EQ(cmd, 0x0A0B);
    EXPECT_EQ(seq, 0x0C0D);
    // The same array is passed in each case. For a body under the session key both entries fail
    // before that key is tried, so no key is reported; with decrypt clear neither entry is used.
    ComPtr<IZTArray> keys = KeyArray({kOtherKey, kOwnKey});
    ComPtr<IZTData> request = NewBag();
    IZTData* out = nullptr;
    ASSERT_EQ(receiver->DecodeBody(c.encrypt, cmd, RawCodec().Get(), keys.Get(), request.Get(), &out), S_OK);
    ComPtr<IZTData> held = ComPtr<IZTData>::Adopt(out);
    EXPECT_EQ(GetBytes(out, u"bufBody"), body);
    EXPECT_EQ(GetBytes(out, u"bufBodyBuf"), std::nullopt) << "a command codec's reply has no raw body";
    EXPECT_EQ(GetBytes(out, u"bufCsCmdDecryptKey"), c.reportedKey);
  }
}

}  // namespace
}  // namespace nimbic::csproto::testing
