/*
 * Formats printf-style text into a bounded buffer while counting its full length, with one set of
 * templates for char and char16_t formats. Format wraps the buffer in a Sink and copies the
 * argument list; Run walks the format, sends literal text to the Sink, parses each directive into
 * a Directive and hands it to the Put function for its conversion. Arguments are taken in order
 * through one shared va_list, so a conversion that reads the wrong type misreads the later ones
 * too. Output past the capacity is counted but not written, and a malformed directive ends the run
 * with -1.
 */
#include "platform/wformat.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <type_traits>
#include <vector>

#include "platform/codepage.h"

namespace nimbic::platform {
namespace {

// Collects output up to cap units and counts all of it.
template <class Ch>
class Sink {
 public:
  // A null out forces the capacity to 0, so Full() holds from the start and nothing is written.
  Sink(Ch* out, std::size_t cap) : out_(out), cap_(out ? cap : 0) {}

  // Adds all of n to size_ even if only part is copied: with a capacity of 4 and size_ at 3, five
  // units write one and leave size_ at 8.
  void Put(const Ch* p, std::size_t n) {
    if (size_ < cap_) {
      std::size_t room = cap_ - size_;
      std::memcpy(out_ + size_, p, (n < room ? n : room) * sizeof(Ch));
    }
    size_ += n;
  }
  // Writes only what fits, so a huge field width costs no more than the room.
  void Fill(Ch c, std::size_t n) {
    if (size_ < cap_) {
      std::size_t room = cap_ - size_;
      std::fill_n(out_ + size_, n < room ? n : room, c);
    }
    size_ += n;
  }
  // Counts n units without writing them.
  void Skip(std::size_t n) { size_ += n; }
  bool Full() const { return size_ >= cap_; }
  template <class From>
  void Widen(const From* p, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i, ++size_)
      if (size_ < cap_) out_[size_] = static_cast<Ch>(static_cast<unsigned char>(p[i]));
  }
  std::size_t size() const { return size_; }

 private:
  Ch* out_;
  std::size_t cap_;
  std::size_t size_ = 0;
};

enum class Length { kNone, kChar, kShort, kLong, kLongLong, kLongDouble, kSize, kIntMax, kPtrDiff, kWide };

// A precision of -1 means none was given, which differs from 0. Run turns a negative "*" width
// into left plus a positive width, so the padding code can rely on width being at least 0.
struct Directive {
  bool left = false, plus = false, space = false, alt = false, zero = false;
  int width = 0;
  int precision = -1;
  Length length = Length::kNone;
};

// Leaves p after the digits. Finding none is a success with value 0, as "%d" needs for its width
// and "%.f" for its precision. The limit is tested after each digit, so v cannot overflow however
// long the number is.
template <class Ch>
bool ParseNumber(const Ch*& p, int* value) {
  long long v = 0;
  while (*p >= '0' && *p <= '9') {
    v = v * 10 + (*p++ - '0');
    if (v > INT_MAX) return false;
  }
  *value = static_cast<int>(v);
  return true;
}

template <class Ch>
bool ParseLength(const Ch*& p, Length* length) {
  switch (*p) {
    case 'h':
      ++p;
      *length = *p == 'h' ? (++p, Length::kChar) : Length::kShort;
      return true;
    case 'l':
      ++p;
      *length = *p == 'l' ? (++p, Length::kLongLong) : Length::kLong;
      return true;
    case 'L': ++p; *length = Length::kLongDouble; return true;
    case 'q': ++p; *length = Length::kLongLong; return true;
    case 'z': ++p; *length = Length::kSize; return true;
    case 'j': ++p; *length = Length::kIntMax; return true;
    case 't': ++p; *length = Length::kPtrDiff; return true;
    case 'w': ++p; *length = Length::kWide; return true;
    case 'I':
      if (p[1] == '6' && p[2] == '4') {
        p += 3;
        *length = Length::kLongLong;
      } else if (p[1] == '3' && p[2] == '2') {
        p += 3;
        *length = Length::kNone;
      } else {
        ++p;
        *length = Length::kSize;
      }
      return true;
    default:
      return true;
  }
}

// Pads to the field width around a body of n units written by body().
template <class Ch, class Body>
void Padded(Sink<Ch>& sink, const Directive& directive, std::size_t n, Body body) {
  std::size_t pad = directive.width > 0 && static_cast<std::size_t>(directive.width) > n ? directive.width - n : 0;
  if (!directive.left) sink.Fill(' ', pad);
  body();
  if (directive.left) sink.Fill(' ', pad);
}

// Numeric conversions go through snprintf with the same flags, width and precision.
template <class Ch, class Value>
bool PutNumber(Sink<Ch>& sink, const Directive& directive, const char* length, char conv, Value value) {
  char fmt[16];
  char* f = fmt;
  *f++ = '%';
  if (directive.plus) *f++ = '+';
  if (directive.space) *f++ = ' ';
  if (directive.alt) *f++ = '#';
  *f++ = '.';
  *f++ = '*';
  while (*length) *f++ = *length++;
  *f++ = conv;
  *f = 0;
  // The body without the field width (a precision of -1 means "none" to
  // printf too); the padding is ours, so a wide field costs nothing extra.
  char small[128];
  int n = std::snprintf(small, sizeof small, fmt, directive.precision, value);
  if (n < 0) return false;
  std::vector<char> big;
  const char* body = small;
  // snprintf returns the full length even when small cannot hold it. 1e300 with "%f" takes 308
  // characters, so it is printed again into a vector with room for the terminator.
  if (static_cast<std::size_t>(n) >= sizeof small) {
    if (sink.Full()) {  // measuring only: no need to hold a long number
      Padded(sink, directive, static_cast<std::size_t>(n), [&] { sink.Skip(static_cast<std::size_t>(n)); });
      return true;
    }
    big.resize(static_cast<std::size_t>(n) + 1);
    std::snprintf(big.data(), big.size(), fmt, directive.precision, value);
    body = big.data();
  }
  std::size_t len = static_cast<std::size_t>(n);
  // The 0 flag pads between the sign (and a hexadecimal "0x") and the
  // digits; infinities and NaNs, which start with a letter, get spaces.
  std::size_t lead = body[0] == '-' || body[0] == '+' || body[0] == ' ' ? 1 : 0;
  if ((conv == 'a' || conv == 'A') && len >= lead + 2 && body[lead] == '0' && (body[lead + 1] | 0x20) == 'x')
    lead += 2;
  bool digits = lead < len && body[lead] >= '0' && body[lead] <= '9';
  std::size_t width = directive.width > 0 ? static_cast<std::size_t>(directive.width) : 0;
  // With "%08.2f", -3.14159 gives the body "-3.14" of length 5; the sign goes out first, then
  // three zeros, then the rest: "-0003.14".
  if (directive.zero && !directive.left && digits && width > len) {
    sink.Widen(body, lead);
    sink.Fill('0', width - len);
    sink.Widen(body + lead, len - lead);
    return true;
  }
  Padded(sink, directive, len, [&] { sink.Widen(body, len); });
  return true;
}

// Integer conversions with printf's rules for flags, width and precision.
template <class Ch>
void PutDigits(Sink<Ch>& sink, const Directive& directive, char conv, bool negative, unsigned long long v) {
  const char* digitSet = conv == 'X' ? "0123456789ABCDEF" : "0123456789abcdef";
  unsigned base = conv == 'x' || conv == 'X' ? 16 : conv == 'o' ? 8 : 10;
  // Octal is the longest case: 64 bits take at most 22 digits.
  char digits[24];
  int n = 0;
  // Constant divisors: the compiler turns them into multiplications.
  auto emit = [&](auto radix) {
    // Fills the buffer from its end, lowest digit first. Zero yields no digits here; the default
    // precision of 1 then supplies its single '0', while "%.0d" of zero prints no digit.
    for (unsigned long long rest = v; rest; rest /= radix) digits[sizeof digits - 1 - n++] = digitSet[rest % radix];
  };
  if (base == 16) emit(std::integral_constant<unsigned, 16>{});
  else if (base == 8) emit(std::integral_constant<unsigned, 8>{});
  else emit(std::integral_constant<unsigned, 10>{});
  const char* first = digits + sizeof digits - n;

  int precision = directive.precision;
  if (precision < 0) precision = 1;
  int zeros = precision > n ? precision - n : 0;
  // The # flag makes octal start with a 0, but adds one only if the precision has not: 8 with
  // "%#o" prints "010", and zero prints "0", not "00".
  if (conv == 'o' && directive.alt && zeros == 0 && (n == 0 || *first != '0')) zeros = 1;

  char prefix[2];
  int prefixLen = 0;
  bool is_signed = conv == 'd' || conv == 'i';
  if (is_signed && negative) prefix[prefixLen++] = '-';
  else if (is_signed && directive.plus) prefix[prefixLen++] = '+';
  else if (is_signed && directive.space) prefix[prefixLen++] = ' ';
  if (base == 16 && directive.alt && v != 0) {
    prefix[prefixLen++] = '0';
    prefix[prefixLen++] = conv;
  }

  std::size_t body = static_cast<std::size_t>(prefixLen) + zeros + n;
  std::size_t pad = directive.width > 0 && static_cast<std::size_t>(directive.width) > body ? directive.width - body : 0;
  // An explicit precision switches the 0 flag off. For -5, "%08d" gives "-0000005", with the zeros
  // after the sign, while "%08.3d" gives four spaces and "-005".
  bool zeroPad = directive.zero && !directive.left && directive.precision < 0;
  if (!directive.left && !zeroPad) sink.Fill(' ', pad);
  sink.Widen(prefix, prefixLen);
  if (zeroPad) sink.Fill('0', pad);
  sink.Fill('0', zeros);
  sink.Widen(first, n);
  if (directive.left) sink.Fill(' ', pad);
}

template <class Ch>
bool PutInteger(Sink<Ch>& sink, const Directive& directive, char conv, va_list* ap) {
  bool is_signed = conv == 'd' || conv == 'i';
  long long s = 0;
  unsigned long long u = 0;
  switch (directive.length) {
    case Length::kChar:
      // Types narrower than int arrive promoted, so the argument is read as int and then cut back:
      // 200 with "%hhd" prints -56.
      if (is_signed) s = static_cast<signed char>(va_arg(*ap, int));
      else u = static_cast<unsigned char>(va_arg(*ap, unsigned));
      break;
    case Length::kShort:
      if (is_signed) s = static_cast<short>(va_arg(*ap, int));
      else u = static_cast<unsigned short>(va_arg(*ap, unsigned));
      break;
    case Length::kLongLong:
    case Length::kIntMax:
      if (is_signed) s = va_arg(*ap, long long);
      else u = va_arg(*ap, unsigned long long);
      break;
    case Length::kSize:
    case Length::kPtrDiff:
      if (is_signed) s = va_arg(*ap, std::ptrdiff_t);
      else u = va_arg(*ap, std::size_t);
      break;
    default:  // none, l (32 bits), w
      if (is_signed) s = va_arg(*ap, int);
      else u = va_arg(*ap, unsigned);
      break;
  }
  bool negative = is_signed && s < 0;
  // The magnitude is taken in unsigned arithmetic, because negating the smallest long long as a
  // signed value would overflow.
  if (is_signed) u = negative ? 0 - static_cast<unsigned long long>(s) : static_cast<unsigned long long>(s);
  PutDigits(sink, directive, conv, negative, u);
  return true;
}

// Fills a fixed number of digits from the last one back, four bits at a time, so a null pointer
// prints as all zeros. The width pads with spaces even under the 0 flag, and the precision is
// ignored.
template <class Ch>
void PutPointer(Sink<Ch>& sink, const Directive& directive, const void* p) {
  static const char kHex[] = "0123456789ABCDEF";
  char digits[sizeof(void*) * 2];
  auto v = reinterpret_cast<std::uintptr_t>(p);
  for (int i = sizeof digits - 1; i >= 0; --i, v >>= 4) digits[i] = kHex[v & 0xF];
  Padded(sink, directive, sizeof digits, [&] { sink.Widen(digits, sizeof digits); });
}

// Tests the limit before reading s[n], so text with a precision needs no terminator within that
// many units.
template <class T>
std::size_t BoundedLength(const T* s, int precision) {
  std::size_t n = 0;
  std::size_t max = precision < 0 ? SIZE_MAX : static_cast<std::size_t>(precision);
  while (n < max && s[n]) ++n;
  return n;
}

// Text of the sink's own width, cut to the precision.
template <class Ch>
void PutText(Sink<Ch>& sink, const Directive& directive, const Ch* s, std::size_t n) {
  // PutString has already cut the source to the precision. The cut matters here for converted
  // text, whose length may differ from its source's, and for "(null)", which "%.3s" shortens to
  // "(nu".
  if (directive.precision >= 0 && n > static_cast<std::size_t>(directive.precision)) n = directive.precision;
  Padded(sink, directive, n, [&] { sink.Put(s, n); });
}

// Text of the other width, converted through the ANSI character set.
template <class Ch, class Other>
void PutOtherText(Sink<Ch>& sink, const Directive& directive, const Other* s, std::size_t n) {
  Ch stack[256];
  std::vector<Ch> heap;
  std::size_t room = n * 3 + 1;
  Ch* buf = stack;
  // At three output units for each source unit plus one, 85 source units need 256 and stay on the
  // stack; 86 need 259 and go to the vector.
  if (room > 256) {
    heap.resize(room);
    buf = heap.data();
  }
  int len;
  if constexpr (sizeof(Ch) == 2)
    len = AnsiToUtf16(s, static_cast<int>(n), buf, static_cast<int>(room));
  else
    len = Utf16ToAnsi(s, static_cast<int>(n), buf, static_cast<int>(room));
  // A conversion result of zero or less counts as empty text, which is still padded to the field
  // width.
  PutText(sink, directive, buf, len > 0 ? static_cast<std::size_t>(len) : 0);
}

template <class Ch>
void PutNull(Sink<Ch>& sink, const Directive& directive) {
  static const Ch kNull[] = {'(', 'n', 'u', 'l', 'l', ')'};
  PutText(sink, directive, kNull, 6);
}

template <class Ch>
using OtherChar = std::conditional_t<sizeof(Ch) == 2, char, char16_t>;

// Whether a %s/%c conversion takes the format's own width.
template <class Ch>
bool OwnWidth(const Directive& directive, Ch conv) {
  // A length modifier overrides the case of the conversion letter: "%hS" means narrow text and
  // "%lS" wide text in either kind of format. Without one, lower case means the format's own
  // width.
  bool wide_wanted;
  if (directive.length == Length::kShort) wide_wanted = false;
  else if (directive.length == Length::kLong || directive.length == Length::kWide) wide_wanted = true;
  else return conv == 's' || conv == 'c';
  return wide_wanted == (sizeof(Ch) == 2);
}

template <class Ch>
void PutString(Sink<Ch>& sink, const Directive& directive, Ch conv, va_list* ap) {
  if (OwnWidth(directive, conv)) {
    const Ch* s = va_arg(*ap, const Ch*);
    if (!s) return PutNull(sink, directive);
    PutText(sink, directive, s, BoundedLength(s, directive.precision));
  } else {
    const auto* s = va_arg(*ap, const OtherChar<Ch>*);
    if (!s) return PutNull(sink, directive);
    PutOtherText(sink, directive, s, BoundedLength(s, directive.precision));
  }
}

template <class Ch>
void PutChar(Sink<Ch>& sink, const Directive& directive, Ch conv, va_list* ap) {
  // The precision is dropped so that "%.0c" still prints its character. The length is passed as 1,
  // so a null character is output as well.
  Directive whole = directive;
  whole.precision = -1;
  if (OwnWidth(directive, conv)) {
    Ch c = static_cast<Ch>(va_arg(*ap, int));
    PutText(sink, whole, &c, 1);
  } else {
    OtherChar<Ch> c = static_cast<OtherChar<Ch>>(va_arg(*ap, int));
    PutOtherText(sink, whole, &c, 1);
  }
}

template <class Ch>
int Run(Sink<Ch>& sink, const Ch* p, va_list* ap) {
  while (*p) {
    if (*p != '%') {
      const Ch* start = p;
      while (*p && *p != '%') ++p;
      sink.Put(start, p - start);
      continue;
    }
    ++p;
    if (*p == '%') {
      Ch c = '%';
      sink.Put(&c, 1);
      ++p;
      continue;
    }
    Directive directive;
    // Flags may come in any order and repeat. A leading 0 is consumed here, so "%08d" sets zero
    // and leaves 8 as the width.
    for (;; ++p) {
      if (*p == '-') directive.left = true;
      else if (*p == '+') directive.plus = true;
      else if (*p == ' ') directive.space = true;
      else if (*p == '#') directive.alt = true;
      else if (*p == '0') directive.zero = true;
      else break;
    }
    if (*p == '*') {
      ++p;
      directive.width = va_arg(*ap, int);
      if (directive.width < 0) {
        // INT_MIN has no positive counterpart in an int, so it cannot be negated below.
        if (directive.width == INT_MIN) return -1;
        directive.left = true;
        directive.width = -directive.width;
      }
    } else if (!ParseNumber(p, &directive.width)) {
      return -1;
    }
    if (*p == '.') {
      ++p;
      if (*p == '*') {
        ++p;
        directive.precision = va_arg(*ap, int);
        if (directive.precision < 0) directive.precision = -1;
      } else if (!ParseNumber(p, &directive.precision)) {
        return -1;
      }
    }
    ParseLength(p, &directive.length);
    // If the format ends inside a directive, this takes the terminator and moves p past it. The
    // default case then returns at once, so p is not read again.
    Ch conv = *p++;
    switch (conv) {
      case 'd': case 'i': case 'u': case 'x': case 'X': case 'o':
        if (!PutInteger(sink, directive, static_cast<char>(conv), ap)) return -1;
        break;
      case 'e': case 'E': case 'f': case 'F': case 'g': case 'G': case 'a': case 'A': {
        bool ok = directive.length == Length::kLongDouble
                      ? PutNumber(sink, directive, "L", static_cast<char>(conv), va_arg(*ap, long double))
                      : PutNumber(sink, directive, "", static_cast<char>(conv), va_arg(*ap, double));
        if (!ok) return -1;
        break;
      }
      case 'p':
        PutPointer(sink, directive, va_arg(*ap, const void*));
        break;
      case 's': case 'S':
        PutString(sink, directive, conv, ap);
        break;
      case 'c': case 'C':
        PutChar(sink, directive, conv, ap);
        break;
      default:  // %n, unknown conversions, a format ending inside a directive
        return -1;
    }
    // Stops as soon as the count no longer fits the int result, before further directives add to
    // it.
    if (sink.size() > INT_MAX) return -1;
  }
  return sink.size() > INT_MAX ? -1 : static_cast<int>(sink.size());
}

template <class Ch>
int Format(Ch* out, std::size_t cap, const Ch* format, va_list args) {
  if (!format) return -1;
  Sink<Ch> sink(out, cap);
  va_list ap;
  // Run works on a copy, so the caller's args is not advanced and can serve a second call, for
  // example to measure first and write afterwards. The copy also gives a true va_list to take the
  // address of; where va_list is an array type, the parameter args is just a pointer.
  va_copy(ap, args);
  int n = Run(sink, format, &ap);
  va_end(ap);
  return n;
}

}  // namespace

// With 16-bit units %s and %ls read char16_t text, while %S and %hs read char text.
int VFormat(char16_t* out, std::size_t cap, const char16_t* format, va_list args) {
  return Format(out, cap, format, args);
}

// With char units it is the reverse: %s and %hs read char text, while %S and %ls read char16_t
// text.
int VFormat(char* out, std::size_t cap, const char* format, va_list args) {
  return Format(out, cap, format, args);
}

}  // namespace nimbic::platform
