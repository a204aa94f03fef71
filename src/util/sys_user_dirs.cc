/*
 * Walks the text line by line and parses each line as one assignment, using string_views that
 * shrink from the front as pieces are matched. FindUserDir cuts the lines and keeps the latest
 * value; ParseLine matches prefix, name, suffix and quoted value in that order and gives up at the
 * first mismatch.
 */
#include "util/sys_user_dirs.h"

namespace nimbic::util {
namespace {

void SkipBlanks(std::string_view& s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
}

// A mismatch leaves s untouched, so ParseLine can try "$HOME" first and then test the same
// position for '/'.
bool Consume(std::string_view& s, std::string_view prefix) {
  if (!s.starts_with(prefix)) return false;
  s.remove_prefix(prefix.size());
  return true;
}

// The value of one line when it assigns XDG_<name>_DIR validly.
std::optional<std::string> ParseLine(std::string_view line, std::string_view name,
                                     std::string_view home) {
  SkipBlanks(line);
  if (!Consume(line, "XDG_") || !Consume(line, name) || !Consume(line, "_DIR")) return std::nullopt;
  SkipBlanks(line);
  if (!Consume(line, "=")) return std::nullopt;
  SkipBlanks(line);
  if (!Consume(line, "\"")) return std::nullopt;
  std::string value;
  if (Consume(line, "$HOME")) {
    // "$HOME" must end here, or "$HOMEX/a" would be read as home with "X/a" glued on.
    if (!line.starts_with('/') && !line.starts_with('"')) return std::nullopt;
    if (!home.starts_with('/')) return std::nullopt;  // no home known: no folder at the root
    value.assign(home);
  } else if (!line.starts_with('/')) {
    return std::nullopt;
  }
  for (;;) {
    if (line.empty()) return std::nullopt;  // no closing quote
    char c = line.front();
    line.remove_prefix(1);
    if (c == '"') break;
    if (c == '\\') {
      if (line.empty()) return std::nullopt;
      c = line.front();
      line.remove_prefix(1);
    }
    if (c == 0) return std::nullopt;
    value.push_back(c);
  }
  return value;
}

}  // namespace

std::optional<std::string> FindUserDir(std::string_view text, std::string_view name,
                                       std::string_view home) {
  std::optional<std::string> found;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    // The last line may lack a newline; then the rest of the text is dropped, which ends the loop.
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (auto value = ParseLine(line, name, home)) found = std::move(value);
  }
  return found;
}

}  // namespace nimbic::util
