// VariantChangeType over every source and target type, the value taken from
// the input; integer text must give its exact value or overflow. Input:
// source type, target type, flags, then the value (its bytes for a scalar,
// the text for a string).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include <nimbic/platform/bstr.h>
#include <nimbic/platform/variant.h>

namespace {

constexpr VARTYPE kTypes[] = {
    VT_EMPTY, VT_NULL, VT_I2,  VT_I4,  VT_R4,  VT_R8,  VT_BSTR, VT_DISPATCH, VT_ERROR, VT_BOOL,
    VT_UNKNOWN, VT_I1, VT_UI1, VT_UI2, VT_UI4, VT_I8, VT_UI8, VT_INT, VT_UINT,
};
constexpr std::size_t kTypeCount = sizeof kTypes / sizeof kTypes[0];

constexpr std::uint8_t kInPlace = 1;    // dest is src
constexpr std::uint8_t kWideText = 2;   // text bytes are UTF-16LE units, else one unit each
constexpr std::uint8_t kRawType = 4;    // the type bytes are the type itself: arrays, references, types outside the list

VARTYPE TypeFrom(std::uint8_t b, std::uint8_t flags) {
  if (flags & kRawType) return static_cast<VARTYPE>(b | (flags & 0xF0) << 8);
  return kTypes[b % kTypeCount];
}

bool IsInteger(VARTYPE vt) {
  switch (vt) {
    case VT_I1: case VT_I2: case VT_I4: case VT_INT: case VT_I8:
    case VT_UI1: case VT_UI2: case VT_UI4: case VT_UINT: case VT_UI8:
      return true;
    default:
      return false;
  }
}

// The value bits of an integer variant, sign-extended or zero-extended.
std::uint64_t IntegerBits(const VARIANT& v) {
  switch (v.vt) {
    case VT_I1: return static_cast<std::uint64_t>(static_cast<std::int64_t>(v.cVal));
    case VT_I2: return static_cast<std::uint64_t>(static_cast<std::int64_t>(v.iVal));
    case VT_I4: return static_cast<std::uint64_t>(static_cast<std::int64_t>(v.lVal));
    case VT_INT: return static_cast<std::uint64_t>(static_cast<std::int64_t>(v.intVal));
    case VT_I8: return static_cast<std::uint64_t>(v.llVal);
    case VT_UI1: return v.bVal;
    case VT_UI2: return v.uiVal;
    case VT_UI4: return v.ulVal;
    case VT_UINT: return v.uintVal;
    case VT_UI8: return v.ullVal;
    default: std::abort();
  }
}

struct Range {
  __int128 min, max;
};

Range RangeOf(VARTYPE vt) {
  switch (vt) {
    case VT_I1: return {INT8_MIN, INT8_MAX};
    case VT_I2: return {INT16_MIN, INT16_MAX};
    case VT_I4: case VT_INT: return {INT32_MIN, INT32_MAX};
    case VT_I8: return {INT64_MIN, INT64_MAX};
    case VT_UI1: return {0, UINT8_MAX};
    case VT_UI2: return {0, UINT16_MAX};
    case VT_UI4: case VT_UINT: return {0, UINT32_MAX};
    case VT_UI8: return {0, UINT64_MAX};
    default: std::abort();
  }
}

// The exact value of integer text: blanks and tabs around an optional sign
// and decimal digits, or "0x" and hex digits. False for any other text.
bool ExactInteger(const std::u16string& text, __int128* value) {
  std::size_t begin = 0, end = text.size();
  while (begin < end && (text[begin] == u' ' || text[begin] == u'\t')) ++begin;
  while (end > begin && (text[end - 1] == u' ' || text[end - 1] == u'\t')) --end;
  bool negative = false;
  if (begin < end && (text[begin] == u'+' || text[begin] == u'-')) negative = text[begin++] == u'-';
  int base = 10;
  if (end - begin >= 2 && text[begin] == u'0' && (text[begin + 1] == u'x' || text[begin + 1] == u'X')) {
    base = 16;
    begin += 2;
  }
  if (begin == end) return false;
  constexpr __int128 kCap = static_cast<__int128>(1) << 80;  // past every target's range
  __int128 magnitude = 0;
  for (std::size_t i = begin; i < end; ++i) {
    const char16_t c = text[i];
    int d = c >= u'0' && c <= u'9' ? c - u'0' : c >= u'a' && c <= u'f' ? c - u'a' + 10 : c >= u'A' && c <= u'F' ? c - u'A' + 10 : 99;
    if (d >= base) return false;
    magnitude = magnitude >= kCap ? kCap : magnitude * base + d;
  }
  *value = negative ? -magnitude : magnitude;
  return true;
}

// Integer text to an integer type: the exact value, or overflow past the range.
struct Expectation {
  bool known = false;
  HRESULT hr = S_OK;
  std::uint64_t bits = 0;
};

Expectation Expect(const VARIANT& src, VARTYPE to) {
  Expectation e;
  if (src.vt != VT_BSTR || !IsInteger(to)) return e;
  __int128 value;
  if (!ExactInteger(std::u16string(src.bstrVal, SysStringLen(src.bstrVal)), &value)) return e;
  const Range range = RangeOf(to);
  e.known = true;
  if (value < range.min || value > range.max) {
    e.hr = DISP_E_OVERFLOW;
  } else {
    e.bits = static_cast<std::uint64_t>(value);
  }
  return e;
}

void CheckExpectation(const Expectation& e, HRESULT hr, const VARIANT& out) {
  if (!e.known) return;
  if (hr != e.hr) std::abort();
  if (hr == S_OK && IntegerBits(out) != e.bits) std::abort();
}

// An integer printed as text reads back as the same value of the same type.
void CheckRoundTrip(const VARIANT& v) {
  VARIANT text;
  VariantInit(&text);
  if (VariantChangeType(&text, &v, 0, VT_BSTR) != S_OK || text.vt != VT_BSTR) std::abort();
  VARIANT back;
  VariantInit(&back);
  if (VariantChangeType(&back, &text, 0, v.vt) != S_OK) std::abort();
  if (back.vt != v.vt || IntegerBits(back) != IntegerBits(v)) std::abort();
  VariantClear(&text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3 || size > 4096) return 0;
  const std::uint8_t flags = data[2];
  const VARTYPE from = TypeFrom(data[0], flags);
  const VARTYPE to = TypeFrom(data[1], flags);
  const std::uint8_t* value = data + 3;
  const std::size_t valueSize = size - 3;

  VARIANT src;
  VariantInit(&src);
  src.vt = from;
  if (from == VT_BSTR) {
    std::u16string units;
    if (flags & kWideText) {
      for (std::size_t i = 0; i + 1 < valueSize; i += 2) units.push_back(static_cast<char16_t>(value[i] | value[i + 1] << 8));
    } else {
      units.assign(value, value + valueSize);
    }
    src.bstrVal = SysAllocStringLen(units.data(), static_cast<UINT>(units.size()));
    if (!src.bstrVal) return 0;
  } else if (from != VT_UNKNOWN && from != VT_DISPATCH && !(from & (VT_ARRAY | VT_BYREF)) && from <= VT_UINT) {
    std::memcpy(&src.llVal, value, valueSize < sizeof src.llVal ? valueSize : sizeof src.llVal);
  }
  // Interfaces, arrays and references stay null: the conversion never follows them.

  const Expectation expected = Expect(src, to);
  if (flags & kInPlace) {
    const HRESULT hr = VariantChangeType(&src, &src, 0, to);
    CheckExpectation(expected, hr, src);
    if (hr == S_OK && src.vt != to) std::abort();
    if (FAILED(hr) && src.vt != from) std::abort();
    if (hr == S_OK && IsInteger(src.vt)) CheckRoundTrip(src);
    VariantClear(&src);
    return 0;
  }

  VARIANT dest;
  VariantInit(&dest);
  dest.vt = VT_I4;
  dest.lVal = 0x5a5a5a5a;
  const HRESULT hr = VariantChangeType(&dest, &src, 0, to);
  CheckExpectation(expected, hr, dest);
  if (FAILED(hr)) {
    // A failed conversion leaves dest as it was.
    if (dest.vt != VT_I4 || dest.lVal != 0x5a5a5a5a) std::abort();
  } else {
    if (hr != S_OK || dest.vt != to) std::abort();
    if (IsInteger(dest.vt)) CheckRoundTrip(dest);
    VariantClear(&dest);
  }
  VariantClear(&src);
  return 0;
}
