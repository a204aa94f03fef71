// Fuzzes the packet assembler of framed TCP streams. Layout of the input:
//
//   byte 0   nLenPos (0..15)        byte 1   nLenDataType: 4, 6 or other
//   byte 2   bNetOrder              byte 3   nAdjustLen (signed)
//   then     pieces: one length byte n, then n bytes of the stream
//
// The pieces go through Room/Commit/Parse as reads from a socket would. The
// packets must be exactly those a plain walk over the whole stream finds,
// each within the header length and 102400, and the storage never exceeds
// 102400 + 1024 bytes or holds more than it has room for.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "net/packet_framing.h"

namespace {

using nimbic::net::FrameSpec;
using nimbic::net::PacketAssembler;

void Check(bool ok) {
  if (!ok) std::abort();
}

// The packets a walk over the whole stream finds, up to the first bad
// length or the incomplete tail.
std::vector<std::vector<BYTE>> Reference(const FrameSpec& frame, const std::vector<BYTE>& stream, bool* bad) {
  std::vector<std::vector<BYTE>> out;
  const UINT h = frame.HeaderLength();
  std::size_t at = 0;
  *bad = false;
  while (h && stream.size() - at >= h) {
    const UINT l = frame.PacketLength(stream.data() + at);
    if (l < h || l > nimbic::net::kMaxTcpPacketSize) {
      *bad = true;
      break;
    }
    if (l > stream.size() - at) break;
    out.emplace_back(stream.begin() + at, stream.begin() + at + l);
    at += l;
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 4) return 0;
  FrameSpec frame;
  frame.len_pos = data[0] & 0x0F;
  frame.len_data_type = data[1] == 4 || data[1] == 6 ? data[1] : (data[1] & 1 ? 4 : 7);
  frame.net_order = data[2] & 1;
  frame.adjust_len = static_cast<std::int8_t>(data[3]);
  const UINT header = frame.HeaderLength();

  PacketAssembler assembler(frame);
  std::vector<BYTE> stream;
  std::vector<std::vector<BYTE>> got;
  bool stopped = false;
  std::size_t at = 4;
  while (at < size && !stopped) {
    std::size_t n = data[at++];
    n = n == 0xFF ? 40000 : n;  // now and then a large read
    while (n && !stopped) {
      UINT free = 0;
      BYTE* room = assembler.Room(&free);
      Check(room != nullptr);
      Check(assembler.held() + free == assembler.capacity());
      if (free == 0) break;
      const std::size_t k = std::min<std::size_t>({n, free, size - at});
      if (k == 0) break;
      std::memcpy(room, data + at, k);
      stream.insert(stream.end(), data + at, data + at + k);
      assembler.Commit(static_cast<UINT>(k));
      at += k;
      n -= k;
      UINT length = 0;
      const auto r = assembler.Parse(
          [&](BYTE* p, UINT l) {
            Check(l >= header && l <= nimbic::net::kMaxTcpPacketSize);
            got.emplace_back(p, p + l);
          },
          &length);
      Check(assembler.capacity() <= nimbic::net::kMaxTcpPacketSize + nimbic::net::kTcpBufferSlack);
      Check(assembler.held() <= assembler.capacity());
      if (r != PacketAssembler::Result::kOk) stopped = true;
    }
    if (size - at == 0) break;
  }
  bool bad = false;
  const std::vector<std::vector<BYTE>> want = Reference(frame, stream, &bad);
  // Deliveries are a prefix of the reference walk; without a stop they are
  // the whole of it.
  Check(got.size() <= want.size());
  for (std::size_t i = 0; i < got.size(); ++i) Check(got[i] == want[i]);
  if (!stopped) Check(got.size() == want.size());
  return 0;
}
