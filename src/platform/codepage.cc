/*
 * Converts text between UTF-16, UTF-8, GBK and the C locale's character set, and changes case or
 * compares in wide and narrow forms. UTF-8 goes through the decoder and encoder written out here,
 * while other sets go through iconv descriptors that each thread opens and keeps. The locale's
 * codeset name, read afresh on each call, decides which route narrow text takes and which case
 * tables apply. The converters work on explicit lengths and write no terminating zero.
 */
#include "platform/codepage.h"

#include <iconv.h>
#include <langinfo.h>
#include <locale.h>
#include <strings.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <cwchar>
#include <cwctype>
#include <string>

namespace nimbic::platform {
namespace {

constexpr char16_t kReplacement = 0xFFFD;

#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
constexpr const char* kUtf16Name = "UTF-16LE";
#else
constexpr const char* kUtf16Name = "UTF-16BE";
#endif

// Output cursor that counts when dst is null and stops at cap otherwise.
template <class T>
struct Output {
  T* dst;
  int cap;
  int count = 0;
  bool Put(T c) {
    if (dst) {
      if (count >= cap) return false;
      dst[count] = c;
    }
    ++count;
    return true;
  }
};

// Decodes one UTF-8 character at p. Returns its length and stores the code
// point, or returns 0 for an invalid or truncated sequence (length of the
// maximal invalid prefix in *bad).
int DecodeUtf8(const unsigned char* p, const unsigned char* end, char32_t* cp, int* bad) {
  unsigned c = *p;
  if (c < 0x80) {
    *cp = c;
    return 1;
  }
  int need;
  // These limits hold for the first continuation byte; the loop then widens them to 80..BF. The
  // raised lower limits for E0 and F0 shut out overlong forms, and F4 stops at 8F so that nothing
  // passes U+10FFFF.
  unsigned lo = 0x80, hi = 0xBF;
  char32_t value;
  if (c >= 0xC2 && c <= 0xDF) {
    need = 1;
    value = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    need = 2;
    value = c & 0x0F;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;  // no encoded surrogates
  } else if (c >= 0xF0 && c <= 0xF4) {
    need = 3;
    value = c & 0x07;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    *bad = 1;
    return 0;
  }
  int got = 0;
  const unsigned char* q = p + 1;
  while (got < need && q < end && *q >= lo && *q <= hi) {
    // Six bits join per byte: E2 82 AC starts as 2, becomes 0x82, then 0x20AC.
    value = (value << 6) | (*q & 0x3F);
    lo = 0x80;
    hi = 0xBF;
    ++q;
    ++got;
  }
  // got counts the continuation bytes that did fit, so E2 82 41 gives *bad = 2 and decoding can
  // resume at the 41.
  if (got < need) {
    *bad = 1 + got;
    return 0;
  }
  *cp = value;
  return need + 1;
}

// Writes one to four bytes and returns how many, so out needs room for four. Surrogates and values
// past U+10FFFF are not checked for; the callers replace or reject them first.
int EncodeUtf8(char32_t cp, char* out) {
  if (cp < 0x80) {
    out[0] = static_cast<char>(cp);
    return 1;
  }
  if (cp < 0x800) {
    out[0] = static_cast<char>(0xC0 | (cp >> 6));
    out[1] = static_cast<char>(0x80 | (cp & 0x3F));
    return 2;
  }
  if (cp < 0x10000) {
    out[0] = static_cast<char>(0xE0 | (cp >> 12));
    out[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out[2] = static_cast<char>(0x80 | (cp & 0x3F));
    return 3;
  }
  out[0] = static_cast<char>(0xF0 | (cp >> 18));
  out[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
  out[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
  out[3] = static_cast<char>(0x80 | (cp & 0x3F));
  return 4;
}

bool IsHigh(char32_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool IsLow(char32_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

// iconv descriptors, opened on first use and owned by the thread.
class Converters {
 public:
  ~Converters() {
    Close(to_wide_);
    Close(to_gbk_);
    Close(ansi_to_wide_);
    Close(wide_to_ansi_);
  }
  iconv_t ToWide() { return Open(to_wide_, kUtf16Name, "CP936"); }
  iconv_t ToGbk() { return Open(to_gbk_, "CP936", kUtf16Name); }
  // Between UTF-16 and the locale's character set; reopened when it changes.
  iconv_t AnsiToWide(const char* codeset) {
    SyncAnsi(codeset);
    return Open(ansi_to_wide_, kUtf16Name, codeset);
  }
  iconv_t WideToAnsi(const char* codeset) {
    SyncAnsi(codeset);
    return Open(wide_to_ansi_, codeset, kUtf16Name);
  }

 private:
  static void Close(iconv_t& cd) {
    if (cd != kNone) iconv_close(cd);
    cd = kNone;
  }
  void SyncAnsi(const char* codeset) {
    // Compared by content against an owned copy, since a later nl_langinfo or setlocale call may
    // overwrite the buffer the name came from.
    if (ansi_codeset_ == codeset) return;
    Close(ansi_to_wide_);
    Close(wide_to_ansi_);
    ansi_codeset_ = codeset;
  }
  static inline const iconv_t kNone = reinterpret_cast<iconv_t>(-1);
  static iconv_t Open(iconv_t& cd, const char* to, const char* from) {
    if (cd == kNone) cd = iconv_open(to, from);
    else iconv(cd, nullptr, nullptr, nullptr, nullptr);  // reset shift state
    return cd;
  }
  iconv_t to_wide_ = kNone;
  iconv_t to_gbk_ = kNone;
  iconv_t ansi_to_wide_ = kNone;
  iconv_t wide_to_ansi_ = kNone;
  std::string ansi_codeset_;
};

Converters& ThreadConverters() {
  // One set per thread, because an iconv descriptor carries conversion state and cannot be used by
  // two threads at once; the destructor closes the descriptors at thread exit.
  thread_local Converters converters;
  return converters;
}

// Runs cd over the input, writing '?' (in the output's unit size) for input
// it cannot convert; skip() gives how many input bytes such a spot covers.
template <class Skip>
size_t ConvertWithFallback(iconv_t cd, const char* src, size_t inLeft, char* out, size_t outLeft,
                           size_t unitSize, Skip skip) {
  char* in = const_cast<char*>(src);
  char* start = out;
  while (inLeft > 0) {
    // iconv moves in and out past what it converted before stopping, so the fallback starts
    // exactly at the offending character.
    if (iconv(cd, &in, &inLeft, &out, &outLeft) != static_cast<size_t>(-1)) break;
    if (errno == E2BIG || outLeft < unitSize) break;
    bool truncated = errno == EINVAL;
    std::memset(out, 0, unitSize);
    out[0] = '?';  // little-endian unit or single byte
#if __BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__
    if (unitSize == 2) out[0] = 0, out[1] = '?';
#endif
    out += unitSize;
    outLeft -= unitSize;
    // EINVAL means the input ends inside a character, so the rest goes under one '?'. Otherwise
    // skip() must return from 1 to inLeft, or the loop would stall or inLeft would wrap.
    size_t n = truncated ? inLeft : skip(reinterpret_cast<const unsigned char*>(in), inLeft);
    in += n;
    inLeft -= n;
  }
  return static_cast<size_t>(out - start);
}

// Bytes of UTF-16 input that one unconvertible character covers.
size_t SkipUtf16Unit(const unsigned char* p, size_t left) {
  char16_t u, next = 0;
  std::memcpy(&u, p, 2);
  if (left >= 4) std::memcpy(&next, p + 2, 2);
  // A pair such as D83D DE00 is passed over whole and yields one '?' rather than two.
  return IsHigh(u) && IsLow(next) ? 4 : 2;
}

bool EqualsAny(const char* name, std::initializer_list<const char*> names) {
  for (const char* n : names)
    if (strcasecmp(name, n) == 0) return true;
  return false;
}

// Case tables: the current locale's when its character set is UTF-8, else
// the C.UTF-8 ones, so that a program left in the C locale still maps
// letters beyond ASCII.
class CaseMap {
 public:
  CaseMap() {
    const char* name = nl_langinfo(CODESET);
    // loc_ stays null for a UTF-8 locale, and Map then uses the plain functions. It is also null
    // if C.UTF-8 cannot be loaded, with the same result.
    if (!name || strcasecmp(name, "UTF-8") != 0) loc_ = Unicode();
  }
  char32_t Upper(char32_t c) const { return Map(c, towupper, towupper_l); }
  char32_t Lower(char32_t c) const { return Map(c, towlower, towlower_l); }

 private:
  static locale_t Unicode() {
    static const locale_t loc = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    return loc;
  }
  char32_t Map(char32_t c, wint_t (*plain)(wint_t), wint_t (*with)(wint_t, locale_t)) const {
    if (c >= 0x110000) return c;
    wint_t w = static_cast<wint_t>(c);
    return static_cast<char32_t>(loc_ ? with(w, loc_) : plain(w));
  }
  locale_t loc_ = nullptr;
};

// Next code point of narrow ANSI text (invalid bytes stand for themselves).
char32_t NextAnsiPoint(AnsiKind kind, const char*& p, const char* end) {
  const auto* u = reinterpret_cast<const unsigned char*>(p);
  if (kind == AnsiKind::kUtf8) {
    char32_t cp;
    int bad;
    int len = DecodeUtf8(u, reinterpret_cast<const unsigned char*>(end), &cp, &bad);
    p += len ? len : 1;
    // An invalid byte E9 becomes 0x1100E9, above the Unicode range, so it cannot compare equal to
    // a real U+00E9, and CaseMap returns it unchanged.
    return len ? cp : 0x110000 + *u;
  }
  int len = AnsiCharLength(kind, p, end);
  p += len;
  return len == 2 ? 0x110000 + (u[0] << 8 | u[1]) : *u;
}

template <class Map>
void MapAnsiInPlace(char* p, int n, Map map, int (*byteMap)(int)) {
  AnsiKind kind = CurrentAnsiKind();
  char* end = p + n;
  while (p < end) {
    if (kind == AnsiKind::kUtf8) {
      char32_t cp;
      int bad;
      int len = DecodeUtf8(reinterpret_cast<unsigned char*>(p), reinterpret_cast<unsigned char*>(end),
                           &cp, &bad);
      if (len == 0) {
        ++p;
        continue;
      }
      char32_t mapped = map(cp);
      char tmp[4];
      // The text cannot grow or shrink in place, so a mapping is taken only if its encoding has
      // the same length: two-byte U+0131, whose capital is the one-byte I, stays as it was.
      if (mapped != cp && mapped < 0x110000 && !(mapped >= 0xD800 && mapped <= 0xDFFF) &&
          EncodeUtf8(mapped, tmp) == len)
        std::memcpy(p, tmp, len);
      p += len;
    } else {
      // Single bytes of other sets follow the locale's own byte table
      // (a byte there is not a Latin-1 code point).
      int len = AnsiCharLength(kind, p, end);
      if (len == 1) *p = static_cast<char>(byteMap(static_cast<unsigned char>(*p)));
      p += len;
    }
  }
}

// Builds one wchar_t per code point for wcscoll, which relies on wchar_t being 32 bits wide. s
// must end in a zero unit; that also makes s[1] readable for the last character.
std::wstring ToWideString(const char16_t* s, bool fold) {
  CaseMap cases;
  std::wstring out;
  for (; *s; ++s) {
    char32_t c = *s;
    if (IsHigh(c) && IsLow(s[1])) {
      // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = U+1F600.
      c = 0x10000 + ((c - 0xD800) << 10) + (s[1] - 0xDC00);
      ++s;
    }
    out.push_back(static_cast<wchar_t>(fold ? cases.Lower(c) : c));
  }
  return out;
}

}  // namespace

// With a null dst it ignores cap and returns the units needed, so a caller can size a buffer
// first. An n of zero or less is empty input.
int Utf8ToUtf16(const char* src, int n, char16_t* dst, int cap) {
  Output<char16_t> out{dst, cap};
  const auto* p = reinterpret_cast<const unsigned char*>(src);
  const auto* end = p + (n > 0 ? n : 0);
  while (p < end) {
    // ASCII runs need no decoding.
    if (*p < 0x80) {
      if (!dst) {
        while (p < end && *p < 0x80) ++p, ++out.count;
        continue;
      }
      while (p < end && *p < 0x80 && out.count < cap) dst[out.count++] = *p++;
      if (out.count == cap) break;
      continue;
    }
    char32_t cp;
    int bad;
    int len = DecodeUtf8(p, end, &cp, &bad);
    if (len == 0) {
      if (!out.Put(kReplacement)) break;
      p += bad;
      continue;
    }
    p += len;
    if (cp >= 0x10000) {
      cp -= 0x10000;
      if (!out.Put(static_cast<char16_t>(0xD800 + (cp >> 10)))) break;
      if (!out.Put(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)))) break;
    } else if (!out.Put(static_cast<char16_t>(cp))) {
      break;
    }
  }
  return out.count;
}

std::u16string WidenUtf8(std::string_view text) {
  // One unit per byte at most.
  std::u16string out(text.size(), u'\0');
  const int n = Utf8ToUtf16(text.data(), static_cast<int>(text.size()), out.data(), static_cast<int>(out.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

// Needs at most three bytes per unit, as a pair takes four bytes for two units; PathToUtf8 sizes
// its buffer by this. A null dst only counts.
int Utf16ToUtf8(const char16_t* src, int n, char* dst, int cap) {
  Output<char> out{dst, cap};
  for (int i = 0; i < n; ++i) {
    char32_t c = src[i];
    if (IsHigh(c) && i + 1 < n && IsLow(src[i + 1])) {
      c = 0x10000 + ((c - 0xD800) << 10) + (src[i + 1] - 0xDC00);
      ++i;
    } else if (IsHigh(c) || IsLow(c)) {
      c = '?';
    }
    char bytes[4];
    int len = EncodeUtf8(c, bytes);
    for (int k = 0; k < len; ++k)
      if (!out.Put(bytes[k])) return out.count;
  }
  return out.count;
}

// Returns -1 when the CP936 converter cannot be opened, even for empty input. There is no counting
// mode here, so dst must be a real buffer.
int GbkToUtf16(const char* src, int n, char16_t* dst, int cap) {
  iconv_t cd = ThreadConverters().ToWide();
  if (cd == reinterpret_cast<iconv_t>(-1)) return -1;
  if (n <= 0) return 0;
  size_t bytes = ConvertWithFallback(
      cd, src, static_cast<size_t>(n), reinterpret_cast<char*>(dst), static_cast<size_t>(cap) * 2, 2,
      [](const unsigned char* p, size_t left) -> size_t {
        // A lead byte swallows a plausible trail byte; anything else is one byte.
        bool pair = p[0] >= 0x81 && p[0] <= 0xFE && left >= 2 && p[1] >= 0x40 && p[1] != 0x7F && p[1] != 0xFF;
        // In 81 20 the second byte is no trail byte, so just the 81 turns into '?' and the space
        // survives.
        return pair ? 2 : 1;
      });
  return static_cast<int>(bytes / 2);
}

int Utf16ToGbk(const char16_t* src, int n, char* dst, int cap) {
  iconv_t cd = ThreadConverters().ToGbk();
  if (cd == reinterpret_cast<iconv_t>(-1)) return -1;
  if (n <= 0) return 0;
  size_t bytes = ConvertWithFallback(
      cd, reinterpret_cast<const char*>(src), static_cast<size_t>(n) * 2, dst, static_cast<size_t>(cap), 1,
      SkipUtf16Unit);
  return static_cast<int>(bytes);
}

// Looked up on each call, so a setlocale takes effect at once. The ASCII names, as in the C
// locale, count as UTF-8, so bytes beyond ASCII are still decoded.
AnsiKind CurrentAnsiKind() {
  const char* name = nl_langinfo(CODESET);
  if (!name || !*name || EqualsAny(name, {"UTF-8", "UTF8", "ANSI_X3.4-1968", "ASCII", "US-ASCII"}))
    return AnsiKind::kUtf8;
  if (EqualsAny(name, {"GBK", "CP936", "GB2312", "GB18030", "EUC-CN", "BIG5", "BIG5-HKSCS", "CP949",
                       "EUC-KR", "SJIS", "SHIFT_JIS", "CP932"}))
    return AnsiKind::kDoubleByte;
  return AnsiKind::kSingleByte;
}

int AnsiCharLength(AnsiKind kind, const char* p, const char* end) {
  const auto* u = reinterpret_cast<const unsigned char*>(p);
  switch (kind) {
    case AnsiKind::kUtf8: {
      char32_t cp;
      int bad;
      int len = DecodeUtf8(u, reinterpret_cast<const unsigned char*>(end), &cp, &bad);
      // An invalid byte counts as a character of length 1, so callers stepping by this result keep
      // moving.
      return len ? len : 1;
    }
    case AnsiKind::kDoubleByte:
      // A lead byte at the end of the text, or before a zero byte, stands alone so that a
      // terminator is not swallowed.
      return u[0] >= 0x81 && u[0] <= 0xFE && end - p >= 2 && u[1] != 0 ? 2 : 1;
    case AnsiKind::kSingleByte:
      break;
  }
  return 1;
}

int AnsiToUtf16(const char* src, int n, char16_t* dst, int cap) {
  AnsiKind kind = CurrentAnsiKind();
  if (kind == AnsiKind::kUtf8) return Utf8ToUtf16(src, n, dst, cap);
  if (n <= 0) return 0;
  // Counting calls skip iconv and return n from the loop below: two double-byte characters count
  // as 4, though converting them gives 2 units.
  iconv_t cd = dst ? ThreadConverters().AnsiToWide(nl_langinfo(CODESET)) : reinterpret_cast<iconv_t>(-1);
  if (cd != reinterpret_cast<iconv_t>(-1)) {
    const char* end = src + n;
    size_t bytes = ConvertWithFallback(cd, src, static_cast<size_t>(n), reinterpret_cast<char*>(dst),
                                       static_cast<size_t>(cap) * 2, 2, [&](const unsigned char* p, size_t) {
                                         return static_cast<size_t>(
                                             AnsiCharLength(kind, reinterpret_cast<const char*>(p), end));
                                       });
    return static_cast<int>(bytes / 2);
  }
  Output<char16_t> out{dst, cap};
  for (int i = 0; i < n && out.Put(static_cast<unsigned char>(src[i])); ++i) {
  }
  return out.count;
}

int Utf16ToAnsi(const char16_t* src, int n, char* dst, int cap) {
  AnsiKind kind = CurrentAnsiKind();
  if (kind == AnsiKind::kUtf8) return Utf16ToUtf8(src, n, dst, cap);
  if (n <= 0) return 0;
  iconv_t cd = dst ? ThreadConverters().WideToAnsi(nl_langinfo(CODESET)) : reinterpret_cast<iconv_t>(-1);
  if (cd != reinterpret_cast<iconv_t>(-1)) {
    size_t bytes = ConvertWithFallback(cd, reinterpret_cast<const char*>(src), static_cast<size_t>(n) * 2, dst,
                                       static_cast<size_t>(cap), 1, SkipUtf16Unit);
    return static_cast<int>(bytes);
  }
  Output<char> out{dst, cap};
  for (int i = 0; i < n && out.Put(src[i] < 0x100 ? static_cast<char>(src[i]) : '?'); ++i) {
  }
  return out.count;
}

namespace {

template <class Map>
void MapWideInPlace(char16_t* p, int n, Map map) {
  for (int i = 0; i < n; ++i) {
    // Halves of a pair are left as they are, so letters above U+FFFF keep their case.
    if (IsHigh(p[i]) || IsLow(p[i])) continue;
    char32_t m = map(p[i]);
    if (m < 0x10000 && !IsHigh(m) && !IsLow(m)) p[i] = static_cast<char16_t>(m);
  }
}

}  // namespace

void UpperInPlace(char16_t* p, int n) {
  CaseMap cases;
  MapWideInPlace(p, n, [&](char32_t c) { return cases.Upper(c); });
}

void LowerInPlace(char16_t* p, int n) {
  CaseMap cases;
  MapWideInPlace(p, n, [&](char32_t c) { return cases.Lower(c); });
}

void AnsiUpperInPlace(char* p, int n) {
  CaseMap cases;
  MapAnsiInPlace(p, n, [&](char32_t c) { return cases.Upper(c); }, std::toupper);
}

void AnsiLowerInPlace(char* p, int n) {
  CaseMap cases;
  MapAnsiInPlace(p, n, [&](char32_t c) { return cases.Lower(c); }, std::tolower);
}

int CompareNoCase(const char16_t* a, const char16_t* b) {
  CaseMap cases;
  for (;; ++a, ++b) {
    // Equal units skip the case tables. Where just one string has ended, its 0 sorts below the
    // other's unit, so neither pointer runs past its terminator.
    if (*a == *b) {
      if (!*a) return 0;
      continue;
    }
    char32_t x = cases.Lower(*a), y = cases.Lower(*b);
    if (x != y) return x < y ? -1 : 1;
  }
}

int AnsiCompareNoCase(const char* a, const char* b) {
  AnsiKind kind = CurrentAnsiKind();
  CaseMap cases;
  const char* ea = a + std::strlen(a);
  const char* eb = b + std::strlen(b);
  auto lower = [&](char32_t c) -> char32_t {
    if (kind == AnsiKind::kUtf8) return cases.Lower(c);
    // Below 0x100 it is a single byte of the locale's set and goes through tolower; two-byte
    // characters, offset by NextAnsiPoint, compare by their bytes.
    return c < 0x100 ? static_cast<char32_t>(std::tolower(static_cast<int>(c))) : c;
  };
  while (a < ea && b < eb) {
    char32_t x = lower(NextAnsiPoint(kind, a, ea));
    char32_t y = lower(NextAnsiPoint(kind, b, eb));
    if (x != y) return x < y ? -1 : 1;
  }
  // At least one string has ended here, and the one with text left is greater: "abc" against "ab"
  // gives 1 - 0 = 1, and equal strings give 0.
  return (a < ea) - (b < eb);
}

int Collate(const char16_t* a, const char16_t* b, bool ignoreCase) {
  // The order follows the current locale's collation rules. Both temporaries live until the end of
  // the statement, so their c_str() pointers stay valid through wcscoll.
  int r = std::wcscoll(ToWideString(a, ignoreCase).c_str(), ToWideString(b, ignoreCase).c_str());
  return (r > 0) - (r < 0);
}

}  // namespace nimbic::platform
