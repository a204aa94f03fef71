// Transfer progress of `nimbic get` on standard error: sizes, rates and
// times as short text, and the throttled redraws of one progress line (in
// place on a terminal, plain lines elsewhere). The text comes back to the
// caller, so everything here is pure and runs on a clock it is given.
// Header-only: the tool and its tests share it.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <iterator>
#include <string>

namespace nimbic::tools {

// "0 B", "999 B", "1.00 KiB", "12.3 MiB", "100 MiB", "1.00 GiB": binary
// units, three significant digits from KiB on.
inline std::string FormatSize(std::uint64_t bytes) {
  static const char* const kUnits[] = {"KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
  char text[32];
  if (bytes < 1024) {
    std::snprintf(text, sizeof text, "%u B", static_cast<unsigned>(bytes));
    return text;
  }
  double value = static_cast<double>(bytes) / 1024;
  std::size_t unit = 0;
  // Move up a unit when three significant digits would print 1024 or more.
  while (value >= 1023.5 && unit + 1 < std::size(kUnits)) {
    value /= 1024;
    ++unit;
  }
  const char* format = value < 9.995 ? "%.2f %s" : value < 99.95 ? "%.1f %s" : "%.0f %s";
  std::snprintf(text, sizeof text, format, value, kUnits[unit]);
  return text;
}

// A size per second: "45.6 MiB/s"; "0 B/s" for a rate that is not a
// positive finite number.
inline std::string FormatRate(double bytesPerSecond) {
  if (!(bytesPerSecond > 0) || !std::isfinite(bytesPerSecond)) return "0 B/s";
  return FormatSize(static_cast<std::uint64_t>(bytesPerSecond + 0.5)) + "/s";
}

// Whole seconds as "m:ss" below an hour and "h:mm:ss" from there on
// (rounded up, so a transfer 0.2 s from its end shows 0:01); "--:--" when
// unknown (negative, not finite, or 100 hours and more).
inline std::string FormatDuration(double seconds) {
  if (!(seconds >= 0) || !std::isfinite(seconds) || seconds >= 360000) return "--:--";
  const auto s = static_cast<unsigned long>(std::ceil(seconds));
  char text[32];
  if (s < 3600)
    std::snprintf(text, sizeof text, "%lu:%02lu", s / 60, s % 60);
  else
    std::snprintf(text, sizeof text, "%lu:%02lu:%02lu", s / 3600, s / 60 % 60, s % 60);
  return text;
}

// What one progress report shows. total 0: not known.
struct ProgressFigures {
  std::uint64_t done = 0;
  std::uint64_t total = 0;
  double bytesPerSecond = 0;
};

// The line of a terminal: "[#####.....]  45%  12.3 MiB of 27.0 MiB  5.10 MiB/s  0:03 left",
// or without a known total "12.3 MiB  5.10 MiB/s".
inline std::string TerminalLine(const ProgressFigures& f) {
  std::string line;
  if (f.total) {
    constexpr int kWidth = 20;
    const double part = f.done >= f.total ? 1.0 : static_cast<double>(f.done) / static_cast<double>(f.total);
    const int filled = static_cast<int>(part * kWidth);
    line = "[" + std::string(filled, '#') + std::string(kWidth - filled, '.') + "] ";
    char percent[8];
    std::snprintf(percent, sizeof percent, "%3d%%", static_cast<int>(part * 100));
    line += percent;
    line += "  " + FormatSize(f.done) + " of " + FormatSize(f.total) + "  " + FormatRate(f.bytesPerSecond);
    const double left = f.done >= f.total ? 0.0
                        : f.bytesPerSecond > 0 ? static_cast<double>(f.total - f.done) / f.bytesPerSecond
                                               : -1.0;
    line += "  " + FormatDuration(left) + " left";
  } else {
    line = FormatSize(f.done) + "  " + FormatRate(f.bytesPerSecond);
  }
  return line;
}

// A line of a log or pipe: "12.3 MiB of 100 MiB, 45.6 MiB/s, 0:02 left", or
// "12.3 MiB, 45.6 MiB/s" without a known total.
inline std::string PlainLine(const ProgressFigures& f) {
  std::string line = FormatSize(f.done);
  if (f.total) line += " of " + FormatSize(f.total);
  line += ", " + FormatRate(f.bytesPerSecond);
  if (f.total && f.done < f.total && f.bytesPerSecond > 0)
    line += ", " + FormatDuration(static_cast<double>(f.total - f.done) / f.bytesPerSecond) + " left";
  return line;
}

// The redraws of one transfer. On a terminal each update redraws the line
// in place ("\r", the line, blanks over what the last one left), at most
// every 100 ms; elsewhere a plain line at most once a second. The rate is
// the average since Start. Each call returns the text to write (often
// empty); times are seconds on any monotonic clock.
class ProgressBar {
 public:
  ProgressBar(bool terminal, std::string label) : terminal_(terminal), label_(std::move(label)) {}

  // The transfer begins at now; bytes already in place (a resumed file)
  // count towards done but not towards the rate.
  void Start(double now, std::uint64_t already = 0) {
    start_ = now;
    already_ = already;
    done_ = already;
    started_ = true;
  }

  std::string Update(double now, std::uint64_t done, std::uint64_t total) {
    if (!started_) Start(now);
    // Fewer bytes than were in place: the destination was emptied and
    // filled anew, so all it holds came in this transfer.
    if (done < already_) already_ = 0;
    done_ = done;
    total_ = total;
    const double interval = terminal_ ? 0.1 : 1.0;
    if (drawn_ && now - last_ < interval) return {};
    last_ = now;
    drawn_ = true;
    return Draw(now);
  }

  // The last figures once more and the end of the line; empty when nothing
  // was ever drawn and nothing moved, or (plain lines) when the last line
  // showed them already.
  std::string Finish(double now) {
    if (finished_) return {};
    finished_ = true;
    if (!drawn_ && done_ == already_) return {};
    // A plain line already showing these bytes is not repeated.
    if (!terminal_ && drawn_ && drawn_done_ == done_) return {};
    if (!started_) Start(now);
    drawn_ = true;
    return Draw(now);
  }

  // The figures Update was last given, with the average rate at now.
  ProgressFigures Figures(double now) const {
    const double elapsed = now - start_;
    const std::uint64_t moved = done_ > already_ ? done_ - already_ : 0;
    return {done_, total_, elapsed > 0 ? static_cast<double>(moved) / elapsed : 0.0};
  }

 private:
  std::string Draw(double now) {
    const ProgressFigures f = Figures(now);
    drawn_done_ = f.done;
    if (!terminal_) return label_ + PlainLine(f) + "\n";
    std::string line = label_ + TerminalLine(f);
    const std::size_t width = line.size();
    if (width < width_) line += std::string(width_ - width, ' ');
    width_ = width;
    return "\r" + line + (finished_ ? "\n" : "");
  }

  bool terminal_;
  std::string label_;
  double start_ = 0;
  double last_ = 0;
  std::uint64_t already_ = 0;
  std::uint64_t done_ = 0;
  std::uint64_t total_ = 0;
  std::uint64_t drawn_done_ = 0;
  std::size_t width_ = 0;
  bool started_ = false;
  bool drawn_ = false;
  bool finished_ = false;
};

}  // namespace nimbic::tools
