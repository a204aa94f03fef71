// A VARIANT made from a byte buffer: an array of signed bytes.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include <nimbic/data/zt_variant.h>
#include <nimbic/platform/safearray.h>

namespace {

TEST(ZTVariant, HoldsOneSignedByteElementPerBufferByte) {
  // The last case passes its length because it starts with a zero byte, which would otherwise end
  // the string at once.
  const std::string cases[] = {"", "abc", std::string("\x00\xff\x80", 3)};
  for (const std::string& bytes : cases) {
    SCOPED_TRACE(bytes.size());
    CZTBuffer buffer(reinterpret_cast<const BYTE*>(bytes.data()), static_cast<UINT>(bytes.size()));
    CZTVariant v(buffer);
    // This is VT_ARRAY (0x2000) combined with VT_I1 (0x10).
    EXPECT_EQ(v.vt, 0x2010);
    ASSERT_NE(v.parray, nullptr);
    EXPECT_EQ(SafeArrayGetDim(v.parray), 1u);
    EXPECT_EQ(SafeArrayGetElemsize(v.parray), 1u);
    LONG lower = -1, upper = -2;
    ASSERT_EQ(SafeArrayGetLBound(v.parray, 1, &lower), S_OK);
    ASSERT_EQ(SafeArrayGetUBound(v.parray, 1, &upper), S_OK);
    EXPECT_EQ(lower, 0);
    // Bounds are inclusive: three bytes give 0 to 2, and an empty buffer gives an upper bound of
    // -1.
    EXPECT_EQ(upper - lower + 1, static_cast<LONG>(bytes.size()));
    void* data = nullptr;
    ASSERT_EQ(SafeArrayAccessData(v.parray, &data), S_OK);
    EXPECT_EQ(std::memcmp(data, bytes.data(), bytes.size()), 0);
    // The access lock must be given back first, because a locked array cannot be destroyed by
    // VariantClear.
    SafeArrayUnaccessData(v.parray);
    // VariantClear frees the array (the leak checker sees it otherwise).
    EXPECT_EQ(VariantClear(&v), S_OK);
    EXPECT_EQ(v.vt, VT_EMPTY);
  }
}

}  // namespace
