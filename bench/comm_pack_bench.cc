// Packing and unpacking a protocol-like record with CZTCommPack against
// hand-written memcpy packing of the same fields. Both sides produce the same
// bytes in the same place and pay for their output block the same way: one
// heap block per packing, freed afterwards.
//
//   byte version, byte flags, word command, word sequence, dword user,
//   dword time, byte retry, byte kind   (network order)
//   word-prefixed account name, word-prefixed 64-byte payload
#include <cstdlib>
#include <cstring>
#include <vector>

#include <benchmark/benchmark.h>
#include <nimbic/base/zt_string.h>
#include <nimbic/codec/zt_comm_pack.h>

#include "bench_ratio.h"

namespace {

struct Record {
  BYTE version = 3, flags = 0x41;
  WORD command = 0x0825, sequence = 0x1234;
  DWORD user = 123456789, time = 0x65A1B2C3;
  BYTE retry = 2, kind = 7;
  const char* account = "user.name@example.test";
  BYTE payload[64];

  Record() {
    for (int i = 0; i < 64; ++i) payload[i] = static_cast<BYTE>(i * 13);
  }
};

// Decoded fields, so neither side can skip work.
struct Fields {
  BYTE version, flags, retry, kind;
  WORD command, sequence, accountLen, payloadLen;
  DWORD user, time;
  char account[256];
  BYTE payload[256];
};

const Record kRecord;
const UINT kAccountLen = static_cast<UINT>(std::strlen(kRecord.account));
const UINT kRecordSize = 16 + 2 + kAccountLen + 2 + 64;
constexpr int kBatch = 64;

// ---- hand-written peer ----------------------------------------------------

inline BYTE* Put16(BYTE* p, WORD v) {
  p[0] = static_cast<BYTE>(v >> 8);
  p[1] = static_cast<BYTE>(v);
  return p + 2;
}

inline BYTE* Put32(BYTE* p, DWORD v) {
  v = __builtin_bswap32(v);
  std::memcpy(p, &v, 4);
  return p + 4;
}

inline WORD Get16(const BYTE* p) { return static_cast<WORD>(p[0] << 8 | p[1]); }

inline DWORD Get32(const BYTE* p) {
  DWORD v;
  std::memcpy(&v, p, 4);
  return __builtin_bswap32(v);
}

BYTE* PackByHand(const Record& r, const CZTStringA& account, BYTE* p) {
  *p++ = r.version;
  *p++ = r.flags;
  p = Put16(p, r.command);
  p = Put16(p, r.sequence);
  p = Put32(p, r.user);
  p = Put32(p, r.time);
  *p++ = r.retry;
  *p++ = r.kind;
  const UINT n = static_cast<UINT>(account.GetLength());
  p = Put16(p, static_cast<WORD>(n));
  std::memcpy(p, account.GetString(), n);
  p += n;
  p = Put16(p, 64);
  std::memcpy(p, r.payload, 64);
  return p + 64;
}

// The variable-length copies go to the C library's memcpy, as the packer's
// do. Seeing the fields' bounds, gcc would expand them inline as rep movs,
// much slower for these short runs, and so handicap this side.
[[gnu::noipa]] void CopyRun(void* dst, const void* src, size_t n) { std::memcpy(dst, src, n); }

const BYTE* UnpackByHand(const BYTE* p, const BYTE* end, Fields& f) {
  if (end - p < 18) return nullptr;
  f.version = p[0];
  f.flags = p[1];
  f.command = Get16(p + 2);
  f.sequence = Get16(p + 4);
  f.user = Get32(p + 6);
  f.time = Get32(p + 10);
  f.retry = p[14];
  f.kind = p[15];
  f.accountLen = Get16(p + 16);
  p += 18;
  if (f.accountLen >= sizeof f.account || end - p < f.accountLen + 2) return nullptr;
  CopyRun(f.account, p, f.accountLen);
  p += f.accountLen;
  f.payloadLen = Get16(p);
  p += 2;
  if (f.payloadLen > sizeof f.payload || end - p < f.payloadLen) return nullptr;
  CopyRun(f.payload, p, f.payloadLen);
  return p + f.payloadLen;
}

// ---- CZTCommPack ----------------------------------------------------------

int PackWith(CZTCommPack& pack, const Record& r, const CZTStringA& account, const CZTBuffer& payload) {
  return pack.AddByte(r.version) && pack.AddByte(r.flags) && pack.AddWord(r.command, 1) &&
         pack.AddWord(r.sequence, 1) && pack.AddDWord(r.user, 1) && pack.AddDWord(r.time, 1) &&
         pack.AddByte(r.retry) && pack.AddByte(r.kind) && pack.AddStrALenWord(account, 1) &&
         pack.AddBufLenWord(payload, 1);
}

int UnpackWith(CZTCommPack& pack, Fields& f) {
  return pack.GetByte(f.version) && pack.GetByte(f.flags) && pack.GetWord(f.command, 1) &&
         pack.GetWord(f.sequence, 1) && pack.GetDWord(f.user, 1) && pack.GetDWord(f.time, 1) &&
         pack.GetByte(f.retry) && pack.GetByte(f.kind) && pack.GetWord(f.accountLen, 1) &&
         f.accountLen < sizeof f.account && pack.GetBuf(reinterpret_cast<BYTE*>(f.account), f.accountLen) &&
         pack.GetWord(f.payloadLen, 1) && f.payloadLen <= sizeof f.payload &&
         pack.GetBuf(f.payload, f.payloadLen);
}

// ---- one record per packer (a fresh output block each time) ---------------

void BM_PackOne_CZTCommPack(benchmark::State& state) {
  const CZTStringA account(kRecord.account);
  const CZTBuffer payload(kRecord.payload, 64);
  std::vector<BYTE> dst(4096);
  for (auto _ : state) {
    CZTCommPack pack;
    if (!PackWith(pack, kRecord, account, payload)) state.SkipWithError("pack failed");
    UINT len = 0;
    pack.CopyBufferOut(dst.data(), len);
    benchmark::DoNotOptimize(dst.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kRecordSize);
}

void BM_PackOne_memcpy(benchmark::State& state) {
  const CZTStringA account(kRecord.account);
  std::vector<BYTE> dst(4096);
  for (auto _ : state) {
    auto* block = static_cast<BYTE*>(std::malloc(kRecordSize));
    benchmark::DoNotOptimize(block);
    const BYTE* end = PackByHand(kRecord, account, block);
    std::memcpy(dst.data(), block, static_cast<size_t>(end - block));
    std::free(block);
    benchmark::DoNotOptimize(dst.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kRecordSize);
}

// ---- a batch of records into one packer (growth amortised) ----------------

void BM_PackBatch_CZTCommPack(benchmark::State& state) {
  const CZTStringA account(kRecord.account);
  const CZTBuffer payload(kRecord.payload, 64);
  CZTBuffer out;
  out.GetInterface();  // the receiving buffer exists before the loop
  for (auto _ : state) {
    CZTCommPack pack;
    for (int i = 0; i < kBatch; ++i)
      if (!PackWith(pack, kRecord, account, payload)) state.SkipWithError("pack failed");
    pack.GetBufferOut(out);  // frees the previous block
    benchmark::DoNotOptimize(out.GetData());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kRecordSize * kBatch);
}

// The total size is known up front here, so one exact block replaces growth.
void BM_PackBatch_memcpy(benchmark::State& state) {
  const CZTStringA account(kRecord.account);
  for (auto _ : state) {
    auto* block = static_cast<BYTE*>(std::malloc(static_cast<size_t>(kRecordSize) * kBatch));
    benchmark::DoNotOptimize(block);
    BYTE* p = block;
    for (int i = 0; i < kBatch; ++i) p = PackByHand(kRecord, account, p);
    benchmark::DoNotOptimize(p);
    benchmark::ClobberMemory();
    std::free(block);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kRecordSize * kBatch);
}

// ---- unpacking a batch from referenced input ------------------------------

std::vector<BYTE> Wire() {
  const CZTStringA account(kRecord.account);
  std::vector<BYTE> wire(static_cast<size_t>(kRecordSize) * kBatch);
  BYTE* p = wire.data();
  for (int i = 0; i < kBatch; ++i) p = PackByHand(kRecord, account, p);
  return wire;
}

void BM_Unpack_CZTCommPack(benchmark::State& state) {
  const std::vector<BYTE> wire = Wire();
  Fields f;
  CZTCommPack pack;
  for (auto _ : state) {
    pack.SetBufferIn(wire.data(), static_cast<UINT>(wire.size()), 1);
    for (int i = 0; i < kBatch; ++i)
      if (!UnpackWith(pack, f)) state.SkipWithError("unpack failed");
    benchmark::DoNotOptimize(f);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * wire.size());
}

void BM_Unpack_memcpy(benchmark::State& state) {
  const std::vector<BYTE> wire = Wire();
  Fields f;
  for (auto _ : state) {
    const BYTE* p = wire.data();
    const BYTE* end = p + wire.size();
    for (int i = 0; i < kBatch; ++i)
      if (!(p = UnpackByHand(p, end, f))) state.SkipWithError("unpack failed");
    benchmark::DoNotOptimize(f);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * wire.size());
}

BENCHMARK(BM_PackOne_CZTCommPack);
BENCHMARK(BM_PackOne_memcpy);
BENCHMARK(BM_PackBatch_CZTCommPack);
BENCHMARK(BM_PackBatch_memcpy);
BENCHMARK(BM_Unpack_CZTCommPack);
BENCHMARK(BM_Unpack_memcpy);

}  // namespace

int main(int argc, char** argv) {
  return nimbic::bench::RunWithRatios(argc, argv, {
      {"pack one record CZTCommPack/memcpy", "BM_PackOne_CZTCommPack", "BM_PackOne_memcpy"},
      {"pack 64 records CZTCommPack/memcpy", "BM_PackBatch_CZTCommPack", "BM_PackBatch_memcpy"},
      {"unpack 64 records CZTCommPack/memcpy", "BM_Unpack_CZTCommPack", "BM_Unpack_memcpy"},
  });
}
