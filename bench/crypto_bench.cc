// MD5 next to OpenSSL's EVP MD5 on the same inputs, and the TEA chaining
// mode's encryption and decryption throughput. Each run reports bytes per
// second and "cpb", time-stamp-counter cycles per byte. Prints one ratio line
// per MD5 pair at the end (our time / OpenSSL's time).
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <x86intrin.h>

#include <cstdint>
#include <vector>

#include "bench_ratio.h"
#include "codec/md5.h"
#include "codec/tea.h"

namespace {

using namespace nimbic::codec;

std::vector<uint8_t> Input(size_t n) {
  std::vector<uint8_t> v(n);
  uint32_t x = 2463534242u;
  for (auto& b : v) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    b = static_cast<uint8_t>(x);
  }
  return v;
}

const uint8_t kKey[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

// Runs body once per iteration and sets throughput and cycles per byte.
template <typename Body>
void Measure(benchmark::State& state, size_t bytesPerIteration, Body body) {
  uint64_t cycles = 0;
  for (auto _ : state) {
    const uint64_t start = __rdtsc();
    body();
    cycles += __rdtsc() - start;
  }
  const double bytes = static_cast<double>(state.iterations()) * static_cast<double>(bytesPerIteration);
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
  state.counters["cpb"] = bytes > 0 ? static_cast<double>(cycles) / bytes : 0;
}

void BM_Md5_Ours(benchmark::State& state) {
  const auto in = Input(state.range(0));
  uint8_t digest[16];
  Measure(state, in.size(), [&] {
    Md5Digest(digest, in.data(), in.size());
    benchmark::DoNotOptimize(digest);
  });
}

// The peer at its fastest: MD5 fetched once and one context kept across
// iterations (EVP_Digest would allocate a context and look MD5 up per call),
// as ours keeps its context on the stack.
void BM_Md5_OpenSSL(benchmark::State& state) {
  const auto in = Input(state.range(0));
  EVP_MD* md = EVP_MD_fetch(nullptr, "MD5", nullptr);
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  if (!md || !ctx) state.SkipWithError("OpenSSL has no MD5 here");
  uint8_t digest[16];
  unsigned int len = 0;
  Measure(state, in.size(), [&] {
    EVP_DigestInit_ex(ctx, md, nullptr);
    EVP_DigestUpdate(ctx, in.data(), in.size());
    EVP_DigestFinal_ex(ctx, digest, &len);
    benchmark::DoNotOptimize(digest);
  });
  EVP_MD_CTX_free(ctx);
  EVP_MD_free(md);
}

void BM_TeaEncrypt(benchmark::State& state) {
  const auto in = Input(state.range(0));
  std::vector<uint8_t> out(in.size() + 17);
  uint32_t outLen = 0;
  Measure(state, in.size(), [&] {
    TeaEncrypt(in.data(), static_cast<uint32_t>(in.size()), kKey, out.data(), &outLen);
    benchmark::DoNotOptimize(out.data());
  });
}

void BM_TeaDecrypt(benchmark::State& state) {
  const auto in = Input(state.range(0));
  std::vector<uint8_t> cipher(in.size() + 17), plain(in.size());
  uint32_t cipherLen = 0;
  TeaEncrypt(in.data(), static_cast<uint32_t>(in.size()), kKey, cipher.data(), &cipherLen);
  Measure(state, in.size(), [&] {
    uint32_t plainLen = static_cast<uint32_t>(plain.size());
    benchmark::DoNotOptimize(TeaDecrypt(cipher.data(), cipherLen, kKey, plain.data(), &plainLen));
  });
}

BENCHMARK(BM_Md5_Ours)->Arg(64)->Arg(4096)->Arg(1 << 20);
BENCHMARK(BM_Md5_OpenSSL)->Arg(64)->Arg(4096)->Arg(1 << 20);
BENCHMARK(BM_TeaEncrypt)->Arg(64)->Arg(4096)->Arg(1 << 20);
BENCHMARK(BM_TeaDecrypt)->Arg(64)->Arg(4096)->Arg(1 << 20);

}  // namespace

int main(int argc, char** argv) {
  return nimbic::bench::RunWithRatios(argc, argv, {
      {"MD5 64 B ours/OpenSSL", "BM_Md5_Ours/64", "BM_Md5_OpenSSL/64"},
      {"MD5 4 KiB ours/OpenSSL", "BM_Md5_Ours/4096", "BM_Md5_OpenSSL/4096"},
      {"MD5 1 MiB ours/OpenSSL", "BM_Md5_Ours/1048576", "BM_Md5_OpenSSL/1048576"},
  });
}
