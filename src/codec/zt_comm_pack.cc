// CZTCommPack state, output growth and output access.
#include <cstdint>
#include <cstdlib>
#include <new>
#include <utility>

#include "codec/zt_comm_pack_inl.h"

namespace {

// Manages the pack's two byte blocks: the output being encoded, and the input, which is freed here
// only when it was copied in rather than referenced. WriteSlotSlow settles the mode, has GrowOut
// make room and hands back the place to fill. Finished output is either copied out or given whole
// to a CZTBuffer.
constexpr UINT kDefaultGrowLen = 512;

}  // namespace

CZTCommPack::~CZTCommPack() {
  std::free(out_);
  if (!reference_) std::free(const_cast<BYTE*>(in_));
}

CZTCommPack* CZTCommPack::CreatePack() { return new (std::nothrow) CZTCommPack(); }

void CZTCommPack::Swap(CZTCommPack& other) {
  std::swap(out_len_, other.out_len_);
  std::swap(out_cap_, other.out_cap_);
  std::swap(out_, other.out_);
  std::swap(in_, other.in_);
  std::swap(read_pos_, other.read_pos_);
  std::swap(in_len_, other.in_len_);
  std::swap(grow_len_, other.grow_len_);
  std::swap(reference_, other.reference_);
  std::swap(run_mode_, other.run_mode_);
}

void CZTCommPack::Reset() {
  std::free(out_);
  if (!reference_) std::free(const_cast<BYTE*>(in_));
  out_len_ = out_cap_ = 0;
  out_ = nullptr;
  in_ = nullptr;
  read_pos_ = in_len_ = 0;
  grow_len_ = kDefaultGrowLen;
  reference_ = 0;
  run_mode_ = RunMode_None;
}

// GrowOut divides by the step, so zero is raised to 1.
void CZTCommPack::SetGrowLen(UINT uGrowLen) { grow_len_ = uGrowLen ? uGrowLen : 1; }

// Doubles the buffer when it is at least as large as the shortfall, else
// adds whole grow steps covering it. The new bytes are zero.
int CZTCommPack::GrowOut(UINT n) {
  if (out_len_ >= kMaxOut || n >= kMaxOut) return 0;
  const UINT room = out_cap_ - out_len_;
  if (room >= n) return 1;
  const std::uint64_t shortfall = n - room;
  // With a step of 512, an empty buffer asked for 600 bytes gets (600 / 512 + 1) * 512 = 1024. At
  // capacity 1024 with 1000 used, a request for 100 falls 76 short and doubles to 2048. The 64-bit
  // sum lets the next check see a result too large for UINT.
  const std::uint64_t cap = out_cap_ >= shortfall
                                ? 2 * std::uint64_t{out_cap_}
                                : (shortfall / grow_len_ + 1) * grow_len_ + out_cap_;
  if (cap > UINT32_MAX) return 0;
  auto* block = static_cast<BYTE*>(out_ ? std::realloc(out_, cap) : std::malloc(cap));
  if (!block) return 0;
  std::memset(block + out_cap_, 0, cap - out_cap_);
  out_ = block;
  out_cap_ = static_cast<UINT>(cap);
  return 1;
}

BYTE* CZTCommPack::WriteSlotSlow(UINT n) {
  if (!EnterMode(RunMode_Encode) || !GrowOut(n)) return nullptr;
  // Taken only after GrowOut, since realloc may have moved the block.
  BYTE* w = out_ + out_len_;
  out_len_ += n;
  return w;
}

int CZTCommPack::GetBufferOut(CZTBuffer& buf) {
  if (!EnterMode(RunMode_Encode) || !out_ || out_len_ == 0) return 0;
  // A buffer that cannot be created or refuses the block leaves it ours.
  IZTBuffer* target = buf.GetInterface();
  if (!target || FAILED(target->Attach(out_, out_len_))) return 0;
  // The block belongs to the buffer now; keeping the pointer would make the destructor free it
  // again.
  out_ = nullptr;
  out_len_ = out_cap_ = 0;
  return 1;
}

int CZTCommPack::CopyBufferOut(BYTE* dst, UINT& len) const {
  return nimbic::codec::CopyBytesOut(run_mode_ == RunMode_Encode, out_, out_len_, dst, len);
}

int CZTCommPack::CopyBufferOut(CZTBuffer& buf) const {
  return nimbic::codec::CopyBytesOut(run_mode_ == RunMode_Encode, out_, out_len_, buf);
}
