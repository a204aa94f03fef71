// CZTCommPack state, output growth and output access.
#include <cstdint>
#include <cstdlib>
#include <new>
#include <utility>

#include "codec/zt_comm_pack_inl.h"

namespace {

constexpr UINT kDefaultGrowLen = 512;

}  // namespace

CZTCommPack::~CZTCommPack() {
  std::free(m_pOut);
  if (!m_bReference) std::free(const_cast<BYTE*>(m_pIn));
}

CZTCommPack* CZTCommPack::CreatePack() { return new (std::nothrow) CZTCommPack(); }

void CZTCommPack::Swap(CZTCommPack& other) {
  std::swap(m_uOutLen, other.m_uOutLen);
  std::swap(m_uOutCap, other.m_uOutCap);
  std::swap(m_pOut, other.m_pOut);
  std::swap(m_pIn, other.m_pIn);
  std::swap(m_uReadPos, other.m_uReadPos);
  std::swap(m_uInLen, other.m_uInLen);
  std::swap(m_uGrowLen, other.m_uGrowLen);
  std::swap(m_bReference, other.m_bReference);
  std::swap(m_eRunMode, other.m_eRunMode);
}

void CZTCommPack::Reset() {
  std::free(m_pOut);
  if (!m_bReference) std::free(const_cast<BYTE*>(m_pIn));
  m_uOutLen = m_uOutCap = 0;
  m_pOut = nullptr;
  m_pIn = nullptr;
  m_uReadPos = m_uInLen = 0;
  m_uGrowLen = kDefaultGrowLen;
  m_bReference = 0;
  m_eRunMode = RunMode_None;
}

void CZTCommPack::SetGrowLen(UINT uGrowLen) { m_uGrowLen = uGrowLen ? uGrowLen : 1; }

// Doubles the buffer when it is at least as large as the shortfall, else
// adds whole grow steps covering it. The new bytes are zero.
int CZTCommPack::GrowOut(UINT n) {
  if (m_uOutLen >= kMaxOut || n >= kMaxOut) return 0;
  const UINT room = m_uOutCap - m_uOutLen;
  if (room >= n) return 1;
  const std::uint64_t shortfall = n - room;
  const std::uint64_t cap = m_uOutCap >= shortfall
                                ? 2 * std::uint64_t{m_uOutCap}
                                : (shortfall / m_uGrowLen + 1) * m_uGrowLen + m_uOutCap;
  if (cap > UINT32_MAX) return 0;
  auto* block = static_cast<BYTE*>(m_pOut ? std::realloc(m_pOut, cap) : std::malloc(cap));
  if (!block) return 0;
  std::memset(block + m_uOutCap, 0, cap - m_uOutCap);
  m_pOut = block;
  m_uOutCap = static_cast<UINT>(cap);
  return 1;
}

BYTE* CZTCommPack::WriteSlotSlow(UINT n) {
  if (!EnterMode(RunMode_Encode) || !GrowOut(n)) return nullptr;
  BYTE* w = m_pOut + m_uOutLen;
  m_uOutLen += n;
  return w;
}

int CZTCommPack::GetBufferOut(CZTBuffer& buf) {
  if (!EnterMode(RunMode_Encode) || !m_pOut || m_uOutLen == 0) return 0;
  // A buffer that cannot be created or refuses the block leaves it ours.
  IZTBuffer* target = buf.GetInterface();
  if (!target || FAILED(target->Attach(m_pOut, m_uOutLen))) return 0;
  m_pOut = nullptr;
  m_uOutLen = m_uOutCap = 0;
  return 1;
}

int CZTCommPack::CopyBufferOut(BYTE* dst, UINT& len) const {
  return nimbic::codec::CopyBytesOut(m_eRunMode == RunMode_Encode, m_pOut, m_uOutLen, dst, len);
}

int CZTCommPack::CopyBufferOut(CZTBuffer& buf) const {
  return nimbic::codec::CopyBytesOut(m_eRunMode == RunMode_Encode, m_pOut, m_uOutLen, buf);
}
