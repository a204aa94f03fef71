// Hot paths of CZTCommPack shared by its source files: the mode decision,
// the in-place write check and the byte-order loads and stores.
#pragma once

#include <bit>
#include <cstring>

#include <nimbic/codec/zt_comm_pack.h>

namespace nimbic::codec {

// Output length or single write from which growth is refused (1 GiB).
inline constexpr UINT kCommPackMaxOut = 1u << 30;

inline void StoreWord(BYTE* p, WORD w, int netOrder) {
  if (netOrder) {
    p[0] = static_cast<BYTE>(w >> 8);
    p[1] = static_cast<BYTE>(w);
  } else {
    p[0] = static_cast<BYTE>(w);
    p[1] = static_cast<BYTE>(w >> 8);
  }
}

inline void StoreDWord(BYTE* p, DWORD d, int netOrder) {
  if (netOrder) d = __builtin_bswap32(d);
  if constexpr (std::endian::native == std::endian::big) d = __builtin_bswap32(d);
  std::memcpy(p, &d, 4);
}

inline WORD LoadWord(const BYTE* p, int netOrder) {
  return netOrder ? static_cast<WORD>(p[0] << 8 | p[1]) : static_cast<WORD>(p[1] << 8 | p[0]);
}

inline DWORD LoadDWord(const BYTE* p, int netOrder) {
  DWORD d;
  std::memcpy(&d, p, 4);
  if constexpr (std::endian::native == std::endian::big) d = __builtin_bswap32(d);
  return netOrder ? __builtin_bswap32(d) : d;
}

}  // namespace nimbic::codec

// 0 → mode; the same mode → go on; the other mode → 0.
inline int CZTCommPack::EnterMode(RunMode mode) {
  if (m_eRunMode == mode) [[likely]]
    return 1;
  if (m_eRunMode != RunMode_None) return 0;
  m_eRunMode = mode;
  return 1;
}

// Where n (> 0) more output bytes go, growing first when needed; null when
// the growth is refused or memory is short. The length is not moved.
inline BYTE* CZTCommPack::Reserve(UINT n) {
  using nimbic::codec::kCommPackMaxOut;
  if (m_uOutLen < kCommPackMaxOut && n < kCommPackMaxOut && m_uOutCap - m_uOutLen >= n) [[likely]]
    return m_pOut + m_uOutLen;
  return GrowOut(n) ? m_pOut + m_uOutLen : nullptr;
}

// Appends n bytes (encode mode already entered); n = 0 still obeys the limit.
inline int CZTCommPack::PutBytes(const void* p, UINT n) {
  if (n == 0) return m_uOutLen < nimbic::codec::kCommPackMaxOut ? 1 : 0;
  BYTE* w = Reserve(n);
  if (!w) return 0;
  std::memcpy(w, p, n);
  m_uOutLen += n;
  return 1;
}
