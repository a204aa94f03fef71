// Helpers of CZTCommPack's source files: network-order loads for the TLV
// reader and the inline byte-run append.
#pragma once

#include <cstring>

#include <nimbic/codec/zt_comm_pack.h>

namespace nimbic::codec {

inline WORD LoadNetWord(const BYTE* p) { return static_cast<WORD>(p[0] << 8 | p[1]); }

inline DWORD LoadNetDWord(const BYTE* p) {
  return DWORD{p[0]} << 24 | DWORD{p[1]} << 16 | DWORD{p[2]} << 8 | p[3];
}

}  // namespace nimbic::codec

inline int CZTCommPack::PutBytes(const void* p, UINT n) {
  if (n == 0) return m_uOutLen < kMaxOut ? 1 : 0;
  BYTE* w = Reserve(n);
  if (!w) return 0;
  std::memcpy(w, p, n);
  m_uOutLen += n;
  return 1;
}
