// The packet assembler on its own: the length field in every form, whole
// packets cut out of any split of the stream, the storage bound and the bad
// lengths.
#include "net/packet_framing.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

namespace nimbic::net {
namespace {

using Bytes = std::vector<BYTE>;

struct Feed {
  explicit Feed(const FrameSpec& frame) : assembler(frame) {}
  // Feeds bytes in one piece; the result of the parse.
  PacketAssembler::Result Push(const BYTE* p, UINT n, UINT* length = nullptr) {
    UINT bad = 0;
    while (n) {
      UINT free = 0;
      BYTE* at = assembler.Room(&free);
      if (!at) return PacketAssembler::Result::kGrowFailed;
      const UINT k = std::min(free, n);
      std::memcpy(at, p, k);
      assembler.Commit(k);
      p += k;
      n -= k;
      const auto r = assembler.Parse([this](BYTE* d, UINT l) { packets.emplace_back(d, d + l); }, &bad);
      if (r != PacketAssembler::Result::kOk) {
        if (length) *length = bad;
        return r;
      }
    }
    return PacketAssembler::Result::kOk;
  }
  PacketAssembler assembler;
  std::vector<Bytes> packets;
};

// n bytes whose 32-bit big-endian field at offset 0 counts the whole packet.
Bytes Packet(UINT n, BYTE seed) {
  Bytes p(n);
  for (UINT i = 0; i < n; ++i) p[i] = static_cast<BYTE>(seed * 31 + i);
  p[0] = static_cast<BYTE>(n >> 24);
  p[1] = static_cast<BYTE>(n >> 16);
  p[2] = static_cast<BYTE>(n >> 8);
  p[3] = static_cast<BYTE>(n);
  return p;
}

TEST(PacketFraming, LengthFieldForms) {
  struct Case {
    INT pos, type;
    BOOL net;
    INT adjust;
    Bytes bytes;
    UINT header, length;
  };
  const Case cases[] = {
      {0, 4, 1, 0, {0x00, 0x10}, 2, 16},
      {0, 4, 0, 0, {0x00, 0x10}, 2, 4096},
      {1, 4, 1, 3, {0xFF, 0x00, 0x0D}, 3, 16},
      {2, 6, 1, 0, {0, 0, 0x00, 0x01, 0x00, 0x00}, 6, 65536},
      {2, 6, 0, 0, {0, 0, 0x00, 0x00, 0x01, 0x00}, 6, 65536},
      {0, 6, 1, -4, {0, 0, 0, 20}, 4, 16},
  };
  for (const Case& c : cases) {
    FrameSpec frame{c.pos, c.type, c.net, c.adjust};
    EXPECT_EQ(frame.HeaderLength(), c.header);
    EXPECT_EQ(frame.PacketLength(c.bytes.data()), c.length) << c.pos << "/" << c.type << "/" << c.net;
  }
  for (const FrameSpec none : {FrameSpec{-1, 4, 1, 0}, FrameSpec{0, 5, 1, 0}, FrameSpec{0, 0, 1, 0}})
    EXPECT_FALSE(none.Recognises());
}

TEST(PacketFraming, EverySplitOfAStreamGivesTheSamePackets) {
  const FrameSpec frame{0, 6, 1, 0};
  Bytes stream;
  std::vector<Bytes> sent;
  for (UINT n : {4u, 5u, 16u, 1000u, 9000u, 12000u, 20000u, 6u, 102400u, 40u}) {
    sent.push_back(Packet(n, static_cast<BYTE>(sent.size())));
    stream.insert(stream.end(), sent.back().begin(), sent.back().end());
  }
  std::mt19937 random(7);
  for (int round = 0; round < 40; ++round) {
    Feed f(frame);
    std::size_t at = 0;
    while (at < stream.size()) {
      // One byte at a time, small and large pieces.
      const std::size_t maxPiece = round % 4 == 0 ? 1 : round % 4 == 1 ? 7 : round % 4 == 2 ? 4096 : 150000;
      const std::size_t n = std::min(stream.size() - at, 1 + random() % maxPiece);
      ASSERT_EQ(f.Push(stream.data() + at, static_cast<UINT>(n)), PacketAssembler::Result::kOk);
      at += n;
    }
    EXPECT_EQ(f.packets, sent) << "round " << round;
    EXPECT_EQ(f.assembler.held(), 0u);
    EXPECT_LE(f.assembler.capacity(), kMaxTcpPacketSize + kTcpBufferSlack);
  }
}

TEST(PacketFraming, TwoPacketsAndHalfOfAThirdInOneRead) {
  Feed f(FrameSpec{0, 6, 1, 0});
  const Bytes a = Packet(10, 1), b = Packet(12, 2), c = Packet(30, 3);
  Bytes first(a);
  first.insert(first.end(), b.begin(), b.end());
  first.insert(first.end(), c.begin(), c.begin() + 15);
  ASSERT_EQ(f.Push(first.data(), static_cast<UINT>(first.size())), PacketAssembler::Result::kOk);
  EXPECT_EQ(f.packets, (std::vector<Bytes>{a, b}));
  EXPECT_EQ(f.assembler.held(), 15u) << "the half packet moved to the start";
  ASSERT_EQ(f.Push(c.data() + 15, 15), PacketAssembler::Result::kOk);
  EXPECT_EQ(f.packets.back(), c);
}

TEST(PacketFraming, StorageGrowsToTheLargestPacketPlusSlack) {
  Feed f(FrameSpec{0, 6, 1, 0});
  Bytes p(20000, 9);
  p[0] = 0;
  p[1] = 0;
  p[2] = 20000 >> 8;
  p[3] = 20000 & 0xFF;
  ASSERT_EQ(f.Push(p.data(), 100), PacketAssembler::Result::kOk);
  EXPECT_EQ(f.assembler.capacity(), 21024u);
  ASSERT_EQ(f.Push(p.data() + 100, 19900), PacketAssembler::Result::kOk);
  ASSERT_EQ(f.packets.size(), 1u);
  EXPECT_EQ(f.assembler.capacity(), 21024u) << "never shrinks";
}

TEST(PacketFraming, BadLengthsStopTheStream) {
  struct Case {
    UINT field;
    PacketAssembler::Result result;
  };
  const Case cases[] = {
      {102400, PacketAssembler::Result::kOk},
      {102401, PacketAssembler::Result::kBadLength},
      {0xFFFFFFFFu, PacketAssembler::Result::kBadLength},
      {3, PacketAssembler::Result::kBadLength},  // below the 4-byte header
      {4, PacketAssembler::Result::kOk},
  };
  for (const Case& c : cases) {
    Feed f(FrameSpec{0, 6, 1, 0});
    const Bytes good = {0, 0, 0, 4};
    BYTE bad[4] = {static_cast<BYTE>(c.field >> 24), static_cast<BYTE>(c.field >> 16),
                   static_cast<BYTE>(c.field >> 8), static_cast<BYTE>(c.field)};
    Bytes stream(good);
    stream.insert(stream.end(), bad, bad + 4);
    UINT length = 0;
    EXPECT_EQ(f.Push(stream.data(), static_cast<UINT>(stream.size()), &length), c.result) << c.field;
    EXPECT_EQ(f.packets.size(), c.field == 4 ? 2u : 1u) << "the packet before the bad one is delivered";
    if (c.result == PacketAssembler::Result::kBadLength) {
      EXPECT_EQ(length, c.field);
    }
  }
}

TEST(PacketFraming, SettingsThatDescribeNoPacketEndOnceTheStorageIsFull) {
  for (const FrameSpec frame : {FrameSpec{-1, 4, 1, 0}, FrameSpec{0, 7, 1, 0}, FrameSpec{20000, 4, 1, 0}}) {
    Feed f(frame);
    const Bytes junk(kInitialTcpBuffer, 0x11);
    EXPECT_EQ(f.Push(junk.data(), static_cast<UINT>(junk.size())), PacketAssembler::Result::kNoFrame);
    EXPECT_TRUE(f.packets.empty());
  }
}

void* NoMemory(std::size_t) { return nullptr; }

TEST(PacketFraming, AFailedGrowthIsReported) {
  PacketAssembler::SetAllocatorForTesting(&NoMemory);
  Feed f(FrameSpec{0, 6, 1, 0});
  const Bytes p = Packet(20000, 1);
  UINT length = 0;
  EXPECT_EQ(f.Push(p.data(), 100, &length), PacketAssembler::Result::kGrowFailed);
  EXPECT_EQ(length, 20000u);
  PacketAssembler::SetAllocatorForTesting(nullptr);
}

}  // namespace
}  // namespace nimbic::net
