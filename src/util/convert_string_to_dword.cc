// Util::Convert::StringToDWordA/W: decimal or "0x" hexadecimal text to a
// 32-bit value, with the overflow rules of the old interface.
#include <nimbic/util/convert.h>

namespace Util::Convert {
namespace {

// The C isspace set of ASCII; other units are never space.
template <class C>
bool IsSpace(C c) {
  return c == C(' ') || (c >= C('\t') && c <= C('\r'));
}

template <class C>
int HexDigit(C c) {
  if (c >= C('0') && c <= C('9')) return static_cast<int>(c - C('0'));
  if (c >= C('a') && c <= C('f')) return static_cast<int>(c - C('a')) + 10;
  if (c >= C('A') && c <= C('F')) return static_cast<int>(c - C('A')) + 10;
  return -1;
}

template <class C>
int DecimalDigit(C c) {
  return c >= C('0') && c <= C('9') ? static_cast<int>(c - C('0')) : -1;
}

// Accumulates digits of one base from p; an overflow is a step whose result
// wraps or whose old value was already at least limit.
template <class C>
DWORD Accumulate(const C*& p, DWORD base, DWORD limit, int (*digit)(C), bool& overflow) {
  DWORD value = 0;
  for (int d; (d = digit(*p)) >= 0; ++p) {
    const DWORD next = value * base + static_cast<DWORD>(d);
    if (next < value || value >= limit) overflow = true;
    value = next;
  }
  return value;
}

template <class C>
bool Parse(const C* text, DWORD& value) {
  value = 0;
  if (!text || !*text) return false;
  const C* p = text;
  while (IsSpace(*p)) ++p;
  if (*p == C('+')) ++p;
  bool overflow = false;
  if (p[0] == C('0') && (p[1] == C('x') || p[1] == C('X'))) {
    p += 2;
    value = Accumulate<C>(p, 16, 0x10000000u, HexDigit<C>, overflow);
  } else {
    value = Accumulate<C>(p, 10, 429496730u, DecimalDigit<C>, overflow);
  }
  while (IsSpace(*p)) ++p;
  return !overflow && !*p;
}

}  // namespace

bool StringToDWordA(const char* text, DWORD& value) { return Parse(text, value); }
bool StringToDWordW(LPCWSTR text, DWORD& value) { return Parse(text, value); }

}  // namespace Util::Convert
