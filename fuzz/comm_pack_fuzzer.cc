// Fuzzes CZTCommPack. Layout of the input:
//
//   byte 0            number of operations (up to 63)
//   2 bytes each      operation code, argument
//   the rest          the buffer handed to SetBufferIn
//
// Reads: the same operations run on a copied and on a referenced input. The
// read position never passes the input, a failed read never moves it, what
// is read matches the input bytes, and both packers agree except where only
// the referenced one may hand out pointers.
//
// Writes: the same operations, read as writes of values cut from the rest,
// run on one packer next to a model (a byte vector and the growth rule
// applied to each single write); bytes, length and capacity must agree.
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <nimbic/base/zt_string.h>
#include <nimbic/codec/zt_comm_pack.h>

// White-box view of the output capacity.
class CZTCommPackInspector {
 public:
  static UINT Capacity(const CZTCommPack& p) { return p.out_cap_; }
};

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

// The writer next to its model.
struct Writer {
  Writer(const BYTE* bytes, UINT n, UINT grow) : src(bytes), len(n), growLen(grow) { pack.SetGrowLen(grow); }

  CZTCommPack pack;
  const BYTE* src;
  UINT len;
  UINT growLen;
  std::vector<BYTE> model;
  UINT cap = 0;
  UINT base = 0;  // model bytes already handed out

  // One single write of n bytes under the growth rule.
  void Grow(UINT n) {
    if (n == 0) return;
    const UINT used = static_cast<UINT>(model.size()) - base;
    if (cap - used < n) {
      const UINT shortfall = n - (cap - used);
      cap = cap >= shortfall ? 2 * cap : (shortfall / growLen + 1) * growLen + cap;
    }
  }
  void Put(const BYTE* p, UINT n) {
    Grow(n);
    model.insert(model.end(), p, p + n);
  }
  void PutCount(UINT n, int width, int net) {
    BYTE b[4];
    for (int i = 0; i < width; ++i) {
      const int shift = 8 * (net ? width - 1 - i : i);
      b[i] = static_cast<BYTE>(n >> shift);
    }
    Put(b, static_cast<UINT>(width));
  }

  void Step(std::uint8_t op, std::uint8_t arg) {
    const UINT n = len ? arg % (len + 1) : 0;  // a value: the first n bytes of the rest
    const int net = op & 0x80;
    const int width = (op >> 4) & 1 ? 4 : ((op >> 5) & 1 ? 2 : 1);
    const CZTBuffer buf(src, n);
    int r = 0;
    switch (op % 11) {
      case 0:
        r = pack.AddByte(arg);
        Put(&arg, 1);
        break;
      case 1:
        r = pack.AddWord(static_cast<WORD>(arg * 0x0101 + 1), net);
        PutCount(arg * 0x0101 + 1, 2, net);
        break;
      case 2:
        r = pack.AddDWord(arg * 0x01030507u, net);
        PutCount(arg * 0x01030507u, 4, net);
        break;
      case 3:
        r = (op & 0x40) ? pack.AddBuf(buf) : pack.AddBuf(src, n);
        Put(src, n);
        break;
      case 4:
        r = width == 1   ? pack.AddBufLenByte(buf)
            : width == 2 ? pack.AddBufLenWord(buf, net)
                         : pack.AddBufLenDWord(buf, net);
        PutCount(n, width, net);
        Put(src, n);
        break;
      case 5: {
        const CZTStringA text(reinterpret_cast<const char*>(src), static_cast<int>(n));
        r = width == 1   ? pack.AddStrALenByte(text)
            : width == 2 ? pack.AddStrALenWord(text, net)
                         : pack.AddStrALenDWord(text, net);
        PutCount(n, width, net);
        Put(src, n);
        break;
      }
      case 6: {
        const CZTStringA text(reinterpret_cast<const char*>(src), static_cast<int>(n));
        r = (op & 0x40) ? pack.AddStrAEndChar(text, arg) : pack.AddStrA(text);
        Put(src, n);
        if (op & 0x40) Put(&arg, 1);
        break;
      }
      case 7: {
        const UINT units = n / 2;
        std::vector<WCHAR> chars(units + 1);
        std::memcpy(chars.data(), src, 2 * units);
        const CZTStringW text(chars.data(), static_cast<int>(units));
        r = width == 1   ? pack.AddStrWLenByte(text)
            : width == 2 ? pack.AddStrWLenWord(text, net)
                         : pack.AddStrWLenDWord(text, net);
        if ((width == 1 && 2 * units >= 255) || (width == 2 && 2 * units > 0xFFFF)) {
          Check(r == 0);
          return;
        }
        PutCount(2 * units, width, net);
        Put(src, 2 * units);
        break;
      }
      case 8: {
        const ZTCommPackDataType type = TypeOf(arg);
        const int tagWidth = (op & 0x40) ? 4 : 2;
        r = tagWidth == 4 ? pack.AddTLV(DWORD{0x01020304u * arg}, buf, type)
                          : pack.AddTLV(WORD(arg * 0x0103), buf, type);
        PutCount(tagWidth == 4 ? 0x01020304u * arg : WORD(arg * 0x0103), tagWidth, 1);
        const int prefix = type == 1 ? 1 : type == 2 ? 2 : type == 3 ? 4 : 0;
        if (prefix) {
          PutCount(n, prefix, 1);
          Put(src, n);
        }
        break;
      }
      case 9: {
        CZTCommPack other;
        if (n) Check(other.AddBuf(src, n));
        const bool self = (op & 0x40) && pack.GetBufferOutLen() < 4096;  // doubling stays small
        r = self ? pack.AddPack(pack) : pack.AddPack(other);
        if (self) {
          const std::vector<BYTE> own(model.begin() + base, model.end());
          Put(own.data(), static_cast<UINT>(own.size()));
        } else {
          Put(src, n);
        }
        break;
      }
      default: {
        CZTBuffer out;
        r = pack.GetBufferOut(out);
        Check(r == (model.size() > base ? 1 : 0));
        if (r) {
          Check(out.GetSize() == model.size() - base &&
                std::memcmp(out.GetData(), model.data() + base, out.GetSize()) == 0);
          base = static_cast<UINT>(model.size());
          cap = 0;
        }
        Check(pack.GetBufferOutLen() == 0);
        return;
      }
    }
    Check(r == 1);  // far below the 1 GiB limit, every write succeeds
    Check(pack.GetBufferOutLen() == model.size() - base);
    Check(CZTCommPackInspector::Capacity(pack) == cap);
  }

  void Finish() {
    std::vector<BYTE> out(pack.GetBufferOutLen() + 1);
    UINT n = 7;
    const int r = pack.CopyBufferOut(out.data(), n);
    Check(r == (model.size() > base ? 1 : 0));
    Check(n == (r ? model.size() - base : 0));
    Check(n == 0 || std::memcmp(out.data(), model.data() + base, n) == 0);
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

  Writer writer(in, len, (data[0] >> 6) == 3 ? 512 : 1u + data[0] % 61);
  for (std::size_t i = 0; i < ops; ++i) writer.Step(code[2 * i], code[2 * i + 1]);
  writer.Finish();
  return 0;
}
