// StringToDWordA/W against a reference parser that keeps the exact value,
// and the two forms against each other on ASCII text.
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include <nimbic/util/convert.h>

namespace {

struct Expected {
  bool ok;
  DWORD value;
};

template <class C>
bool IsAsciiSpace(C c) {
  // Going through the unsigned type keeps a negative char from being sign-extended, and the 0x80
  // bound keeps the argument of isspace in its valid range. Blanks beyond ASCII, such as U+3000,
  // therefore don't count as space.
  const auto u = static_cast<std::uint32_t>(static_cast<std::make_unsigned_t<C>>(c));
  return u < 0x80 && std::isspace(static_cast<int>(u));
}

template <class C>
int DigitIn(C c, int base) {
  const auto u = static_cast<std::uint32_t>(static_cast<std::make_unsigned_t<C>>(c));
  // strchr would match a zero against the string's own terminator, so zero is turned away first.
  if (u >= 0x80 || u == 0) return -1;
  const char* at = std::strchr("0123456789abcdef", std::tolower(static_cast<int>(u)));
  if (!at) return -1;
  const int d = static_cast<int>(at - "0123456789abcdef");
  return d < base ? d : -1;
}

// Overflow means the digits' exact value needs more than 32 bits.
template <class C>
Expected Reference(const std::basic_string<C>& s) {
  // Only the empty string fails for want of digits: blanks alone, "+" or "0x" pass as 0.
  if (s.empty()) return {false, 0};
  std::size_t i = 0;
  while (i < s.size() && IsAsciiSpace(s[i])) ++i;
  if (i < s.size() && s[i] == C('+')) ++i;
  int base = 10;
  if (i + 1 < s.size() && s[i] == C('0') && (s[i + 1] == C('x') || s[i + 1] == C('X'))) {
    base = 16;
    i += 2;
  }
  std::uint64_t exact = 0, modular = 0;
  for (int d; i < s.size() && (d = DigitIn(s[i], base)) >= 0; ++i) {
    // Growth stops past 2^36, so the product can't wrap 64 bits yet stays too big for a DWORD.
    // With "4294967297", exact ends one above 2^32 and modular at 1, giving {false, 1}.
    exact = exact > (1ull << 36) ? exact : exact * base + d;
    modular = (modular * base + d) & 0xFFFFFFFFull;
  }
  while (i < s.size() && IsAsciiSpace(s[i])) ++i;
  return {exact <= 0xFFFFFFFFull && i == s.size(), static_cast<DWORD>(modular)};
}

// The value counts on failure too: "12z" must be refused and still leave 12.
void Check(bool ok, DWORD value, const Expected& want) {
  if (ok != want.ok || value != want.value) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4096) return 0;
  const std::string narrow(reinterpret_cast<const char*>(data), strnlen(reinterpret_cast<const char*>(data), size));

  // Starting at 1 exposes an output left unwritten, since empty text must store 0.
  DWORD a = 1;
  const bool okA = Util::Convert::StringToDWordA(narrow.c_str(), a);
  Check(okA, a, Reference(narrow));

  bool ascii = true;
  for (char c : narrow) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  if (ascii) {
    const std::u16string widened(narrow.begin(), narrow.end());
    DWORD w = 1;
    const bool okW = Util::Convert::StringToDWordW(widened.c_str(), w);
    if (okW != okA || w != a) std::abort();
  }

  // The bytes as UTF-16 units (up to the first zero unit).
  std::u16string units;
  // An odd last byte is dropped.
  for (std::size_t i = 0; i + 1 < size; i += 2) {
    const char16_t u = static_cast<char16_t>(data[i] | (data[i + 1] << 8));
    if (!u) break;
    units.push_back(u);
  }
  DWORD w = 1;
  const bool okW = Util::Convert::StringToDWordW(units.c_str(), w);
  Check(okW, w, Reference(units));
  return 0;
}
