// BSTR bytes to a byte array and back.
#include <gtest/gtest.h>

#include <cstring>

#include <nimbic/platform/safearray.h>

namespace {

// Null does not survive the round trip: it becomes an empty array, and that becomes an allocated
// BSTR of length 0, which still has to be freed.
TEST(BstrVector, NullBstrGivesAnEmptyArrayAndBack) {
  SAFEARRAY* array = nullptr;
  ASSERT_EQ(VectorFromBstr(nullptr, &array), S_OK);
  ASSERT_NE(array, nullptr);
  EXPECT_EQ(array->rgsabound[0].cElements, 0u);
  BSTR b = nullptr;
  ASSERT_EQ(BstrFromVector(array, &b), S_OK);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(SysStringByteLen(b), 0u);
  SysFreeString(b);
  SafeArrayDestroy(array);
}

// Three bytes are not a whole number of two-byte characters, so a length carried in characters
// would lose the last byte.
TEST(BstrVector, OddByteCountIsKept) {
  SAFEARRAY* array = SafeArrayCreateVector(VT_UI1, 0, 3);
  std::memcpy(array->pvData, "abc", 3);
  BSTR b = nullptr;
  ASSERT_EQ(BstrFromVector(array, &b), S_OK);
  EXPECT_EQ(SysStringByteLen(b), 3u);
  EXPECT_EQ(std::memcmp(b, "abc", 3), 0);
  SAFEARRAY* again = nullptr;
  ASSERT_EQ(VectorFromBstr(b, &again), S_OK);
  EXPECT_EQ(again->rgsabound[0].cElements, 3u);
  EXPECT_EQ(std::memcmp(again->pvData, "abc", 3), 0);
  SysFreeString(b);
  SafeArrayDestroy(again);
  SafeArrayDestroy(array);
}

TEST(BstrVector, RefusesOtherShapesWithoutWriting) {
  SAFEARRAY* words = SafeArrayCreateVector(VT_I4, 0, 1);
  // The address only serves as a recognisable non-null value; it is never read through or freed.
  BSTR b = reinterpret_cast<BSTR>(&words);  // a marker that must stay
  BSTR before = b;
  // The element type is wrong here (VT_I4, not bytes); the calls below pass a null array and null
  // output pointers.
  EXPECT_EQ(BstrFromVector(words, &b), E_INVALIDARG);
  EXPECT_EQ(BstrFromVector(nullptr, &b), E_INVALIDARG);
  EXPECT_EQ(b, before);
  EXPECT_EQ(BstrFromVector(words, nullptr), E_INVALIDARG);
  EXPECT_EQ(VectorFromBstr(nullptr, nullptr), E_INVALIDARG);
  SafeArrayDestroy(words);
}

}  // namespace
