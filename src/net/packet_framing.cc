#include "net/packet_framing.h"

#include <atomic>
#include <cstring>

namespace nimbic::net {
namespace {

std::atomic<PacketAssembler::Allocator> g_allocator{nullptr};

void* Allocate(std::size_t n) {
  PacketAssembler::Allocator a = g_allocator.load(std::memory_order_relaxed);
  return a ? a(n) : std::malloc(n);
}

}  // namespace

UINT FrameSpec::HeaderLength() const {
  if (len_pos < 0) return 0;
  const UINT width = len_data_type == 4 ? 2 : len_data_type == 6 ? 4 : 0;
  if (!width) return 0;
  return static_cast<UINT>(len_pos) + width;
}

UINT FrameSpec::PacketLength(const BYTE* p) const {
  const BYTE* f = p + len_pos;
  std::uint32_t v;
  if (len_data_type == 4) {
    v = net_order ? (std::uint32_t{f[0]} << 8 | f[1]) : (std::uint32_t{f[1]} << 8 | f[0]);
  } else {
    v = net_order ? (std::uint32_t{f[0]} << 24 | std::uint32_t{f[1]} << 16 | std::uint32_t{f[2]} << 8 | f[3])
                  : (std::uint32_t{f[3]} << 24 | std::uint32_t{f[2]} << 16 | std::uint32_t{f[1]} << 8 | f[0]);
  }
  return v + static_cast<std::uint32_t>(adjust_len);
}

BYTE* PacketAssembler::Room(UINT* free) {
  if (!data_) {
    data_ = static_cast<BYTE*>(std::malloc(capacity_));
    if (!data_) return nullptr;
  }
  *free = capacity_ - held_;
  return data_ + held_;
}

PacketAssembler::Result PacketAssembler::Parse(const std::function<void(BYTE*, UINT)>& deliver, UINT* length) {
  BYTE* p = data_;
  UINT rest = held_;
  for (;;) {
    if (rest < header_ || !header_) break;
    const UINT l = spec_.PacketLength(p);
    if (l < header_ || l > kMaxTcpPacketSize) {
      *length = l;
      held_ = rest;
      if (p != data_) std::memmove(data_, p, rest);
      return Result::kBadLength;
    }
    if (l > rest) {
      if (l <= capacity_) break;
      auto* grown = static_cast<BYTE*>(Allocate(std::size_t{l} + kTcpBufferSlack));
      if (!grown) {
        *length = l;
        held_ = rest;
        if (p != data_) std::memmove(data_, p, rest);
        return Result::kGrowFailed;
      }
      std::memcpy(grown, p, rest);
      std::free(data_);
      data_ = grown;
      capacity_ = l + kTcpBufferSlack;
      held_ = rest;
      return Result::kOk;
    }
    deliver(p, l);
    p += l;
    rest -= l;
    if (rest == 0) {
      held_ = 0;
      return Result::kOk;
    }
  }
  if (p != data_ && rest) std::memmove(data_, p, rest);
  held_ = rest;
  if (held_ == capacity_) return Result::kNoFrame;
  return Result::kOk;
}

void PacketAssembler::SetAllocatorForTesting(Allocator allocator) { g_allocator.store(allocator); }

}  // namespace nimbic::net
