// Fuzzes CZTCommPack reads. Layout of the input:
//
//   byte 0            number of operations (up to 63)
//   2 bytes each      operation code, argument
//   the rest          the buffer handed to SetBufferIn
//
// The same operations run on a copied and on a referenced input. The read
// position never passes the input, a failed read never moves it, what is
// read matches the input bytes, and both packers agree except where only
// the referenced one may hand out pointers.
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include <nimbic/base/zt_string.h>
#include <nimbic/codec/zt_comm_pack.h>

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

// A count from an argument byte: small signed values plus the extremes.
int CountOf(std::uint8_t arg) {
  if (arg == 0x7F) return INT_MAX;
  if (arg == 0x80) return INT_MIN;
  return static_cast<std::int8_t>(arg);
}

ZTCommPackDataType TypeOf(std::uint8_t arg) { return static_cast<ZTCommPackDataType>(arg % 5); }

struct Run {
  Run(const BYTE* bytes, UINT n, bool ref) : in(bytes), len(n), reference(ref) {
    pack.SetBufferIn(in, len, reference ? 1 : 0);
    Check(pack.GetBufferByteLeft() == len);
  }

  CZTCommPack pack;
  const BYTE* in;
  UINT len;
  bool reference;

  UINT Pos() const { return len - pack.GetBufferByteLeft(); }

  // Checks a value pointer handed out for n bytes (an empty input has none).
  void CheckSpan(const BYTE* p, std::size_t n) const {
    if (len == 0) return Check(n == 0);
    Check(p >= in && static_cast<std::size_t>(p - in) <= len && n <= len - static_cast<std::size_t>(p - in));
  }

  template <class Tag>
  int Tlv(std::uint8_t arg) {
    Tag tag;
    const BYTE* v = nullptr;
    DWORD n = 0;
    const int flag = arg & 0x80;
    const UINT before = Pos();
    if (arg & 0x40) {
      int r = pack.GetTLV(tag, v, n, TypeOf(arg), flag);
      if (r) {
        Check(reference);
        CheckSpan(v, n);
        Check(Pos() == (flag && len ? static_cast<UINT>(v - in) + n : before));
      }
      return r;
    }
    CZTBuffer value;
    int r = pack.GetTLV(tag, value, TypeOf(arg), flag);
    if (!r) return 0;
    if (!flag) {
      // A peek: the same group again, this time moving past it.
      Check(Pos() == before);
      Tag again;
      CZTBuffer next;
      Check(pack.GetTLV(again, next, TypeOf(arg), 1) && again == tag && next.GetSize() == value.GetSize());
      Check(value.GetSize() == 0 || std::memcmp(next.GetData(), value.GetData(), value.GetSize()) == 0);
    }
    const UINT size = value.GetSize();
    Check(size <= Pos() - before && (size == 0 || std::memcmp(value.GetData(), in + Pos() - size, size) == 0));
    return r;
  }

  // Runs one operation and checks the position; returns its result.
  int Step(std::uint8_t op, std::uint8_t arg) {
    const UINT before = Pos();
    const int advance = arg & 1;
    int r = 0;
    std::size_t moved = 0;  // expected move on success with advance
    switch (op % 13) {
      case 0: {
        BYTE b;
        r = pack.GetByte(b, advance);
        if (r) Check(b == in[before]);
        moved = 1;
        break;
      }
      case 1: {
        WORD w;
        r = pack.GetWord(w, arg & 2, advance);
        if (r) Check(w == ((arg & 2) ? (in[before] << 8 | in[before + 1]) : (in[before + 1] << 8 | in[before])));
        moved = 2;
        break;
      }
      case 2: {
        DWORD d;
        r = pack.GetDWord(d, arg & 2, advance);
        if (r) {
          DWORD big = static_cast<DWORD>(in[before]) << 24 | in[before + 1] << 16 | in[before + 2] << 8 | in[before + 3];
          Check(d == ((arg & 2) ? big : __builtin_bswap32(big)));
        }
        moved = 4;
        break;
      }
      case 3: {
        BYTE dst[128];
        const int n = CountOf(arg);
        r = pack.GetBuf(dst, n, 1);
        if (r) Check(n >= 0 && n <= 127 && std::memcmp(dst, in + before, static_cast<std::size_t>(n)) == 0);
        moved = r ? static_cast<std::size_t>(n) : 0;
        break;
      }
      case 4: {
        const BYTE* p = nullptr;
        const int n = CountOf(arg);
        r = pack.GetBuf(p, n, 1);
        if (r) {
          Check(reference && (len == 0 || p == in + before));
          CheckSpan(p, static_cast<std::size_t>(n));
        }
        moved = r ? static_cast<std::size_t>(n) : 0;
        break;
      }
      case 5:
        r = Tlv<BYTE>(arg);
        break;
      case 6:
        r = Tlv<WORD>(arg);
        break;
      case 7:
        r = Tlv<DWORD>(arg);
        break;
      case 8: {
        CZTStringW s;
        const int n = CountOf(arg);
        r = pack.GetString(s, n, op & 0x80, 1);
        if (r) {
          Check(reference && n >= 0);
        }
        moved = r ? static_cast<std::size_t>(n) : 0;
        break;
      }
      case 9: {
        const int n = CountOf(arg);
        r = pack.JumpBuf(n);
        moved = r ? static_cast<std::size_t>(n) : 0;
        break;
      }
      case 10: {
        const int at = pack.CheckBufEndChar(arg);
        const UINT left = len - before;
        if (left == 0) {
          Check(at == -1);
        } else {
          const void* hit = std::memchr(in + before, arg, left);
          Check(at == (hit ? static_cast<const BYTE*>(hit) - (in + before) : static_cast<long>(left)));
        }
        r = 1;
        break;
      }
      case 11: {
        CZTBuffer copy;
        r = pack.CopyDecodeBufferOut(copy);
        Check(r && copy.GetSize() == len && (len == 0 || std::memcmp(copy.GetData(), in, len) == 0));
        break;
      }
      default:
        r = pack.AddByte(arg);  // decode mode: always refused
        Check(r == 0 && pack.GetBufferOutLen() == 0);
        break;
    }
    const UINT after = Pos();
    Check(after <= len);
    if (!r) Check(after == before);
    if (r && moved && op % 13 <= 2) Check(after == before + (advance ? moved : 0));
    if (r && moved && op % 13 > 2) Check(after == before + moved);
    return r;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::size_t ops = data[0] % 64;
  if (ops * 2 > size - 1) ops = (size - 1) / 2;
  const std::uint8_t* code = data + 1;
  const BYTE* in = data + 1 + ops * 2;
  const UINT len = static_cast<UINT>(size - 1 - ops * 2);

  Run copied(in, len, false);
  Run referenced(in, len, true);

  for (std::size_t i = 0; i < ops; ++i) {
    const std::uint8_t op = code[2 * i], arg = code[2 * i + 1];
    const int a = copied.Step(op, arg);
    const int b = referenced.Step(op, arg);
    const int kind = op % 13;
    if (kind == 4 || kind == 8 || (kind >= 5 && kind <= 7 && (arg & 0x40))) {
      // Pointer reads work on the referenced input alone; the copied one
      // skips what the referenced one consumed to stay in step.
      Check(a == 0 && referenced.Pos() >= copied.Pos());
      Check(copied.pack.JumpBuf(static_cast<int>(referenced.Pos() - copied.Pos())));
    } else {
      Check(a == b);
    }
    Check(copied.Pos() == referenced.Pos());
  }
  return 0;
}
