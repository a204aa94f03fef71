#include "csproto/cs_seq_manager.h"

#include <gtest/gtest.h>

#include "support/log_capture.h"
#include "util/sys_random.h"

namespace nimbic::csproto {
namespace {

constexpr DWORD kT0 = 5'000'000;

// (delay after the first arrival at kT0, whether the same key then counts
// as repeated). The first arrival aligns the window's last second with kT0;
// a tick count a little before it is still inside the window, one before
// the window's start (the count wrapped) is a long gap.
struct WindowCase {
  DWORD delay;
  int repeated;
};

class CsSeqManagerWindow : public ::testing::TestWithParam<WindowCase> {};

TEST_P(CsSeqManagerWindow, KeyExpiresWithItsSecond) {
  CCsSeqManager m;
  ASSERT_EQ(m.IsRepeatedRecv(0x22, 7, kT0), 0);
  EXPECT_EQ(m.IsRepeatedRecv(0x22, 7, kT0 + GetParam().delay), GetParam().repeated);
}

INSTANTIATE_TEST_SUITE_P(Edges, CsSeqManagerWindow,
                         ::testing::Values(WindowCase{0, 1}, WindowCase{999, 1}, WindowCase{1000, 1},
                                           WindowCase{29'999, 1}, WindowCase{30'000, 0}, WindowCase{45'000, 0},
                                           WindowCase{600'000, 0}, WindowCase{0xFFFFFFFFu, 1},
                                           WindowCase{0xFFFFFFFFu - 29'000u, 0}));

TEST(CsSeqManager, KeyIsCommandAndSequence) {
  CCsSeqManager m;
  EXPECT_EQ(m.IsRepeatedRecv(0x22, 7, kT0), 0);
  EXPECT_EQ(m.IsRepeatedRecv(0x23, 7, kT0), 0);
  EXPECT_EQ(m.IsRepeatedRecv(0x22, 8, kT0), 0);
  EXPECT_EQ(m.IsRepeatedRecv(7, 0x22, kT0), 0);
  EXPECT_EQ(m.IsRepeatedRecv(0x22, 7, kT0 + 10), 1);
  EXPECT_EQ(m.IsRepeatedRecv(7, 0x22, kT0 + 10), 1);
}

TEST(CsSeqManager, EachKeyLeavesWithItsOwnBucket) {
  CCsSeqManager m;
  ASSERT_EQ(m.IsRepeatedRecv(1, 1, kT0), 0);           // bucket of second kT0
  ASSERT_EQ(m.IsRepeatedRecv(1, 2, kT0 + 10'000), 0);  // ten buckets later
  EXPECT_EQ(m.IsRepeatedRecv(9, 9, kT0 + 30'000), 0);  // first bucket emptied
  EXPECT_EQ(m.IsRepeatedRecv(1, 1, kT0 + 30'000), 0);
  EXPECT_EQ(m.IsRepeatedRecv(1, 2, kT0 + 30'000), 1);
  EXPECT_EQ(m.IsRepeatedRecv(1, 2, kT0 + 40'000), 0);
  EXPECT_EQ(m.IsRepeatedRecv(9, 9, kT0 + 40'000), 1);
}

TEST(CsSeqManager, LongGapWrapsTheBucketsAndKeepsWorking) {
  CCsSeqManager m;
  // Fill many buckets, then jump by more than a whole window (and across
  // the tick count's wrap) several times: nothing old survives, and new
  // arrivals are filtered in the new window.
  DWORD now = 0xFFFF0000u;
  for (int round = 0; round < 4; ++round) {
    for (WORD s = 0; s < 40; ++s) ASSERT_EQ(m.IsRepeatedRecv(5, s, now + s * 1000u), 0) << round << " " << s;
    for (WORD s = 30; s < 40; ++s) ASSERT_EQ(m.IsRepeatedRecv(5, s, now + 39'500u), 1) << round << " " << s;
    now += 39'000u + 31'000u + round * 123'457u;
    for (WORD s = 0; s < 40; ++s) ASSERT_EQ(m.IsRepeatedRecv(5, s, now), 0) << round << " " << s;
    now += 100'000u;
  }
}

TEST(CsSeqManager, SequencesCountPerCommandFromARandomStart) {
  testing::LogCapture log;
  ASSERT_TRUE(log.Start());
  for (std::uint32_t seed : {1u, 77u, 123456u, 0xFFFFFFFFu}) {
    util::SeedRandomForTesting(seed);
    CCsSeqManager m;
    const WORD first = m.GetNextSendSeq(0x16);
    EXPECT_LT(first, 32768) << seed;
    EXPECT_EQ(m.GetNextSendSeq(0x16), static_cast<WORD>(first + 1));
    const WORD other = m.GetNextSendSeq(0x17);
    EXPECT_LT(other, 32768);
    EXPECT_EQ(m.GetNextSendSeq(0x16), static_cast<WORD>(first + 2));
    EXPECT_EQ(m.GetNextSendSeq(0x17), static_cast<WORD>(other + 1));
  }
  util::ResetRandomForTesting();
  const auto records = log.Records(u"MsgCenter");
  ASSERT_EQ(records.size(), 20u);
  EXPECT_EQ(records[0].level, 3);
  EXPECT_EQ(records[0].message.rfind(u"发送CS命令 cmd:0x16 seq:", 0), 0u);
}

TEST(CsSeqManager, SequenceWrapsAt65536) {
  CCsSeqManager m;
  WORD s = m.GetNextSendSeq(1);
  for (int i = 0; i < 70'000; ++i) {
    const WORD next = m.GetNextSendSeq(1);
    ASSERT_EQ(next, static_cast<WORD>(s + 1));
    s = next;
  }
}

}  // namespace
}  // namespace nimbic::csproto
