/*
 * Carries UTF-16 text with unpaired surrogates through a JSON library that stores UTF-8, by
 * marking such units inside the strings. Input runs through PrepareJsonText, then the parser, then
 * JsonStringToUtf16. Output starts in Utf16ToJsonString or NumberLiteral, is dumped, and ends in
 * FinishJsonText. The passes share the marker constants, so a change to the marking has to be made
 * on the writing and the reading side together.
 */
#include "tools/doc_json/json_text.h"

#include <cstdio>

#include "tools/doc_json/json_values.h"

namespace nimbic::tools {
namespace {

// The code point after the mark tells what it means, so the ranges must stay apart: 0xE000 to
// 0xE7FF is a lone unit, 0xE800 a literal, the mark itself a real U+10FFFF.
constexpr char32_t kMark = 0x10FFFF;
constexpr char32_t kLoneBase = 0xE000;
constexpr char32_t kLiteral = 0xE800;
constexpr char kMarkUtf8[] = "\xF4\x8F\xBF\xBF";
constexpr char kMarkEscape[] = "\\udbff\\udfff";

void PutUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// Next code point of valid UTF-8 (as the parser hands out) at s[i].
char32_t NextUtf8(const std::string& s, std::size_t& i) {
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[i + k]); };
  char32_t c;
  std::size_t n;
  if (b(0) < 0x80) {
    c = b(0), n = 1;
  } else if (b(0) < 0xE0) {
    c = b(0) & 0x1F, n = 2;
  } else if (b(0) < 0xF0) {
    c = b(0) & 0x0F, n = 3;
  } else {
    c = b(0) & 0x07, n = 4;
  }
  for (std::size_t k = 1; k < n && i + k < s.size(); ++k) c = (c << 6) | (b(k) & 0x3F);
  i += n;
  return c;
}

bool IsLone(char32_t d) { return d >= kLoneBase && d < kLoneBase + 0x800; }

// The unit of a "\uXXXX" escape at in[i], or -1.
int EscapedUnit(std::string_view in, std::size_t i) {
  // An i past the end gives -1 too, which PrepareJsonText relies on when it looks six characters
  // ahead for a second escape.
  if (i + 6 > in.size() || in[i] != '\\' || in[i + 1] != 'u') return -1;
  int v = 0;
  for (std::size_t k = 2; k < 6; ++k) {
    const int h = HexDigit(in[i + k]);
    if (h < 0) return -1;
    v = v * 16 + h;
  }
  return v;
}

void PutEscape(std::string& out, unsigned unit) {
  char text[8];
  std::snprintf(text, sizeof text, "\\u%04x", unit);
  out += text;
}

}  // namespace

std::string Utf16ToJsonString(const char16_t* u, std::size_t n) {
  std::string out;
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    const char16_t c = u[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < n && u[i + 1] >= 0xDC00 && u[i + 1] <= 0xDFFF) {
      const char32_t cp = 0x10000 + ((char32_t{c} - 0xD800) << 10) + (u[i + 1] - 0xDC00);
      // Doubling keeps a real U+10FFFF from being read as the start of a lone unit or a literal.
      if (cp == kMark) PutUtf8(out, kMark);
      PutUtf8(out, cp);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      PutUtf8(out, kMark);
      PutUtf8(out, kLoneBase + (c - 0xD800));
    } else {
      PutUtf8(out, c);
    }
  }
  return out;
}

std::u16string JsonStringToUtf16(const std::string& s) {
  std::u16string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    char32_t c = NextUtf8(s, i);
    if (c == kMark && i < s.size()) {
      // Look ahead on a copy of i, so that a mark followed by anything else stands for itself and
      // the next code point is read again.
      std::size_t next = i;
      const char32_t d = NextUtf8(s, next);
      if (IsLone(d)) {
        out += static_cast<char16_t>(0xD800 + (d - kLoneBase));
        i = next;
        continue;
      }
      if (d == kMark) i = next;
    }
    // U+1F600 less 0x10000 is 0xF600, which splits into 0xD83D and 0xDE00.
    if (c >= 0x10000) {
      out += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
      out += static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
    } else {
      out += static_cast<char16_t>(c);
    }
  }
  return out;
}

bool PrepareJsonText(std::string_view in, std::size_t maxDepth, std::string* out) {
  out->reserve(in.size());
  std::size_t depth = 0;
  bool inString = false;
  for (std::size_t i = 0; i < in.size();) {
    const char c = in[i];
    // Brackets inside strings don't count towards the depth. A quote seen here is a real
    // delimiter, since an escaped one is consumed with its backslash below.
    if (!inString || c == '"') {
      if (c == '"') {
        inString = !inString;
      } else if (c == '[' || c == '{') {
        if (++depth > maxDepth) return false;
      } else if ((c == ']' || c == '}') && depth > 0) {
        --depth;
      }
      *out += c;
      ++i;
      continue;
    }
    if (in.substr(i, 4) == kMarkUtf8) {
      *out += kMarkUtf8;
      *out += kMarkUtf8;
      i += 4;
      continue;
    }
    if (c != '\\') {
      *out += c;
      ++i;
      continue;
    }
    const int u1 = EscapedUnit(in, i);
    if (u1 < 0xD800 || u1 > 0xDFFF) {  // not a surrogate, or another escape
      const std::size_t n = u1 < 0 ? 2 : 6;
      *out += in.substr(i, n);
      i += n;
      continue;
    }
    const int u2 = u1 < 0xDC00 ? EscapedUnit(in, i + 6) : -1;
    if (u2 >= 0xDC00 && u2 <= 0xDFFF) {
      if (u1 == 0xDBFF && u2 == 0xDFFF) *out += kMarkEscape;
      *out += in.substr(i, 12);
      i += 12;
      continue;
    }
    *out += kMarkEscape;
    PutEscape(*out, static_cast<unsigned>(kLoneBase + (u1 - 0xD800)));
    i += 6;
  }
  return true;
}

std::string NumberLiteral(std::string_view literal) {
  std::string s;
  PutUtf8(s, kMark);
  PutUtf8(s, kLiteral);
  s += literal;
  return s;
}

std::string FinishJsonText(const std::string& dumped) {
  std::string out;
  out.reserve(dumped.size());
  std::size_t i = 0;
  // The search is for raw UTF-8 bytes, so the text must be dumped without ASCII escaping.
  for (std::size_t at; (at = dumped.find(kMarkUtf8, i)) != std::string::npos;) {
    out.append(dumped, i, at - i);
    i = at + 4;
    std::size_t next = i;
    const char32_t d = NextUtf8(dumped, next);
    if (d == kMark) {
      out += kMarkUtf8;
    } else if (d == kLiteral) {
      // The whole string is the literal: drop its quotes.
      out.pop_back();
      // The opening quote was copied just before the mark; the next quote closes the string, as a
      // number literal has none of its own.
      const std::size_t end = dumped.find('"', next);
      out.append(dumped, next, end - next);
      next = end + 1;
    } else {
      PutEscape(out, static_cast<unsigned>(0xD800 + (d - kLoneBase)));
    }
    i = next;
  }
  out.append(dumped, i, std::string::npos);
  return out;
}

}  // namespace nimbic::tools
