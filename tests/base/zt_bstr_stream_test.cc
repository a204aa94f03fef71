// The stream form of CZTBSTR and its byte-array conversions.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include <nimbic/base/zt_bstr.h>
#include <nimbic/platform/com_ptr.h>

namespace {

using Bytes = std::vector<unsigned char>;

// Builds the byte count in front of a record, low byte first, by shifting, so the result does not
// depend on the byte order of the host.
Bytes Le32(std::uint32_t n) {
  return {static_cast<unsigned char>(n), static_cast<unsigned char>(n >> 8), static_cast<unsigned char>(n >> 16),
          static_cast<unsigned char>(n >> 24)};
}

Bytes Cat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Adds neither a count nor a closing zero unit. A caller that wants the zero passes a string whose
// length includes it.
Bytes Utf16(const std::u16string& s) {
  Bytes out;
  for (char16_t c : s) {
    out.push_back(static_cast<unsigned char>(c));
    out.push_back(static_cast<unsigned char>(c >> 8));
  }
  return out;
}

// Writing leaves the position at the end, so the stream is rewound and the code under test begins
// at the first byte.
ComPtr<IStream> StreamOf(const Bytes& bytes) {
  ComPtr<IStream> s;
  EXPECT_EQ(CreateMemoryStream(&s), S_OK);
  if (!bytes.empty()) s->Write(bytes.data(), static_cast<ULONG>(bytes.size()), nullptr);
  s->Seek(0, STREAM_SEEK_SET, nullptr);
  return s;
}

// A move by zero from the current place changes nothing and only reports the position.
ULONGLONG Position(IStream* s) {
  ULONGLONG pos = 0;
  s->Seek(0, STREAM_SEEK_CUR, &pos);
  return pos;
}

// Takes the size from Stat and reads from the start, which leaves the position at the end of the
// stream.
Bytes Contents(IStream* s) {
  STATSTG stat{};
  s->Stat(&stat, 0);
  Bytes out(static_cast<std::size_t>(stat.cbSize));
  s->Seek(0, STREAM_SEEK_SET, nullptr);
  if (!out.empty()) s->Read(out.data(), static_cast<ULONG>(out.size()), nullptr);
  return out;
}

std::u16string Text(const CZTBSTR& b) {
  BSTR view = b;
  return std::u16string(view, b.Length());
}

TEST(ZTBSTRStream, WritesCountTextAndZeroUnit) {
  // The leading count is in bytes and includes the zero unit: abc is 3 + 1 units of two bytes, so
  // 8. An empty text still writes a count of 2 and one zero unit.
  struct Case {
    std::u16string text;
    Bytes want;
  } cases[] = {
      {u"abc", Cat(Le32(8), Utf16(std::u16string(u"abc\0", 4)))},
      {u"", Cat(Le32(2), {0, 0})},  // writing always writes the zero unit
      {std::u16string(u"a\0b", 3), Cat(Le32(8), Utf16(std::u16string(u"a\0b\0", 4)))},  // every recorded char
  };
  for (const Case& c : cases) {
    CZTBSTR b;
    // Setting the text with a count keeps an embedded zero that the constructor from plain text
    // would cut at.
    b.GetStr().SetString(c.text.data(), static_cast<int>(c.text.size()));
    ComPtr<IStream> s = StreamOf({});
    EXPECT_EQ(b.WriteToStream(s.Get()), S_OK);
    EXPECT_EQ(Contents(s.Get()), c.want);
  }
}

TEST(ZTBSTRStream, RoundTrip) {
  CZTBSTR out(u"abc");
  ComPtr<IStream> s = StreamOf({});
  ASSERT_EQ(out.WriteToStream(s.Get()), S_OK);
  s->Seek(0, STREAM_SEEK_SET, nullptr);
  CZTBSTR in(u"old");
  EXPECT_EQ(in.ReadFromStream(s.Get()), S_OK);
  EXPECT_EQ(Text(in), u"abc");
  // Four bytes of count and eight of text have been consumed.
  EXPECT_EQ(Position(s.Get()), 12u);
}

// The count says how many bytes are consumed, the first zero unit says where the text ends. For
// count 8 and a, zero, b, c, the position is 4 + 8 = 12 but only a is kept; an odd count of 7
// consumes the last byte and drops it. When the text cannot be read, the position returns to the
// count at 0, but a count that is itself cut short leaves it where the read ended, at 2.
TEST(ZTBSTRStream, Reads) {
  const Bytes extra = {0xEE, 0xEE};  // what follows the record stays unread
  struct Case {
    const char* name;
    Bytes bytes;
    HRESULT hr;
    std::u16string text;
    ULONGLONG position;
  } cases[] = {
      {"count 8 and abc", Cat(Cat(Le32(8), Utf16(std::u16string(u"abc\0", 4))), extra), S_OK, u"abc", 12},
      {"count 0", Cat(Le32(0), extra), S_OK, u"", 4},
      {"count 2: the zero unit only", Cat(Cat(Le32(2), {0, 0}), extra), S_OK, u"", 6},
      {"no zero unit", Cat(Le32(6), Utf16(u"abc")), S_OK, u"abc", 10},
      {"text ends at the first zero unit", Cat(Le32(8), Utf16(std::u16string(u"a\0bc", 4))), S_OK, u"a", 12},
      {"odd count drops the last byte", Cat(Le32(7), Cat(Utf16(u"abc"), {0x41})), S_OK, u"abc", 11},
      {"count 1", Cat(Le32(1), {0x41, 0}), E_FAIL, u"", 0},
      {"ends inside the text", Cat(Le32(8), Utf16(u"ab")), E_FAIL, u"", 0},
      {"ends right after the count", Le32(4), E_FAIL, u"", 0},
      {"huge count", Cat(Le32(0xFFFFFFF0u), Utf16(u"abc")), E_FAIL, u"", 0},
      {"short count", {8, 0}, E_FAIL, u"", 2},
      {"nothing", {}, E_FAIL, u"", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ComPtr<IStream> s = StreamOf(c.bytes);
    CZTBSTR b(u"old");
    EXPECT_EQ(b.ReadFromStream(s.Get()), c.hr);
    EXPECT_EQ(Text(b), c.text);  // emptied first, whatever the outcome
    EXPECT_EQ(Position(s.Get()), c.position);
  }
}

TEST(ZTBSTRStream, NullStreamIsInvalidArg) {
  CZTBSTR b(u"x");
  EXPECT_EQ(b.WriteToStream(nullptr), E_INVALIDARG);
  EXPECT_EQ(b.ReadFromStream(nullptr), E_INVALIDARG);
  // A null stream is refused before the text is emptied, unlike a read from a real stream that
  // fails.
  EXPECT_EQ(Text(b), u"x");
}

// A memory stream that records the largest read asked of it and can fail
// its writes.
class ProbeStream final : public IStream {
 public:
  explicit ProbeStream(const Bytes& bytes) : inner_(StreamOf(bytes)) {}
  ULONG largestRead = 0;
  // Counts down with each successful read and fails at 0. The default of -1 only moves further
  // away from 0, so the stream does not fail unless a test sets the counter; the one for writes
  // works the same way.
  int readsBeforeFailure = -1;
  int writesBeforeFailure = -1;
  Bytes written;

  HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
  // The reference counts are fixed because the tests create this object on the stack; Release must
  // not delete it.
  ULONG AddRef() override { return 2; }
  ULONG Release() override { return 1; }
  HRESULT Read(void* buffer, ULONG cb, ULONG* read) override {
    largestRead = std::max(largestRead, cb);
    if (readsBeforeFailure == 0) {
      // Half the bytes arrive before the failure.
      HRESULT hr = inner_->Read(buffer, cb / 2, read);
      return FAILED(hr) ? hr : STG_E_INVALIDFUNCTION;
    }
    --readsBeforeFailure;
    return inner_->Read(buffer, cb, read);
  }
  HRESULT Write(const void* buffer, ULONG cb, ULONG* written) override {
    if (writesBeforeFailure == 0) return STG_E_INVALIDFUNCTION;
    --writesBeforeFailure;
    auto* p = static_cast<const unsigned char*>(buffer);
    // The parameter hides the member of the same name, so the member needs this.
    this->written.insert(this->written.end(), p, p + cb);
    if (written) *written = cb;
    return S_OK;
  }
  HRESULT Seek(LONGLONG move, DWORD origin, ULONGLONG* pos) override { return inner_->Seek(move, origin, pos); }
  HRESULT SetSize(ULONGLONG) override { return E_NOTIMPL; }
  HRESULT CopyTo(IStream*, ULONGLONG, ULONGLONG*, ULONGLONG*) override { return E_NOTIMPL; }
  HRESULT Commit(DWORD) override { return S_OK; }
  HRESULT Revert() override { return S_OK; }
  HRESULT LockRegion(ULONGLONG, ULONGLONG, DWORD) override { return E_NOTIMPL; }
  HRESULT UnlockRegion(ULONGLONG, ULONGLONG, DWORD) override { return E_NOTIMPL; }
  HRESULT Stat(STATSTG* stat, DWORD flags) override { return inner_->Stat(stat, flags); }
  HRESULT Clone(IStream**) override { return E_NOTIMPL; }

 private:
  ComPtr<IStream> inner_;
};

TEST(ZTBSTRStream, LyingCountIsReadInBoundedPieces) {
  // The count promises almost 4 GB while only 100000 bytes follow. The reader has to go on in
  // pieces of at most 64 KB until the data runs out, and must not allocate or request the promised
  // size at once.
  ProbeStream s(Cat(Le32(0xFFFFFFFFu), Bytes(100000, 'a')));
  CZTBSTR b;
  EXPECT_EQ(b.ReadFromStream(&s), E_FAIL);
  EXPECT_EQ(Position(&s), 0u);
  EXPECT_LE(s.largestRead, 64u * 1024u);
}

// A failing read is returned as it is; a failure inside the text also puts
// the position back at the count.
TEST(ZTBSTRStream, ReadReturnsTheStreamsFailure) {
  const Bytes record = Cat(Le32(8), Utf16(std::u16string(u"abc\0", 4)));
  struct Case {
    int okReads;
    ULONGLONG position;
  } cases[] = {{0, 2}, {1, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.okReads);
    ProbeStream s(record);
    s.readsBeforeFailure = c.okReads;
    CZTBSTR b(u"old");
    EXPECT_EQ(b.ReadFromStream(&s), STG_E_INVALIDFUNCTION);
    EXPECT_TRUE(b.IsEmpty());
    EXPECT_EQ(Position(&s), c.position);
  }
}

TEST(ZTBSTRStream, WriteReturnsTheFirstFailure) {
  for (int okWrites : {0, 1}) {
    ProbeStream s({});
    s.writesBeforeFailure = okWrites;
    CZTBSTR b(u"abc");
    EXPECT_EQ(b.WriteToStream(&s), STG_E_INVALIDFUNCTION);
    // The count goes out in a write of its own, so a failure in the second write leaves its four
    // bytes in the stream.
    EXPECT_EQ(s.written.size(), okWrites ? 4u : 0u);
  }
}

TEST(ZTBSTRArray, BytesRoundTrip) {
  CZTBSTR b(u"ab");
  SAFEARRAY* array = nullptr;
  ASSERT_EQ(b.BSTRToArray(&array), S_OK);
  ASSERT_NE(array, nullptr);
  EXPECT_EQ(SafeArrayGetDim(array), 1u);
  EXPECT_EQ(SafeArrayGetElemsize(array), 1u);
  // The array holds just the text, 2 characters of two bytes, without the zero unit that the
  // stream form adds.
  ASSERT_EQ(array->rgsabound[0].cElements, 4u);
  EXPECT_EQ(array->rgsabound[0].lLbound, 0);
  EXPECT_EQ(std::memcmp(array->pvData, "a\0b\0", 4), 0);

  CZTBSTR back(u"old");
  EXPECT_EQ(back.ArrayToBSTR(array), S_OK);
  EXPECT_EQ(Text(back), u"ab");
  // The caller owns the array that BSTRToArray returned and has to destroy it; the wrapper filled
  // from it holds its own copy.
  SafeArrayDestroy(array);
}

TEST(ZTBSTRArray, OddArrayKeepsWholeUnits) {
  SAFEARRAY* array = SafeArrayCreateVector(VT_UI1, 0, 3);
  // Three bytes make one whole unit, x, and half of another; the half is dropped.
  std::memcpy(array->pvData, "x\0y", 3);
  CZTBSTR b;
  EXPECT_EQ(b.ArrayToBSTR(array), S_OK);
  EXPECT_EQ(Text(b), u"x");
  SafeArrayDestroy(array);
}

// Only an array of the right element type is accepted, so one of 16-bit integers is refused even
// though its elements are as wide as a character. The text is left alone in that case.
TEST(ZTBSTRArray, RejectedArrayLeavesTheText) {
  SAFEARRAY* words = SafeArrayCreateVector(VT_I2, 0, 2);
  CZTBSTR b(u"keep");
  EXPECT_EQ(b.ArrayToBSTR(words), E_INVALIDARG);
  EXPECT_EQ(b.ArrayToBSTR(nullptr), E_INVALIDARG);
  EXPECT_EQ(Text(b), u"keep");
  EXPECT_EQ(b.BSTRToArray(nullptr), E_INVALIDARG);
  SafeArrayDestroy(words);
}

}  // namespace
