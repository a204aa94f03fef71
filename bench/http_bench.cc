// The HTTP client's transfers beside curl's, against the same nginx on
// loopback, in one run: a 1 GiB download into a file, a 96 MiB download
// into memory (the client keeps at most 102400000 bytes in memory), and a
// 100 MiB upload to a POST target. For the file download and the upload
// curl runs as a child process ("curl -s"), started afresh for each
// transfer; for the memory download libcurl runs in this process, its write
// callback appending to a buffer reserved for the body, as ours stores it.
// The client runs in this process on the benchmark thread's message loop.
//
// Counters per transfer: MiB/s, and CPU seconds (user + system) of this
// process for ours and libcurl's, and of the curl child for curl's. Prints, per pair, the
// ratio of our time to curl's and of our CPU time to curl's ("ratio ... =
// X"; below 1 means ours is cheaper), with our throughput as a share of
// curl's.
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <nimbic/base/zt_string.h>
#include <nimbic/http/http_download.h>
#include <nimbic/platform/msgloop.h>

#include "loopback_ports.h"

namespace {

using nimbic::bench::FreePort;
using nimbic::bench::Up;

constexpr std::uint64_t kMiB = 1024 * 1024;
constexpr std::uint64_t kFileDownload = 1024 * kMiB;
constexpr std::uint64_t kMemoryDownload = 96 * kMiB;
constexpr std::uint64_t kUpload = 100 * kMiB;

std::string g_dir;
std::uint16_t g_port = 0;
std::string g_curl = "/usr/bin/curl";

std::string Url(const std::string& path) { return "http://127.0.0.1:" + std::to_string(g_port) + path; }
std::u16string WideUrl(const std::string& path) {
  const std::string u = Url(path);
  return std::u16string(u.begin(), u.end());
}
std::u16string Wide(const std::string& s) { return std::u16string(s.begin(), s.end()); }

double Seconds(const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; }
double CpuSeconds(int who) {
  rusage u{};
  getrusage(who, &u);
  return Seconds(u.ru_utime) + Seconds(u.ru_stime);
}
double Now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

// What each benchmark measured, per transfer.
struct Figures {
  double seconds = 0;
  double cpu = 0;
};
std::map<std::string, Figures> g_figures;

void Record(benchmark::State& state, const char* name, std::uint64_t bytes, double seconds, double cpu) {
  const double n = static_cast<double>(state.iterations());
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes * state.iterations()));
  state.counters["MiB/s"] = bytes * n / kMiB / seconds;
  state.counters["cpu_s"] = cpu / n;
  g_figures[name] = {seconds / n, cpu / n};
}

class Sink final : public CZTHttpDownloadSink {
 public:
  void OnComplete(CZTHttpDownload*, int error) override {
    code = error;
    done = true;
  }
  bool done = false;
  int code = -1;
};

// One transfer through the client; false when it did not complete.
template <typename Start>
bool Transfer(Start start) {
  CZTHttpDownload download;
  Sink sink;
  download.SetUIInterface(&sink);
  if (!start(download)) return false;
  Util::MsgLoop::RunUntil([&] { return sink.done; }, 600000);
  return sink.done && sink.code == kHttpCompleteSuccess && download.GetStatusCode() == 200;
}

// curl with args; false unless it exits with 0.
bool Curl(std::vector<std::string> args) {
  args.insert(args.begin(), {g_curl, "-s", "--noproxy", "*", "-f"});
  const pid_t pid = fork();
  if (pid == 0) {
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Runs one kind of transfer for each iteration, timing it on the wall clock
// and on the CPU clock of who.
template <typename Run>
void Measure(benchmark::State& state, const char* name, std::uint64_t bytes, int who, Run run) {
  double seconds = 0, cpu = 0;
  for (auto _ : state) {
    const double c0 = CpuSeconds(who), t0 = Now();
    const bool ok = run();
    const double t1 = Now(), c1 = CpuSeconds(who);
    if (!ok) {
      state.SkipWithError("the transfer failed");
      return;
    }
    state.SetIterationTime(t1 - t0);
    seconds += t1 - t0;
    cpu += c1 - c0;
  }
  Record(state, name, bytes, seconds, cpu);
}

std::string OutFile() { return g_dir + "/out.bin"; }

void DownloadFileOurs(benchmark::State& state) {
  const std::u16string url = WideUrl("/big.bin"), out = Wide(OutFile());
  Measure(state, "download file ours", kFileDownload, RUSAGE_SELF, [&] {
    return Transfer([&](CZTHttpDownload& d) { return d.Download(url.c_str(), nullptr, out.c_str(), 0); });
  });
  std::filesystem::remove(OutFile());
}

void DownloadFileCurl(benchmark::State& state) {
  Measure(state, "download file curl", kFileDownload, RUSAGE_CHILDREN,
          [&] { return Curl({"-o", OutFile(), Url("/big.bin")}); });
  std::filesystem::remove(OutFile());
}

void DownloadMemoryOurs(benchmark::State& state) {
  const std::u16string url = WideUrl("/memory.bin");
  Measure(state, "download memory ours", kMemoryDownload, RUSAGE_SELF, [&] {
    CZTHttpDownload download;
    Sink sink;
    download.SetUIInterface(&sink);
    if (!download.DownloadToBuffer(url.c_str(), nullptr)) return false;
    Util::MsgLoop::RunUntil([&] { return sink.done; }, 600000);
    const BYTE* data = nullptr;
    DWORD length = 0;
    return sink.done && sink.code == kHttpCompleteSuccess && download.GetDownloadedBuffer(&data, &length) &&
           length == kMemoryDownload;
  });
}

std::size_t AppendBody(char* data, std::size_t size, std::size_t count, void* buffer) {
  static_cast<std::string*>(buffer)->append(data, size * count);
  return size * count;
}

// One download into memory through libcurl, on a handle of its own.
bool LibcurlToMemory(const std::string& url, std::uint64_t expected) {
  std::string body;
  body.reserve(expected);
  CURL* curl = curl_easy_init();
  if (!curl) return false;
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(curl, CURLOPT_FAILONERROR, 1L);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, AppendBody);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
  const CURLcode code = curl_easy_perform(curl);
  curl_easy_cleanup(curl);
  return code == CURLE_OK && body.size() == expected;
}

void DownloadMemoryCurl(benchmark::State& state) {
  const std::string url = Url("/memory.bin");
  Measure(state, "download memory curl", kMemoryDownload, RUSAGE_SELF,
          [&] { return LibcurlToMemory(url, kMemoryDownload); });
}

std::string UploadSource() { return g_dir + "/www/upload.bin"; }

void UploadOurs(benchmark::State& state) {
  const std::u16string url = WideUrl("/upload"), file = Wide(UploadSource());
  Measure(state, "upload ours", kUpload, RUSAGE_SELF, [&] {
    CZTHttpDownload download;
    Sink sink;
    download.SetUIInterface(&sink);
    if (!download.Upload(url.c_str(), file.c_str())) return false;
    Util::MsgLoop::RunUntil([&] { return sink.done; }, 600000);
    CZTStringW answer;
    if (download.GetDownloadedFilePath(answer) && answer.GetLength())
      std::filesystem::remove(std::string(CZTStringA(tagUTF8{}, answer.GetString()).GetString()));
    return sink.done && sink.code == kHttpCompleteSuccess && download.GetStatusCode() == 200;
  });
}

void UploadCurl(benchmark::State& state) {
  std::string body = "@";
  body += UploadSource();
  Measure(state, "upload curl", kUpload, RUSAGE_CHILDREN, [&] {
    return Curl({"-o", "/dev/null", "-H", "Expect:", "--data-binary", body, Url("/upload")});
  });
}

BENCHMARK(DownloadFileOurs)->Name("DownloadFile1GiB/ours")->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(DownloadFileCurl)->Name("DownloadFile1GiB/curl")->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(DownloadMemoryOurs)->Name("DownloadMemory96MiB/ours")->Iterations(10)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(DownloadMemoryCurl)->Name("DownloadMemory96MiB/curl")->Iterations(10)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(UploadOurs)->Name("Upload100MiB/ours")->Iterations(2)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(UploadCurl)->Name("Upload100MiB/curl")->Iterations(2)->UseManualTime()->Unit(benchmark::kMillisecond);

// A file of size bytes of a repeating pattern (not sparse: nginx then
// reads real pages, as it would for any file).
void WriteFile(const std::string& path, std::uint64_t size) {
  std::vector<char> block(kMiB);
  for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 131 + (i >> 8));
  std::ofstream out(path, std::ios::binary);
  for (std::uint64_t left = size; left; left -= std::min<std::uint64_t>(left, kMiB))
    out.write(block.data(), static_cast<std::streamsize>(std::min<std::uint64_t>(left, kMiB)));
}

// nginx in the foreground, one process, serving www/ and a POST target
// that takes bodies of any size into files it removes again.
pid_t StartNginx() {
  const std::string& d = g_dir;
  for (const char* sub : {"www", "body", "proxy", "fastcgi", "uwsgi", "scgi"}) std::filesystem::create_directory(d + "/" + sub);
  WriteFile(d + "/www/big.bin", kFileDownload);
  WriteFile(d + "/www/memory.bin", kMemoryDownload);
  WriteFile(UploadSource(), kUpload);
  g_port = FreePort();
  const std::string port = std::to_string(g_port);
  std::string conf = geteuid() == 0 ? "user root;\n" : "";
  conf += "master_process off;\nworker_processes 1;\npid " + d + "/nginx.pid;\nerror_log " + d +
          "/error.log;\nevents { worker_connections 64; }\nhttp {\n  access_log off;\n  sendfile on;\n  client_max_body_size 0;\n"
          "  client_body_temp_path " + d + "/body;\n  proxy_temp_path " + d + "/proxy;\n  fastcgi_temp_path " + d +
          "/fastcgi;\n  uwsgi_temp_path " + d + "/uwsgi;\n  scgi_temp_path " + d + "/scgi;\n"
          "  server {\n    listen 127.0.0.1:" + port + ";\n    root " + d + "/www;\n"
          "    location = /upload {\n      client_body_in_file_only clean;\n"
          "      proxy_pass http://127.0.0.1:" + port + "/stored;\n    }\n"
          "    location = /stored { return 200 \"stored\\n\"; }\n  }\n}\n";
  const std::string confPath = d + "/nginx.conf";
  std::ofstream(confPath) << conf;
  const pid_t pid = fork();
  if (pid == 0) {
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(null, 2);
    execl("/usr/sbin/nginx", "nginx", "-p", d.c_str(), "-c", confPath.c_str(), "-e", "stderr", "-g", "daemon off;",
          static_cast<char*>(nullptr));
    _exit(127);
  }
  for (int i = 0; i < 250 && !Up(g_port); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  return pid;
}

void StopNginx(pid_t pid) {
  kill(pid, SIGTERM);
  for (int i = 0; i < 150; ++i) {
    if (waitpid(pid, nullptr, WNOHANG) == pid) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

void PrintRatio(const char* label, const char* ours, const char* theirs, double goal) {
  const auto o = g_figures.find(ours), t = g_figures.find(theirs);
  if (o == g_figures.end() || t == g_figures.end() || t->second.seconds <= 0) return;
  const double time = o->second.seconds / t->second.seconds;
  std::printf("ratio %s time ours/curl = %.2f (throughput %.2f of curl's, goal at least %.2f)\n", label, time,
              1 / time, goal);
  if (t->second.cpu > 0) std::printf("ratio %s cpu ours/curl = %.2f\n", label, o->second.cpu / t->second.cpu);
}

}  // namespace

int main(int argc, char** argv) {
  if (access("/usr/sbin/nginx", X_OK) != 0 || access(g_curl.c_str(), X_OK) != 0) {
    std::fprintf(stderr, "http_bench: nginx and curl are needed\n");
    return 1;
  }
  char dir[] = "/tmp/nimbic-http-bench-XXXXXX";
  if (!mkdtemp(dir)) return 1;
  g_dir = dir;
  const pid_t nginx = StartNginx();
  curl_global_init(CURL_GLOBAL_DEFAULT);
  benchmark::Initialize(&argc, argv);
  if (Up(g_port)) benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  curl_global_cleanup();
  StopNginx(nginx);
  PrintRatio("http download 1 GiB to file", "download file ours", "download file curl", 0.8);
  PrintRatio("http download 96 MiB to memory", "download memory ours", "download memory curl", 0.8);
  PrintRatio("http upload 100 MiB", "upload ours", "upload curl", 0.5);
  std::error_code ignored;
  std::filesystem::remove_all(g_dir, ignored);
  return 0;
}
