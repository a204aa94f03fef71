// Fuzzes the registry form of identifiers. The input is the text, one unit
// per byte (bytes from 0x80 become units 0x100-0x17F, whose low byte is
// ASCII). The parser must accept exactly the well-formed texts, leave the
// identifier untouched otherwise, and an accepted text must print back as
// itself in upper case. Any 16 bytes as an identifier survive printing and
// parsing.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include <nimbic/platform/guid.h>

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

bool IsHex(char16_t c) { return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F'); }

char16_t Upper(char16_t c) { return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - 32) : c; }

bool WellFormed(const std::u16string& s) {
  if (s.size() != 38 || s[0] != u'{' || s[37] != u'}') return false;
  for (std::size_t i = 1; i < 37; ++i) {
    const bool dash = i == 9 || i == 14 || i == 19 || i == 24;
    if (dash ? s[i] != u'-' : !IsHex(s[i])) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 256) return 0;
  std::u16string text;
  for (std::size_t i = 0; i < size; ++i)
    text.push_back(data[i] < 0x80 ? data[i] : static_cast<char16_t>(0x100 + (data[i] - 0x80)));
  const std::u16string upTo(text.c_str());  // what the parser sees: up to the first NUL

  GUID sentinel;
  std::memset(&sentinel, 0xA5, sizeof sentinel);
  GUID g = sentinel;
  const HRESULT hr = GUIDFromString(text.c_str(), &g);
  Check(hr == S_OK || hr == E_INVALIDARG);
  Check((hr == S_OK) == WellFormed(upTo));
  if (hr != S_OK) {
    Check(g == sentinel);
  } else {
    WCHAR out[39];
    Check(StringFromGUID2(g, out, 39) == 38);
    std::u16string expected;
    for (char16_t c : upTo) expected.push_back(Upper(c));
    Check(expected == out);
  }
  Check(GUIDFromString(nullptr, &g) == E_INVALIDARG && GUIDFromString(text.c_str(), nullptr) == E_INVALIDARG);

  if (size >= sizeof(GUID)) {
    GUID raw;
    std::memcpy(&raw, data, sizeof raw);
    WCHAR out[40];
    out[39] = u'#';
    Check(StringFromGUID2(raw, out, 38) == 0);
    Check(StringFromGUID2(raw, out, 39) == 38 && out[38] == 0 && out[39] == u'#');
    Check(WellFormed(out));
    GUID back = sentinel;
    Check(GUIDFromString(out, &back) == S_OK && back == raw);
  }
  return 0;
}
