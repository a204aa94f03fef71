// CCsSeqManager: the processor's sequence numbers, counted per command, and
// its filter of repeated packets: a key seen within a 30-second window kept
// in one-second buckets is reported as repeated.
#pragma once

#include <array>
#include <map>
#include <vector>

#include <nimbic/platform/types.h>

namespace nimbic::csproto {

// The tick count the processor reads (GetTickCount unless replaced).
using TickSource = DWORD (*)();
DWORD CsTickCount();
// Test seam: replaces the tick source (null: GetTickCount again); returns
// the previous one.
TickSource SetTickSourceForTesting(TickSource source);

class CCsSeqManager {
 public:
  static constexpr int kBuckets = 30;

  // The next sequence number of wCmd: the last one plus 1 (mod 65536), or
  // for a new command a random one in 0..32767. Logged.
  WORD GetNextSendSeq(WORD wCmd);

  // 1 when (wCmd, wSeq) arrived within the window before dwNow, else 0
  // after recording it as arrived at dwNow. The window moves forward with
  // dwNow; a tick count before the window's start (a wrap) counts as a gap
  // longer than the window.
  int IsRepeatedRecv(WORD wCmd, WORD wSeq, DWORD dwNow);
  int IsRepeatedRecv(WORD wCmd, WORD wSeq) { return IsRepeatedRecv(wCmd, wSeq, CsTickCount()); }

 private:
  std::map<WORD, WORD> send_seqs_;
  std::map<DWORD, DWORD> recent_keys_;  // key → tick of its arrival
  std::array<std::vector<DWORD>, kBuckets> buckets_;
  DWORD base_tick_ = 0;
  UINT base_index_ = 0;
};

}  // namespace nimbic::csproto
