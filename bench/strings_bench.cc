// The string classes next to std::u16string and direct iconv calls: copy,
// append (character by character and in chunks), formatting, and UTF-8 and
// GBK conversion. Prints one ratio line per pair at the end.
#include <benchmark/benchmark.h>
#include <iconv.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include <nimbic/base/zt_string.h>

#include "bench_ratio.h"

namespace {

// Both append pairs build kAppendLength code units per iteration, the chunk pair in 10000 / 100 =
// 100 calls. Keep kAppendLength a multiple of kChunk, since the integer division would drop a
// remainder, and kChunk no longer than Mixed(), since that many units are read from its start.
constexpr int kAppendLength = 10000;
constexpr int kChunk = 100;

// The size is tested before a whole phrase is added, so the result has at least 10000 code units,
// may overshoot by less than one phrase, and never ends inside one.
std::u16string MixedText() {
  std::u16string out;
  while (out.size() < 10000) out += u"Login 用户登录 成功, server=sso.example:443 网络设置 ";
  return out;
}

// The phrase has 25 characters, so 400 rounds give exactly 10000 units. With no ASCII in it, each
// character takes two bytes in GBK.
std::u16string ChineseText() {
  std::u16string out;
  while (out.size() < 10000) out += u"统一登录客户端网络设置代理服务器地址端口用户名密码";
  return out;
}

// Built on the first call and kept until exit, so pointers into it stay valid across iterations
// and calls inside timed loops don't rebuild it.
const std::u16string& Mixed() {
  static const std::u16string text = MixedText();
  return text;
}

const std::u16string& Chinese() {
  static const std::u16string text = ChineseText();
  return text;
}

// Derived from Mixed(), so both from-UTF-8 benchmarks decode the same bytes.
const std::string& MixedUtf8() {
  static const std::string text = [] {
    CZTStringA a(tagUTF8{}, Mixed().c_str());
    return std::string(a.GetString(), a.GetLength());
  }();
  return text;
}

const std::string& ChineseGbk() {
  static const std::string text = [] {
    CZTStringA a(tagGBK{}, Chinese().c_str());
    return std::string(a.GetString(), a.GetLength());
  }();
  return text;
}

// One-shot conversion through an open iconv descriptor.
size_t Iconv(iconv_t cd, const void* in, size_t inBytes, std::vector<char>& out) {
  // A call with null buffers returns the descriptor to its initial state, so one conversion can't
  // affect the next when the loop reuses cd.
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  // iconv takes a non-const input pointer although it doesn't write to the input, hence the cast.
  auto* src = const_cast<char*>(static_cast<const char*>(in));
  char* dst = out.data();
  size_t dstLeft = out.size();
  iconv(cd, &src, &inBytes, &dst, &dstLeft);
  // iconv lowers dstLeft by what it wrote, so the difference is the output length in bytes. The
  // vector keeps its full size for the next call.
  return out.size() - dstLeft;
}

void BM_Copy_CZTStringW(benchmark::State& state) {
  // The source is built outside the loop, so only making and destroying the copy is timed.
  CZTStringW source(Mixed().substr(0, 100).c_str());
  for (auto _ : state) {
    CZTStringW copy(source);
    benchmark::DoNotOptimize(copy.GetString());
  }
}
void BM_Copy_u16string(benchmark::State& state) {
  std::u16string source = Mixed().substr(0, 100);
  for (auto _ : state) {
    std::u16string copy(source);
    benchmark::DoNotOptimize(copy.data());
  }
}

void BM_AppendChar_CZTStringW(benchmark::State& state) {
  for (auto _ : state) {
    CZTStringW s;
    // The string starts empty in every iteration without reserving, so the cost of growth is
    // measured too. The letters cycle, for example i = 27 appends 'b'.
    for (int i = 0; i < kAppendLength; ++i) s.AppendChar(static_cast<WCHAR>(u'a' + i % 26));
    benchmark::DoNotOptimize(s.GetString());
  }
}
void BM_AppendChar_u16string(benchmark::State& state) {
  for (auto _ : state) {
    std::u16string s;
    for (int i = 0; i < kAppendLength; ++i) s.push_back(static_cast<char16_t>(u'a' + i % 26));
    benchmark::DoNotOptimize(s.data());
  }
}

void BM_AppendChunk_CZTStringW(benchmark::State& state) {
  const char16_t* chunk = Mixed().c_str();
  for (auto _ : state) {
    CZTStringW s;
    for (int i = 0; i < kAppendLength / kChunk; ++i) s.Append(chunk, kChunk);
    benchmark::DoNotOptimize(s.GetString());
  }
}
void BM_AppendChunk_u16string(benchmark::State& state) {
  const char16_t* chunk = Mixed().c_str();
  for (auto _ : state) {
    std::u16string s;
    for (int i = 0; i < kAppendLength / kChunk; ++i) s.append(chunk, kChunk);
    benchmark::DoNotOptimize(s.data());
  }
}

void BM_Format_CZTStringW(benchmark::State& state) {
  for (auto _ : state) {
    CZTStringW s;
    s.Format(u"[%s] connect %s:%d failed, error %#x after %I64u ms", u"Network", u"127.0.0.1", 8080, 0x2747,
             1234567ULL);
    benchmark::DoNotOptimize(s.GetString());
  }
}
void BM_Format_snprintf(benchmark::State& state) {
  char buf[256];
  for (auto _ : state) {
    int n = std::snprintf(buf, sizeof buf, "[%s] connect %s:%d failed, error %#x after %llu ms", "Network",
                          "127.0.0.1", 8080, 0x2747, 1234567ULL);
    // n excludes the terminator, here 70 characters. Building the string keeps the cost of
    // producing a string object in the measurement, as on the CZTStringW side.
    std::string s(buf, n);
    benchmark::DoNotOptimize(s.data());
  }
}

void BM_ToUtf8_CZTStringA(benchmark::State& state) {
  for (auto _ : state) {
    CZTStringA a(tagUTF8{}, Mixed().data(), static_cast<int>(Mixed().size()));
    benchmark::DoNotOptimize(a.GetString());
  }
}
void BM_ToUtf8_iconv(benchmark::State& state) {
  // iconv_open takes the target encoding first. Naming the byte order keeps a byte order mark out
  // of the conversion, and opening here leaves that cost untimed.
  iconv_t cd = iconv_open("UTF-8", "UTF-16LE");
  // One UTF-16 unit needs at most three UTF-8 bytes, as a surrogate pair becomes four bytes for
  // two units.
  std::vector<char> out(Mixed().size() * 3);
  for (auto _ : state) benchmark::DoNotOptimize(Iconv(cd, Mixed().data(), Mixed().size() * 2, out));
  iconv_close(cd);
}

void BM_FromUtf8_CZTStringW(benchmark::State& state) {
  for (auto _ : state) {
    CZTStringW w(tagUTF8{}, MixedUtf8().data(), static_cast<int>(MixedUtf8().size()));
    benchmark::DoNotOptimize(w.GetString());
  }
}
void BM_FromUtf8_iconv(benchmark::State& state) {
  iconv_t cd = iconv_open("UTF-16LE", "UTF-8");
  // A UTF-8 byte yields at most one two-byte unit; ASCII is the worst case, while a three-byte
  // Chinese character shrinks to two bytes.
  std::vector<char> out(MixedUtf8().size() * 2);
  for (auto _ : state) benchmark::DoNotOptimize(Iconv(cd, MixedUtf8().data(), MixedUtf8().size(), out));
  iconv_close(cd);
}

void BM_ToGbk_CZTStringA(benchmark::State& state) {
  for (auto _ : state) {
    CZTStringA a(tagGBK{}, Chinese().data(), static_cast<int>(Chinese().size()));
    benchmark::DoNotOptimize(a.GetString());
  }
}
void BM_ToGbk_iconv(benchmark::State& state) {
  iconv_t cd = iconv_open("CP936", "UTF-16LE");
  // Two bytes per unit is the most GBK needs, and this text uses all of it: 10000 units become
  // 20000 bytes.
  std::vector<char> out(Chinese().size() * 2);
  for (auto _ : state) benchmark::DoNotOptimize(Iconv(cd, Chinese().data(), Chinese().size() * 2, out));
  iconv_close(cd);
}

void BM_FromGbk_CZTStringW(benchmark::State& state) {
  for (auto _ : state) {
    CZTStringW w(tagGBK{}, ChineseGbk().data(), static_cast<int>(ChineseGbk().size()));
    benchmark::DoNotOptimize(w.GetString());
  }
}
void BM_FromGbk_iconv(benchmark::State& state) {
  iconv_t cd = iconv_open("UTF-16LE", "CP936");
  // Doubling covers single-byte characters, which grow to two bytes; two-byte characters keep
  // their size.
  std::vector<char> out(ChineseGbk().size() * 2);
  for (auto _ : state) benchmark::DoNotOptimize(Iconv(cd, ChineseGbk().data(), ChineseGbk().size(), out));
  iconv_close(cd);
}

BENCHMARK(BM_Copy_CZTStringW);
BENCHMARK(BM_Copy_u16string);
BENCHMARK(BM_AppendChar_CZTStringW);
BENCHMARK(BM_AppendChar_u16string);
BENCHMARK(BM_AppendChunk_CZTStringW);
BENCHMARK(BM_AppendChunk_u16string);
BENCHMARK(BM_Format_CZTStringW);
BENCHMARK(BM_Format_snprintf);
BENCHMARK(BM_ToUtf8_CZTStringA);
BENCHMARK(BM_ToUtf8_iconv);
BENCHMARK(BM_FromUtf8_CZTStringW);
BENCHMARK(BM_FromUtf8_iconv);
BENCHMARK(BM_ToGbk_CZTStringA);
BENCHMARK(BM_ToGbk_iconv);
BENCHMARK(BM_FromGbk_CZTStringW);
BENCHMARK(BM_FromGbk_iconv);

}  // namespace

int main(int argc, char** argv) {
  // Each row gives a label and then two benchmark names in the label's order. The names are plain
  // strings that must match the functions registered above, so renaming one means changing it here
  // too.
  return nimbic::bench::RunWithRatios(argc, argv, {
      {"copy CZTStringW/std::u16string", "BM_Copy_CZTStringW", "BM_Copy_u16string"},
      {"append char CZTStringW/std::u16string", "BM_AppendChar_CZTStringW", "BM_AppendChar_u16string"},
      {"append chunk CZTStringW/std::u16string", "BM_AppendChunk_CZTStringW", "BM_AppendChunk_u16string"},
      {"format CZTStringW::Format/snprintf", "BM_Format_CZTStringW", "BM_Format_snprintf"},
      {"to UTF-8 CZTStringA(tagUTF8)/iconv", "BM_ToUtf8_CZTStringA", "BM_ToUtf8_iconv"},
      {"from UTF-8 CZTStringW(tagUTF8)/iconv", "BM_FromUtf8_CZTStringW", "BM_FromUtf8_iconv"},
      {"to GBK CZTStringA(tagGBK)/iconv", "BM_ToGbk_CZTStringA", "BM_ToGbk_iconv"},
      {"from GBK CZTStringW(tagGBK)/iconv", "BM_FromGbk_CZTStringW", "BM_FromGbk_iconv"},
  });
}
