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
  if (!m_bReference) std::free(const_cast<BYTE*>(m_pIn));
  m_pIn = nullptr;
  m_uReadPos = m_uInLen = 0;
  m_bReference = reference ? 1 : 0;
  if (!take) return;
  if (reference) {
    m_pIn = p;
  } else if (copy) {
    m_pIn = copy;
  } else {
    return;  // out of memory: the input stays empty
  }
  m_uInLen = n;
}

void CZTCommPack::SetBufferIn(const CZTBuffer& buf, int reference) {
  SetBufferIn(buf.GetData(), buf.GetSize(), reference);
}

UINT CZTCommPack::GetBufferByteLeft() const { return m_eRunMode == RunMode_Decode ? InputLeft() : 0; }

// Searches at most INT_MAX bytes, so the offset always fits the result.
int CZTCommPack::CheckBufEndChar(BYTE c) const {
  const UINT left = InputLeft();
  if (left == 0) return -1;
  const UINT span = left < INT_MAX ? left : INT_MAX;
  const BYTE* from = m_pIn + m_uReadPos;
  const void* hit = std::memchr(from, c, span);
  return static_cast<int>(hit ? static_cast<const BYTE*>(hit) - from : span);
}

int CZTCommPack::CopyDecodeBufferOut(BYTE* dst, UINT& len) const {
  return nimbic::codec::CopyBytesOut(m_eRunMode == RunMode_Decode, m_pIn, m_uInLen, dst, len);
}

int CZTCommPack::CopyDecodeBufferOut(CZTBuffer& buf) const {
  return nimbic::codec::CopyBytesOut(m_eRunMode == RunMode_Decode, m_pIn, m_uInLen, buf);
}
