#include "nls/xml_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string_view>

#include <nimbic/log/zt_log.h>

#include "platform/codepage.h"

namespace nimbic::nls {
namespace {

// A code point as the parser writes it in UTF-8 (values past U+FFFF in four
// bytes, whatever they are): one lead byte and its continuation bytes.
void AppendUtf8(std::string& out, std::uint32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | c >> 6);
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | c >> 12);
    out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | c >> 18);
    out += static_cast<char>(0x80 | (c >> 12 & 0x3F));
    out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// The parser's input as UTF-8, so that its error offset can be turned into a
// line and position: the parser reports offsets into the text it converted
// the file to (a byte-order mark included, as UTF-8). The conversion is the
// parser's own: UTF-16 drops lone surrogates, UTF-32 takes every unit as a
// code point, a trailing partial unit is dropped.
std::string AsUtf8(const std::string& bytes, pugi::xml_encoding encoding) {
  auto unit = [&](std::size_t i, std::size_t width, bool bigEndian) {
    std::uint32_t value = 0;
    for (std::size_t k = 0; k < width; ++k) {
      const std::uint32_t b = static_cast<unsigned char>(bytes[i * width + k]);
      value |= b << (8 * (bigEndian ? width - 1 - k : k));
    }
    return value;
  };
  std::string out;
  switch (encoding) {
    case pugi::encoding_utf16_le:
    case pugi::encoding_utf16_be: {
      const bool bigEndian = encoding == pugi::encoding_utf16_be;
      const std::size_t n = bytes.size() / 2;
      for (std::size_t i = 0; i < n; ++i) {
        const std::uint32_t lead = unit(i, 2, bigEndian);
        if (lead < 0xD800 || lead >= 0xE000) {
          AppendUtf8(out, lead);
        } else if (lead < 0xDC00 && i + 1 < n) {
          const std::uint32_t next = unit(i + 1, 2, bigEndian);
          if (next >= 0xDC00 && next < 0xE000) {
            AppendUtf8(out, 0x10000 + ((lead & 0x3FF) << 10) + (next & 0x3FF));
            ++i;
          }
        }
      }
      return out;
    }
    case pugi::encoding_utf32_le:
    case pugi::encoding_utf32_be: {
      const bool bigEndian = encoding == pugi::encoding_utf32_be;
      for (std::size_t i = 0; i < bytes.size() / 4; ++i) AppendUtf8(out, unit(i, 4, bigEndian));
      return out;
    }
    case pugi::encoding_latin1:
      for (const char c : bytes) AppendUtf8(out, static_cast<unsigned char>(c));
      return out;
    default:
      return bytes;
  }
}

void LogFailure(const WCHAR* path, unsigned status, int line, int position, const char* reason) {
  const std::u16string wideReason = platform::WidenUtf8(reason);
  ZTLOG(2, u"Assert", u"LoadXml Fail: %s, Error 0x%.8X on line %d, position %d\r\nReason: %s", path, status, line,
        position, wideReason.c_str());
}

}  // namespace

std::string PathToUtf8(const WCHAR* path) {
  if (!path) return {};
  const int n = static_cast<int>(std::char_traits<char16_t>::length(path));
  // The converter writes '?' for a lone surrogate, which would name another file.
  for (int i = 0; i < n; ++i) {
    if (path[i] < 0xD800 || path[i] >= 0xE000) continue;
    if (path[i] >= 0xDC00 || i + 1 == n || path[i + 1] < 0xDC00 || path[i + 1] >= 0xE000) return {};
    ++i;
  }
  std::string out(static_cast<std::size_t>(n) * 3, '\0');
  out.resize(static_cast<std::size_t>(std::max(0, platform::Utf16ToUtf8(path, n, out.data(), n * 3))));
  return out;
}

void XmlLinePosition(const std::string& utf8, std::ptrdiff_t offset, int& line, int& position) {
  const std::size_t end = static_cast<std::size_t>(std::clamp<std::ptrdiff_t>(offset, 0, std::ptrdiff_t(utf8.size())));
  line = 1;
  position = 1;
  for (std::size_t i = 0; i < end; ++i) {
    const char c = utf8[i];
    if (c == '\n' || (c == '\r' && (i + 1 >= utf8.size() || utf8[i + 1] != '\n'))) {
      ++line;
      position = 1;
    } else if (c != '\r' && (static_cast<unsigned char>(c) & 0xC0) != 0x80) {
      ++position;
    }
  }
}

bool LoadXmlByName(const WCHAR* path, pugi::xml_document& doc) {
  doc.reset();
  // The file's bytes go to the parser as they are, so a '%' in the path
  // needs no escaping (that is for parsers that take URLs).
  const std::string name = PathToUtf8(path);
  const WCHAR* shownPath = path ? path : u"";
  // Non-blocking, so that opening a FIFO does not wait for a writer.
  const int fd = name.empty() ? -1 : open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  std::FILE* f = fd < 0 ? nullptr : fdopen(fd, "rb");
  if (!f) {
    if (fd >= 0) close(fd);
    LogFailure(shownPath, pugi::status_file_not_found, 0, 0, "File was not found");
    return false;
  }
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    std::fclose(f);
    LogFailure(shownPath, pugi::status_io_error, 0, 0, "Error reading from file/stream");
    return false;
  }
  if (static_cast<unsigned long long>(st.st_size) > kMaxXmlFileBytes) {
    std::fclose(f);
    LogFailure(shownPath, kXmlStatusTooLarge, 0, 0, "File is larger than 16 MiB");
    return false;
  }
  // Read up to one byte past the cap in case the file grew since fstat.
  std::string bytes(static_cast<std::size_t>(st.st_size) + 1, '\0');
  std::size_t got = 0;
  for (;;) {
    if (got == bytes.size()) {
      if (bytes.size() > kMaxXmlFileBytes) break;
      bytes.resize(std::min(bytes.size() * 2, kMaxXmlFileBytes + 1));
    }
    const std::size_t n = std::fread(bytes.data() + got, 1, bytes.size() - got, f);
    if (n == 0) break;
    got += n;
  }
  const bool readError = std::ferror(f) != 0;
  std::fclose(f);
  if (readError) {
    LogFailure(shownPath, pugi::status_io_error, 0, 0, "Error reading from file/stream");
    return false;
  }
  if (got > kMaxXmlFileBytes) {
    LogFailure(shownPath, kXmlStatusTooLarge, 0, 0, "File is larger than 16 MiB");
    return false;
  }
  bytes.resize(got);
  // Without parse_doctype the DOCTYPE is skipped, and pugixml never expands
  // entities beyond the predefined ones and character references.
  const pugi::xml_parse_result result = doc.load_buffer(bytes.data(), bytes.size(), pugi::parse_default);
  if (result) return true;
  int line = 0;
  int position = 0;
  // The offset counts a byte-order mark (as UTF-8); the position does not.
  std::string text = AsUtf8(bytes, result.encoding);
  std::ptrdiff_t offset = result.offset;
  if (text.compare(0, 3, "\xEF\xBB\xBF") == 0 && offset >= 3) {
    text.erase(0, 3);
    offset -= 3;
  }
  XmlLinePosition(text, offset, line, position);
  LogFailure(shownPath, static_cast<unsigned>(result.status), line, position, result.description());
  doc.reset();
  return false;
}

}  // namespace nimbic::nls
