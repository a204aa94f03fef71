// Fuzzes the renderers of `nimbic log` over the records the reader decodes
// from the input (a .tsl file image). Each text line is one line of valid
// UTF-8; each JSON line is one valid JSON object whose fields are the
// record's; both carry the same time, and the estimated milliseconds stay in
// the record's second. The input read as UTF-16 also converts to UTF-8 and
// back, with unpaired surrogates replaced.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include <nlohmann/json.hpp>

#include "log/record_reader.h"
#include "tools/log_output.h"

namespace {

using nlohmann::json;

void Check(bool ok) {
  if (!ok) std::abort();
}

bool ValidUtf8(const std::string& s) {
  try {
    (void)json(s).dump();
    return true;
  } catch (const json::exception&) {
    return false;
  }
}

// UTF-8 back to UTF-16, assuming it is valid.
std::u16string FromUtf8(const std::string& s) {
  std::u16string out;
  for (std::size_t i = 0; i < s.size();) {
    const auto b = static_cast<unsigned char>(s[i]);
    const int n = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    std::uint32_t cp = n == 1 ? b : b & (0x7F >> n);
    for (int k = 1; k < n; ++k) cp = cp << 6 | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    i += static_cast<std::size_t>(n);
    if (cp < 0x10000) {
      out.push_back(static_cast<char16_t>(cp));
    } else {
      out.push_back(static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
    }
  }
  return out;
}

// The text with each unpaired surrogate replaced by U+FFFD.
std::u16string Repaired(const std::u16string& t) {
  std::u16string out(t);
  for (std::size_t i = 0; i < out.size(); ++i) {
    const bool high = out[i] >= 0xD800 && out[i] < 0xDC00, low = out[i] >= 0xDC00 && out[i] < 0xE000;
    if (high && i + 1 < out.size() && out[i + 1] >= 0xDC00 && out[i + 1] < 0xE000) {
      ++i;
    } else if (high || low) {
      out[i] = 0xFFFD;
    }
  }
  return out;
}

void CheckUtf8(const std::u16string& t) {
  const std::string u = nimbic::tools::ToUtf8(t);
  Check(ValidUtf8(u) && FromUtf8(u) == Repaired(t));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using nimbic::tools::ToUtf8;
  const nimbic::log::ReadResult result = nimbic::log::ReadRecords(data, size);
  std::u16string units;
  for (std::size_t i = 0; i + 1 < size && i < 1024; i += 2) units.push_back(static_cast<char16_t>(data[i] | data[i + 1] << 8));
  CheckUtf8(units);

  nimbic::tools::WallClockEstimator clock;
  for (const nimbic::log::LogRecord& r : result.records) {
    const std::int64_t ms = clock.Milliseconds(r);
    const std::int64_t second = std::max<std::int64_t>(std::min<std::int64_t>(r.time, 1'000'000'000'000), -1'000'000'000'000) * 1000;
    for (const std::u16string* t : {&r.exe, &r.source, &r.function, &r.tag, &r.message}) CheckUtf8(*t);
    Check(ms >= second && ms <= second + 999);

    const std::string text = nimbic::tools::FormatTextLine(r, ms);
    Check(ValidUtf8(text));
    for (char c : text) Check(static_cast<unsigned char>(c) >= 0x20);
    const std::string fields = " L" + std::to_string(r.level) + " " + std::to_string(r.processId) + ":" +
                               std::to_string(r.threadId) + " ";
    Check(text.find(fields) != std::string::npos);

    const std::string line = nimbic::tools::FormatJsonLine(r, ms);
    Check(line.find('\n') == std::string::npos);
    json j;
    try {
      j = json::parse(line);
    } catch (const json::exception&) {
      std::abort();
    }
    Check(j.is_object() && j.size() == 16);
    Check(j.at("unix_time") == r.time && j.at("level") == r.level && j.at("pid") == r.processId &&
          j.at("tid") == r.threadId && j.at("tick") == r.tick && j.at("session") == r.session &&
          j.at("process_start") == r.processStart && j.at("counter") == r.counter && j.at("line") == r.line &&
          j.at("attachment_size") == r.attachment.size());
    Check(j.at("exe") == ToUtf8(r.exe) && j.at("source") == ToUtf8(r.source) &&
          j.at("function") == ToUtf8(r.function) && j.at("tag") == ToUtf8(r.tag) &&
          j.at("message") == ToUtf8(r.message));
    const std::string time = j.at("time");
    Check(!time.empty() && text.starts_with(time + " L"));
  }
  return 0;
}
