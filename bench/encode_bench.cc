// CRC-32 against zlib's crc32 and Base64 against OpenSSL's EVP_EncodeBlock,
// on the same random inputs of 64 B, 4 KiB and 1 MiB.
#include <openssl/evp.h>
#include <zlib.h>

#include <random>
#include <string>
#include <vector>

#include <nimbic/base/zt_string.h>
#include <nimbic/codec/encode.h>

#include "bench_ratio.h"

namespace {

// Built once, on the first call, and shared by the four benchmarks, which all read from its start.
// The fixed seed gives the same bytes on each run.
const std::vector<BYTE>& Input() {
  static std::vector<BYTE> data = [] {
    std::mt19937 gen(1);
    // Holds 1048640 bytes, so the largest size below, 1 << 20, fits; an Arg above that total would
    // read past the end.
    std::vector<BYTE> v((1 << 20) + 64);
    for (BYTE& b : v) b = static_cast<BYTE>(gen());
    return v;
  }();
  return data;
}

void BM_Crc32_Nimbic(benchmark::State& state) {
  const auto n = static_cast<int>(state.range(0));
  const BYTE* p = Input().data();
  DWORD crc = 0;
  for (auto _ : state) {
    // Each result seeds the next call, so an iteration depends on the one before it and the calls
    // can't be collapsed into one.
    crc = Util::Encode::CRC32(crc, p, n);
    benchmark::DoNotOptimize(crc);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * n);
}

void BM_Crc32_zlib(benchmark::State& state) {
  const auto n = static_cast<uInt>(state.range(0));
  const BYTE* p = Input().data();
  uLong crc = 0;
  for (auto _ : state) {
    crc = crc32(crc, p, n);
    benchmark::DoNotOptimize(crc);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * n);
}

void BM_Base64_Nimbic(benchmark::State& state) {
  const auto n = static_cast<UINT>(state.range(0));
  // Built outside the loop, so only the encoding and its result string are timed.
  CZTBuffer buf(Input().data(), n);
  for (auto _ : state) {
    CZTStringW text = Util::Encode::Base64Encode(buf, 1);
    benchmark::DoNotOptimize(text.GetString());
  }
  // The rate counts input bytes, not the longer Base64 text.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * n);
}

// The peer's text is allocated per call too, as ours is.
void BM_Base64_OpenSSL(benchmark::State& state) {
  const auto n = static_cast<int>(state.range(0));
  const BYTE* p = Input().data();
  for (auto _ : state) {
    // Four characters per started group of 3 bytes, plus the NUL that EVP_EncodeBlock appends: n =
    // 64 gives 22 groups, 88 characters and a size of 89, while len comes back as 88.
    std::string text(4 * ((n + 2) / 3) + 1, '\0');
    int len = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()), p, n);
    benchmark::DoNotOptimize(text.data());
    benchmark::DoNotOptimize(len);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * n);
}

// Expands to chained calls after the arrow; each Arg adds a suffix to the benchmark's name, such
// as /64.
#define NIMBIC_SIZES Arg(64)->Arg(4096)->Arg(1 << 20)
BENCHMARK(BM_Crc32_Nimbic)->NIMBIC_SIZES;
BENCHMARK(BM_Crc32_zlib)->NIMBIC_SIZES;
BENCHMARK(BM_Base64_Nimbic)->NIMBIC_SIZES;
BENCHMARK(BM_Base64_OpenSSL)->NIMBIC_SIZES;

}  // namespace

int main(int argc, char** argv) {
  // The last two strings of a row must match registered names, so a changed size or function name
  // has to be changed here too; 1 << 20 appears as 1048576.
  return nimbic::bench::RunWithRatios(argc, argv, {
      {"CRC-32 64 B CRC32/zlib crc32", "BM_Crc32_Nimbic/64", "BM_Crc32_zlib/64"},
      {"CRC-32 4 KiB CRC32/zlib crc32", "BM_Crc32_Nimbic/4096", "BM_Crc32_zlib/4096"},
      {"CRC-32 1 MiB CRC32/zlib crc32", "BM_Crc32_Nimbic/1048576", "BM_Crc32_zlib/1048576"},
      {"Base64 64 B Base64Encode/EVP_EncodeBlock", "BM_Base64_Nimbic/64", "BM_Base64_OpenSSL/64"},
      {"Base64 4 KiB Base64Encode/EVP_EncodeBlock", "BM_Base64_Nimbic/4096", "BM_Base64_OpenSSL/4096"},
      {"Base64 1 MiB Base64Encode/EVP_EncodeBlock", "BM_Base64_Nimbic/1048576", "BM_Base64_OpenSSL/1048576"},
  });
}
