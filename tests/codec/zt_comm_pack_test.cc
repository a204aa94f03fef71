// CZTCommPack: the bytes each write produces, the growth rule, the mode
// rules, bounds-checked reads that move only on success, TLV round trips,
// reference and copied input, and the output hand-over.
#include <nimbic/codec/zt_comm_pack.h>

#include <climits>
#include <cstring>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nimbic/base/zt_string.h>

using Bytes = std::vector<BYTE>;

// White-box view of the output block and its capacity.
class CZTCommPackInspector {
 public:
  static UINT Capacity(const CZTCommPack& p) { return p.out_cap_; }
  static const BYTE* Block(const CZTCommPack& p) { return p.out_; }
  static const BYTE* Input(const CZTCommPack& p) { return p.in_; }
  // Pretends the output already holds len bytes of a cap-byte block, in
  // encode mode; the caller restores the real state before the packer is
  // destroyed.
  static void FakeOutput(CZTCommPack& p, BYTE* block, UINT len, UINT cap) {
    // Sets the fields directly and allocates nothing, so a test can stand at a length of 1 GiB
    // with a few real bytes. The packer does not own block, which is why its fields have to be put
    // back before its destructor runs.
    p.run_mode_ = CZTCommPack::RunMode_Encode;
    p.out_ = block;
    p.out_len_ = len;
    p.out_cap_ = cap;
  }
};

namespace {

using Inspector = CZTCommPackInspector;

// Takes a copy and leaves the packer's output in place, so a test can look at it and go on
// writing. It expects a packer in encode mode; in the other modes CopyBufferOut fails and so does
// the test.
Bytes Out(const CZTCommPack& p) {
  CZTBuffer b;
  EXPECT_TRUE(p.CopyBufferOut(b));
  return Bytes(b.GetData(), b.GetData() + b.GetSize());
}

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& b : parts) all.insert(all.end(), b.begin(), b.end());
  return all;
}

CZTBuffer BufOf(const Bytes& b) { return CZTBuffer(b.data(), static_cast<UINT>(b.size())); }

// Packers in decode mode over the bytes, copied and referenced.
struct Input {
  // The bytes live in the object because the referenced packer points straight into them. They are
  // declared before the packers and so destroyed after them. Copying an Input would leave the
  // copy's packer pointing at the old bytes, so use it in place.
  explicit Input(Bytes b) : bytes(std::move(b)) {}
  CZTCommPack& Copied() {
    // Each call sets the input again and so starts reading at the first byte. Tests use this to
    // get a rewound packer for another pass; a packer that must keep its position has to be held
    // by reference instead.
    copied.SetBufferIn(bytes.data(), static_cast<UINT>(bytes.size()), 0);
    return copied;
  }
  CZTCommPack& Referenced() {
    referenced.SetBufferIn(bytes.data(), static_cast<UINT>(bytes.size()), 1);
    return referenced;
  }
  Bytes bytes;
  CZTCommPack copied, referenced;
};

// ---- writes ---------------------------------------------------------------

struct WriteCase {
  const char* name;
  std::function<int(CZTCommPack&)> write;
  Bytes expected;
};

TEST(CommPackWrite, EachFieldWritesItsBytes) {
  // 300 is 0x12C. A one-byte prefix keeps the low 8 bits, 0x2C, while all 300 bytes follow, so the
  // narrow and buffer forms write 301 bytes here.
  const Bytes x300(300, 'x');
  // Wide strings go out as UTF-16 with the low byte first, whatever the order flag says; the flag
  // only turns the prefix. Their prefix counts bytes and not characters, so "AB" gives 4. An end
  // character is a single byte for wide strings too.
  const WriteCase cases[] = {
      {"byte", [](CZTCommPack& p) { return p.AddByte(0xAB); }, {0xAB}},
      {"word net", [](CZTCommPack& p) { return p.AddWord(0x1234, 1); }, {0x12, 0x34}},
      {"word little", [](CZTCommPack& p) { return p.AddWord(0x1234, 0); }, {0x34, 0x12}},
      {"dword net", [](CZTCommPack& p) { return p.AddDWord(1, 1); }, {0, 0, 0, 1}},
      {"dword little", [](CZTCommPack& p) { return p.AddDWord(0x01020304, 0); }, {4, 3, 2, 1}},
      {"dword flag 7 is net", [](CZTCommPack& p) { return p.AddDWord(0x01020304, 7); }, {1, 2, 3, 4}},
      {"buf", [](CZTCommPack& p) { return p.AddBuf(reinterpret_cast<const BYTE*>("abc"), 3); }, {'a', 'b', 'c'}},
      {"buf 0 from null", [](CZTCommPack& p) { return p.AddBuf(nullptr, 0); }, {}},
      {"CZTBuffer", [](CZTCommPack& p) { return p.AddBuf(BufOf({1, 2})); }, {1, 2}},
      {"buf len byte", [](CZTCommPack& p) { return p.AddBufLenByte(BufOf({9, 8})); }, {2, 9, 8}},
      {"buf len word net", [](CZTCommPack& p) { return p.AddBufLenWord(BufOf({9}), 1); }, {0, 1, 9}},
      {"buf len word little", [](CZTCommPack& p) { return p.AddBufLenWord(BufOf({9}), 0); }, {1, 0, 9}},
      {"buf len dword net", [](CZTCommPack& p) { return p.AddBufLenDWord(BufOf({9}), 1); }, {0, 0, 0, 1, 9}},
      {"buf len dword little", [](CZTCommPack& p) { return p.AddBufLenDWord(BufOf({9}), 0); }, {1, 0, 0, 0, 9}},
      {"empty buf len word", [](CZTCommPack& p) { return p.AddBufLenWord(CZTBuffer(), 1); }, {0, 0}},
      {"buf len byte cut to 8 bits",
       [&](CZTCommPack& p) { return p.AddBufLenByte(BufOf(x300)); }, Cat({{0x2C}, x300})},
      {"strA", [](CZTCommPack& p) { return p.AddStrA("ab"); }, {'a', 'b'}},
      {"strA empty", [](CZTCommPack& p) { return p.AddStrA(""); }, {}},
      {"strA end char", [](CZTCommPack& p) { return p.AddStrAEndChar("ab", '\n'); }, {'a', 'b', '\n'}},
      {"strA len byte 300 cut", [](CZTCommPack& p) { return p.AddStrALenByte(CZTStringA('x', 300)); },
       Cat({{0x2C}, x300})},
      {"strA len word net", [](CZTCommPack& p) { return p.AddStrALenWord("ab", 1); }, {0, 2, 'a', 'b'}},
      {"strA len word little", [](CZTCommPack& p) { return p.AddStrALenWord("ab", 0); }, {2, 0, 'a', 'b'}},
      {"strA len dword net", [](CZTCommPack& p) { return p.AddStrALenDWord("a", 1); }, {0, 0, 0, 1, 'a'}},
      {"strW", [](CZTCommPack& p) { return p.AddStrW(u"A\u4E2D"); }, {0x41, 0, 0x2D, 0x4E}},
      {"strW end char 0 is one byte", [](CZTCommPack& p) { return p.AddStrWEndChar(u"A", 0); }, {0x41, 0, 0}},
      {"strW len byte", [](CZTCommPack& p) { return p.AddStrWLenByte(u"AB"); }, {4, 0x41, 0, 0x42, 0}},
      {"strW len word net", [](CZTCommPack& p) { return p.AddStrWLenWord(u"AB", 1); },
       {0, 4, 0x41, 0, 0x42, 0}},
      {"strW len word little", [](CZTCommPack& p) { return p.AddStrWLenWord(u"AB", 0); },
       {4, 0, 0x41, 0, 0x42, 0}},
      {"strW len dword net", [](CZTCommPack& p) { return p.AddStrWLenDWord(u"A", 1); }, {0, 0, 0, 2, 0x41, 0}},
      {"strW len dword little", [](CZTCommPack& p) { return p.AddStrWLenDWord(u"A", 0); },
       {2, 0, 0, 0, 0x41, 0}},
      {"strW empty len byte", [](CZTCommPack& p) { return p.AddStrWLenByte(u""); }, {0}},
  };
  for (const WriteCase& c : cases) {
    SCOPED_TRACE(c.name);
    CZTCommPack p;
    EXPECT_TRUE(c.write(p));
    // Holds for the empty writes as well: they put no byte out but still choose the mode.
    EXPECT_EQ(p.GetRunMode(), CZTCommPack::RunMode_Encode);
    EXPECT_EQ(p.GetBufferOutLen(), c.expected.size());
    // With no bytes expected, the zero length above is already the whole check.
    if (!c.expected.empty()) {
      EXPECT_EQ(Out(p), c.expected);
    }
  }
}

TEST(CommPackWrite, WideLengthLimitsRefuseWithoutWriting) {
  // Wide lengths are counted in bytes and refused when the prefix cannot hold them, instead of
  // being cut. 127 characters are 254 bytes and fit one byte, while 128 need 256. For the word
  // prefix, 32767 characters are 65534 bytes and fit, while 32768 need 65536.
  struct Case {
    const char* name;
    std::function<int(CZTCommPack&)> write;
    bool ok;
    UINT written;
  } cases[] = {
      {"len byte 127 chars", [](CZTCommPack& p) { return p.AddStrWLenByte(CZTStringW(u'a', 127)); }, true, 255},
      {"len byte 128 chars", [](CZTCommPack& p) { return p.AddStrWLenByte(CZTStringW(u'a', 128)); }, false, 0},
      {"len word 32767 chars", [](CZTCommPack& p) { return p.AddStrWLenWord(CZTStringW(u'a', 32767), 1); }, true,
       2 + 65534},
      {"len word 32768 chars", [](CZTCommPack& p) { return p.AddStrWLenWord(CZTStringW(u'a', 32768), 1); }, false,
       0},
      {"len dword 40000 chars", [](CZTCommPack& p) { return p.AddStrWLenDWord(CZTStringW(u'a', 40000), 1); },
       true, 4 + 80000},
      {"null buf with bytes", [](CZTCommPack& p) { return p.AddBuf(nullptr, 5); }, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CZTCommPack p;
    // A byte already in the output shows that a refused write neither removes nor adds anything:
    // the length must still be 1.
    ASSERT_TRUE(p.AddByte(0xEE));
    EXPECT_EQ(c.write(p), c.ok ? 1 : 0);
    EXPECT_EQ(p.GetBufferOutLen(), 1 + c.written);
    // Only the 127-character case writes 255 bytes. Index 0 is the leading 0xEE, so index 1 is the
    // prefix.
    if (c.ok && c.written == 255) {
      Bytes out = Out(p);
      EXPECT_EQ(out[1], 254);
    }
  }
}

// A string filled through its system-string slot is taken in before its
// bytes and count are read.
TEST(CommPackWrite, WideStringFromASystemStringSlot) {
  // The old text is 8 characters long, so a stale count would give a prefix of 16 instead of 4.
  CZTStringW s(u"old text");
  *s.GetBSTRPtr() = SysAllocString(u"AB");
  CZTCommPack p;
  ASSERT_TRUE(p.AddStrWLenWord(s, 1));
  EXPECT_EQ(Out(p), (Bytes{0, 4, 0x41, 0, 0x42, 0}));
}

TEST(CommPackWrite, AddPackAppendsTheOtherOutputAndItsOwn) {
  CZTCommPack a, b;
  ASSERT_TRUE(a.AddWord(0x0102, 1));
  ASSERT_TRUE(b.AddByte(9));
  EXPECT_TRUE(b.AddPack(a));
  EXPECT_EQ(Out(b), (Bytes{9, 1, 2}));
  CZTCommPack empty;
  // Appending a packer that has written nothing succeeds and adds nothing.
  EXPECT_TRUE(b.AddPack(empty));
  EXPECT_EQ(b.GetBufferOutLen(), 3u);

  // Self-append across a growth: the source is read after the block moved.
  CZTCommPack self;
  Bytes half(400);
  // A running pattern instead of one repeated byte, so that a copy from the wrong offset would
  // show.
  for (size_t i = 0; i < half.size(); ++i) half[i] = static_cast<BYTE>(i * 7);
  ASSERT_TRUE(self.AddBuf(half.data(), 400));
  ASSERT_EQ(Inspector::Capacity(self), 512u);
  // 112 bytes are free and 288 are missing, so the block doubles to 1024. A source pointer taken
  // before the growth would still point at the old block.
  EXPECT_TRUE(self.AddPack(self));
  EXPECT_EQ(Inspector::Capacity(self), 1024u);
  EXPECT_EQ(Out(self), Cat({half, half}));
}

TEST(CommPackWrite, TlvBytesForEachTagWidthAndPrefix) {
  const CZTBuffer ab = BufOf({'a', 'b'});
  // The C++ type of the tag sets its width, and the enum sets the width of the length. Both are
  // written with the high byte first. A type other than the three named ones writes the tag alone
  // and still reports success, so the value is dropped.
  struct Case {
    const char* name;
    std::function<int(CZTCommPack&)> write;
    Bytes expected;
  } cases[] = {
      {"byte tag, byte len", [&](CZTCommPack& p) { return p.AddTLV(BYTE{7}, ab, ZTCommPackDataType_Byte); },
       {7, 2, 'a', 'b'}},
      {"word tag, word len", [&](CZTCommPack& p) { return p.AddTLV(WORD{0x1234}, ab, ZTCommPackDataType_Word); },
       {0x12, 0x34, 0, 2, 'a', 'b'}},
      {"dword tag, dword len",
       [&](CZTCommPack& p) { return p.AddTLV(DWORD{0x01020304}, ab, ZTCommPackDataType_DWord); },
       {1, 2, 3, 4, 0, 0, 0, 2, 'a', 'b'}},
      {"other type: tag only",
       [&](CZTCommPack& p) { return p.AddTLV(WORD{0x1234}, ab, static_cast<ZTCommPackDataType>(9)); },
       {0x12, 0x34}},
      {"type 0: tag only", [&](CZTCommPack& p) { return p.AddTLV(BYTE{5}, ab, static_cast<ZTCommPackDataType>(0)); },
       {5}},
      {"empty value", [&](CZTCommPack& p) { return p.AddTLV(BYTE{5}, CZTBuffer(), ZTCommPackDataType_Word); },
       {5, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CZTCommPack p;
    EXPECT_TRUE(c.write(p));
    EXPECT_EQ(Out(p), c.expected);
  }
}

// ---- growth ---------------------------------------------------------------

TEST(CommPackGrowth, CapacityFollowsTheRule) {
  // An empty or full block grows by what is missing, not by what is written. If the capacity
  // covers the shortfall it doubles; otherwise (shortfall / step + 1) steps are added. After 1500
  // bytes in 1536, writing 2000 lacks 1964: 1964 / 512 + 1 is 4 steps, and 1536 + 2048 is 3584.
  struct Case {
    // The extra step is added even when the shortfall is an exact multiple, so a first write of
    // 512 takes 1024 and not 512.
    const char* name;
    UINT growLen;  // 0: leave the default
    std::vector<UINT> writes;
    std::vector<UINT> capacities;  // after each write
  } cases[] = {
      {"first write of 1", 0, {1}, {512}},
      {"first write of 511", 0, {511}, {512}},
      {"first write of 512", 0, {512}, {1024}},
      {"first write of 1500", 0, {1500}, {1536}},
      {"fill exactly, then double", 0, {100, 412, 1}, {512, 512, 1024}},
      {"doubling twice", 0, {512, 600, 1000}, {1024, 2048, 4096}},
      {"shortfall equal to capacity doubles", 0, {511, 1, 512}, {512, 512, 1024}},
      {"shortfall above capacity adds steps", 0, {1500, 2000}, {1536, 3584}},
      {"grow length 100", 100, {250, 60}, {300, 600}},
      {"grow length 0 becomes 1", UINT_MAX, {5, 2}, {6, 12}},
  };
  const Bytes src(4096, 0x5A);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CZTCommPack p;
    // UINT_MAX stands for a call with 0, as 0 in the table already means that SetGrowLen is not
    // called. The packer turns 0 into 1: a first write of 5 then takes 5 / 1 + 1 = 6 bytes.
    if (c.growLen == UINT_MAX)
      p.SetGrowLen(0);
    else if (c.growLen)
      p.SetGrowLen(c.growLen);
    UINT len = 0;
    for (size_t i = 0; i < c.writes.size(); ++i) {
      ASSERT_TRUE(p.AddBuf(src.data(), c.writes[i]));
      len += c.writes[i];
      EXPECT_EQ(Inspector::Capacity(p), c.capacities[i]) << "after write " << i;
      // Bytes past the length are zero-filled.
      const BYTE* block = Inspector::Block(p);
      // len is the sum of the writes so far, so this walks the free part of the block after each
      // growth and after each write in place.
      for (UINT k = len; k < Inspector::Capacity(p); ++k) ASSERT_EQ(block[k], 0) << k;
    }
    EXPECT_EQ(p.GetBufferOutLen(), len);
    EXPECT_EQ(Out(p), Bytes(src.begin(), src.begin() + len));
  }
}

TEST(CommPackGrowth, NoWriteAllocatesNothing) {
  CZTCommPack p;
  EXPECT_TRUE(p.AddStrA(""));
  EXPECT_TRUE(p.AddBuf(nullptr, 0));
  EXPECT_EQ(Inspector::Block(p), nullptr);
  CZTBuffer out;
  // There is no block to hand over, although the two empty writes before it succeeded.
  EXPECT_FALSE(p.GetBufferOut(out));
}

TEST(CommPackGrowth, OneGibibyteIsRefusedAndLeavesThePackerUnchanged) {
  BYTE tiny[4] = {1, 2, 3, 4};
  CZTCommPack p;
  ASSERT_TRUE(p.AddByte(7));
  // A single write of 1 GiB: refused before any byte is read.
  EXPECT_FALSE(p.AddBuf(tiny, 1u << 30));
  // The packer goes on working after the refusal: the four bytes land right behind the 7 and the
  // capacity is still the first step.
  EXPECT_TRUE(p.AddBuf(tiny, 4));
  EXPECT_EQ(Out(p), (Bytes{7, 1, 2, 3, 4}));
  EXPECT_EQ(Inspector::Capacity(p), 512u);

  // An output already at 1 GiB refuses even writes that would fit; below it
  // they go in place. Empty values write nothing and succeed either way.
  CZTCommPack big;
  Bytes block(16);
  struct Case {
    UINT len;
    bool ok;
  } cases[] = {{(1u << 30) - 1, true}, {1u << 30, false}, {UINT_MAX - 16, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.len);
    // The capacity is 8 above the length, so a four-byte write needs no growth and a refusal can
    // only come from the length itself. Even UINT_MAX - 16 plus 8 does not wrap. The faked start
    // is chosen so that the write position falls on block[0].
    Inspector::FakeOutput(big, block.data() - c.len, c.len, c.len + 8);  // in place: block[0..8)
    EXPECT_TRUE(big.AddStrA(""));
    EXPECT_TRUE(big.AddBuf(nullptr, 0));
    EXPECT_TRUE(big.AddBuf(CZTBuffer()));
    // The limit applies to the length before the write. At 2^30 - 1 the four bytes are still taken
    // and the length ends at 2^30 + 3, past the limit.
    EXPECT_EQ(big.AddDWord(0x01020304, 1), c.ok ? 1 : 0);
    EXPECT_FALSE(big.AddStrA("z"));  // at or past 1 GiB now, with room left
    EXPECT_EQ(big.GetBufferOutLen(), c.len + (c.ok ? 4 : 0));
    EXPECT_EQ(Inspector::Capacity(big), c.len + 8);
  }
  EXPECT_EQ(block[0], 1);
  EXPECT_EQ(block[3], 4);
  // Takes the test's memory away from the packer, so its destructor does not try to free part of
  // the vector.
  Inspector::FakeOutput(big, nullptr, 0, 0);
}

TEST(CommPackGrowth, CompositeKeepsThePrefixWhenTheValueIsRefused) {
  Bytes block(16);
  CZTCommPack p;
  // Four bytes below the limit: the four-byte prefix is accepted and brings the length to exactly
  // 2^30, where the value that follows is refused. Nothing is rolled back, so a failed composite
  // write may leave its prefix in the output.
  const UINT len = (1u << 30) - 4;
  Inspector::FakeOutput(p, block.data() - len, len, len + 8);
  // The prefix brings the length to 1 GiB, so the value is refused.
  EXPECT_FALSE(p.AddStrALenDWord("abcdefgh", 1));
  EXPECT_EQ(p.GetBufferOutLen(), len + 4);
  EXPECT_EQ(Bytes(block.begin(), block.begin() + 4), (Bytes{0, 0, 0, 8}));
  Inspector::FakeOutput(p, nullptr, 0, 0);
}

// Mixed fields with growth at every point: the bytes never depend on where
// the block grows, and the capacity follows the rule applied to each single
// write (a prefix and its value are two writes).
TEST(CommPackGrowth, EveryGrowthPointGivesTheSameBytesAndTheRuleCapacity) {
  // Forty distinct bytes from 0x80 to 0xA7, so lost, doubled or moved bytes show up in the
  // comparison.
  const Bytes payload = [] {
    Bytes b(40);
    for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<BYTE>(0x80 + i);
    return b;
  }();
  const CZTBuffer buf = BufOf(payload);
  const CZTStringA narrow("account@host");
  const CZTStringW wide(u"\u4E2Dx");
  struct Field {
    std::function<int(CZTCommPack&)> write;
    // Must list the parts in the order the method writes them, as the expected capacity is worked
    // out from these sizes. A TLV makes three writes: tag, length and value.
    std::vector<UINT> writes;  // the single writes it makes
  };
  const Field fields[] = {
      {[](CZTCommPack& p) { return p.AddByte(0x11); }, {1}},
      {[](CZTCommPack& p) { return p.AddWord(0x2233, 1); }, {2}},
      {[](CZTCommPack& p) { return p.AddDWord(0x44556677, 0); }, {4}},
      {[&](CZTCommPack& p) { return p.AddBuf(buf); }, {40}},
      {[&](CZTCommPack& p) { return p.AddBuf(payload.data(), 7); }, {7}},
      {[&](CZTCommPack& p) { return p.AddBufLenByte(buf); }, {1, 40}},
      {[&](CZTCommPack& p) { return p.AddBufLenWord(buf, 0); }, {2, 40}},
      {[&](CZTCommPack& p) { return p.AddBufLenDWord(buf, 1); }, {4, 40}},
      {[&](CZTCommPack& p) { return p.AddStrA(narrow); }, {12}},
      {[&](CZTCommPack& p) { return p.AddStrAEndChar(narrow, 0); }, {12, 1}},
      {[&](CZTCommPack& p) { return p.AddStrALenByte(narrow); }, {1, 12}},
      {[&](CZTCommPack& p) { return p.AddStrALenWord(narrow, 1); }, {2, 12}},
      {[&](CZTCommPack& p) { return p.AddStrALenDWord(narrow, 0); }, {4, 12}},
      {[&](CZTCommPack& p) { return p.AddStrW(wide); }, {4}},
      {[&](CZTCommPack& p) { return p.AddStrWLenByte(wide); }, {1, 4}},
      {[&](CZTCommPack& p) { return p.AddStrWLenWord(wide, 1); }, {2, 4}},
      {[&](CZTCommPack& p) { return p.AddStrWLenDWord(wide, 0); }, {4, 4}},
      {[&](CZTCommPack& p) { return p.AddTLV(WORD{0x0102}, buf, ZTCommPackDataType_Word); }, {2, 2, 40}},
      {[&](CZTCommPack& p) { return p.AddTLV(BYTE{9}, buf, ZTCommPackDataType_Byte); }, {1, 1, 40}},
  };
  // The reference bytes, written with room for everything.
  CZTCommPack roomy;
  // All fields together come to 358 bytes, so the first block of 4096 holds them and they are
  // written without a second growth.
  roomy.SetGrowLen(4096);
  for (const Field& f : fields) ASSERT_TRUE(f.write(roomy));
  const Bytes expected = Out(roomy);

  const Bytes lead(16, 0xEE);
  // 70 grow lengths and 17 lead sizes shift each field against the block's end, which lets growth
  // fall before, inside and after a field.
  for (UINT grow = 1; grow <= 70; ++grow) {
    for (UINT skip = 0; skip <= lead.size(); ++skip) {
      SCOPED_TRACE(::testing::Message() << "grow " << grow << ", lead " << skip);
      CZTCommPack p;
      p.SetGrowLen(grow);
      UINT len = 0, cap = 0;
      std::vector<Field> all = {{[&](CZTCommPack& q) { return q.AddBuf(lead.data(), skip); }, {skip}}};
      all.insert(all.end(), std::begin(fields), std::end(fields));
      for (const Field& f : all) {
        ASSERT_TRUE(f.write(p));
        for (UINT n : f.writes) {
          // A lead of 0 bytes writes nothing and therefore allocates nothing, so the model must
          // not give it a block either.
          if (n == 0) continue;
          // The expected capacity, worked out apart from the packer. len never exceeds cap, so the
          // unsigned subtraction cannot wrap. With a grow length of 1 and an empty packer, the
          // first byte lacks 1 and gives (1 / 1 + 1) * 1 = 2.
          if (cap - len < n) {
            const UINT shortfall = n - (cap - len);
            cap = cap >= shortfall ? 2 * cap : (shortfall / grow + 1) * grow + cap;
          }
          len += n;
        }
        ASSERT_EQ(Inspector::Capacity(p), cap);
      }
      ASSERT_EQ(Out(p), Cat({Bytes(lead.begin(), lead.begin() + skip), expected}));
    }
  }
}

// With one byte of room, the prefix alone doubles 512 to 1024 and the value
// then doubles again; growing once for both would give 1536.
TEST(CommPackGrowth, PrefixAndValueGrowAsTwoWrites) {
  const Bytes big(997, 0x42);
  struct Case {
    const char* name;
    std::function<int(CZTCommPack&)> write;
    UINT written;
  } cases[] = {
      {"buf len dword", [&](CZTCommPack& p) { return p.AddBufLenDWord(BufOf(big), 1); }, 4 + 997},
      {"strA len word", [](CZTCommPack& p) { return p.AddStrALenWord(CZTStringA('s', 998), 0); }, 2 + 998},
      {"strW len dword", [](CZTCommPack& p) { return p.AddStrWLenDWord(CZTStringW(u'w', 499), 1); }, 4 + 998},
      {"TLV word tag, word len",
       [&](CZTCommPack& p) { return p.AddTLV(WORD{1}, BufOf(big), ZTCommPackDataType_Word); }, 2 + 2 + 997},
  };
  // Leaves exactly one free byte. For the dword prefix, 3 bytes are missing and 512 becomes 1024;
  // the value of 997 then finds 509 free, lacks 488 and doubles again to 2048. Taken as one write
  // of 1001 it would lack 1000, more than 512, and add two steps.
  const Bytes fill(511, 0x11);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CZTCommPack p;
    ASSERT_TRUE(p.AddBuf(fill.data(), 511));
    ASSERT_EQ(Inspector::Capacity(p), 512u);
    ASSERT_TRUE(c.write(p));
    EXPECT_EQ(Inspector::Capacity(p), 2048u);
    EXPECT_EQ(p.GetBufferOutLen(), 511 + c.written);
  }
}

// ---- output ---------------------------------------------------------------

TEST(CommPackOutput, GetBufferOutHandsOverTheBlockAndStaysInEncodeMode) {
  CZTCommPack p;
  ASSERT_TRUE(p.AddDWord(0xA1B2C3D4, 1));
  const BYTE* block = Inspector::Block(p);
  CZTBuffer out;
  // Gives out a block of its own first, so the test also covers a target that already holds
  // something.
  ASSERT_TRUE(out.Resize(3));  // replaced by the hand-over
  ASSERT_TRUE(p.GetBufferOut(out));
  // The same pointer as before: the block itself changes hands without a copy, and from here on
  // out owns it.
  EXPECT_EQ(out.GetData(), block);
  EXPECT_EQ(Bytes(out.GetData(), out.GetData() + out.GetSize()), (Bytes{0xA1, 0xB2, 0xC3, 0xD4}));
  EXPECT_EQ(p.GetBufferOutLen(), 0u);
  EXPECT_EQ(Inspector::Capacity(p), 0u);
  EXPECT_EQ(p.GetRunMode(), CZTCommPack::RunMode_Encode);
  // A second call finds no block and fails. It leaves out as it was, still with the four bytes of
  // the first call.
  EXPECT_FALSE(p.GetBufferOut(out));  // nothing written since
  EXPECT_EQ(out.GetSize(), 4u);

  // The packer stays usable after the hand-over and allocates again by the first-write rule.
  ASSERT_TRUE(p.AddByte(5));  // a fresh block
  EXPECT_EQ(Inspector::Capacity(p), 512u);
  EXPECT_EQ(Out(p), Bytes{5});
}

TEST(CommPackOutput, GetBufferOutDecidesEncodeMode) {
  CZTCommPack p;
  CZTBuffer out;
  // The call fails for lack of output but has already put the packer in encode mode, so the read
  // further down is refused. CopyBufferOut, by contrast, only looks at the mode.
  EXPECT_FALSE(p.GetBufferOut(out));
  EXPECT_EQ(p.GetRunMode(), CZTCommPack::RunMode_Encode);
  BYTE b;
  EXPECT_FALSE(p.GetByte(b));
}

TEST(CommPackOutput, CopyBufferOutTestsTheModeWithoutDecidingIt) {
  CZTCommPack p;
  BYTE dst[8];
  // A value no call here would produce, so the checks for 0 prove that the failing call set it.
  // The pointer form clears len on failure, while the buffer form leaves its argument alone when
  // the mode is wrong.
  UINT len = 99;
  CZTBuffer buf = BufOf({1});
  EXPECT_FALSE(p.CopyBufferOut(dst, len));
  EXPECT_EQ(len, 0u);
  EXPECT_FALSE(p.CopyBufferOut(buf));
  EXPECT_EQ(buf.GetSize(), 1u);  // untouched
  EXPECT_EQ(p.GetRunMode(), CZTCommPack::RunMode_None);

  ASSERT_TRUE(p.AddWord(0x0A0B, 1));
  // len goes in as 0 and two bytes are copied all the same: it is an output and not a capacity.
  // The caller has to make dst large enough, for which GetBufferOutLen gives the size.
  EXPECT_TRUE(p.CopyBufferOut(dst, len));
  EXPECT_EQ(len, 2u);
  EXPECT_EQ(dst[0], 0x0A);
  EXPECT_EQ(dst[1], 0x0B);
  len = 99;
  EXPECT_FALSE(p.CopyBufferOut(nullptr, len));
  EXPECT_EQ(len, 0u);
  EXPECT_TRUE(p.CopyBufferOut(buf));
  EXPECT_EQ(Bytes(buf.GetData(), buf.GetData() + buf.GetSize()), (Bytes{0x0A, 0x0B}));
  EXPECT_EQ(p.GetBufferOutLen(), 2u);  // the copies leave the output

  // Encode mode with the output handed over: the buffer form empties buf.
  CZTBuffer handed;
  ASSERT_TRUE(p.GetBufferOut(handed));
  // The two forms differ for an empty output in encode mode: the buffer form succeeds with an
  // empty result, the pointer form fails with a length of 0.
  EXPECT_TRUE(p.CopyBufferOut(buf));
  EXPECT_EQ(buf.GetSize(), 0u);
  len = 99;
  EXPECT_FALSE(p.CopyBufferOut(dst, len));
  EXPECT_EQ(len, 0u);

  // In decode mode both forms fail, since the bytes held there are input and not output.
  CZTCommPack reader;
  reader.SetBufferIn(dst, 2, 0);
  len = 99;
  EXPECT_FALSE(reader.CopyBufferOut(dst, len));
  EXPECT_EQ(len, 0u);
  EXPECT_FALSE(reader.CopyBufferOut(buf));
}

// ---- modes ----------------------------------------------------------------

TEST(CommPackMode, EveryWriteFailsInDecodeModeUntilReset) {
  // The GetBufferOut entry has to stay last: the loop below picks it out by its position, as it is
  // the one call that still fails after Reset. New writes belong above it.
  const std::function<int(CZTCommPack&)> writes[] = {
      [](CZTCommPack& p) { return p.AddByte(1); },
      [](CZTCommPack& p) { return p.AddWord(1, 1); },
      [](CZTCommPack& p) { return p.AddDWord(1, 0); },
      [](CZTCommPack& p) { return p.AddBuf(reinterpret_cast<const BYTE*>("a"), 1); },
      [](CZTCommPack& p) { return p.AddBuf(nullptr, 0); },
      [](CZTCommPack& p) { return p.AddBuf(BufOf({1})); },
      [](CZTCommPack& p) { return p.AddBufLenByte(BufOf({1})); },
      [](CZTCommPack& p) { return p.AddBufLenWord(BufOf({1}), 1); },
      [](CZTCommPack& p) { return p.AddBufLenDWord(BufOf({1}), 1); },
      [](CZTCommPack& p) { return p.AddStrA("a"); },
      [](CZTCommPack& p) { return p.AddStrAEndChar("a", 0); },
      [](CZTCommPack& p) { return p.AddStrALenByte("a"); },
      [](CZTCommPack& p) { return p.AddStrALenWord("a", 1); },
      [](CZTCommPack& p) { return p.AddStrALenDWord("a", 1); },
      [](CZTCommPack& p) { return p.AddStrW(u"a"); },
      [](CZTCommPack& p) { return p.AddStrWEndChar(u"a", 0); },
      [](CZTCommPack& p) { return p.AddStrWLenByte(u"a"); },
      [](CZTCommPack& p) { return p.AddStrWLenWord(u"a", 1); },
      [](CZTCommPack& p) { return p.AddStrWLenDWord(u"a", 1); },
      [](CZTCommPack& p) { return p.AddTLV(BYTE{1}, BufOf({1}), ZTCommPackDataType_Byte); },
      [](CZTCommPack& p) { return p.AddTLV(WORD{1}, BufOf({1}), ZTCommPackDataType_Word); },
      [](CZTCommPack& p) { return p.AddTLV(DWORD{1}, BufOf({1}), ZTCommPackDataType_DWord); },
      [](CZTCommPack& p) {
        // A separate packer that really holds a byte, so the refusal must come from the mode of p
        // and not from an empty source.
        CZTCommPack other;
        other.AddByte(1);
        return p.AddPack(other);
      },
      [](CZTCommPack& p) {
        CZTBuffer b;
        return p.GetBufferOut(b);
      },
  };
  const BYTE in[] = {1, 2, 3};
  for (size_t i = 0; i < std::size(writes); ++i) {
    SCOPED_TRACE(i);
    CZTCommPack p;
    p.SetBufferIn(in, 3, 0);
    EXPECT_EQ(p.GetRunMode(), CZTCommPack::RunMode_Decode);
    EXPECT_FALSE(writes[i](p));
    EXPECT_EQ(p.GetBufferOutLen(), 0u);
    // A refused write takes nothing from the input either: all three bytes are still to be read.
    EXPECT_EQ(p.GetBufferByteLeft(), 3u);
    p.Reset();
    EXPECT_EQ(p.GetRunMode(), CZTCommPack::RunMode_None);
    EXPECT_EQ(p.GetBufferByteLeft(), 0u);
    // After Reset the same call runs on a packer without a mode. Each write succeeds, and
    // GetBufferOut alone returns 0 because nothing has been written.
    EXPECT_EQ(writes[i](p) != 0, i + 1 != std::size(writes));  // GetBufferOut still has nothing
    EXPECT_EQ(p.GetRunMode(), CZTCommPack::RunMode_Encode);
  }
}

TEST(CommPackMode, EveryReadFailsInEncodeMode) {
  BYTE b = 0;
  WORD w = 0;
  DWORD d = 0;
  BYTE dst[4];
  const BYTE* ptr = nullptr;
  CZTBuffer value;
  CZTStringW s;
  // Several entries ask for zero bytes, which would succeed in decode mode on suitable input. They
  // must fail here, so the mode has to be tested before the length.
  const std::function<int(CZTCommPack&)> reads[] = {
      [&](CZTCommPack& p) { return p.GetByte(b); },
      [&](CZTCommPack& p) { return p.GetWord(w, 1); },
      [&](CZTCommPack& p) { return p.GetDWord(d, 1); },
      [&](CZTCommPack& p) { return p.GetBuf(dst, 0); },
      [&](CZTCommPack& p) { return p.GetBuf(ptr, 0); },
      [&](CZTCommPack& p) { return p.GetTLV(b, value, ZTCommPackDataType_Byte); },
      [&](CZTCommPack& p) { return p.GetTLV(w, ptr, d, ZTCommPackDataType_Word); },
      [&](CZTCommPack& p) { return p.GetString(s, 0, 1); },
      [&](CZTCommPack& p) { return p.JumpBuf(0); },
      [&](CZTCommPack& p) { return p.JumpByte(); },
  };
  for (size_t i = 0; i < std::size(reads); ++i) {
    SCOPED_TRACE(i);
    CZTCommPack p;
    ASSERT_TRUE(p.AddDWord(0x01020304, 1));
    EXPECT_FALSE(reads[i](p));
    EXPECT_EQ(p.GetRunMode(), CZTCommPack::RunMode_Encode);
    EXPECT_EQ(p.GetBufferOutLen(), 4u);
  }
}

TEST(CommPackMode, AFailingOperationStillDecidesTheMode) {
  const BYTE* ptr = nullptr;
  BYTE b;
  CZTStringW s;
  CZTBuffer value;
  DWORD d;
  // The first operation fixes the direction before its arguments are checked. A caller whose first
  // call fails can therefore not turn to the other direction without Reset.
  struct Case {
    const char* name;
    std::function<int(CZTCommPack&)> op;
    CZTCommPack::RunMode mode;
  } cases[] = {
      {"null buf with bytes", [](CZTCommPack& p) { return p.AddBuf(nullptr, 3); }, CZTCommPack::RunMode_Encode},
      {"wide len byte too long", [](CZTCommPack& p) { return p.AddStrWLenByte(CZTStringW(u'a', 128)); },
       CZTCommPack::RunMode_Encode},
      {"wide len word too long", [](CZTCommPack& p) { return p.AddStrWLenWord(CZTStringW(u'a', 32768), 1); },
       CZTCommPack::RunMode_Encode},
      {"buf of 1 GiB", [](CZTCommPack& p) { return p.AddBuf(reinterpret_cast<const BYTE*>("x"), 1u << 30); },
       CZTCommPack::RunMode_Encode},
      {"byte from no input", [&](CZTCommPack& p) { return p.GetByte(b); }, CZTCommPack::RunMode_Decode},
      {"pointer without reference", [&](CZTCommPack& p) { return p.GetBuf(ptr, 0); }, CZTCommPack::RunMode_Decode},
      {"negative jump", [](CZTCommPack& p) { return p.JumpBuf(-1); }, CZTCommPack::RunMode_Decode},
      {"string without reference", [&](CZTCommPack& p) { return p.GetString(s, 0, 1); },
       CZTCommPack::RunMode_Decode},
      {"TLV from no input", [&](CZTCommPack& p) { return p.GetTLV(d, value, ZTCommPackDataType_DWord); },
       CZTCommPack::RunMode_Decode},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CZTCommPack p;
    EXPECT_FALSE(c.op(p));
    EXPECT_EQ(p.GetRunMode(), c.mode);
    // None of these failures may leave a block behind, not even the writes that were refused for
    // their size.
    EXPECT_EQ(Inspector::Block(p), nullptr);
    // The other mode is now refused.
    if (c.mode == CZTCommPack::RunMode_Encode)
      EXPECT_FALSE(p.JumpBuf(0));
    else
      EXPECT_FALSE(p.AddByte(1));
  }
}

TEST(CommPackMode, SetBufferInDoesNothingInEncodeMode) {
  CZTCommPack p;
  ASSERT_TRUE(p.AddByte(1));
  const BYTE in[] = {9, 9};
  // SetBufferIn has no result to test, so the call passes silently. The checks below show that no
  // input was taken and the output can still be extended.
  p.SetBufferIn(in, 2, 1);
  EXPECT_EQ(p.GetRunMode(), CZTCommPack::RunMode_Encode);
  EXPECT_EQ(p.GetBufferByteLeft(), 0u);
  EXPECT_EQ(p.CheckBufEndChar(9), -1);
  EXPECT_TRUE(p.AddByte(2));
  EXPECT_EQ(Out(p), (Bytes{1, 2}));
}

TEST(CommPackMode, QueriesNeverDecideTheMode) {
  CZTCommPack p;
  BYTE dst[4];
  UINT len;
  CZTBuffer buf;
  // Without a mode each of these gives its empty answer: 0 bytes, -1 or failure. The last line
  // would fail if one of them had chosen a direction along the way.
  EXPECT_EQ(p.GetBufferByteLeft(), 0u);
  EXPECT_EQ(p.CheckBufEndChar(0), -1);
  EXPECT_FALSE(p.CopyDecodeBufferOut(dst, len));
  EXPECT_FALSE(p.CopyDecodeBufferOut(buf));
  EXPECT_FALSE(p.CopyBufferOut(dst, len));
  EXPECT_EQ(p.GetBufferOutLen(), 0u);
  EXPECT_EQ(p.GetRunMode(), CZTCommPack::RunMode_None);
}

TEST(CommPackMode, ResetRestoresTheDefaultGrowLength) {
  CZTCommPack p;
  p.SetGrowLen(7);
  ASSERT_TRUE(p.AddByte(1));
  // One byte with a grow length of 7 gives (1 / 7 + 1) * 7 = 7. After Reset the same write has to
  // take 512 again, which proves that the setting was dropped together with the block.
  EXPECT_EQ(Inspector::Capacity(p), 7u);
  p.Reset();
  EXPECT_EQ(p.GetBufferOutLen(), 0u);
  EXPECT_EQ(Inspector::Block(p), nullptr);
  ASSERT_TRUE(p.AddByte(1));
  EXPECT_EQ(Inspector::Capacity(p), 512u);
}

// ---- reads ----------------------------------------------------------------

struct ReadCase {
  const char* name;
  Bytes input;
  // Returns the packer's own result and hands the value over widened to a DWORD, so one table can
  // hold all widths.
  std::function<int(CZTCommPack&, DWORD&)> read;
  bool ok;
  // Compared only when the read succeeds.
  DWORD value;
  UINT left;  // bytes left afterwards
};

TEST(CommPackRead, FixedWidthReadsAndTheirBounds) {
  // A last argument of 0 reads without moving. Lengths are signed, so the table includes negative
  // ones and both ends of the int range. These must fail and leave the position alone; adding
  // INT_MAX to a position or casting -1 to unsigned would be the ways to get this wrong.
  const ReadCase cases[] = {
      {"byte", {0xAB, 1}, [](CZTCommPack& p, DWORD& v) { BYTE b = 0; int r = p.GetByte(b); v = b; return r; }, true,
       0xAB, 1},
      {"byte peek", {0xAB}, [](CZTCommPack& p, DWORD& v) { BYTE b = 0; int r = p.GetByte(b, 0); v = b; return r; },
       true, 0xAB, 1},
      {"byte empty", {}, [](CZTCommPack& p, DWORD&) { BYTE b; return p.GetByte(b); }, false, 0, 0},
      {"word net", {0x12, 0x34, 0}, [](CZTCommPack& p, DWORD& v) { WORD w = 0; int r = p.GetWord(w, 1); v = w; return r; },
       true, 0x1234, 1},
      {"word little", {0x12, 0x34},
       [](CZTCommPack& p, DWORD& v) { WORD w = 0; int r = p.GetWord(w, 0); v = w; return r; }, true, 0x3412, 0},
      {"word one left", {0x12}, [](CZTCommPack& p, DWORD&) { WORD w; return p.GetWord(w, 1); }, false, 0, 1},
      {"dword net", {1, 2, 3, 4}, [](CZTCommPack& p, DWORD& v) { return p.GetDWord(v, 1); }, true, 0x01020304, 0},
      {"dword little", {1, 2, 3, 4, 5}, [](CZTCommPack& p, DWORD& v) { return p.GetDWord(v, 0); }, true,
       0x04030201, 1},
      {"dword peek", {1, 2, 3, 4}, [](CZTCommPack& p, DWORD& v) { return p.GetDWord(v, 1, 0); }, true, 0x01020304,
       4},
      {"dword three left", {1, 2, 3}, [](CZTCommPack& p, DWORD& v) { return p.GetDWord(v, 1); }, false, 0, 3},
      {"jump", {1, 2, 3}, [](CZTCommPack& p, DWORD&) { return p.JumpBuf(2); }, true, 0, 1},
      {"jump all", {1, 2, 3}, [](CZTCommPack& p, DWORD&) { return p.JumpBuf(3); }, true, 0, 0},
      {"jump past end", {1, 2, 3}, [](CZTCommPack& p, DWORD&) { return p.JumpBuf(4); }, false, 0, 3},
      {"jump negative", {1, 2, 3}, [](CZTCommPack& p, DWORD&) { return p.JumpBuf(-1); }, false, 0, 3},
      {"jump INT_MAX", {1, 2, 3}, [](CZTCommPack& p, DWORD&) { return p.JumpBuf(INT_MAX); }, false, 0, 3},
      {"jump INT_MIN", {1, 2, 3}, [](CZTCommPack& p, DWORD&) { return p.JumpBuf(INT_MIN); }, false, 0, 3},
      {"jump word", {1, 2, 3}, [](CZTCommPack& p, DWORD&) { return p.JumpWord(); }, true, 0, 1},
      {"jump dword short", {1, 2, 3}, [](CZTCommPack& p, DWORD&) { return p.JumpDWord(); }, false, 0, 3},
      {"jump byte", {1}, [](CZTCommPack& p, DWORD&) { return p.JumpByte(); }, true, 0, 0},
      {"buf", {1, 2, 3},
       [](CZTCommPack& p, DWORD& v) { BYTE d[2]; int r = p.GetBuf(d, 2); v = d[0] << 8 | d[1]; return r; }, true,
       0x0102, 1},
      {"buf zero", {1}, [](CZTCommPack& p, DWORD&) { BYTE d[1]; return p.GetBuf(d, 0); }, true, 0, 1},
      {"buf null dst", {1}, [](CZTCommPack& p, DWORD&) { return p.GetBuf(static_cast<BYTE*>(nullptr), 1); }, false,
       0, 1},
      {"buf negative", {1}, [](CZTCommPack& p, DWORD&) { BYTE d[1]; return p.GetBuf(d, -1); }, false, 0, 1},
      {"buf too many", {1, 2}, [](CZTCommPack& p, DWORD&) { BYTE d[3]; return p.GetBuf(d, 3); }, false, 0, 2},
      {"buf INT_MAX", {1, 2}, [](CZTCommPack& p, DWORD&) { BYTE d[3]; return p.GetBuf(d, INT_MAX); }, false, 0, 2},
  };
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.name);
    Input in(c.input);
    // The bounds must be the same for copied and referenced input. The two are separate packers,
    // so the first pass does not move the second.
    for (CZTCommPack* p : {&in.Copied(), &in.Referenced()}) {
      DWORD v = 0;
      // Compared with 1 and not just with nonzero, so the exact return value is fixed as well.
      EXPECT_EQ(c.read(*p, v), c.ok ? 1 : 0);
      if (c.ok) {
        EXPECT_EQ(v, c.value);
      }
      EXPECT_EQ(p->GetBufferByteLeft(), c.left);
    }
  }
}

TEST(CommPackRead, PeekTwiceGivesTheSameValue) {
  Input in({0xBE, 0xEF, 0x01});
  CZTCommPack& p = in.Copied();
  WORD a = 0, b = 0;
  ASSERT_TRUE(p.GetWord(a, 1, 0));
  ASSERT_TRUE(p.GetWord(b, 1, 0));
  EXPECT_EQ(a, 0xBEEF);
  EXPECT_EQ(b, 0xBEEF);
  EXPECT_EQ(p.GetBufferByteLeft(), 3u);
}

TEST(CommPackRead, FailedReadKeepsPositionAndOutput) {
  Input in({1, 2, 3, 4, 5});
  CZTCommPack& p = in.Copied();
  // Moves to offset 2 and leaves three bytes, one too few for the DWORD. The byte read afterwards
  // must be 3; had the failed read moved at all, it would be another value or a failure.
  ASSERT_TRUE(p.JumpWord());
  DWORD d = 0xDEADBEEF;
  EXPECT_FALSE(p.GetDWord(d, 1));
  EXPECT_EQ(d, 0xDEADBEEFu);
  EXPECT_EQ(p.GetBufferByteLeft(), 3u);
  BYTE b;
  ASSERT_TRUE(p.GetByte(b));
  EXPECT_EQ(b, 3);
}

TEST(CommPackInput, CopiedInputIsIndependentOfTheCaller) {
  Bytes src = {1, 2, 3};
  CZTCommPack p;
  p.SetBufferIn(src.data(), 3, 0);
  src[0] = 9;
  BYTE b;
  ASSERT_TRUE(p.GetByte(b));
  EXPECT_EQ(b, 1);

  const BYTE* ptr = nullptr;
  CZTStringW s(u"keep");
  // A pointer into the packer's private copy is never given out, and GetString also needs
  // referenced input. Asking for 0 bytes fails too, so the refusal does not depend on the length.
  EXPECT_FALSE(p.GetBuf(ptr, 1));
  EXPECT_FALSE(p.GetBuf(ptr, 0));
  EXPECT_FALSE(p.GetString(s, 1, 1));
  EXPECT_EQ(ptr, nullptr);
  // Converted to UTF-8 so that the text can be compared as a C string.
  EXPECT_STREQ(CZTStringA(tagUTF8{}, s).GetString(), "keep");
  EXPECT_EQ(p.GetBufferByteLeft(), 2u);
}

TEST(CommPackInput, ReferencedInputPointsIntoTheCallerMemory) {
  Bytes src = {1, 2, 3, 4};
  CZTCommPack p;
  p.SetBufferIn(src.data(), 4, 1);
  const BYTE* ptr = nullptr;
  // Advance 0 returns the pointer but stays in place, so the next read of three bytes starts at
  // the same address. These pointers last only as long as the caller's memory.
  ASSERT_TRUE(p.GetBuf(ptr, 2, 0));
  EXPECT_EQ(ptr, src.data());
  ASSERT_TRUE(p.GetBuf(ptr, 3));
  EXPECT_EQ(ptr, src.data());
  ASSERT_TRUE(p.GetBuf(ptr, 1));
  EXPECT_EQ(ptr, src.data() + 3);
  // At the end of the input the call fails and leaves ptr on the last byte it was given.
  EXPECT_FALSE(p.GetBuf(ptr, 1));
  EXPECT_EQ(ptr, src.data() + 3);
  EXPECT_FALSE(p.GetBuf(ptr, -1));
}

TEST(CommPackInput, SetBufferInReplacesTheInput) {
  CZTCommPack p;
  const BYTE a[] = {1, 2, 3};
  p.SetBufferIn(a, 3, 0);
  ASSERT_TRUE(p.JumpByte());
  // Empty and null inputs clear it.
  p.SetBufferIn(a, 0, 0);
  EXPECT_EQ(p.GetBufferByteLeft(), 0u);
  // A null pointer counts as empty input whatever length comes with it.
  p.SetBufferIn(nullptr, 5, 1);
  EXPECT_EQ(p.GetBufferByteLeft(), 0u);
  BYTE b;
  EXPECT_FALSE(p.GetByte(b));
  // A CZTBuffer, then switching from referenced back to copied.
  CZTBuffer buf = BufOf({7, 8});
  p.SetBufferIn(buf, 1);
  const BYTE* ptr;
  ASSERT_TRUE(p.GetBuf(ptr, 1));
  EXPECT_EQ(ptr, buf.GetData());
  // The new input starts at its first byte although one byte of the old one had been read. The
  // reference flag is replaced too, so the pointer read that worked a moment ago is now refused.
  p.SetBufferIn(buf, 0);
  EXPECT_EQ(p.GetBufferByteLeft(), 2u);
  EXPECT_FALSE(p.GetBuf(ptr, 1));
  ASSERT_TRUE(p.GetByte(b));
  EXPECT_EQ(b, 7);
}

TEST(CommPackInput, SetBufferInCanCopyFromTheInputItReplaces) {
  const BYTE src[] = {1, 2, 3, 4, 5};
  CZTCommPack p;
  p.SetBufferIn(src, 5, 0);
  // Makes sure that the packer holds its own copy; otherwise the next call would not be reading
  // from memory that it is about to release.
  ASSERT_NE(Inspector::Input(p), src);
  p.SetBufferIn(Inspector::Input(p) + 1, 3, 0);  // copied before the old copy is freed
  BYTE got[3] = {};
  ASSERT_TRUE(p.GetBuf(got, 3));
  EXPECT_EQ(Bytes(got, got + 3), (Bytes{2, 3, 4}));
}

TEST(CommPackInput, CheckBufEndChar) {
  // The result is an offset from the current position. When the byte is missing it is the number
  // of bytes left, so the first two cases both give 2. A caller has to compare the result with
  // GetBufferByteLeft to tell them apart.
  struct Case {
    const char* name;
    Bytes input;
    int skip;
    BYTE c;
    int expected;
  } cases[] = {
      {"zero after two", {0x41, 0x42, 0}, 0, 0, 2},
      {"not found: bytes left", {0x41, 0x42}, 0, 0, 2},
      {"nothing left", {0x41}, 1, 0, -1},
      {"empty input", {}, 0, 0, -1},
      {"at the position", {1, 0x41, 0x42}, 1, 0x41, 0},
      {"from the position on", {0, 1, 2, 0}, 1, 0, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Input in(c.input);
    CZTCommPack& p = in.Referenced();
    ASSERT_TRUE(p.JumpBuf(c.skip));
    EXPECT_EQ(p.CheckBufEndChar(c.c), c.expected);
    EXPECT_EQ(p.GetBufferByteLeft(), c.input.size() - c.skip);
  }
}

TEST(CommPackInput, CopyDecodeBufferOutCopiesTheWholeInput) {
  Input in({1, 2, 3, 4});
  CZTCommPack& p = in.Copied();
  // Three of the four bytes are consumed first. The copies must still hold the input from its
  // start, and the position must stay where it was.
  ASSERT_TRUE(p.JumpBuf(3));
  BYTE dst[4] = {};
  UINT len = 0;
  ASSERT_TRUE(p.CopyDecodeBufferOut(dst, len));
  EXPECT_EQ(len, 4u);
  EXPECT_EQ(Bytes(dst, dst + 4), in.bytes);
  // Longer than the input, so a copy that only overwrote the front would leave a fifth byte
  // behind.
  CZTBuffer buf = BufOf({9, 9, 9, 9, 9});
  ASSERT_TRUE(p.CopyDecodeBufferOut(buf));
  EXPECT_EQ(Bytes(buf.GetData(), buf.GetData() + buf.GetSize()), in.bytes);
  EXPECT_EQ(p.GetBufferByteLeft(), 1u);
  len = 7;
  EXPECT_FALSE(p.CopyDecodeBufferOut(nullptr, len));
  EXPECT_EQ(len, 0u);

  CZTCommPack writer;
  ASSERT_TRUE(writer.AddByte(1));
  // In encode mode the pointer form sets the length to 0, while the buffer form leaves its target
  // with the four bytes from before.
  len = 7;
  EXPECT_FALSE(writer.CopyDecodeBufferOut(dst, len));
  EXPECT_EQ(len, 0u);
  EXPECT_FALSE(writer.CopyDecodeBufferOut(buf));
  EXPECT_EQ(buf.GetSize(), 4u);
}

// ---- strings --------------------------------------------------------------

TEST(CommPackString, GetStringDecodesUpToTheFirstZero) {
  // The field length n decides how far the position moves, and the first zero decides where the
  // text ends. An 8-byte field holding "AB" and zeros therefore gives two characters and uses up
  // all 8 bytes.
  struct Case {
    const char* name;
    Bytes input;
    int n;
    // Chooses the encoding: E4 B8 AD in UTF-8 and D6 D0 in GBK both stand for U+4E2D.
    int utf8;
    int advance;
    bool ok;
    std::u16string text;
    UINT left;
  } cases[] = {
      {"padded field", {0x41, 0x42, 0, 0, 0, 0, 0, 0}, 8, 1, 1, true, u"AB", 0},
      {"padded field, peek", {0x41, 0x42, 0, 0, 0, 0, 0, 0}, 8, 1, 0, true, u"AB", 8},
      {"part of the input", {0x41, 0x42, 0x43}, 2, 0, 1, true, u"AB", 1},
      {"UTF-8", {0xE4, 0xB8, 0xAD, 0x41}, 4, 1, 1, true, u"\u4E2DA", 0},
      {"GBK", {0xD6, 0xD0, 0x41, 0}, 4, 0, 1, true, u"\u4E2DA", 0},
      {"zero first", {0, 0x41}, 2, 1, 1, true, u"", 0},
      {"zero bytes", {0x41}, 0, 1, 1, true, u"", 1},
      {"past the end", {0x41, 0x42}, 3, 1, 1, false, u"", 2},
      {"negative", {0x41}, -1, 1, 1, false, u"", 1},
      {"INT_MAX", {0x41}, INT_MAX, 0, 1, false, u"", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Input in(c.input);
    CZTCommPack& p = in.Referenced();
    CZTStringW s(u"old");
    EXPECT_EQ(p.GetString(s, c.n, c.utf8, c.advance), c.ok ? 1 : 0);
    // On failure the string keeps its former text.
    EXPECT_EQ(std::u16string(s.GetString(), s.GetLength()), c.ok ? c.text : u"old");
    EXPECT_EQ(p.GetBufferByteLeft(), c.left);
  }
}

TEST(CommPackString, WideAndNarrowRoundTrip) {
  CZTCommPack w;
  ASSERT_TRUE(w.AddStrALenWord("hello", 1));
  ASSERT_TRUE(w.AddStrAEndChar("xy", 0));
  CZTBuffer out;
  ASSERT_TRUE(w.GetBufferOut(out));
  CZTCommPack r;
  // Read by reference because GetString requires it; out therefore has to live as long as r is
  // read.
  r.SetBufferIn(out, 1);
  WORD n = 0;
  ASSERT_TRUE(r.GetWord(n, 1));
  CZTStringW s;
  ASSERT_TRUE(r.GetString(s, n, 1));
  EXPECT_EQ(std::u16string(s.GetString()), u"hello");
  ASSERT_EQ(r.CheckBufEndChar(0), 2);
  // Takes one byte more than the text, so the end character is consumed with it and the input ends
  // at 0 bytes left.
  ASSERT_TRUE(r.GetString(s, 3, 0));
  EXPECT_EQ(std::u16string(s.GetString()), u"xy");
  EXPECT_EQ(r.GetBufferByteLeft(), 0u);
}

// ---- TLV ------------------------------------------------------------------

struct TlvCase {
  int tagBytes;
  // Kept as an int so that the cases can also hold values outside the enum's three.
  int type;
  UINT valueLen;
};

class CommPackTlv : public ::testing::TestWithParam<TlvCase> {};

template <class Tag>
void RoundTrip(const TlvCase& c) {
  // The cast keeps the low bytes: 0xD4 for BYTE and 0xC3D4 for WORD.
  const Tag tag = static_cast<Tag>(0xA1B2C3D4u);
  Bytes value(c.valueLen);
  for (UINT i = 0; i < c.valueLen; ++i) value[i] = static_cast<BYTE>(i * 31 + 1);
  const auto type = static_cast<ZTCommPackDataType>(c.type);
  // Types outside 1 to 3 write only the tag, so for them both prefix and value count as empty
  // below.
  const bool hasValue = c.type >= 1 && c.type <= 3;
  const UINT prefix = c.type == 1 ? 1 : c.type == 2 ? 2 : c.type == 3 ? 4 : 0;

  CZTCommPack w;
  ASSERT_TRUE(w.AddTLV(tag, BufOf(value), type));
  // One byte behind the group shows where the read stops: after an advancing read exactly this
  // byte must be left.
  ASSERT_TRUE(w.AddByte(0x7E));  // a trailing field
  Bytes wire = Out(w);
  ASSERT_EQ(wire.size(), sizeof(Tag) + prefix + (hasValue ? c.valueLen : 0) + 1);
  const Bytes expectedValue = hasValue ? value : Bytes{};

  Input in(wire);
  // 0 reads without moving and 1 moves past the group. Both passes start from the first byte,
  // because Copied and Referenced set their input anew.
  for (int flag : {0, 1}) {
    SCOPED_TRACE(flag);
    // Copy into a CZTBuffer (copied input).
    CZTCommPack& cp = in.Copied();
    Tag t = 0;
    // Starts with one byte so that a type without a value must actively empty the buffer.
    CZTBuffer got = BufOf({0xFF});
    ASSERT_TRUE(cp.GetTLV(t, got, type, flag));
    EXPECT_EQ(t, tag);
    EXPECT_EQ(Bytes(got.GetData(), got.GetData() + got.GetSize()), expectedValue);
    EXPECT_EQ(cp.GetBufferByteLeft(), flag ? 1u : wire.size());

    // Point into the input (referenced input); refused on the copied one.
    CZTCommPack& rp = in.Referenced();
    const BYTE* v = nullptr;
    DWORD len = 99;
    ASSERT_TRUE(rp.GetTLV(t, v, len, type, flag));
    EXPECT_EQ(len, expectedValue.size());
    // The pointer stands right behind tag and prefix even when the value is empty.
    EXPECT_EQ(v, in.bytes.data() + sizeof(Tag) + prefix);
    EXPECT_EQ(rp.GetBufferByteLeft(), flag ? 1u : wire.size());
    // In the pass with flag 0 the copied packer still has the whole group in front of it, so there
    // the refusal can only come from the input being a copy.
    EXPECT_FALSE(cp.GetTLV(t, v, len, type, flag));
  }

  // Every truncation fails and leaves position and outputs unchanged.
  for (size_t cut = 0; cut + 1 < wire.size(); ++cut) {
    SCOPED_TRACE(cut);
    Input part(Bytes(wire.begin(), wire.begin() + cut));
    CZTCommPack& p = part.Referenced();
    // These values cannot come from the shortened input by chance in all four outputs at once, so
    // an output written before the failure was noticed would show up.
    Tag t = 0x55;
    CZTBuffer got = BufOf({0xFF});
    const BYTE* v = nullptr;
    DWORD len = 99;
    EXPECT_FALSE(p.GetTLV(t, got, type, 1));
    EXPECT_FALSE(p.GetTLV(t, v, len, type, 1));
    EXPECT_EQ(t, 0x55);
    EXPECT_EQ(got.GetSize(), 1u);
    EXPECT_EQ(v, nullptr);
    EXPECT_EQ(len, 99u);
    EXPECT_EQ(p.GetBufferByteLeft(), cut);
  }
}

TEST_P(CommPackTlv, RoundTrip) {
  // The width is only known at run time, while the template needs a type; the default branch
  // covers the four-byte tag.
  const TlvCase& c = GetParam();
  switch (c.tagBytes) {
    case 1:
      RoundTrip<BYTE>(c);
      break;
    case 2:
      RoundTrip<WORD>(c);
      break;
    default:
      RoundTrip<DWORD>(c);
  }
}

std::vector<TlvCase> TlvCases() {
  std::vector<TlvCase> cases;
  for (int tag : {1, 2, 4})
    for (int type : {1, 2, 3, 0, 4})
      for (UINT len : {0u, 5u, 300u}) {
        // The prefix would say 44 (300 - 256), and a reader would take 44 bytes as the value.
        // Leaving this out for three tag widths makes 45 - 3 = 42 cases.
        if (type == 1 && len == 300) continue;  // cut to 8 bits: no round trip
        cases.push_back({tag, type, len});
      }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Widths, CommPackTlv, ::testing::ValuesIn(TlvCases()),
                         [](const ::testing::TestParamInfo<TlvCase>& info) {
                           // Test names must be unique and made of letters, digits and
                           // underscores, so all three fields go in, as in tag2_type3_len5.
                           return "tag" + std::to_string(info.param.tagBytes) + "_type" +
                                  std::to_string(info.param.type) + "_len" + std::to_string(info.param.valueLen);
                         });

TEST(CommPackTlvBounds, HugeLengthsFailWithoutOverflow) {
  // Tag and length take 5 bytes. A length of 0xFFFFFFFB plus 5 is 2^32, which wraps to 0 in 32
  // bits and would pass a check made on the sum; the length has to be compared with the bytes that
  // are left.
  struct Case {
    const char* name;
    Bytes input;
  } cases[] = {
      {"dword length all ones", {7, 0xFF, 0xFF, 0xFF, 0xFF, 1, 2}},
      {"dword length one past", {7, 0, 0, 0, 3, 1, 2}},
      {"dword length 2^31", {7, 0x80, 0, 0, 0, 1}},
      {"dword length near wrap", {7, 0xFF, 0xFF, 0xFF, 0xFB, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Input in(c.input);
    CZTCommPack& p = in.Referenced();
    BYTE tag = 0;
    const BYTE* v = nullptr;
    DWORD len = 0;
    EXPECT_FALSE(p.GetTLV(tag, v, len, ZTCommPackDataType_DWord));
    EXPECT_EQ(p.GetBufferByteLeft(), c.input.size());
  }
}

TEST(CommPackTlvBounds, ConsecutiveGroupsReadInOrder) {
  CZTCommPack w;
  ASSERT_TRUE(w.AddTLV(WORD{1}, BufOf({'a'}), ZTCommPackDataType_Word));
  // An empty value in the middle must come back as a group of its own and must not end the loop
  // below.
  ASSERT_TRUE(w.AddTLV(WORD{2}, BufOf({}), ZTCommPackDataType_Word));
  ASSERT_TRUE(w.AddTLV(WORD{3}, BufOf({'b', 'c'}), ZTCommPackDataType_Word));
  CZTBuffer wire;
  ASSERT_TRUE(w.GetBufferOut(wire));
  CZTCommPack r;
  r.SetBufferIn(wire, 0);
  std::vector<std::pair<WORD, std::string>> got;
  WORD tag;
  CZTBuffer v;
  // The failing read at the end of the input ends the loop. Since a broken group would end it as
  // well, the check for 0 bytes left afterwards tells the two apart.
  while (r.GetTLV(tag, v, ZTCommPackDataType_Word))
    got.emplace_back(tag, std::string(reinterpret_cast<const char*>(v.GetData()), v.GetSize()));
  EXPECT_EQ(got, (std::vector<std::pair<WORD, std::string>>{{1, "a"}, {2, ""}, {3, "bc"}}));
  EXPECT_EQ(r.GetBufferByteLeft(), 0u);
}

// ---- lifecycle ------------------------------------------------------------

TEST(CommPackLifecycle, SwapExchangesEveryField) {
  CZTCommPack writer;
  // Not the default, so the capacity after the swap shows that the grow length changed sides.
  writer.SetGrowLen(10);
  ASSERT_TRUE(writer.AddWord(0x0102, 1));
  CZTCommPack reader;
  const BYTE in[] = {5, 6, 7};
  reader.SetBufferIn(in, 3, 1);
  // Reads one byte first, so the position is something other than 0 and its exchange can be seen.
  ASSERT_TRUE(reader.JumpByte());

  writer.Swap(reader);
  EXPECT_EQ(writer.GetRunMode(), CZTCommPack::RunMode_Decode);
  EXPECT_EQ(writer.GetBufferByteLeft(), 2u);
  const BYTE* ptr;
  // Pointer reads only work on referenced input, and the result points at the second byte of in,
  // as the position came along.
  ASSERT_TRUE(writer.GetBuf(ptr, 1));  // the reference flag moved too
  EXPECT_EQ(ptr, in + 1);
  EXPECT_EQ(writer.GetBufferOutLen(), 0u);

  EXPECT_EQ(reader.GetRunMode(), CZTCommPack::RunMode_Encode);
  EXPECT_EQ(reader.GetBufferOutLen(), 2u);
  EXPECT_EQ(Inspector::Capacity(reader), 10u);
  // The grow length came along: shortfall 22 > 10 → (22 / 10 + 1) * 10 + 10.
  const BYTE more[30] = {};
  // Two of the 10 bytes are in use, so 8 are free and 22 of the 30 are missing.
  ASSERT_TRUE(reader.AddBuf(more, 30));
  EXPECT_EQ(Inspector::Capacity(reader), 40u);
}

TEST(CommPackLifecycle, CreatePackGivesAFreshPacker) {
  CZTCommPack* p = CZTCommPack::CreatePack();
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->GetRunMode(), CZTCommPack::RunMode_None);
  EXPECT_TRUE(p->AddByte(1));
  EXPECT_EQ(Inspector::Capacity(*p), 512u);
  // The packer was allocated by CreatePack and belongs to the caller, who deletes it.
  delete p;
}

}  // namespace
