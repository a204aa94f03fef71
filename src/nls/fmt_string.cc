/*
 * Expands templates in which $name$ inserts a variable, $n<...$> marks numbered text and $$ gives
 * a dollar sign. Scan parses for both formatters. DoFormat keeps the plain text in the object and
 * returns a pointer to it, which the next DoFormat invalidates; DoFormatEx returns the runs as
 * separate strings, each with its segment number, 0 outside numbered text.
 */
#include <nimbic/nls/fmt_string.h>

#include <climits>
#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <utility>

namespace {

using VariableMap = std::map<std::u16string, std::u16string, std::less<>>;

bool IsDigit(char16_t c) { return c >= u'0' && c <= u'9'; }
bool IsLetter(char16_t c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); }
bool IsNameStart(char16_t c) { return IsLetter(c) || c == u'_'; }
bool IsNamePart(char16_t c) { return IsNameStart(c) || IsDigit(c) || c == u'.'; }

// One left-to-right pass over the template. The output grows in `out`; each
// run is handed to `emit` as (offset of its first character in `out`, segment)
// when it ends, and only when it holds at least one character, so a run's
// text is out.substr(offset, next offset - offset) (or to the end).
template <typename Emit>
void Scan(const VariableMap& vars, const char16_t* tmpl, std::u16string& out, Emit&& emit) {
  // Example: "a$3<b$>c" gives "abc" with runs (0, 0), (1, 3) and (2, 0). The "<" ends run "a",
  // "$>" ends "b" and returns to segment 0, and the end of the template closes "c".
  enum class State { kText, kMarker, kNumber, kName };
  State state = State::kText;
  int segment = 0;
  int number = 0;
  std::size_t runStart = 0;
  std::u16string name;

  auto endRun = [&] {
    if (out.size() > runStart) emit(runStart, segment);
    runStart = out.size();
  };
  auto checkSize = [&] {
    // The formatters cast lengths to int, so a longer result is refused here.
    if (out.size() > static_cast<std::size_t>(INT_MAX - 1)) throw CZTStringException(E_OUTOFMEMORY);
  };

  if (!tmpl) return;
  for (std::size_t i = 0; tmpl[i]; ++i) {
    const char16_t c = tmpl[i];
    switch (state) {
      case State::kText:
        if (c == u'$') {
          state = State::kMarker;
        } else {
          out.push_back(c);
        }
        break;
      // Any other character is dropped and the marker stays open, so "$ 5<" still opens segment 5.
      case State::kMarker:
        if (IsDigit(c)) {
          number = c - u'0';
          state = State::kNumber;
        } else if (IsNameStart(c)) {
          name.assign(1, c);
          state = State::kName;
        } else if (c == u'$') {
          out.push_back(u'$');
          state = State::kText;
        } else if (c == u'>') {
          // Closes a numbered segment; outside one there is nothing to close.
          if (segment != 0) {
            endRun();
            segment = 0;
          }
          state = State::kText;
        }
        break;
      case State::kNumber:
        if (IsDigit(c)) {
          const int digit = c - u'0';
          // Saturates instead of overflowing: 214748364 followed by 7 gives INT_MAX exactly,
          // followed by 8 it is clamped to INT_MAX, where further digits leave it.
          number = number > (INT_MAX - digit) / 10 ? INT_MAX : number * 10 + digit;
        } else if (c == u'<') {
          // Segments do not nest: opening one ends the run before it, and the next "$>" goes back
          // to 0, not to an outer number.
          endRun();
          segment = number;
          state = State::kText;
        }
        break;
      case State::kName:
        if (IsNamePart(c)) {
          name.push_back(c);
        } else if (c == u'$') {
          // An unknown name inserts nothing. A known value goes in as it stands, so a "$" inside
          // it is not expanded.
          const auto it = vars.find(std::u16string_view(name));
          if (it != vars.end()) {
            out.append(it->second);
            checkSize();
          }
          state = State::kText;
        }
        break;
    }
  }
  checkSize();
  endRun();
}

}  // namespace

struct CFmtString::Impl {
  VariableMap variables;
  CZTStringW output;
};

CFmtString::CFmtString() : impl_(new Impl) {}
// Only the variables are copied; the last formatted text stays with its own object.
CFmtString::CFmtString(const CFmtString& other) : impl_(new Impl) { impl_->variables = other.impl_->variables; }
CFmtString& CFmtString::operator=(const CFmtString& other) {
  if (this != &other) impl_->variables = other.impl_->variables;
  return *this;
}
CFmtString::~CFmtString() { delete impl_; }

void CFmtString::SetVariable(LPCWSTR name, LPCWSTR value) {
  if (!name || !*name) return;
  // A null value is stored as "", so GetVariable can tell it from an unset name, which gives null.
  // A name starting with a digit can be stored but no marker reaches it, because "$1" starts a
  // segment number.
  impl_->variables.insert_or_assign(std::u16string(name), value ? std::u16string(value) : std::u16string());
}

LPCWSTR CFmtString::GetVariable(LPCWSTR name) const {
  if (!name) return nullptr;
  const auto it = impl_->variables.find(std::u16string_view(name));
  return it == impl_->variables.end() ? nullptr : it->second.c_str();
}

void CFmtString::RemoveVariable(LPCWSTR name) {
  if (!name) return;
  const auto it = impl_->variables.find(std::u16string_view(name));
  // Erases by iterator because std::map accepts a string_view key in erase only from C++23, while
  // std::less<> already allows it in find.
  if (it != impl_->variables.end()) impl_->variables.erase(it);
}

void CFmtString::ClearVariables() { impl_->variables.clear(); }

int CFmtString::GetVariableCount() const { return static_cast<int>(impl_->variables.size()); }

void CFmtString::MergeFrom(const CFmtString& other) {
  if (this == &other) return;
  // On a name both sides hold, the value from other wins.
  for (const auto& [name, value] : other.impl_->variables) impl_->variables.insert_or_assign(name, value);
}

LPCWSTR CFmtString::DoFormat(LPCWSTR tmpl) {
  std::u16string out;
  Scan(impl_->variables, tmpl, out, [](std::size_t, int) {});
  // The template has been read to its end by now, so tmpl may be the result of an earlier
  // DoFormat. If Scan throws, the previous output is still intact.
  impl_->output.SetString(out.data(), static_cast<int>(out.size()));
  return impl_->output.GetString();
}

std::vector<tagStringItem> CFmtString::DoFormatEx(LPCWSTR tmpl) {
  std::u16string out;
  std::vector<std::pair<std::size_t, int>> runs;
  Scan(impl_->variables, tmpl, out, [&](std::size_t start, int segment) { runs.emplace_back(start, segment); });
  std::vector<tagStringItem> items;
  items.reserve(runs.size());
  for (std::size_t k = 0; k < runs.size(); ++k) {
    const std::size_t start = runs[k].first;
    // Runs leave no gaps, since only empty ones are skipped, so each ends where the next begins.
    const std::size_t end = k + 1 < runs.size() ? runs[k + 1].first : out.size();
    items.push_back({CZTStringW(out.data() + start, static_cast<int>(end - start)), runs[k].second});
  }
  return items;
}
