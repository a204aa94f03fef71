// GetBufferHash and GetStringHash: RFC 1321 vectors, and OpenSSL's MD5 of
// the text's UTF-16LE bytes as the oracle for strings.
#include <openssl/evp.h>

#include <gtest/gtest.h>
#include <nimbic/codec/encode.h>

#include "codec/encode_test_util.h"

namespace nimbic::codec::test {
namespace {

using Util::Encode::Encode16;
using Util::Encode::GetBufferHash;
using Util::Encode::GetStringHash;

// Sixteen bytes is the fixed size of an MD5 digest, so the output needs no resizing.
Bytes OracleMd5(const Bytes& in) {
  Bytes out(16);
  unsigned len = 0;
  EVP_Digest(in.data(), in.size(), out.data(), &len, EVP_md5(), nullptr);
  return out;
}

// Goes through Encode16, so a fault there would show up in these tests too. Its digits are upper
// case, hence the upper-case expected values. The digest is first copied into the buffer type that
// Encode16 is called with here.
std::string Hex(const CZTSSOBuffer& digest) {
  CZTBuffer plain(digest.GetData(), digest.GetSize());
  std::u16string u = Units(Encode16(plain));
  return std::string(u.begin(), u.end());
}

// The 80-byte input is longer than one 64-byte MD5 block, so it also checks the carry from block
// to block.
TEST(BufferHash, Rfc1321Vectors) {
  struct Case {
    const char* in;
    const char* md5;
  } cases[] = {
      {"", "D41D8CD98F00B204E9800998ECF8427E"},
      {"a", "0CC175B9C0F1B6A831C399E269772661"},
      {"abc", "900150983CD24FB0D6963F7D28E17F72"},
      {"message digest", "F96B697D7CB7938D525A2F31AAF161D0"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57EDF4A22BE3C955AC49DA2E2107B67A"},
  };
  for (const Case& c : cases) {
    std::string in(c.in);
    CZTSSOBuffer digest = GetBufferHash(BufferOf(Bytes(in.begin(), in.end())));
    EXPECT_EQ(digest.GetSize(), 16u);
    EXPECT_EQ(Hex(digest), c.md5) << c.in;
  }
  // A buffer that was never filled hashes like the empty message.
  EXPECT_EQ(Hex(GetBufferHash(CZTBuffer())), "D41D8CD98F00B204E9800998ECF8427E");
}

// The string's bytes are its units, low byte first, without the terminator.
TEST(StringHash, DigestsTheUtf16LittleEndianBytes) {
  std::u16string samples[] = {
      u"",
      u"A",
      u"abc",
      u"\u0141\u00FF\uFFFF\U0001F600",
      std::u16string(u"a\0b", 3),
      std::u16string(700, u'\u1234'),  // more than one conversion block
  };
  for (const std::u16string& s : samples) {
    // Built with a mask and a shift, so the expected bytes do not depend on the host's byte order.
    // U+1F600 is two units and adds four bytes.
    Bytes le;
    for (char16_t ch : s) {
      le.push_back(static_cast<BYTE>(ch & 0xFF));
      le.push_back(static_cast<BYTE>(ch >> 8));
    }
    // The explicit length keeps the zero inside "a\0b", which must count as two of its six bytes.
    CZTSSOBuffer digest = GetStringHash(CZTStringW(s.data(), static_cast<int>(s.size())));
    EXPECT_EQ(BytesOf(digest), OracleMd5(le)) << s.size();
  }
  EXPECT_EQ(Hex(GetStringHash(CZTStringW(u"A"))), Hex(GetBufferHash(BufferOf({0x41, 0x00}))));
}

}  // namespace
}  // namespace nimbic::codec::test
