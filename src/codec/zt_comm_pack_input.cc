// CZTCommPack input: taking the input in (copied or referenced), the bytes
// left, the end-byte search and copies of the whole input.
#include <climits>
#include <cstdlib>
#include <cstring>

#include "codec/zt_comm_pack_inl.h"

void CZTCommPack::SetBufferIn(const BYTE* p, UINT n, int reference) {
  if (!EnterMode(RunMode_Decode)) return;
  const bool take = p && n > 0;
  BYTE* copy = nullptr;
  if (take && !reference) {
    // Copied before the old input goes: p may lie inside it.
    copy = static_cast<BYTE*>(std::malloc(n));
    if (copy) std::memcpy(copy, p, n);
  }
  if (!reference_) std::free(const_cast<BYTE*>(in_));
  in_ = nullptr;
  read_pos_ = in_len_ = 0;
  reference_ = reference ? 1 : 0;
  if (!take) return;
  if (reference) {
    in_ = p;
  } else if (copy) {
    in_ = copy;
  } else {
    return;  // out of memory: the input stays empty
  }
  in_len_ = n;
}

void CZTCommPack::SetBufferIn(const CZTBuffer& buf, int reference) {
  SetBufferIn(buf.GetData(), buf.GetSize(), reference);
}

UINT CZTCommPack::GetBufferByteLeft() const { return run_mode_ == RunMode_Decode ? InputLeft() : 0; }

// Searches at most INT_MAX bytes, so the offset always fits the result.
int CZTCommPack::CheckBufEndChar(BYTE c) const {
  const UINT left = InputLeft();
  if (left == 0) return -1;
  const UINT span = left < INT_MAX ? left : INT_MAX;
  const BYTE* from = in_ + read_pos_;
  const void* hit = std::memchr(from, c, span);
  return static_cast<int>(hit ? static_cast<const BYTE*>(hit) - from : span);
}

int CZTCommPack::CopyDecodeBufferOut(BYTE* dst, UINT& len) const {
  return nimbic::codec::CopyBytesOut(run_mode_ == RunMode_Decode, in_, in_len_, dst, len);
}

int CZTCommPack::CopyDecodeBufferOut(CZTBuffer& buf) const {
  return nimbic::codec::CopyBytesOut(run_mode_ == RunMode_Decode, in_, in_len_, buf);
}
