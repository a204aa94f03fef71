// Helpers of CZTCommPack's source files: network-order loads for the TLV
// reader and the copies of the output or input.
#pragma once

#include <cstring>

#include <nimbic/codec/zt_comm_pack.h>

namespace nimbic::codec {

inline WORD LoadNetWord(const BYTE* p) { return static_cast<WORD>(p[0] << 8 | p[1]); }

inline DWORD LoadNetDWord(const BYTE* p) {
  return DWORD{p[0]} << 24 | DWORD{p[1]} << 16 | DWORD{p[2]} << 8 | p[3];
}

// Copies n bytes of src to dst when allowed and present; else len = 0 and 0.
inline int CopyBytesOut(bool allowed, const BYTE* src, UINT n, BYTE* dst, UINT& len) {
  if (!allowed || !src || n == 0 || !dst) {
    len = 0;
    return 0;
  }
  std::memcpy(dst, src, n);
  len = n;
  return 1;
}

// Replaces buf's bytes with n bytes of src (none: empty) when allowed; a
// failed copy leaves buf empty.
inline int CopyBytesOut(bool allowed, const BYTE* src, UINT n, CZTBuffer& buf) {
  if (!allowed) return 0;
  buf.CopyFrom(src, n);
  if (buf.GetSize() == n) return 1;
  buf.Resize(0);
  return 0;
}

}  // namespace nimbic::codec
