// Base64Encode: the RFC 4648 vectors, and OpenSSL's EVP_EncodeBlock as the
// oracle for every length up to a few vector steps and for large input.
#include <openssl/evp.h>

#include <gtest/gtest.h>
#include <nimbic/codec/encode.h>

#include "codec/base64_wide.h"
#include "codec/encode_test_util.h"

namespace nimbic::codec::test {
namespace {

using Util::Encode::Base64Encode;

std::u16string Oracle(const BYTE* data, std::size_t n, bool pad) {
  // Four characters for each started group of three bytes, plus one for the NUL that
  // EVP_EncodeBlock appends: 4 bytes need 4 * 2 + 1 = 9.
  std::string out(4 * ((n + 2) / 3) + 1, '\0');
  int len = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), data, static_cast<int>(n));
  // The returned length leaves out the NUL, so this cuts it off.
  out.resize(static_cast<std::size_t>(len));
  // OpenSSL always pads, so the bare form is made by stripping. '=' is not a Base64 digit, so no
  // data is lost.
  if (!pad)
    while (!out.empty() && out.back() == '=') out.pop_back();
  return U16(out);
}

TEST(Base64, Rfc4648VectorsWithAndWithoutPadding) {
  struct Case {
    const char* in;
    const char* padded;
    const char* bare;
  } cases[] = {
      {"", "", ""},           {"a", "YQ==", "YQ"},       {"f", "Zg==", "Zg"},
      {"fo", "Zm8=", "Zm8"},  {"foo", "Zm9v", "Zm9v"},   {"abc", "YWJj", "YWJj"},
      {"foob", "Zm9vYg==", "Zm9vYg"}, {"fooba", "Zm9vYmE=", "Zm9vYmE"}, {"foobar", "Zm9vYmFy", "Zm9vYmFy"},
  };
  for (const Case& c : cases) {
    std::string in(c.in);
    CZTBuffer buf = BufferOf(Bytes(in.begin(), in.end()));
    EXPECT_EQ(Units(Base64Encode(buf, 1)), U16(c.padded)) << c.in;
    EXPECT_EQ(Units(Base64Encode(buf, 7)), U16(c.padded)) << c.in;  // any nonzero pads
    EXPECT_EQ(Units(Base64Encode(buf, 0)), U16(c.bare)) << c.in;
  }
  EXPECT_TRUE(Base64Encode(CZTBuffer(), 1).IsEmpty());
}

TEST(Base64, MatchesOpenSslForEveryShortLength) {
  const Bytes data = RandomBytes(400, 21);
  // Consecutive lengths pass through all three remainders modulo 3, which decide between no, one
  // and two padding characters.
  for (std::size_t n = 0; n <= 400; ++n) {
    CZTBuffer buf = BufferOf(Bytes(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(n)));
    for (bool pad : {true, false}) {
      CZTStringW text = Base64Encode(buf, pad);
      ASSERT_EQ(Units(text), Oracle(data.data(), n, pad)) << n << " " << pad;
      // The unit just past the length must be the terminator, which a comparison by length alone
      // would not notice.
      ASSERT_EQ(text.GetString()[text.GetLength()], u'\0') << n;
    }
  }
}

TEST(Base64, EveryByteValueInEveryGroupPosition) {
  Bytes data;
  // Each pass adds 257 bytes, and 257 leaves remainder 2 modulo 3, so the passes start at group
  // positions 0, 2 and 1. The total of 771 bytes is a whole number of groups.
  for (int shift = 0; shift < 3; ++shift) {
    for (int b = 0; b < 256; ++b) data.push_back(static_cast<BYTE>(b));
    data.push_back(0);
  }
  EXPECT_EQ(Units(Base64Encode(BufferOf(data), 1)), Oracle(data.data(), data.size(), true));
}

TEST(Base64, LargeInput) {
  // 1048578 bytes are divisible by 3, so the input ends on a full group.
  const Bytes data = RandomBytes((1 << 20) + 2, 22);
  EXPECT_EQ(Units(Base64Encode(BufferOf(data), 0)), Oracle(data.data(), data.size(), false));
}

// The portable and the vector group encoders on their own, whichever the
// processor would choose; the vector one never reads past the input.
TEST(Base64, GroupEncodersEachMatchOpenSsl) {
  const Bytes data = RandomBytes(3 * 200, 23);
  for (std::size_t groups = 0; groups <= 200; ++groups) {
    const std::size_t n = 3 * groups;
    std::u16string expected = Oracle(data.data(), n, true);
    // '?' is not a Base64 digit, so a unit that was not written stands out.
    std::u16string portable(4 * groups, u'?');
    Base64Groups(data.data(), groups, portable.data());
    ASSERT_EQ(portable, expected) << groups;

    // A copy of exactly n bytes, so that a read past the input also leaves the vector's elements,
    // where a memory checker can catch it.
    Bytes exact(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(n));
    std::u16string wide(4 * groups, u'?');
    // Returns how many groups it encoded, which may be fewer than asked, even none. The checks
    // below want the finished groups right and the units after them untouched.
    std::size_t done = Base64GroupsWide(exact.data(), n, wide.data());
    ASSERT_LE(done, groups);
    ASSERT_EQ(wide.substr(0, 4 * done), expected.substr(0, 4 * done)) << groups;
    ASSERT_EQ(wide.substr(4 * done), std::u16string(4 * (groups - done), u'?')) << groups;
  }
}

}  // namespace
}  // namespace nimbic::codec::test
