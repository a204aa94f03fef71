// A real HTTP server for the HTTP client's tests: nginx on 127.0.0.1 with a
// configuration of the tests' own, in a fresh folder that goes with the
// object. The locations below give the statuses, redirects, cookies, chunked
// bodies and stored uploads the tests need.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/daemon_process.h"

namespace nimbic::testing {

// Locations (paths relative to Url("")):
//   /files/<n>.bin      static files of n bytes, n in kFileSizes, content
//                       Content(n); Range gives 206, a range past the end 416;
//                       Last-Modified is kLastModified and If-Modified-Since
//                       gives 304 for any date at or after it
//   /files/<name>       files added with AddFile / AddLargeFile
//   /slow/<name>        the same files as /files/ at kSlowRate bytes a second:
//                       a second's share (head included) at once, the next
//                       when the next second begins (for transfers still
//                       under way when a test acts)
//   /chunked/page.html  a chunked 200 whose decoded body is ChunkedBody()
//   /status/<code>      bare answers 401, 402, 404, 500, 503
//   /redirect/301       301 to /files/1.bin
//   /redirect/302       302 to /files/10241.bin (path only)
//   /redirect/303       303 to /files/10240.bin (path only)
//   /redirect/307       307 to Url("/files/1.bin") (absolute)
//   /redirect/rel/a/b   302 to "../../../files/10241.bin"
//   /redirect/rel/dot   302 to "./dot-target" (200 "dot-target")
//   /redirect/to-404    302 to /status/404
//   /redirect/upload    307 to /upload (for a POST sent again)
//   /redirect/away?to=U 307 to U as given (unescaped), e.g. another server
//   /chain/a...a        one 302 per "a" (to the same path one "a" shorter),
//                       then /chain/ answers 200 "end"
//   /cookie/set?name=N&value=V[&path=P]
//                       200 "set" with "Set-Cookie: N=V; Domain=127.0.0.1; Path=P"
//                       (P "/" when not given)
//   /cookie/secret      200 "set" with "Set-Cookie: peer_secret=<kSecretCookie>;
//                       Domain=127.0.0.1; Path=/echo/cookie" (a value that
//                       no URL carries, for checks of what is logged)
//   /echo/cookie        200 with the request's Cookie value as the body
//   /echo/head          200 with some request header values, one per line
//                       ("cookie=...", "range=...", "ims=...", "host=...",
//                       "pragma=...", "accept=...", "ua=...", "x-test=...")
//   /upload             any POST: the body is stored (StoredBodies), the
//                       answer is 200 "stored\n"
//   /upload-small       a POST over kSmallUploadLimit bytes gets 413 at once,
//                       and the connection closes without reading the body
class NginxServer {
 public:
  static constexpr const char* kProgram = "/usr/sbin/nginx";
  static constexpr std::size_t kFileSizes[] = {0, 1, 10240, 10241, 1048576};
  static constexpr const char* kLastModified = "Thu, 04 Mar 2021 05:06:07 GMT";
  static constexpr const char* kUploadAnswer = "stored\n";
  static constexpr std::size_t kSlowRate = 16384;
  static constexpr std::size_t kSmallUploadLimit = 1024;
  static constexpr const char* kSecretCookie = "Zq7sEcr3tCookieXk";

  static bool Installed() { return DaemonProcess::Installed(kProgram); }

  // Writes the files and the configuration and starts nginx; up() tells
  // whether it listens.
  NginxServer() {
    if (dir_.path().empty()) return;
    const std::filesystem::path& d = dir_.path();
    for (const char* sub : {"docroot", "bodies", "proxy", "fastcgi", "uwsgi", "scgi"})
      std::filesystem::create_directory(d / sub);
    for (std::size_t n : kFileSizes) AddFile(std::to_string(n) + ".bin", Content(n));
    WriteFile(d / "docroot" / "page.html", "<p>before</p>\n<!--# include file=\"part.txt\" -->\n<p>after</p>\n");
    WriteFile(d / "docroot" / "part.txt", ChunkPart());
    SetFixedTime(d / "docroot" / "page.html");
    SetFixedTime(d / "docroot" / "part.txt");
    // Another program's server may take the port in the meantime: then ours
    // writes no pid file (it does so once it listens) and a new port is tried.
    for (int attempt = 0; attempt < 3 && !up_; ++attempt) {
      port_ = FreePort();
      const std::string conf = (d / "nginx.conf").string();
      WriteFile(conf, Configuration());
      daemon_.reset();
      std::error_code ignored;
      std::filesystem::remove(d / "nginx.pid", ignored);
      daemon_ = std::make_unique<DaemonProcess>(
          kProgram, std::vector<std::string>{"-p", d.string(), "-c", conf, "-e", "stderr", "-g", "daemon off;"},
          port_, d);
      for (int i = 0; i < 100 && daemon_->up() && !up_; ++i) {
        up_ = std::filesystem::exists(d / "nginx.pid");
        if (!up_) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    }
  }
  ~NginxServer() { daemon_.reset(); }
  NginxServer(const NginxServer&) = delete;
  NginxServer& operator=(const NginxServer&) = delete;

  bool up() const { return up_; }
  std::uint16_t port() const { return port_; }
  std::filesystem::path docroot() const { return dir_.path() / "docroot"; }
  // The server's folder, removed with it; tests may keep files of their own
  // there.
  const std::filesystem::path& dir() const { return dir_.path(); }

  std::string Url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  std::u16string WUrl(const std::string& path) const {
    const std::string u = Url(path);
    return std::u16string(u.begin(), u.end());
  }
  static std::string FilePath(std::size_t size) { return "/files/" + std::to_string(size) + ".bin"; }

  // The bytes of /files/<size>.bin: a pseudo-random sequence, so that a
  // byte out of place shows.
  static std::string Content(std::size_t size) {
    std::string s(size, '\0');
    std::uint32_t x = 0x2545F491u;
    for (std::size_t i = 0; i < size; ++i) {
      x = x * 1103515245u + 12345u;
      s[i] = static_cast<char>(x >> 16);
    }
    return s;
  }
  static std::time_t LastModifiedTime() {
    std::tm t{};
    t.tm_year = 2021 - 1900;
    t.tm_mon = 2;
    t.tm_mday = 4;
    t.tm_hour = 5;
    t.tm_min = 6;
    t.tm_sec = 7;
    return ::timegm(&t);
  }

  // The decoded body of /chunked/page.html (several chunks, over 10240 bytes).
  static std::string ChunkedBody() { return "<p>before</p>\n" + ChunkPart() + "\n<p>after</p>\n"; }

  // Adds docroot/<name> with the given bytes (and the fixed Last-Modified);
  // returns its path "/files/<name>".
  std::string AddFile(const std::string& name, const std::string& bytes) const {
    const std::filesystem::path p = docroot() / name;
    WriteFile(p, bytes);
    SetFixedTime(p);
    return "/files/" + name;
  }
  // A big file for benchmarks: sparse (zeros) or, when !sparse, Content(1 MiB)
  // repeated. Returns its path "/files/<name>".
  std::string AddLargeFile(const std::string& name, std::uint64_t size, bool sparse = true) const {
    const std::filesystem::path p = docroot() / name;
    if (sparse) {
      WriteFile(p, "");
      std::filesystem::resize_file(p, size);
    } else {
      const std::string block = Content(1 << 20);
      std::ofstream out(p, std::ios::binary);
      for (std::uint64_t left = size; left > 0;) {
        const std::size_t n = left < block.size() ? static_cast<std::size_t>(left) : block.size();
        out.write(block.data(), static_cast<std::streamsize>(n));
        left -= n;
      }
    }
    return "/files/" + name;
  }

  // One upload received at /upload.
  struct StoredBody {
    std::string uri;
    std::string contentLength;  // the request's Content-Length header, "-" when none
    std::string contentType;
    std::string body;           // the bytes nginx received
  };
  // The uploads since the last ClearStoredBodies, oldest first; waits up to
  // timeoutMs for at least count of them (nginx logs after it answered).
  std::vector<StoredBody> StoredBodies(std::size_t count = 1, int timeoutMs = 3000) const {
    std::vector<StoredBody> out;
    for (int waited = 0;; waited += 10) {
      out.clear();
      for (const std::string& line : LogLines("uploads.log", uploads_seen_)) {
        std::vector<std::string> f = Split(line, '|');
        if (f.size() != 4) continue;
        StoredBody b{f[0], f[1], f[2], ReadFile(f[3])};
        out.push_back(std::move(b));
      }
      if (out.size() >= count || waited >= timeoutMs) return out;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  // Forgets the uploads so far and deletes their stored bodies.
  void ClearStoredBodies() {
    uploads_seen_ += LogLines("uploads.log", uploads_seen_).size();
    std::error_code ignored;
    for (const auto& e : std::filesystem::directory_iterator(dir_.path() / "bodies", ignored))
      std::filesystem::remove_all(e.path(), ignored);
  }

  // The requests nginx answered so far, oldest first, as
  // "METHOD URI|status|Range header ('-' when none)"; waits up to timeoutMs
  // for at least count of them.
  std::vector<std::string> Requests(std::size_t count = 0, int timeoutMs = 3000) const {
    for (int waited = 0;; waited += 10) {
      std::vector<std::string> lines = LogLines("access.log", 0);
      if (lines.size() >= count || waited >= timeoutMs) return lines;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }

  std::string ErrorLog() const { return ReadFile(dir_.path() / "error.log"); }

 private:
  static std::string ChunkPart() {
    std::string s;
    for (int i = 0; s.size() < 12000; ++i) s += "line " + std::to_string(i) + " of the included part\n";
    return s;
  }

  std::string Configuration() const {
    const std::string d = dir_.path().string();
    const std::string port = std::to_string(port_);
    std::string c;
    if (::geteuid() == 0) c += "user root;\n";
    c += "master_process off;\nworker_processes 1;\npid " + d + "/nginx.pid;\nerror_log " + d +
         "/error.log info;\nevents { worker_connections 128; }\nhttp {\n"
         "  client_body_temp_path " + d + "/bodies;\n  proxy_temp_path " + d + "/proxy;\n  fastcgi_temp_path " + d +
         "/fastcgi;\n  uwsgi_temp_path " + d + "/uwsgi;\n  scgi_temp_path " + d + "/scgi;\n"
         "  log_format requests '$request|$status|$http_range';\n"
         "  log_format uploads '$request_uri|$content_length|$content_type|$request_body_file';\n"
         "  access_log " + d + "/access.log requests;\n"
         "  types { text/html html; }\n  default_type application/octet-stream;\n"
         "  map $arg_path $set_cookie_path { \"\" /; default $arg_path; }\n"
         "  client_max_body_size 64m;\n  client_body_timeout 5s;\n  keepalive_timeout 5s;\n"
         "  server_tokens off;\n"
         "  server {\n    listen 127.0.0.1:" + port + ";\n    absolute_redirect off;\n"
         "    root " + d + "/docroot;\n    if_modified_since before;\n"
         "    location /files/ { alias " + d + "/docroot/; }\n"
         "    location /slow/ { alias " + d + "/docroot/; limit_rate " + std::to_string(kSlowRate) +
         "; sendfile off; }\n"
         "    location /chunked/ { alias " + d + "/docroot/; ssi on; }\n"
         "    location = /status/401 { return 401; }\n"
         "    location = /status/402 { return 402; }\n"
         "    location = /status/404 { return 404; }\n"
         "    location = /status/500 { return 500; }\n"
         "    location = /status/503 { return 503; }\n"
         "    location = /redirect/301 { return 301 /files/1.bin; }\n"
         "    location = /redirect/302 { return 302 /files/10241.bin; }\n"
         "    location = /redirect/303 { return 303 /files/10240.bin; }\n"
         "    location = /redirect/307 { return 307 http://127.0.0.1:" + port + "/files/1.bin; }\n"
         "    location = /redirect/rel/a/b { return 302 ../../../files/10241.bin; }\n"
         "    location = /redirect/rel/dot { return 302 ./dot-target; }\n"
         "    location = /redirect/rel/dot-target { return 200 \"dot-target\"; }\n"
         "    location = /redirect/to-404 { return 302 /status/404; }\n"
         "    location = /redirect/upload { return 307 /upload; }\n"
         "    location = /redirect/away { return 307 $arg_to; }\n"
         "    location ~ ^/chain/a(a*)$ { return 302 /chain/$1; }\n"
         "    location = /chain/ { return 200 \"end\"; }\n"
         "    location = /cookie/set {\n"
         "      add_header Set-Cookie \"$arg_name=$arg_value; Domain=127.0.0.1; Path=$set_cookie_path\";\n"
         "      return 200 \"set\";\n    }\n"
         "    location = /cookie/secret {\n"
         "      add_header Set-Cookie \"peer_secret=" + std::string(kSecretCookie) +
         "; Domain=127.0.0.1; Path=/echo/cookie\";\n      return 200 \"set\";\n    }\n"
         "    location = /echo/cookie { return 200 \"$http_cookie\"; }\n"
         "    location = /echo/head {\n"
         "      return 200 \"cookie=$http_cookie\\nrange=$http_range\\nims=$http_if_modified_since\\n"
         "host=$http_host\\npragma=$http_pragma\\naccept=$http_accept\\nua=$http_user_agent\\n"
         "x-test=$http_x_test\\n\";\n    }\n"
         "    location = /upload {\n      client_body_in_file_only on;\n"
         "      access_log " + d + "/uploads.log uploads;\n"
         "      proxy_pass http://127.0.0.1:" + port + "/upload-answer;\n    }\n"
         "    location = /upload-small {\n      client_max_body_size " + std::to_string(kSmallUploadLimit) +
         ";\n      lingering_close off;\n      proxy_pass http://127.0.0.1:" + port + "/upload-answer;\n    }\n"
         "    location = /upload-answer { access_log off; return 200 \"stored\\n\"; }\n"
         "  }\n}\n";
    return c;
  }

  std::vector<std::string> LogLines(const std::string& name, std::size_t skip) const {
    std::vector<std::string> lines;
    std::istringstream in(ReadFile(dir_.path() / name));
    std::size_t i = 0;
    for (std::string line; std::getline(in, line); ++i)
      if (i >= skip) lines.push_back(line);
    return lines;
  }
  static std::vector<std::string> Split(const std::string& s, char sep) {
    std::vector<std::string> f;
    std::size_t from = 0;
    for (std::size_t at; (at = s.find(sep, from)) != std::string::npos; from = at + 1) f.push_back(s.substr(from, at - from));
    f.push_back(s.substr(from));
    return f;
  }
  static std::string ReadFile(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  static void WriteFile(const std::filesystem::path& p, const std::string& bytes) {
    std::ofstream(p, std::ios::binary | std::ios::trunc).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  static void SetFixedTime(const std::filesystem::path& p) {
    const timespec times[2] = {{LastModifiedTime(), 0}, {LastModifiedTime(), 0}};
    ::utimensat(AT_FDCWD, p.c_str(), times, 0);
  }

  ScratchDir dir_;
  std::uint16_t port_ = 0;
  std::unique_ptr<DaemonProcess> daemon_;
  bool up_ = false;
  std::size_t uploads_seen_ = 0;
};

}  // namespace nimbic::testing
