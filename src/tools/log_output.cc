/*
 * Turns decoded log records into output lines, decides which records are wanted and gives each a
 * wall-clock time with milliseconds. A caller first asks WallClockEstimator for the time, even for
 * records the filter then drops, because each one can sharpen later estimates; LogFilter and one
 * of the two formatters follow. Strings arrive as UTF-16 and pass through ToUtf8, so filters and
 * output work on bytes. The offsets kept per process and session make the times depend on the
 * order of the records.
 */
#include "tools/log_output.h"

#include <algorithm>
#include <cstdio>
#include <ctime>

namespace nimbic::tools {
namespace {

// Splits cp into a lead byte with the high bits and later bytes with six bits each: 0xE9 becomes
// C3 A9. The caller keeps surrogates out, as ToUtf8 does.
void AppendCodePoint(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | cp >> 6));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | cp >> 12));
    out.push_back(static_cast<char>(0x80 | (cp >> 6 & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | cp >> 18));
    out.push_back(static_cast<char>(0x80 | (cp >> 12 & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp >> 6 & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

std::string LocalTime(std::int64_t wallMs) {
  // Rounds down where plain division would round towards zero: -1 ms becomes second -1 plus 999
  // ms, so the fraction printed below stays within 0 to 999.
  const std::int64_t floorSeconds = wallMs / 1000 - (wallMs % 1000 < 0 ? 1 : 0);
  const std::time_t seconds = static_cast<std::time_t>(floorSeconds);
  std::tm tm{};
  char buf[64];
  // A time that cannot be converted or formatted is printed as its plain millisecond count.
  if (!localtime_r(&seconds, &tm) || !std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm))
    return std::to_string(wallMs);
  char ms[8];
  std::snprintf(ms, sizeof ms, ".%03d", static_cast<int>(wallMs - floorSeconds * 1000));
  return std::string(buf) + ms;
}

// Control characters would break the one-line-per-record output.
std::string OneLine(const std::u16string& text) {
  std::string out = ToUtf8(text);
  // Bytes of multi-byte UTF-8 sequences are 0x80 or more; without the unsigned cast a signed char
  // would make them negative and blank them.
  for (char& c : out)
    if (static_cast<unsigned char>(c) < 0x20) c = ' ';
  return out;
}

std::string JsonString(const std::string& utf8) {
  std::string out = "\"";
  for (char c : utf8) {
    const auto u = static_cast<unsigned char>(c);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      default:
        if (u < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", u);
          out += buf;
        } else {
          out.push_back(c);
        }
    }
  }
  return out + "\"";
}

std::string JsonString(const std::u16string& text) { return JsonString(ToUtf8(text)); }

}  // namespace

// All given conditions must hold, and one that was not given passes. Tags and text are compared as
// UTF-8 bytes, so case matters.
bool LogFilter::Accepts(const log::LogRecord& record) const {
  if (maxLevel && record.level > *maxLevel) return false;
  if (!tags.empty()) {
    const std::string tag = ToUtf8(record.tag);
    bool any = false;
    for (const std::string& wanted : tags) any = any || wanted == tag;
    if (!any) return false;
  }
  return grep.empty() || ToUtf8(record.message).find(grep) != std::string::npos;
}

std::int64_t WallClockEstimator::Milliseconds(const log::LogRecord& record) {
  // Keeps corrupt times from overflowing; real ones are far inside.
  constexpr std::int64_t kLimit = 1'000'000'000'000;
  const std::int64_t secondStart = std::clamp(record.time, -kLimit, kLimit) * 1000;
  // The record was written at or after the start of its second, so this is a lower bound for the
  // distance between tick and wall clock, and the highest one seen is the closest. With time 100
  // and tick 5300 the bound is 94700; tick 5900 in the same second gives only 94100, so 94700
  // stays and the estimate is 100600.
  const std::int64_t bound = secondStart - record.tick;
  auto [it, inserted] = offsets_.emplace(std::make_pair(record.processId, record.session), bound);
  if (!inserted && bound > it->second) it->second = bound;
  std::int64_t estimate = record.tick + it->second;
  // After a clock change or tick restart the kept offset may not fit; the record's own second then
  // wins, with milliseconds 0.
  if (estimate < secondStart || estimate > secondStart + 999) estimate = secondStart;
  return estimate;
}

std::string ToUtf8(const std::u16string& text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    std::uint32_t unit = text[i];
    if (unit >= 0xD800 && unit < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000) {
      // Joins a surrogate pair and steps past its second unit: D83D DE00 gives 0x10000 + 0xF400 +
      // 0x200 = 0x1F600.
      AppendCodePoint(out, 0x10000 + ((unit - 0xD800) << 10) + (text[++i] - 0xDC00));
    } else if (unit >= 0xD800 && unit < 0xE000) {
      AppendCodePoint(out, 0xFFFD);  // lone surrogate
    } else {
      AppendCodePoint(out, unit);
    }
  }
  return out;
}

std::string FormatTextLine(const log::LogRecord& r, std::int64_t wallMs) {
  std::string line = LocalTime(wallMs);
  line += " L" + std::to_string(r.level);
  line += " " + std::to_string(r.processId) + ":" + std::to_string(r.threadId);
  // A dash stands in for an empty name so that the column does not vanish.
  line += " " + (r.exe.empty() ? std::string("-") : OneLine(r.exe));
  line += " " + OneLine(r.source) + ":" + std::to_string(r.line);
  line += " " + (r.function.empty() ? std::string("-") : OneLine(r.function));
  line += " [" + OneLine(r.tag) + "] " + OneLine(r.message);
  if (!r.attachment.empty()) line += " (+" + std::to_string(r.attachment.size()) + " bytes)";
  return line;
}

std::string FormatJsonLine(const log::LogRecord& r, std::int64_t wallMs) {
  // "time" is the estimated local time, while "unix_time" below holds the record's own whole
  // seconds, untouched by the estimate.
  std::string json = "{\"time\":" + JsonString(LocalTime(wallMs));
  json += ",\"unix_time\":" + std::to_string(r.time);
  json += ",\"level\":" + std::to_string(r.level);
  json += ",\"pid\":" + std::to_string(r.processId);
  json += ",\"tid\":" + std::to_string(r.threadId);
  json += ",\"tick\":" + std::to_string(r.tick);
  json += ",\"session\":" + std::to_string(r.session);
  json += ",\"process_start\":" + std::to_string(r.processStart);
  json += ",\"counter\":" + std::to_string(r.counter);
  json += ",\"exe\":" + JsonString(r.exe);
  json += ",\"source\":" + JsonString(r.source);
  json += ",\"line\":" + std::to_string(r.line);
  json += ",\"function\":" + JsonString(r.function);
  json += ",\"tag\":" + JsonString(r.tag);
  json += ",\"message\":" + JsonString(r.message);
  json += ",\"attachment_size\":" + std::to_string(r.attachment.size());
  return json + "}";
}

}  // namespace nimbic::tools
