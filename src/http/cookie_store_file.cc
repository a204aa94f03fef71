// The cookie store's file: a version line, then one line per persistent
// cookie, fields separated by tabs with '%', tabs, line ends and other
// control bytes written as %XX:
//
//   nimbic-cookies 1
//   <domain> <host-only 0|1> <path> <secure 0|1> <http-only 0|1> <expiry> <name> <value>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "http/cookie_store_internal.h"

namespace nimbic::http::cookie {

namespace {

// Turns the persistent cookies into text and back, and moves that text to and from disk. Loading
// is all or nothing: ReadStoreFile fetches the bytes, ParseStoreFile checks the version line and
// hands each further line to ParseLine, and a single bad field makes the whole file count as
// unparsable. AppendEscaped and Unescape must remain inverses, because a raw tab or line end
// inside a field would break the splitting. Saving writes the complete text to a temporary file
// and then renames it over the old one.
constexpr std::string_view kVersionLine = "nimbic-cookies 1";
constexpr size_t kFieldCount = 8;

void AppendEscaped(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (unsigned char c : text) {
    // '%' is escaped too, so that Unescape can tell it from an escape: "50%" becomes "50%25".
    if (c < 0x20 || c == 0x7F || c == '%') {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  // Lower-case digits are refused, as AppendEscaped writes upper case only.
  return -1;
}

std::optional<std::string> Unescape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out.push_back(text[i]);
      continue;
    }
    // Two characters must follow the '%', so a text ending in "%4" fails.
    if (i + 2 >= text.size()) return std::nullopt;
    const int hi = HexValue(text[i + 1]), lo = HexValue(text[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    // "%25" gives 2 * 16 + 5 = 37, the '%' itself.
    out.push_back(static_cast<char>(hi * 16 + lo));
    i += 2;
  }
  return out;
}

std::optional<bool> Flag(std::string_view text) {
  if (text == "0") return false;
  if (text == "1") return true;
  return std::nullopt;
}

std::optional<std::int64_t> Seconds(std::string_view text) {
  // 18 digits always fit into 64 bits, so the loop cannot overflow.
  if (text.empty() || text.size() > 18) return std::nullopt;
  std::int64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  // Each number has one spelling: "0" is fine, "007" is not.
  if (text.size() > 1 && text[0] == '0') return std::nullopt;
  return value;
}

std::optional<StoredCookie> ParseLine(std::string_view line) {
  std::vector<std::string_view> fields;
  size_t at = 0;
  while (true) {
    const size_t tab = line.find('\t', at);
    // Two tabs in a row give an empty field, which is how an empty value is stored.
    fields.push_back(line.substr(at, tab == std::string_view::npos ? std::string_view::npos : tab - at));
    if (tab == std::string_view::npos) break;
    at = tab + 1;
    // Stops early, so that a line full of tabs does not grow the vector without end.
    if (fields.size() > kFieldCount) return std::nullopt;
  }
  if (fields.size() != kFieldCount) return std::nullopt;
  StoredCookie c;
  auto domain = Unescape(fields[0]), path = Unescape(fields[2]), name = Unescape(fields[6]),
       value = Unescape(fields[7]);
  auto hostOnly = Flag(fields[1]), secure = Flag(fields[3]), httpOnly = Flag(fields[4]);
  auto expiry = Seconds(fields[5]);
  // Must come before the moves below, which dereference every one of these.
  if (!domain || !path || !name || !value || !hostOnly || !secure || !httpOnly || !expiry) return std::nullopt;
  c.domain = std::move(*domain);
  c.path = std::move(*path);
  c.name = std::move(*name);
  c.value = std::move(*value);
  c.host_only = *hostOnly;
  c.secure = *secure;
  c.http_only = *httpOnly;
  c.expiry = *expiry;
  // Not stored in the file, since only persistent cookies are written.
  c.persistent = true;
  // The same rules as a cookie set through the store.
  if (c.domain.empty() || c.domain.front() == '.' || HasControl(c.domain) ||
      c.domain.find_first_of(" ;") != std::string::npos || c.domain != AsciiLower(c.domain))
    return std::nullopt;
  // The checks see unescaped text: "%09" has become a tab by now and is refused.
  if (c.path.empty() || c.path.front() != '/' || HasControl(c.path)) return std::nullopt;
  if (!IsToken(c.name) || HasControl(c.value) || c.value.find(';') != std::string::npos ||
      TrimBlanks(c.value).size() != c.value.size())
    return std::nullopt;
  if (c.name.size() + c.value.size() > kMaxCookieBytes) return std::nullopt;
  return c;
}

}  // namespace

std::string FormatStoreFile(const std::vector<StoredCookie>& cookies) {
  std::string out(kVersionLine);
  out.push_back('\n');
  for (const StoredCookie& c : cookies) {
    if (!c.persistent) continue;
    AppendEscaped(out, c.domain);
    out += c.host_only ? "\t1\t" : "\t0\t";
    AppendEscaped(out, c.path);
    out += c.secure ? "\t1" : "\t0";
    out += c.http_only ? "\t1\t" : "\t0\t";
    // Seconds reads digits only, so a minus sign would make the file unparsable; a time before
    // 1970 is written as 0.
    out += std::to_string(c.expiry < 0 ? 0 : c.expiry);
    out.push_back('\t');
    AppendEscaped(out, c.name);
    out.push_back('\t');
    AppendEscaped(out, c.value);
    out.push_back('\n');
  }
  return out;
}

std::optional<std::vector<StoredCookie>> ParseStoreFile(std::string_view text) {
  // The size is compared before the character behind the version line is read. "nimbic-cookies 12"
  // fails because that character is no line end.
  if (!text.starts_with(kVersionLine) || text.size() == kVersionLine.size() || text[kVersionLine.size()] != '\n')
    return std::nullopt;
  text.remove_prefix(kVersionLine.size() + 1);
  std::vector<StoredCookie> cookies;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    if (end == std::string_view::npos) return std::nullopt;  // cut short
    std::optional<StoredCookie> c = ParseLine(text.substr(0, end));
    if (!c) return std::nullopt;
    // Lines are in creation order, so the position gives the number.
    c->order = cookies.size() + 1;
    cookies.push_back(std::move(*c));
    text.remove_prefix(end + 1);
  }
  return cookies;
}

ReadResult ReadStoreFile(const std::string& path, std::string& text) {
  text.clear();
  // Non-blocking, so that a pipe or a device in its place is not waited for.
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  // Only a file that does not exist counts as missing; other errors are failures, which the store
  // logs.
  if (fd < 0) return errno == ENOENT ? ReadResult::kMissing : ReadResult::kFailed;
  struct stat st {};
  // Asks the open descriptor, so the check and the reads concern the same file.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return ReadResult::kFailed;
  }
  char buffer[8192];
  ReadResult result = ReadResult::kRead;
  while (true) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      result = ReadResult::kFailed;
      break;
    }
    if (n == 0) break;
    if (text.size() + static_cast<size_t>(n) > kMaxStoreFileBytes) {
      // This cannot begin with the version line, so ParseStoreFile refuses it and the store sets
      // the file aside as it does any other unparsable one.
      text.assign("\x01");  // too large to be ours
      break;
    }
    text.append(buffer, static_cast<size_t>(n));
  }
  close(fd);
  return result;
}

bool ReplaceStoreFile(const std::string& path, std::string_view text) {
  // Placed in the same folder because rename cannot cross file systems. mkostemp writes the final
  // name into temp, which rename and unlink use later.
  std::string temp = path + ".XXXXXX";
  const int fd = mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return false;
  // Restricted to the owner before any cookie is written.
  bool ok = fchmod(fd, 0600) == 0;
  for (size_t done = 0; ok && done < text.size();) {
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // A write may take only part of the text; one that takes nothing counts as failed, or the loop
    // would not end.
    if (n <= 0) ok = false;
    else done += static_cast<size_t>(n);
  }
  // The data must reach the disk before the rename, or a crash could leave the final name on an
  // incomplete file.
  ok = ok && fsync(fd) == 0;
  // close comes first in the expression so that it runs even after an earlier failure.
  ok = close(fd) == 0 && ok;
  ok = ok && rename(temp.c_str(), path.c_str()) == 0;
  if (!ok) {
    // The old file is still in place here, as the rename is the last step that can fail.
    unlink(temp.c_str());
    return false;
  }
  // The rename itself survives a crash once the folder is synced.
  const size_t slash = path.rfind('/');
  // "cookies" gives ".", "/cookies" gives "/" and "/a/cookies" gives "/a".
  const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  const int dirFd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // A folder that cannot be opened or synced does not change the result, as the new file is
  // already in place.
  if (dirFd >= 0) {
    fsync(dirFd);
    close(dirFd);
  }
  return true;
}

}  // namespace nimbic::http::cookie
