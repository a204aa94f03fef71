// Rendering of decoded log records for `nimbic log`: one text line or one
// JSON object per record, and the filters chosen on the command line.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "log/record_reader.h"

namespace nimbic::tools {

struct LogFilter {
  std::optional<int> maxLevel;   // --level N: level <= N
  std::vector<std::string> tags;  // --tag: any of these (exact)
  std::string grep;               // --grep: substring of the message
  bool Accepts(const log::LogRecord& record) const;
};

// Records carry whole seconds and a millisecond tick; the milliseconds of
// the wall clock are estimated per process session from the tightest
// (seconds * 1000 - tick) seen so far, clamped into the record's second.
class WallClockEstimator {
 public:
  std::int64_t Milliseconds(const log::LogRecord& record);

 private:
  std::map<std::pair<std::uint32_t, std::uint32_t>, std::int64_t> offsets_;
};

std::string ToUtf8(const std::u16string& text);
std::string FormatTextLine(const log::LogRecord& record, std::int64_t wallMs);
std::string FormatJsonLine(const log::LogRecord& record, std::int64_t wallMs);

}  // namespace nimbic::tools
