// Length-framed packets on a TCP stream. A packet is a run of bytes whose
// total length L is written inside it:
//
//   | ... nLenPos bytes ... | length field (2 or 4 bytes) | ... |
//   0                       nLenPos                         L
//
//   field:  16-bit (nLenDataType 4) or 32-bit (6), unsigned, big-endian
//           when bNetOrder is nonzero, else little-endian
//   L     = field + nAdjustLen (32-bit arithmetic)
//   H     = nLenPos + field width; a valid packet has H <= L <= 102400
//
// Packets follow each other with nothing between them. PacketAssembler is
// the receive side: it holds what has arrived and cuts whole packets out of
// it in place.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <functional>

#include <nimbic/platform/types.h>

namespace nimbic::net {

inline constexpr UINT kMaxTcpPacketSize = 102400;  // 0x19000
inline constexpr UINT kInitialTcpBuffer = 10240;
inline constexpr UINT kTcpBufferSlack = 1024;       // grown storage: packet length + this

struct FrameSpec {
  INT len_pos = -1;
  INT len_data_type = 0;  // 4 (WORD) or 6 (DWORD); anything else recognises no packet
  BOOL net_order = 1;
  INT adjust_len = 0;

  // nLenPos + the field's width; 0 when the settings describe no field.
  UINT HeaderLength() const;
  bool Recognises() const { return HeaderLength() != 0; }
  // The packet length announced by the field at p (held >= HeaderLength()).
  UINT PacketLength(const BYTE* p) const;
};

class PacketAssembler {
 public:
  enum class Result {
    kOk,            // every whole packet delivered; the rest is kept
    kBadLength,     // a packet length below the header or above 102400: *length
    kGrowFailed,    // storage for a packet of *length + 1024 bytes could not be had
    kNoFrame,       // the storage is full and the settings describe no packet
  };

  explicit PacketAssembler(const FrameSpec& frame) : spec_(frame), header_(frame.HeaderLength()) {}
  ~PacketAssembler() { std::free(data_); }
  PacketAssembler(const PacketAssembler&) = delete;
  PacketAssembler& operator=(const PacketAssembler&) = delete;

  // Where the next bytes go and how many fit; null when the first storage
  // cannot be had.
  BYTE* Room(UINT* free);
  // n bytes were written at Room().
  void Commit(UINT n) { held_ += n; }
  // Hands each whole packet to deliver(data, length), in place, and keeps
  // the tail. Stops at a bad length, leaving the held bytes as they are.
  Result Parse(const std::function<void(BYTE*, UINT)>& deliver, UINT* length);

  UINT held() const { return held_; }
  UINT capacity() const { return capacity_; }

  // Test seam: the allocator of grown storage (null: malloc).
  using Allocator = void* (*)(std::size_t);
  static void SetAllocatorForTesting(Allocator allocator);

 private:
  FrameSpec spec_;
  UINT header_;
  BYTE* data_ = nullptr;
  UINT held_ = 0;
  UINT capacity_ = kInitialTcpBuffer;
};

}  // namespace nimbic::net
