#include <string>
#include <string_view>

#include "http/http_head.h"

namespace nimbic::http {
namespace {

// The authentication challenges go too: they may carry NTLM messages.
constexpr std::string_view kSecretNames[] = {"Cookie", "Set-Cookie", "Authorization", "Proxy-Authorization",
                                             "WWW-Authenticate", "Proxy-Authenticate"};

template <typename Char>
bool IsSpace(Char c) {
  return c == Char(' ') || c == Char('\t');
}

template <typename Char>
Char Lower(Char c) {
  return c >= Char('A') && c <= Char('Z') ? Char(c - Char('A') + Char('a')) : c;
}

// Length of "name:" (blanks allowed around the name) at the start of line
// when name is a secret header, else 0.
template <typename Char>
size_t SecretNameLength(std::basic_string_view<Char> line) {
  size_t i = 0;
  while (i < line.size() && IsSpace(line[i])) ++i;
  for (std::string_view name : kSecretNames) {
    if (line.size() - i < name.size()) continue;
    bool same = true;
    for (size_t k = 0; k < name.size() && same; ++k) same = Lower(line[i + k]) == Char(Lower(name[k]));
    if (!same) continue;
    size_t j = i + name.size();
    while (j < line.size() && IsSpace(line[j])) ++j;
    if (j < line.size() && line[j] == Char(':')) return j + 1;
  }
  return 0;
}

// A header's value runs to the LF; a folded line (starting with a blank)
// continues it. Lines are also taken to start after a lone CR, so a secret
// behind one is masked as well.
template <typename Char>
std::basic_string<Char> Mask(std::basic_string_view<Char> head) {
  using View = std::basic_string_view<Char>;
  std::basic_string<Char> out;
  out.reserve(head.size());
  bool masking = false;  // inside a secret header, folded lines included
  size_t pos = 0;
  while (pos < head.size()) {
    size_t lineEnd = head.find(Char('\n'), pos);
    if (lineEnd == View::npos) lineEnd = head.size();
    // The line's text without its closing CR (kept as it is).
    size_t textEnd = lineEnd;
    if (textEnd > pos && head[textEnd - 1] == Char('\r')) --textEnd;
    const View text = head.substr(pos, textEnd - pos);

    if (masking && !text.empty() && IsSpace(text.front())) {
      out.append(text.substr(0, 1));
      out.append(kSecretMask, kSecretMask + (sizeof kSecretMask / sizeof kSecretMask[0]) - 1);
    } else {
      masking = false;
      // Where a secret header starts: at the line start or after a lone CR.
      size_t start = 0;
      size_t nameLength = 0;
      for (size_t at = 0;;) {
        nameLength = SecretNameLength(text.substr(at));
        if (nameLength > 0) {
          start = at;
          break;
        }
        const size_t cr = text.find(Char('\r'), at);
        if (cr == View::npos) break;
        at = cr + 1;
      }
      if (nameLength > 0) {
        masking = true;
        out.append(text.substr(0, start + nameLength));
        out.push_back(Char(' '));
        out.append(kSecretMask, kSecretMask + (sizeof kSecretMask / sizeof kSecretMask[0]) - 1);
      } else {
        out.append(text);
      }
    }
    out.append(head.substr(textEnd, lineEnd - textEnd));
    if (lineEnd < head.size()) out.push_back(Char('\n'));
    pos = lineEnd + 1;
  }
  return out;
}

}  // namespace

std::u16string MaskSecrets(std::u16string_view head) { return Mask(head); }
std::string MaskSecrets(std::string_view head) { return Mask(head); }

}  // namespace nimbic::http
