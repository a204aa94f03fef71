// Coding and decoding a login-like body with a command codec against the same
// fields packed and unpacked by hand with CZTCommPack and the bag's getters
// and setters. Both sides produce the same bytes and bags (checked at start).
//
//   word version, byte client type, dword user, int time zone, bool remember
//   GBK user name (byte head), UTF-8 nick (word head), UTF-8 machine (word
//   head), 16-byte key (word head), token (byte head), word port,
//   GBK domain (16 bytes fixed), byte-counted records {dword ip, word port,
//   GBK name (byte head)} x 4
#include <cstdlib>

#include <benchmark/benchmark.h>
#include <nimbic/base/zt_string.h>
#include <nimbic/codec/cmd_codec.h>
#include <nimbic/codec/zt_comm_pack.h>
#include <nimbic/data/data_util.h>
#include <nimbic/platform/bstr.h>
#include <nimbic/platform/com_ptr.h>

#include "bench_ratio.h"

namespace {

// Width in bytes of the domain field on the wire, shared by the codec and the hand-written peer.
// It has no length head, so both directions must agree on this number.
constexpr DWORD kDomainLen = 16;

// Describes the body twice, once per direction, as a list of fields in wire order. The two lists
// must name the same fields, types and heads in the same order, and HandCode and HandDecode must
// follow them too; Fixture aborts when they diverge.
class LoginCodec final : public CCmdCodecBase {
 protected:
  void SetCodeStruct() override {
    CodeNumber(u"wVersion", ZT_DATA_TYPE_WORD);
    CodeNumber(u"cClientType", ZT_DATA_TYPE_BYTE);
    CodeNumber(u"dwUser", ZT_DATA_TYPE_DWORD);
    CodeNumber(u"nTimeZone", ZT_DATA_TYPE_INT);
    CodeNumber(u"bRemember", ZT_DATA_TYPE_BOOL);
    CodeStringLenHead(u"strUser", CMDFIELDTYPE_BYTE);
    // Switches the strings that follow from GBK to UTF-8. It stays in force until turned off, so
    // it has to be reset before strDomain, which goes out as GBK.
    EnableUnicodeString(1);
    CodeStringLenHead(u"strNick", CMDFIELDTYPE_WORD);
    CodeStringLenHead(u"strMachine", CMDFIELDTYPE_WORD);
    EnableUnicodeString(0);
    CodeBufferLenHead(u"bufKey", CMDFIELDTYPE_WORD);
    CodeBufferLenHead(u"bufToken", CMDFIELDTYPE_BYTE);
    CodeNumber(u"wPort", ZT_DATA_TYPE_WORD);
    CodeString(u"strDomain", kDomainLen);
    // A count byte, then the fields up to CodeEndArray repeated for each record. The inner wPort
    // belongs to the record's own bag and does not clash with the outer one.
    CodeArrayLenHead(u"servers", CMDFIELDTYPE_BYTE, 1);
    CodeArrayZTDataNumber(u"dwIP", ZT_DATA_TYPE_DWORD);
    CodeArrayZTDataNumber(u"wPort", ZT_DATA_TYPE_WORD);
    CodeArrayZTDataStringLenHead(u"strName", CMDFIELDTYPE_BYTE);
    CodeEndArray();
  }
  void SetDecodeStruct(IZTData*) override {
    DecodeNumber(u"wVersion", ZT_DATA_TYPE_WORD);
    DecodeNumber(u"cClientType", ZT_DATA_TYPE_BYTE);
    DecodeNumber(u"dwUser", ZT_DATA_TYPE_DWORD);
    DecodeNumber(u"nTimeZone", ZT_DATA_TYPE_INT);
    DecodeNumber(u"bRemember", ZT_DATA_TYPE_BOOL);
    DecodeStringLenHead(u"strUser", CMDFIELDTYPE_BYTE);
    EnableUnicodeString(1);
    DecodeStringLenHead(u"strNick", CMDFIELDTYPE_WORD);
    DecodeStringLenHead(u"strMachine", CMDFIELDTYPE_WORD);
    EnableUnicodeString(0);
    DecodeBufferLenHead(u"bufKey", CMDFIELDTYPE_WORD);
    DecodeBufferLenHead(u"bufToken", CMDFIELDTYPE_BYTE);
    DecodeNumber(u"wPort", ZT_DATA_TYPE_WORD);
    DecodeString(u"strDomain", kDomainLen);
    DecodeArrayLenHead(u"servers", CMDFIELDTYPE_BYTE, 1);
    DecodeArrayZTDataNumber(u"dwIP", ZT_DATA_TYPE_DWORD);
    DecodeArrayZTDataNumber(u"wPort", ZT_DATA_TYPE_WORD);
    DecodeArrayZTDataStringLenHead(u"strName", CMDFIELDTYPE_BYTE);
    DecodeEndArray();
  }
};

// Builds the one bag all benchmarks work on. The values are fixed so that every run codes the same
// bytes, and they include a negative number and text mixing ASCII and Chinese, which GBK and UTF-8
// encode to different lengths.
ComPtr<IZTData> MakeRequest() {
  ComPtr<IZTData> bag;
  if (!Util::Data::CreateZTData(&bag)) std::abort();
  bag->SetWord(u"wVersion", 0x0203);
  bag->SetByte(u"cClientType", 4);
  bag->SetDWord(u"dwUser", 123456789);
  bag->SetInt(u"nTimeZone", -480);
  bag->SetBool(u"bRemember", TRUE);
  bag->SetStr(u"strUser", u"zhang.wei\u5F20\u4F1F");
  bag->SetStr(u"strNick", u"Wei \u4E2D\u6587 nick");
  bag->SetStr(u"strMachine", u"WORKSTATION-0042.corp.example.test");
  BYTE key[16], token[40];
  // The cast keeps the low byte: i = 9 gives 264, stored as 8.
  for (int i = 0; i < 16; ++i) key[i] = static_cast<BYTE>(i * 29 + 3);
  for (int i = 0; i < 40; ++i) token[i] = static_cast<BYTE>(i * 7 + 1);
  bag->SetBuf(u"bufKey", CZTBuffer(key, sizeof key));
  bag->SetBuf(u"bufToken", CZTBuffer(token, sizeof token));
  bag->SetWord(u"wPort", 8443);
  bag->SetStr(u"strDomain", u"CORP");
  ComPtr<IZTArray> servers;
  bag->SetNewArray(u"servers", &servers);
  for (DWORD i = 0; i < 4; ++i) {
    ComPtr<IZTData> s;
    servers->AddNewData(&s);
    s->SetDWord(u"dwIP", 0x7F000001 + i);
    s->SetWord(u"wPort", static_cast<WORD>(8000 + i));
    // Even records get four Chinese characters (8 bytes in GBK), odd ones 13 ASCII bytes. With
    // address, port and length byte a record takes 15 or 20 bytes, so the four take 70.
    s->SetStr(u"strName", i % 2 ? u"backup-server" : u"\u4E3B\u670D\u52A1\u5668");
  }
  return bag;
}

// ---- hand-written peer ------------------------------------------------------

struct Bstr {
  BSTR p = nullptr;
  // SysFreeString accepts null, so a GetStr that failed needs no special case.
  ~Bstr() { SysFreeString(p); }
};

// Writes one string with its length in front: head 1 means a one-byte length, any other value a
// two-byte length in network order.
bool PutText(CZTCommPack& pack, IZTDataRead* bag, LPCWSTR name, bool utf8, int head) {
  Bstr s;
  if (FAILED(bag->GetStr(name, &s.p))) return false;
  // Converted before packing because the length counts encoded bytes, not UTF-16 units: strNick
  // has 11 units but takes 15 bytes in UTF-8.
  const CZTStringA wire = utf8 ? CZTStringA(tagUTF8{}, s.p) : CZTStringA(tagGBK{}, s.p);
  return head == 1 ? pack.AddStrALenByte(wire) != 0 : pack.AddStrALenWord(wire, 1) != 0;
}

bool PutBuf(CZTCommPack& pack, IZTDataRead* bag, LPCWSTR name, int head) {
  CZTBuffer buf;
  if (!Util::Data::GetZTDataBuf(bag, name, buf)) return false;
  return head == 1 ? pack.AddBufLenByte(buf) != 0 : pack.AddBufLenWord(buf, 1) != 0;
}

// Packs the fields in the order LoginCodec lists them. The first failure returns false, and out is
// filled only by the last step.
bool HandCode(IZTDataRead* bag, CZTBuffer& out) {
  CZTCommPack pack;
  WORD w = 0;
  BYTE c = 0;
  DWORD dw = 0;
  INT n = 0;
  BOOL b = 0;
  if (FAILED(bag->GetWord(u"wVersion", &w)) || !pack.AddWord(w, 1)) return false;
  if (FAILED(bag->GetByte(u"cClientType", &c)) || !pack.AddByte(c)) return false;
  if (FAILED(bag->GetDWord(u"dwUser", &dw)) || !pack.AddDWord(dw, 1)) return false;
  // The sign survives as two's complement: -480 becomes 0xFFFFFE20, which HandDecode casts back to
  // INT.
  if (FAILED(bag->GetInt(u"nTimeZone", &n)) || !pack.AddDWord(static_cast<DWORD>(n), 1)) return false;
  // Any nonzero BOOL is written as 1, in a single byte.
  if (FAILED(bag->GetBool(u"bRemember", &b)) || !pack.AddByte(b ? 1 : 0)) return false;
  if (!PutText(pack, bag, u"strUser", false, 1) || !PutText(pack, bag, u"strNick", true, 2) ||
      !PutText(pack, bag, u"strMachine", true, 2))
    return false;
  if (!PutBuf(pack, bag, u"bufKey", 2) || !PutBuf(pack, bag, u"bufToken", 1)) return false;
  if (FAILED(bag->GetWord(u"wPort", &w)) || !pack.AddWord(w, 1)) return false;
  {
    Bstr s;
    if (FAILED(bag->GetStr(u"strDomain", &s.p))) return false;
    CZTStringA wire(tagGBK{}, s.p);
    const BYTE zeros[kDomainLen] = {};
    const UINT len = static_cast<UINT>(wire.GetLength());
    // Longer text is cut at 16 bytes and shorter text is padded with zeros: "CORP" gives 4 bytes
    // of text and 12 of padding.
    const UINT take = len < kDomainLen ? len : kDomainLen;
    if (!pack.AddBuf(reinterpret_cast<const BYTE*>(wire.GetString()), take) || !pack.AddBuf(zeros, kDomainLen - take))
      return false;
  }
  ComPtr<IZTArrayRead> servers;
  UINT size = 0;
  if (FAILED(bag->GetArrayRead(u"servers", &servers)) || FAILED(servers->GetSize(&size))) return false;
  // Records go into a packer of their own because the count stands before them on the wire and is
  // known only after the loop.
  CZTCommPack elements;
  BYTE count = 0;
  for (UINT i = 0; i < size; ++i) {
    ComPtr<IZTDataRead> s;
    // An element that cannot be read as a bag is skipped without being counted, so the count byte
    // still matches the records written.
    if (FAILED(servers->GetDataRead(i, &s))) continue;
    if (FAILED(s->GetDWord(u"dwIP", &dw)) || !elements.AddDWord(dw, 1)) return false;
    if (FAILED(s->GetWord(u"wPort", &w)) || !elements.AddWord(w, 1)) return false;
    if (!PutText(elements, s.Get(), u"strName", false, 1)) return false;
    ++count;
  }
  if (!pack.AddByte(count) || !pack.AddPack(elements)) return false;
  return pack.GetBufferOut(out) != 0;
}

// Reverse of PutText: head selects the width of the length, and that many bytes are then decoded
// as UTF-8 or GBK into the bag.
bool GetText(CZTCommPack& pack, IZTData* bag, LPCWSTR name, bool utf8, int head) {
  DWORD n = 0;
  if (head == 1) {
    BYTE b = 0;
    if (!pack.GetByte(b)) return false;
    n = b;
  } else {
    WORD w = 0;
    if (!pack.GetWord(w, 1)) return false;
    n = w;
  }
  CZTStringW s;
  return pack.GetString(s, static_cast<int>(n), utf8 ? 1 : 0) && SUCCEEDED(bag->SetStr(name, s));
}

bool GetBufField(CZTCommPack& pack, IZTData* bag, LPCWSTR name, int head) {
  DWORD n = 0;
  if (head == 1) {
    BYTE b = 0;
    if (!pack.GetByte(b)) return false;
    n = b;
  } else {
    WORD w = 0;
    if (!pack.GetWord(w, 1)) return false;
    n = w;
  }
  const BYTE* p = nullptr;
  // This overload hands back a pointer to the bytes rather than filling an array of the caller's.
  if (!pack.GetBuf(p, static_cast<int>(n))) return false;
  CZTBuffer buf(p, n);
  return SUCCEEDED(bag->SetBuf(name, buf));
}

// Reads the fields in the order HandCode wrote them. The bag is built locally and moved to out at
// the end, so a failure halfway leaves out as it was.
bool HandDecode(const CZTBuffer& in, ComPtr<IZTData>& out) {
  ComPtr<IZTData> bag;
  if (!Util::Data::CreateZTData(&bag)) return false;
  CZTCommPack pack;
  pack.SetBufferIn(in.GetData(), in.GetSize(), 1);
  WORD w = 0;
  BYTE c = 0;
  DWORD dw = 0;
  if (!pack.GetWord(w, 1) || FAILED(bag->SetWord(u"wVersion", w))) return false;
  if (!pack.GetByte(c) || FAILED(bag->SetByte(u"cClientType", c))) return false;
  if (!pack.GetDWord(dw, 1) || FAILED(bag->SetDWord(u"dwUser", dw))) return false;
  if (!pack.GetDWord(dw, 1) || FAILED(bag->SetInt(u"nTimeZone", static_cast<INT>(dw)))) return false;
  if (!pack.GetByte(c) || FAILED(bag->SetBool(u"bRemember", c))) return false;
  if (!GetText(pack, bag.Get(), u"strUser", false, 1) || !GetText(pack, bag.Get(), u"strNick", true, 2) ||
      !GetText(pack, bag.Get(), u"strMachine", true, 2))
    return false;
  if (!GetBufField(pack, bag.Get(), u"bufKey", 2) || !GetBufField(pack, bag.Get(), u"bufToken", 1)) return false;
  if (!pack.GetWord(w, 1) || FAILED(bag->SetWord(u"wPort", w))) return false;
  {
    CZTStringW s;
    // All 16 bytes are consumed whatever the text length, which keeps the next field aligned. The
    // padding must not end up in the string, or the comparison with the request in Fixture would
    // fail.
    if (!pack.GetString(s, kDomainLen, 0) || FAILED(bag->SetStr(u"strDomain", s))) return false;
  }
  ComPtr<IZTArray> servers;
  if (FAILED(bag->SetNewArray(u"servers", &servers)) || !pack.GetByte(c)) return false;
  // c now holds the record count; zero leaves an empty array in the bag. Even at 255 the loop
  // ends, as i can reach 255 itself.
  for (BYTE i = 0; i < c; ++i) {
    ComPtr<IZTData> s;
    if (FAILED(servers->AddNewData(&s))) return false;
    if (!pack.GetDWord(dw, 1) || FAILED(s->SetDWord(u"dwIP", dw))) return false;
    if (!pack.GetWord(w, 1) || FAILED(s->SetWord(u"wPort", w))) return false;
    if (!GetText(pack, s.Get(), u"strName", false, 1)) return false;
  }
  out = std::move(bag);
  return true;
}

// ---- the benchmarks ---------------------------------------------------------

struct Fixture {
  ComPtr<IZTData> request = MakeRequest();
  ComPtr<IZTCmdCodec> codec{new LoginCodec};
  CZTBuffer body;

  Fixture() {
    // The codec's output is the reference: the hand-packed bytes must equal it, and both decoders
    // start from it.
    if (FAILED(codec->CodeZTData(request.Get(), &body))) std::abort();
    CZTBuffer hand;
    if (!HandCode(request.Get(), hand) || !(hand == body)) std::abort();
    ComPtr<IZTData> a, b;
    // Decoding must give back the original request, not merely succeed. Equal is tested against
    // S_OK itself, since other success codes also pass SUCCEEDED.
    if (FAILED(codec->DecodeBuffer(body, &a, nullptr)) || a->Equal(request.Get()) != S_OK) std::abort();
    if (!HandDecode(body, b) || b->Equal(request.Get()) != S_OK) std::abort();
  }
};

// Built on the first call and kept for the whole process. Each benchmark calls it ahead of its
// loop, so the setup and checks stay out of the measured time, and they run whichever benchmarks
// are selected.
Fixture& Shared() {
  static Fixture f;
  return f;
}

void BM_CodecCode(benchmark::State& state) {
  Fixture& f = Shared();
  for (auto _ : state) {
    IZTBuffer* out = nullptr;
    f.codec->CodeZTData(f.request.Get(), &out);
    benchmark::DoNotOptimize(out);
    // The caller owns the returned buffer. Releasing it inside the loop charges its cleanup to the
    // codec, as the destructor of out does in BM_HandCode.
    out->Release();
  }
  // All four benchmarks count the size of the same coded body, so their throughput figures compare
  // directly.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * f.body.GetSize());
}

void BM_HandCode(benchmark::State& state) {
  Fixture& f = Shared();
  for (auto _ : state) {
    CZTBuffer out;
    HandCode(f.request.Get(), out);
    benchmark::DoNotOptimize(out.GetData());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * f.body.GetSize());
}

void BM_CodecDecode(benchmark::State& state) {
  Fixture& f = Shared();
  for (auto _ : state) {
    IZTData* out = nullptr;
    f.codec->DecodeBuffer(f.body, &out, nullptr);
    benchmark::DoNotOptimize(out);
    // Dropping the bag is part of the timed work here, matching the ComPtr that goes out of scope
    // in BM_HandDecode.
    out->Release();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * f.body.GetSize());
}

void BM_HandDecode(benchmark::State& state) {
  Fixture& f = Shared();
  for (auto _ : state) {
    ComPtr<IZTData> out;
    HandDecode(f.body, out);
    benchmark::DoNotOptimize(out.Get());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * f.body.GetSize());
}

// The function names become the benchmark names that main looks up. After a rename that misses
// main, the ratio line silently disappears.
BENCHMARK(BM_CodecCode);
BENCHMARK(BM_HandCode);
BENCHMARK(BM_CodecDecode);
BENCHMARK(BM_HandDecode);

}  // namespace

int main(int argc, char** argv) {
  return nimbic::bench::RunWithRatios(argc, argv,
                                      {{"code codec/hand", "BM_CodecCode", "BM_HandCode"},
                                       {"decode codec/hand", "BM_CodecDecode", "BM_HandDecode"}});
}
