// Hexadecimal text (Encode16/Decode16) and the 23-character base-48 text of
// 16-byte values (EncodeHash/DecodeHash).
#include <gtest/gtest.h>
#include <nimbic/codec/encode.h>
#include <nimbic/platform/com_ptr.h>

#include "codec/encode_test_util.h"

namespace nimbic::codec::test {
namespace {

using Util::Encode::Decode16;
using Util::Encode::DecodeHash;
using Util::Encode::Encode16;
using Util::Encode::EncodeHash;

TEST(Encode16, BytesGiveUpperCaseDigitsHighNibbleFirst) {
  struct Case {
    Bytes in;
    const char* hex;
  } cases[] = {
      {{}, ""},
      {{0x01, 0xAB}, "01AB"},
      {{0x00, 0x0F, 0xF0, 0xFF, 0x5A}, "000FF0FF5A"},
  };
  for (const Case& c : cases) EXPECT_EQ(Units(Encode16(BufferOf(c.in))), U16(c.hex)) << c.hex;
}

// Each unit gives four digits, low byte first: U+0141 is the bytes 41 01.
TEST(Encode16, TextGivesItsUtf16LittleEndianBytes) {
  struct Case {
    std::u16string in;
    const char* hex;
  } cases[] = {
      {u"", ""},
      {u"A", "4100"},
      {u"AB", "41004200"},
      {u"\u0141\uFFFF", "4101FFFF"},
      {std::u16string(1, u'\0') + u"z", "00007A00"},  // embedded zero counts
  };
  for (const Case& c : cases) {
    CZTStringW text(c.in.data(), static_cast<int>(c.in.size()));
    EXPECT_EQ(Units(Encode16(text)), U16(c.hex)) << c.hex;
  }
}

// Lengths on both sides of the point where the text is no longer built on
// the stack, against a digit-by-digit reading of the input.
TEST(Encode16, ShortAndLongResultsMatchEachByteAndUnit) {
  const char* digits = "0123456789ABCDEF";
  for (std::size_t n : {1, 63, 64, 65, 127, 128, 129, 1000}) {
    const Bytes bytes = RandomBytes(n, static_cast<std::uint32_t>(n));
    std::string hex;
    // The high nibble comes first, so 0xAB adds 'A' and then 'B'.
    for (BYTE b : bytes) hex += {digits[b >> 4], digits[b & 15]};
    EXPECT_EQ(Units(Encode16(BufferOf(bytes))), U16(hex)) << n;

    std::u16string units;
    std::string unitHex;
    // Joins byte pairs into units, low byte first. An odd last byte is dropped, so n = 1 tests the
    // empty text.
    for (std::size_t i = 0; i + 1 < n; i += 2) {
      units.push_back(static_cast<char16_t>(bytes[i] | bytes[i + 1] << 8));
      // Byte i starts at digit 2 * i, so the unit made of bytes 2 and 3 must give digits 4 to 7 of
      // the byte text.
      unitHex += hex.substr(2 * i, 4);
    }
    EXPECT_EQ(Units(Encode16(CZTStringW(units.data(), static_cast<int>(units.size())))), U16(unitHex)) << n;
  }
}

TEST(Decode16, AppendsDecodedBytesOrLeavesTheBufferUntouched) {
  // One byte already in the buffer shows both that decoding appends rather than replaces and that
  // a failure keeps the old contents.
  const Bytes kPrior = {0xEE};
  struct Case {
    std::u16string text;
    bool ok;
    Bytes appended;
  } cases[] = {
      {u"", true, {}},
      {u"01ab", true, {0x01, 0xAB}},
      {u"01AB", true, {0x01, 0xAB}},
      {u"0123456789abcdefABCDEF", true, {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF, 0xAB, 0xCD, 0xEF}},
      {u"1", false, {}},
      {u"abc", false, {}},
      {u"0G", false, {}},
      {u"g0", false, {}},
      {u"0 ", false, {}},
      {u"0/", false, {}},  // neighbours of the digit and letter ranges
      {u"0:", false, {}},
      {u"0`", false, {}},
      {u"0@", false, {}},
      {u"ff00zz", false, {}},  // a bad pair after good ones appends nothing
      // The test is on the low 8 bits with bit 5 set: U+0141 reads as 'a',
      // U+0010 as '0', U+0146 as 'f'; U+0147 ('g') and U+0100 fail.
      {u"\u0141\u0010", true, {0xA0}},
      {u"\u0146\u0139", true, {0xF9}},
      {u"\u00010", false, {}},  // U+0001 reads as !
      {u"\u01470", false, {}},
      {u"\u01000", false, {}},
      {std::u16string(u"0\0", 2), false, {}},
  };
  for (const Case& c : cases) {
    // Used in failure messages only; wide units lose their high byte here.
    std::string label(c.text.begin(), c.text.end());
    CZTBuffer buf = BufferOf(kPrior);
    EXPECT_EQ(Decode16(CZTStringW(c.text.data(), static_cast<int>(c.text.size())), buf), c.ok ? 1 : 0) << label;
    Bytes expected = kPrior;
    expected.insert(expected.end(), c.appended.begin(), c.appended.end());
    EXPECT_EQ(BytesOf(buf), expected) << label;
  }
}

TEST(Decode16, EmptyTextCreatesNoBufferAndBadTextLeavesAnEmptyOneEmpty) {
  for (const char16_t* text : {u"", u"1", u"0G"}) {
    CZTBuffer buf;
    // The result is ignored because it differs, success for the empty text and failure for the
    // others, while all three must leave the buffer uncreated.
    Decode16(CZTStringW(text), buf);
    EXPECT_EQ(buf.Peek(), nullptr);
  }
  CZTBuffer buf;
  // In contrast, good text makes an empty CZTBuffer create its storage.
  ASSERT_EQ(Decode16(CZTStringW(u"0a"), buf), 1);
  EXPECT_EQ(BytesOf(buf), Bytes({0x0A}));
}

TEST(Decode16, RoundTripsRandomBytesInBothCases) {
  Bytes bytes = RandomBytes(1000, 7);
  CZTStringW hex = Encode16(BufferOf(bytes));
  ASSERT_EQ(hex.GetLength(), 2000);
  CZTBuffer upper;
  ASSERT_EQ(Decode16(hex, upper), 1);
  EXPECT_EQ(BytesOf(upper), bytes);
  CZTStringW lower = hex;
  lower.MakeLower();
  // Starts with two bytes, so a long decode is checked for appending as well.
  CZTBuffer again = BufferOf({1, 2});
  ASSERT_EQ(Decode16(lower, again), 1);
  Bytes expected = {1, 2};
  expected.insert(expected.end(), bytes.begin(), bytes.end());
  EXPECT_EQ(BytesOf(again), expected);
}

// Stores DecodeHash's result through the pointer and returns the bytes, or none when no buffer
// came back.
Bytes DecodedHash(const CZTStringW& text, int* result) {
  IZTBuffer* out = nullptr;
  *result = DecodeHash(&out, text);
  if (!out) return {};
  // held must take its own hold on the buffer before Release gives up the reference from
  // DecodeHash; the other way round BytesOf could read a destroyed buffer.
  CZTBuffer held(out);
  out->Release();
  return BytesOf(held);
}

// A 16-byte value with its least significant byte first and the rest zero: {0xFF, 0x08} is 0x08FF
// = 2303. The copy is unchecked, so pass at most 16 bytes.
Bytes LowFirst(std::initializer_list<BYTE> low) {
  Bytes b(16, 0);
  std::copy(low.begin(), low.end(), b.begin());
  return b;
}

// The text also puts its least significant digit first, so 48 is digit 0 followed by digit 1. It
// takes 23 digits because 2^128 lies between 48^22 and 48^23.
TEST(HashText, KnownValues) {
  struct Case {
    Bytes value;
    const char* text;
  } cases[] = {
      {LowFirst({}), "00000000000000000000000"},
      {LowFirst({0x01}), "10000000000000000000000"},
      {LowFirst({47}), "_0000000000000000000000"},
      {LowFirst({48}), "01000000000000000000000"},
      {LowFirst({0xFF, 0x08}), "__000000000000000000000"},  // 2303 = 47*48 + 47
      {Bytes(16, 0xFF), "F5N9WVN]T51V`UH9QDDB$1Z"},  // 2^128 - 1, the largest
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Units(EncodeHash(BufferOf(c.value))), U16(c.text)) << c.text;
    int ok = 0;
    EXPECT_EQ(DecodedHash(Wide(c.text), &ok), c.value) << c.text;
    EXPECT_EQ(ok, 1) << c.text;
  }
}

TEST(HashText, EncodeWantsExactlySixteenBytes) {
  for (std::size_t n : {0, 1, 15, 17, 32}) EXPECT_TRUE(EncodeHash(BufferOf(Bytes(n, 1))).IsEmpty()) << n;
  EXPECT_TRUE(EncodeHash(CZTBuffer()).IsEmpty());
}

TEST(HashText, RandomValuesRoundTripAndLowerCaseIsAccepted) {
  for (std::uint32_t seed = 1; seed <= 200; ++seed) {
    Bytes value = RandomBytes(16, seed);
    CZTStringW text = EncodeHash(BufferOf(value));
    // The length is fixed: high digits that are zero are still written.
    ASSERT_EQ(text.GetLength(), 23);
    int ok = 0;
    EXPECT_EQ(DecodedHash(text, &ok), value);
    EXPECT_EQ(ok, 1);
    // Both cases of a letter stand for the same digit, so lowering the text must not change the
    // value.
    CZTStringW lower = text;
    lower.MakeLower();
    EXPECT_EQ(DecodedHash(lower, &ok), value);
    EXPECT_EQ(ok, 1);
  }
}

TEST(HashText, DecodeFailuresLeaveTheOutPointerUntouched) {
  const std::u16string zeros(23, u'0');
  // Changes one character of a text that would otherwise decode, so a failure can only come from
  // that character.
  auto with = [&](std::size_t at, char16_t ch) {
    std::u16string s = zeros;
    s[at] = ch;
    return s;
  };
  // Besides wrong lengths and characters, the last three are too large for 16 bytes. Raising the
  // first, least significant digit of the largest text from F to G adds one and just overflows.
  const std::u16string cases[] = {
      std::u16string(22, u'0'),
      std::u16string(24, u'0'),
      u"",
      with(0, u'\0'),
      with(22, u'\0'),
      with(5, u'#'),
      with(5, u'^'),
      with(5, u'|'),
      with(5, u'\u0141'),  // wide characters are not folded to ASCII
      with(5, u'\u0030' + 0x100),
      std::u16string(23, u'_'),               // 48^23 - 1 > 2^128
      u"G5N9WVN]T51V`UH9QDDB$1Z",            // 2^128 exactly
      u"0000000000000000000000~",            // 36 * 48^22 > 2^128
  };
  for (const std::u16string& s : cases) {
    std::string label(s.begin(), s.end());
    // Only compared and never dereferenced; unlike null, it would also reveal a failing call that
    // clears the pointer.
    auto* sentinel = reinterpret_cast<IZTBuffer*>(0x1234);
    IZTBuffer* out = sentinel;
    EXPECT_EQ(DecodeHash(&out, CZTStringW(s.data(), static_cast<int>(s.size()))), 0) << label;
    EXPECT_EQ(out, sentinel) << label;
  }
  // The text is valid and stands for 1, so the null out pointer alone causes the failure.
  EXPECT_EQ(DecodeHash(nullptr, Wide("10000000000000000000000")), 0);
}

}  // namespace
}  // namespace nimbic::codec::test
