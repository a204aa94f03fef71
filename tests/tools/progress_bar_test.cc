/*
 * Checks the progress display in two layers: functions that turn numbers into text, and
 * ProgressBar, which decides when such text is due. The bar is given the time as an argument and
 * returns the text to write, so the tests run without a clock or a terminal. Start sets the time
 * and byte count from which the rate is measured, Update returns an empty string when no redraw is
 * due, and Finish returns the closing line unless there is nothing new to say.
 */
#include "tools/progress_bar.h"

#include <gtest/gtest.h>

#include <string>

namespace nimbic::tools {
namespace {

constexpr std::uint64_t kKiB = 1024, kMiB = 1024 * kKiB, kGiB = 1024 * kMiB;

TEST(ProgressFormat, Sizes) {
  // Sizes keep three digits, and the unit changes at 1024, so 1023 MiB has four. The width is
  // chosen after rounding: 10234 bytes are 9.994 KiB and print as 9.99, while 10239 are 9.999 KiB
  // and print as 10.0, not 10.00.
  const struct {
    std::uint64_t bytes;
    const char* text;
  } cases[] = {
      {0, "0 B"},
      {1023, "1023 B"},
      {1024, "1.00 KiB"},
      {1536, "1.50 KiB"},
      {10 * kKiB - 6, "9.99 KiB"},
      {10 * kKiB - 1, "10.0 KiB"},   // 9.999 rounds into the next width
      {12 * kMiB + 3 * kMiB / 10, "12.3 MiB"},
      {100 * kMiB, "100 MiB"},
      {1023 * kMiB, "1023 MiB"},
      {1024 * kMiB - 1, "1.00 GiB"},  // would print as 1024 MiB
      {kGiB, "1.00 GiB"},
      {5 * kGiB * 1024, "5.00 TiB"},
      {~0ull, "16.0 EiB"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatSize(c.bytes), c.text) << c.bytes;
}

TEST(ProgressFormat, Rates) {
  EXPECT_EQ(FormatRate(45.6 * kMiB), "45.6 MiB/s");
  EXPECT_EQ(FormatRate(512), "512 B/s");
  EXPECT_EQ(FormatRate(0), "0 B/s");
  // A negative rate, and the infinity and NaN that the divisions below produce, are shown as zero
  // rather than as text like "inf".
  EXPECT_EQ(FormatRate(-3), "0 B/s");
  EXPECT_EQ(FormatRate(1.0 / 0.0), "0 B/s");
  EXPECT_EQ(FormatRate(0.0 / 0.0), "0 B/s");
}

TEST(ProgressFormat, Durations) {
  // Seconds are rounded up, so 0.2 shows 0:01 and 59.5 carries into 1:00. Negative and non-finite
  // values, and 100 hours, give dashes.
  const struct {
    double seconds;
    const char* text;
  } cases[] = {
      {0, "0:00"},      {0.2, "0:01"},         {59, "0:59"},      {59.5, "1:00"},
      {61, "1:01"},     {3599, "59:59"},       {3600, "1:00:00"}, {3 * 3600 + 62, "3:01:02"},
      {-1, "--:--"},    {1.0 / 0.0, "--:--"},  {0.0 / 0.0, "--:--"}, {100.0 * 3600, "--:--"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatDuration(c.seconds), c.text) << c.seconds;
}

TEST(ProgressFormat, Lines) {
  // 50 MiB left at 10 MiB/s is 5 seconds, and half of the 20 cells are filled.
  const ProgressFigures half{50 * kMiB, 100 * kMiB, 10.0 * kMiB};
  EXPECT_EQ(PlainLine(half), "50.0 MiB of 100 MiB, 10.0 MiB/s, 0:05 left");
  EXPECT_EQ(TerminalLine(half), "[##########..........]  50%  50.0 MiB of 100 MiB  10.0 MiB/s  0:05 left");

  // A total of 0 means the size is not known, so there is no bar, percentage or time left.
  const ProgressFigures unknown{3 * kKiB, 0, 1.5 * kKiB};
  EXPECT_EQ(PlainLine(unknown), "3.00 KiB, 1.50 KiB/s");
  EXPECT_EQ(TerminalLine(unknown), "3.00 KiB  1.50 KiB/s");

  // With a rate of 0 no time can be worked out: the plain line leaves it off, the terminal line
  // keeps its place with dashes.
  const ProgressFigures stalled{kMiB, 4 * kMiB, 0};
  EXPECT_EQ(PlainLine(stalled), "1.00 MiB of 4.00 MiB, 0 B/s");
  EXPECT_EQ(TerminalLine(stalled), "[#####...............]  25%  1.00 MiB of 4.00 MiB  0 B/s  --:-- left");

  // More than announced (a server that sent extra) shows a full bar.
  const ProgressFigures over{5 * kMiB, 4 * kMiB, kMiB};
  // The plain line also drops the time left once the bytes reach the total; the terminal line
  // shows 0:00.
  EXPECT_EQ(PlainLine(over), "5.00 MiB of 4.00 MiB, 1.00 MiB/s");
  EXPECT_EQ(TerminalLine(over), "[####################] 100%  5.00 MiB of 4.00 MiB  1.00 MiB/s  0:00 left");
}

TEST(ProgressBarRedraw, TerminalRedrawsInPlaceAtMostTenTimesASecond) {
  ProgressBar bar(true, "");
  bar.Start(0);
  std::string out;
  int draws = 0;
  // 1000 updates over one second.
  for (int i = 1; i <= 1000; ++i) {
    const std::string text = bar.Update(i / 1000.0, i * kKiB, 1000 * kKiB);
    if (!text.empty()) {
      ++draws;
      EXPECT_EQ(text[0], '\r');
      EXPECT_EQ(text.find('\n'), std::string::npos);
    }
    out += text;
  }
  // Updates come every millisecond, so a 100 ms interval gives about ten draws; the bounds leave
  // one either way for the first draw and for rounding.
  EXPECT_GE(draws, 9);
  EXPECT_LE(draws, 11);
  const std::string end = bar.Finish(1.0);
  EXPECT_EQ(end, "\r[####################] 100%  1000 KiB of 1000 KiB  1000 KiB/s  0:00 left\n");
  // The closing line is given once; a second Finish adds nothing.
  EXPECT_EQ(bar.Finish(1.0), "");
}

TEST(ProgressBarRedraw, ShorterLineBlanksThePrevious) {
  ProgressBar bar(true, "");
  bar.Start(0);
  EXPECT_EQ(bar.Update(1, 10 * kMiB, 0), "\r10.0 MiB  10.0 MiB/s");
  // 10485760 bytes over 100000 seconds is 105 B/s. The text is 17 characters against 20 before, so
  // three blanks cover the old tail.
  EXPECT_EQ(bar.Update(100000, 10 * kMiB, 0), "\r10.0 MiB  105 B/s   ");
  // Padding is measured against the previous text without its blanks: 17 characters follow 17, so
  // none are added.
  EXPECT_EQ(bar.Update(100001, 11 * kMiB, 0), "\r11.0 MiB  115 B/s");
}

TEST(ProgressBarRedraw, PlainLinesAtMostOnceASecond) {
  ProgressBar bar(false, "sent ");
  bar.Start(0);
  std::string out;
  // The first update is drawn at 0.1 s and the next ones a full second apart, at 1.1, 2.1 and 3.1
  // s, hence 1, 11, 21 and 31 MiB.
  for (int i = 1; i <= 35; ++i) out += bar.Update(i / 10.0, i * kMiB, 40 * kMiB);  // 3.5 s
  EXPECT_EQ(out,
            "sent 1.00 MiB of 40.0 MiB, 10.0 MiB/s, 0:04 left\n"
            "sent 11.0 MiB of 40.0 MiB, 10.0 MiB/s, 0:03 left\n"
            "sent 21.0 MiB of 40.0 MiB, 10.0 MiB/s, 0:02 left\n"
            "sent 31.0 MiB of 40.0 MiB, 10.0 MiB/s, 0:01 left\n");
  EXPECT_EQ(out.find('\r'), std::string::npos);
  // Finish reports the bytes of the last Update, which was not drawn: 35 MiB over 4 s is 8.75
  // MiB/s, and the 0.57 s left round up to 0:01.
  EXPECT_EQ(bar.Finish(4.0), "sent 35.0 MiB of 40.0 MiB, 8.75 MiB/s, 0:01 left\n");

  ProgressBar same(false, "");
  same.Start(0);
  EXPECT_EQ(same.Update(1, kMiB, kMiB), "1.00 MiB of 1.00 MiB, 1.00 MiB/s\n");
  EXPECT_EQ(same.Finish(1.2), "");  // the last line said it already
}

TEST(ProgressBarRedraw, ResumedBytesCountForDoneNotForRate) {
  ProgressBar bar(false, "");
  // The second argument is what was there before the start: (100 - 90) MiB over 2 s gives 5 MiB/s.
  bar.Start(0, 90 * kMiB);
  EXPECT_EQ(bar.Update(2, 100 * kMiB, 100 * kMiB), "100 MiB of 100 MiB, 5.00 MiB/s\n");
}

// A server that sends the whole file instead of the rest empties the file.
TEST(ProgressBarRedraw, ADestinationStartedAgainCountsAllItsBytesForTheRate) {
  ProgressBar bar(false, "");
  bar.Start(0, 90 * kMiB);
  // A count below the starting 90 MiB resets the base to zero: 10 MiB over 2 s is 5 MiB/s, and the
  // other 90 MiB need 18 s.
  EXPECT_EQ(bar.Update(2, 10 * kMiB, 100 * kMiB), "10.0 MiB of 100 MiB, 5.00 MiB/s, 0:18 left\n");
  EXPECT_EQ(bar.Update(2.5, 20 * kMiB, 100 * kMiB), "");
  // The base stays at zero: 20 MiB over 4 s, with 80 MiB to go.
  EXPECT_EQ(bar.Finish(4), "20.0 MiB of 100 MiB, 5.00 MiB/s, 0:16 left\n");
}

TEST(ProgressBarRedraw, NothingMovedDrawsNothing) {
  ProgressBar bar(true, "");
  bar.Start(0, 7);
  // The 7 bytes were there at the start and no Update followed, so there is no line to close, not
  // even a newline.
  EXPECT_EQ(bar.Finish(5), "");
}

}  // namespace
}  // namespace nimbic::tools
