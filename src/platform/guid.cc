// Registry form of identifiers: {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}.
#include <nimbic/platform/guid.h>

namespace {

constexpr char16_t kHex[] = u"0123456789ABCDEF";

// Writes exactly `digits` characters, zero-padded, highest nibble first. For 0x1A2B with 4 digits,
// i = 3 shifts by 0 and stores B, while i = 0 shifts by 12 and stores 1.
WCHAR* PutHex(WCHAR* out, std::uint64_t value, int digits) {
  for (int i = digits - 1; i >= 0; --i) out[i] = kHex[(value >> ((digits - 1 - i) * 4)) & 0xF];
  return out + digits;
}

int HexValue(WCHAR c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  return -1;
}

// Moves p and sets *value only when all the digits are valid. A terminating zero is no hex digit,
// so short text stops the loop before anything past its end is read.
bool ReadHex(const WCHAR*& p, int digits, std::uint64_t* value) {
  std::uint64_t v = 0;
  for (int i = 0; i < digits; ++i) {
    int h = HexValue(p[i]);
    if (h < 0) return false;
    v = (v << 4) | static_cast<unsigned>(h);
  }
  p += digits;
  *value = v;
  return true;
}

}  // namespace

int StringFromGUID2(REFGUID g, WCHAR* out, int cchMax) {
  // 32 hex digits, 4 dashes and 2 braces make 38 characters; the terminating zero needs the 39th.
  if (!out || cchMax < 39) return 0;
  WCHAR* p = out;
  *p++ = u'{';
  p = PutHex(p, g.Data1, 8);
  *p++ = u'-';
  p = PutHex(p, g.Data2, 4);
  *p++ = u'-';
  p = PutHex(p, g.Data3, 4);
  *p++ = u'-';
  p = PutHex(p, g.Data4[0], 2);
  p = PutHex(p, g.Data4[1], 2);
  *p++ = u'-';
  for (int i = 2; i < 8; ++i) p = PutHex(p, g.Data4[i], 2);
  *p++ = u'}';
  *p = 0;
  return 38;
}

HRESULT GUIDFromString(const WCHAR* text, GUID* guid) {
  if (!text || !guid) return E_INVALIDARG;
  const WCHAR* p = text;
  GUID g{};
  std::uint64_t v;
  if (*p++ != u'{') return E_INVALIDARG;
  if (!ReadHex(p, 8, &v) || *p++ != u'-') return E_INVALIDARG;
  g.Data1 = static_cast<std::uint32_t>(v);
  if (!ReadHex(p, 4, &v) || *p++ != u'-') return E_INVALIDARG;
  g.Data2 = static_cast<std::uint16_t>(v);
  if (!ReadHex(p, 4, &v) || *p++ != u'-') return E_INVALIDARG;
  g.Data3 = static_cast<std::uint16_t>(v);
  for (int i = 0; i < 8; ++i) {
    // The last dash falls after the second byte of Data4.
    if (i == 2 && *p++ != u'-') return E_INVALIDARG;
    if (!ReadHex(p, 2, &v)) return E_INVALIDARG;
    g.Data4[i] = static_cast<std::uint8_t>(v);
  }
  // Trailing text is refused too, and *guid is written only after the whole text has passed.
  if (*p++ != u'}' || *p != 0) return E_INVALIDARG;
  *guid = g;
  return S_OK;
}
