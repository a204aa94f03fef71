/*
 * Numbers outgoing packets per command and recognises repeated incoming ones, with a ring of
 * one-second buckets to age out old keys and a map to look them up, timed by a replaceable tick
 * source.
 */
#include "csproto/cs_seq_manager.h"

#include <nimbic/platform/tick_count.h>
#include <nimbic/util/sys.h>

#include "log/log_call.h"

namespace nimbic::csproto {
namespace {

TickSource g_tickSource = nullptr;

}  // namespace

DWORD CsTickCount() { return g_tickSource ? g_tickSource() : GetTickCount(); }

TickSource SetTickSourceForTesting(TickSource source) {
  TickSource previous = g_tickSource;
  g_tickSource = source;
  return previous;
}

WORD CCsSeqManager::GetNextSendSeq(WORD wCmd) {
  auto it = send_seqs_.find(wCmd);
  WORD seq;
  if (it != send_seqs_.end()) {
    seq = static_cast<WORD>(it->second + 1);
    it->second = seq;
  } else {
    seq = static_cast<WORD>(Util::Sys::Random());
    send_seqs_.emplace(wCmd, seq);
  }
  NIMBIC_LOG(3, u"MsgCenter", u"发送CS命令 cmd:0x%x seq:%d", static_cast<unsigned>(wCmd), static_cast<int>(seq));
  return seq;
}

int CCsSeqManager::IsRepeatedRecv(WORD wCmd, WORD wSeq, DWORD dwNow) {
  const DWORD key = static_cast<DWORD>(wCmd) | static_cast<DWORD>(wSeq) << 16;
  DWORD elapsed = (dwNow - base_tick_) / 1000;
  // With elapsed at 31, stale is 2: the two oldest buckets are emptied and the base moves on by 2,
  // so the current second falls in the last bucket, 29 after the base. A longer gap empties at
  // most all 30.
  if (elapsed > kBuckets - 1) {
    const DWORD stale = elapsed - (kBuckets - 1);
    for (DWORD i = 0; i < stale && i < kBuckets; ++i) {
      std::vector<DWORD>& bucket = buckets_[(base_index_ + i) % kBuckets];
      for (DWORD old : bucket) recent_keys_.erase(old);
      bucket.clear();
    }
    base_index_ = static_cast<UINT>((base_index_ + stale) % kBuckets);
    base_tick_ = dwNow - (kBuckets - 1) * 1000;
    elapsed = kBuckets - 1;
  }
  // A repeat does not renew the key, which expires by its first arrival.
  if (recent_keys_.count(key)) return 1;
  buckets_[(base_index_ + elapsed) % kBuckets].push_back(key);
  recent_keys_.emplace(key, dwNow);
  return 0;
}

}  // namespace nimbic::csproto
