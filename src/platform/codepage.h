// Code-page services for the string classes and the formatter: UTF-8
// decoding, GBK (code page 936) both ways, the process's narrow ("ANSI")
// character set, case mapping, case-insensitive comparison and collation.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace nimbic::platform {

// UTF-8 to UTF-16. With dst null only counts. Invalid or truncated
// sequences, overlong forms and encoded surrogates become U+FFFD.
// Returns the number of units (written or needed, at most cap when writing).
int Utf8ToUtf16(const char* src, int n, char16_t* dst, int cap);

// The same into a string.
std::u16string WidenUtf8(std::string_view text);

// Standard UTF-8 encoding; lone surrogates become '?'. Same contract as above.
int Utf16ToUtf8(const char16_t* src, int n, char* dst, int cap);

// GBK to UTF-16 and back through the system converter. Input it cannot map
// becomes '?'. Returns the units or bytes written, or -1 when no converter
// is available. cap must allow one unit per source byte (to UTF-16) or two
// bytes per source unit (to GBK).
int GbkToUtf16(const char* src, int n, char16_t* dst, int cap);
int Utf16ToGbk(const char16_t* src, int n, char* dst, int cap);

// Character set of the process locale (nl_langinfo(CODESET)); the C locale
// counts as UTF-8.
enum class AnsiKind { kUtf8, kDoubleByte, kSingleByte };
AnsiKind CurrentAnsiKind();

// Bytes of the character starting at p (1 for an invalid byte), never past end.
int AnsiCharLength(AnsiKind kind, const char* p, const char* end);

// Narrow text of the ANSI character set to UTF-16 and back (contract of
// Utf8ToUtf16); single-byte sets map bytes to U+0000-U+00FF.
int AnsiToUtf16(const char* src, int n, char16_t* dst, int cap);
int Utf16ToAnsi(const char16_t* src, int n, char* dst, int cap);

// In-place case mapping of the current locale (wide: towupper per unit;
// narrow: per character of the ANSI set, when the mapped form has the same
// size; single bytes of a non-UTF-8 set by the locale's byte table).
void UpperInPlace(char16_t* p, int n);
void LowerInPlace(char16_t* p, int n);
void AnsiUpperInPlace(char* p, int n);
void AnsiLowerInPlace(char* p, int n);

// Case-insensitive comparison of zero-terminated text: negative, 0, positive.
int CompareNoCase(const char16_t* a, const char16_t* b);
int AnsiCompareNoCase(const char* a, const char* b);

// Collation of the current locale (wcscoll), optionally ignoring case.
int Collate(const char16_t* a, const char16_t* b, bool ignoreCase);

}  // namespace nimbic::platform
