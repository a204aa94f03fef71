// Fuzzes the format-string scan. Input: a byte whose low two bits count the
// variables, then that many "name\nvalue\n" pairs, then the template. Bytes
// widen to one UTF-16 unit each; 0xFE followed by two bytes is one unit
// written little-endian (a zero unit is dropped). The runs are never empty,
// join to DoFormat's text, and leave DoFormat's buffer alone; the text with
// every "$" doubled formats back to itself as one run; a copy formats alike.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include <nimbic/nls/fmt_string.h>

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

std::u16string Widen(std::string_view bytes) {
  std::u16string out;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    char16_t unit = static_cast<unsigned char>(bytes[i]);
    if (unit == 0xFE && i + 2 < bytes.size()) {
      unit = static_cast<char16_t>(static_cast<unsigned char>(bytes[i + 1]) |
                                   static_cast<unsigned char>(bytes[i + 2]) << 8);
      i += 2;
    }
    if (unit != 0) out.push_back(unit);
  }
  return out;
}

std::string_view NextLine(std::string_view& rest) {
  const std::size_t end = rest.find('\n');
  const std::string_view line = rest.substr(0, end);
  rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
  return line;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1 || size > 4096) return 0;
  std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  CFmtString fmt;
  for (int k = data[0] & 3; k > 0; --k) {
    const std::u16string name = Widen(NextLine(rest));
    const std::u16string value = Widen(NextLine(rest));
    fmt.SetVariable(name.c_str(), value.c_str());
  }
  const std::u16string tmpl = Widen(rest);

  const WCHAR* formatted = fmt.DoFormat(tmpl.c_str());
  const std::u16string text(formatted);
  const std::vector<tagStringItem> items = fmt.DoFormatEx(tmpl.c_str());
  std::u16string joined;
  for (const tagStringItem& item : items) {
    Check(!item.strText.IsEmpty());
    Check(item.nSegment >= 0);
    joined.append(item.strText.GetString(), item.strText.GetLength());
  }
  Check(joined == text);
  Check(fmt.DoFormatEx(u"").empty());
  Check(std::u16string(formatted) == text);
  if (tmpl.find(u'$') == std::u16string::npos) {
    Check(text == tmpl);
    Check(items.size() == (tmpl.empty() ? 0u : 1u));
  }

  std::u16string escaped;
  for (char16_t c : text) {
    if (c == u'$') escaped.push_back(u'$');
    escaped.push_back(c);
  }
  const std::vector<tagStringItem> literal = fmt.DoFormatEx(escaped.c_str());
  Check(literal.size() == (text.empty() ? 0u : 1u));
  if (!literal.empty()) {
    Check(literal[0].nSegment == 0);
    Check(std::u16string(literal[0].strText.GetString()) == text);
  }

  CFmtString copy(fmt);
  Check(std::u16string(copy.DoFormat(tmpl.c_str())) == text);
  return 0;
}
