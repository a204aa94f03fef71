// `nimbic get`: one HTTP transfer through the library's download client, as
// users see it: a GET into a file (resumable) or to standard output, or a
// POST of a file, of text or of a form, with a progress bar on standard
// error, redirects followed, and the outcome told in words.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nimbic/base/zt_string.h>
#include <nimbic/data/data_util.h>
#include <nimbic/http/http_download.h>
#include <nimbic/module/version.h>
#include <nimbic/net/network.h>
#include <nimbic/platform/com_ptr.h>
#include <nimbic/platform/msgloop.h>

#include "net/proxy_env.h"
#include "net/settings_keys.h"
#include "tools/commands.h"
#include "tools/options.h"
#include "tools/progress_bar.h"

namespace nimbic::tools {
namespace {

// Printed to standard output with exit status 0 when help is asked for. The text is not derived
// from the parser, so an option or exit status changed in ParseGetOptions or RunGetCommand has to
// be changed here by hand.
constexpr const char kUsage[] =
    "usage: nimbic get URL [-o FILE] [--resume] [--header 'Name: value']...\n"
    "                  [--if-modified-since DATE]\n"
    "                  [--post-file FILE | --post-data TEXT |\n"
    "                   --form name=value... [--form-file name=PATH]]\n"
    "                  [--proxy URL] [--quiet]\n"
    "\n"
    "Fetches URL (http://host[:port]/path?query; a URL without a scheme is\n"
    "taken as http://; a #fragment is not sent; user:password@ is refused,\n"
    "an Authorization --header carries credentials) with the library's HTTP\n"
    "client, follows redirects, and writes the body to FILE or to standard\n"
    "output. Standard error shows the progress (a line redrawn in place on a\n"
    "terminal, a plain line a second otherwise), the status and what the\n"
    "outcome means.\n"
    "\n"
    "  -o FILE                   write the body to FILE; it is replaced only\n"
    "                            once the transfer has succeeded (a pipe or a\n"
    "                            device is written into)\n"
    "  --resume                  with -o: keep what FILE holds and ask for the\n"
    "                            rest\n"
    "  --header 'Name: value'    an extra request header (repeatable; not Host,\n"
    "                            Content-Length, Transfer-Encoding or Range)\n"
    "  --if-modified-since DATE  only if changed since DATE, an HTTP date such\n"
    "                            as 'Sun, 06 Nov 1994 08:49:37 GMT'\n"
    "  --post-file FILE          POST the bytes of FILE\n"
    "  --post-data TEXT          POST TEXT\n"
    "  --form name=value         a multipart form field (repeatable)\n"
    "  --form-file name=PATH     a multipart part holding the file's bytes\n"
    "  --proxy URL               http://[user:password@]host:port or\n"
    "                            socks5://[user:password@]host:port\n"
    "  --quiet, -q               no progress and no status line on success\n"
    "\n"
    "Without --proxy the proxy variables of the environment apply, except for\n"
    "a loopback host and for hosts that no_proxy/NO_PROXY lists. Without -o\n"
    "the body is kept in a temporary file until the transfer is over and then\n"
    "copied to standard output.\n"
    "\n"
    "Exit status: 0 a 2xx answer received in full, or 304 not modified;\n"
    "1 the transfer failed (the reason is printed); 2 usage error or a file\n"
    "that cannot be read or written; 130 interrupted.\n";

constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
// 128 + 2, the shell's convention for a command ended by SIGINT. SIGTERM and SIGHUP share OnSignal
// and so end with the same status.
constexpr int kExitInterrupted = 130;

// Prints the problem and returns the exit status, so that a caller can report and leave in one
// statement: return Usage(...).
int Usage(const std::string& problem) {
  std::fprintf(stderr, "nimbic get: %s (see nimbic get --help)\n", problem.c_str());
  return kExitUsage;
}

// Takes the error number as an argument instead of reading errno, since some callers have no
// failed call behind them: a directory found by stat is reported with EISDIR.
int FileProblem(const std::string& path, const char* what, int error) {
  std::fprintf(stderr, "nimbic get: %s: %s: %s\n", path.c_str(), what, std::strerror(error));
  return kExitUsage;
}

// The parsed command line. ParseGetOptions fills it and checks the combinations, so RunGetCommand
// may rely on at most one kind of body being set and on resume coming with an output and without a
// post.
struct GetOptions {
  std::string url;
  // Empty means standard output, which is why ParseGetOptions refuses an empty -o value.
  std::string output;
  bool resume = false;
  bool quiet = false;
  std::vector<std::string> headers;
  // Set when a --header names User-Agent; RunGetCommand then leaves out its own nimbic/version
  // value.
  bool userAgentGiven = false;
  std::optional<SYSTEMTIME> ifModifiedSince;
  std::optional<std::string> postFile;
  std::optional<std::string> postData;
  std::vector<std::pair<std::string, std::string>> form;
  std::optional<std::pair<std::string, std::string>> formFile;
  std::string proxy;

  // Tells a post from a download. It decides where the body lands: a download is given a
  // destination by RunGetCommand, while a post's answer is fetched from the client's own file
  // afterwards.
  bool Posts() const { return postFile || postData || !form.empty() || formFile; }
};

// The options that consume the next value. ParseGetOptions looks a name up here before reading the
// value and then goes through its branches. A new option must be in both places: with a branch
// alone it is reported as unknown, with an entry alone its value is read and dropped.
constexpr std::string_view kValueOptions[] = {"-o",          "--output",    "--header", "--if-modified-since",
                                              "--post-file", "--post-data", "--form",   "--form-file",
                                              "--proxy"};
// The position is the value stored in wDayOfWeek and compared with DayOfWeek, so Sunday must stay
// at 0. Months are zero-based here and get 1 added for wMonth.
constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Reads exactly count decimal digits from position at; running past the end, a sign or a blank
// fails. There is no overflow check, so count must stay small: the callers pass 5 at most. On
// failure out may hold the digits read so far.
bool Digits(std::string_view text, std::size_t at, std::size_t count, unsigned& out) {
  out = 0;
  for (std::size_t i = at; i < at + count; ++i) {
    if (i >= text.size() || text[i] < '0' || text[i] > '9') return false;
    out = out * 10 + static_cast<unsigned>(text[i] - '0');
  }
  return true;
}

int IndexOf(const char* const* names, int count, std::string_view name) {
  for (int i = 0; i < count; ++i) {
    if (name == names[i]) return i;
  }
  return -1;
}

// Sunday 0, for a date of the Gregorian calendar.
int DayOfWeek(unsigned year, unsigned month, unsigned day) {
  // One offset a month, for the days that the months before it add modulo 7. Example for 6
  // November 1994: 1994 + 498 - 19 + 4 + 2 + 6 = 2485, and 2485 % 7 = 0, a Sunday.
  static const int kOffsets[] = {0, 3, 2, 5, 0, 3, 5, 1, 4, 6, 2, 4};
  // January and February count with the year before, because a leap day of their own year comes
  // after them or at their very end and must not shift them.
  if (month < 3) year -= 1;
  return static_cast<int>((year + year / 4 - year / 100 + year / 400 + kOffsets[month - 1] + day) % 7);
}

// "Sun, 06 Nov 1994 08:49:37 GMT", exactly; the weekday must match the date.
std::optional<SYSTEMTIME> ParseHttpDate(std::string_view text) {
  // The length is tested first, which makes the fixed positions below valid: day at 5, month name
  // at 8, year at 12, hour at 17, minute at 20, second at 23. Names are matched with their exact
  // case, so "nov" fails.
  if (text.size() != 29 || text.substr(3, 2) != ", " || text[7] != ' ' || text[11] != ' ' || text[16] != ' ' ||
      text[19] != ':' || text[22] != ':' || text.substr(25) != " GMT") {
    return std::nullopt;
  }
  const int weekday = IndexOf(kDays, 7, text.substr(0, 3));
  const int month = IndexOf(kMonths, 12, text.substr(8, 3));
  unsigned day = 0, year = 0, hour = 0, minute = 0, second = 0;
  if (weekday < 0 || month < 0 || !Digits(text, 5, 2, day) || !Digits(text, 12, 4, year) ||
      !Digits(text, 17, 2, hour) || !Digits(text, 20, 2, minute) || !Digits(text, 23, 2, second)) {
    return std::nullopt;
  }
  static const unsigned kDaysIn[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  // month is zero-based, so 1 is February. The table holds 29 for it, and other years get 28: 1900
  // divides by 100 but not by 400 and has 28, 2000 has 29.
  const unsigned lastDay = month == 1 && !leap ? 28 : kDaysIn[month];
  // SYSTEMTIME's years start at 1601. Second 60 is let through because HTTP dates allow for a leap
  // second. This test must also come before DayOfWeek, which expects a real date.
  if (year < 1601 || day < 1 || day > lastDay || hour > 23 || minute > 59 || second > 60) return std::nullopt;
  if (DayOfWeek(year, static_cast<unsigned>(month + 1), day) != weekday) return std::nullopt;
  SYSTEMTIME t{};
  t.wYear = static_cast<WORD>(year);
  t.wMonth = static_cast<WORD>(month + 1);
  t.wDayOfWeek = static_cast<WORD>(weekday);
  t.wDay = static_cast<WORD>(day);
  t.wHour = static_cast<WORD>(hour);
  t.wMinute = static_cast<WORD>(minute);
  t.wSecond = static_cast<WORD>(second);
  return t;
}

// Keeps header lines, form pairs and the URL on one line; a CR or LF inside a header would end it
// early and turn the rest into another line of the request.
bool HasLineBreak(std::string_view text) { return text.find_first_of("\r\n") != std::string_view::npos; }

// "Name: value" with a token for a name.
std::optional<std::string> HeaderLine(std::string_view text) {
  // The first colon ends the name, so the value may hold more of them. "X-Time:  08:49" comes back
  // as "X-Time: 08:49", with the leading blanks reduced to one. An empty value is accepted, an
  // empty name is not.
  const std::size_t colon = text.find(':');
  if (colon == 0 || colon == std::string_view::npos || HasLineBreak(text)) return std::nullopt;
  const std::string_view name = text.substr(0, colon);
  if (name.find_first_of(" \t\"(),/;<=>?@[\\]{}") != std::string_view::npos) return std::nullopt;
  for (const char c : name) {
    // Leaves printable ASCII without the blank. The cast matters where char is signed: a byte of
    // 0x80 or above would be negative there and pass the upper test.
    if (static_cast<unsigned char>(c) < 0x21 || static_cast<unsigned char>(c) > 0x7e) return std::nullopt;
  }
  std::string_view value = text.substr(colon + 1);
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  return std::string(name) + ": " + std::string(value);
}

// Splits at the first '=', so "a=b=c" gives the name "a" and the value "b=c". The value may be
// empty, which suits --form; --form-file tests for that itself.
bool SplitAssignment(std::string_view text, std::pair<std::string, std::string>& out) {
  const std::size_t eq = text.find('=');
  if (eq == 0 || eq == std::string_view::npos || HasLineBreak(text)) return false;
  out = {std::string(text.substr(0, eq)), std::string(text.substr(eq + 1))};
  return true;
}

// Folds the ASCII letters alone and ignores the locale, which is enough for header names and the
// URL scheme.
bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// What the client cannot use in the host[:port] of an http:// URL, in words
// that never quote it (it may hold a password); empty when it is fine.
std::string UrlAuthorityProblem(std::string_view url) {
  std::string_view authority = url.substr(7);
  authority = authority.substr(0, authority.find_first_of("/?#"));
  // Tested before the port: in user:password@host the text after the first colon would otherwise
  // be taken for a bad port, and the message would mislead.
  if (authority.find('@') != std::string_view::npos)
    return "the URL holds a user name or password, which nimbic get does not send "
           "(an 'Authorization: ...' --header can carry credentials)";
  if (authority.find_first_of("[]") != std::string_view::npos)
    return "the URL's host must be a name or an IPv4 address";
  const std::size_t colon = authority.find(':');
  if (colon == std::string_view::npos) return {};
  unsigned port = 0;
  const std::string_view digits = authority.substr(colon + 1);
  // Five digits at most keep the number below 100000, so Digits cannot overflow before the range
  // is tested. A colon with nothing after it is refused too.
  if (digits.empty() || digits.size() > 5 || !Digits(digits, 0, digits.size(), port) || port < 1 || port > 65535)
    return "the URL's port must be a number from 1 to 65535";
  return {};
}

// Returns an empty text on success, else what was wrong.
std::string ParseGetOptions(OptionReader& in, GetOptions& o) {
  std::string value;
  // Counts kinds of body, not options. A second --post-data replaces the first and still counts
  // once, and --form and --form-file share one count, since they make up one multipart body. More
  // than 1 is refused after the loop, so the order of the options does not matter.
  int bodies = 0;
  while (in.Next()) {
    const std::string_view name = in.Name();
    if (name == "--resume") {
      o.resume = true;
    } else if (name == "--quiet" || name == "-q") {
      o.quiet = true;
    } else if (std::find(std::begin(kValueOptions), std::end(kValueOptions), name) == std::end(kValueOptions)) {
      return "unknown option '" + std::string(name) + "'";
    } else if (!in.Value(value)) {
      return in.Problem();
    } else if (name == "-o" || name == "--output") {
      if (value.empty()) return std::string(name) + " needs a file name";
      o.output = value;
    } else if (name == "--header") {
      const std::optional<std::string> line = HeaderLine(value);
      if (!line) return "--header takes 'Name: value' on one line";
      // The client sends these itself; a second copy breaks the request.
      const std::string_view headerName = std::string_view(*line).substr(0, line->find(':'));
      for (const char* own : {"Host", "Content-Length", "Transfer-Encoding", "Range"}) {
        if (EqualsNoCase(headerName, own))
          return "--header cannot set Host, Content-Length, Transfer-Encoding or Range: they are the "
                 "client's own (--resume asks for a range)";
      }
      if (EqualsNoCase(line->substr(0, line->find(':')), "User-Agent")) o.userAgentGiven = true;
      o.headers.push_back(*line);
    } else if (name == "--if-modified-since") {
      o.ifModifiedSince = ParseHttpDate(value);
      if (!o.ifModifiedSince) return "--if-modified-since takes an HTTP date such as 'Sun, 06 Nov 1994 08:49:37 GMT'";
    } else if (name == "--post-file") {
      if (value.empty()) return "--post-file needs a file name";
      if (!o.postFile) ++bodies;
      o.postFile = value;
    } else if (name == "--post-data") {
      if (value.empty()) return "--post-data needs at least one byte";
      if (!o.postData) ++bodies;
      o.postData = value;
    } else if (name == "--form") {
      std::pair<std::string, std::string> field;
      if (!SplitAssignment(value, field)) return "--form takes name=value";
      if (o.form.empty() && !o.formFile) ++bodies;
      o.form.push_back(std::move(field));
    } else if (name == "--form-file") {
      std::pair<std::string, std::string> part;
      if (!SplitAssignment(value, part) || part.second.empty()) return "--form-file takes name=PATH";
      if (o.formFile) return "--form-file may be given once";
      if (o.form.empty()) ++bodies;
      o.formFile = std::move(part);
    } else if (name == "--proxy") {
      o.proxy = value;
    }
  }
  // Looked at before the operands, so that a problem met by the reader is not covered up by a
  // complaint about a missing URL.
  if (!in.Problem().empty()) return in.Problem();
  if (in.Operands().empty()) return "a URL is required";
  if (in.Operands().size() > 1) return "one URL only ('" + in.Operands()[1] + "' is one too many)";
  o.url = in.Operands()[0];
  if (o.url.find("://") == std::string::npos) o.url = "http://" + o.url;
  if (!EqualsNoCase(std::string_view(o.url).substr(0, 7), "http://")) return "only http:// URLs can be fetched";
  if (o.url.size() == 7 || std::string_view("/:?#").find(o.url[7]) != std::string_view::npos)
    return "the URL names no host";
  if (HasLineBreak(o.url) || o.url.find(' ') != std::string::npos) return "the URL holds blanks or line breaks";
  if (std::string problem = UrlAuthorityProblem(o.url); !problem.empty()) return problem;
  // The fragment stays with the caller; a query needs a path before it.
  if (const std::size_t hash = o.url.find('#'); hash != std::string::npos) o.url.erase(hash);
  if (const std::size_t end = o.url.find_first_of("/?", 7); end != std::string::npos && o.url[end] == '?')
    o.url.insert(end, "/");
  if (bodies > 1) return "--post-file, --post-data and --form/--form-file exclude each other";
  if (o.resume && o.output.empty()) return "--resume needs -o FILE";
  if (o.resume && o.Posts()) return "--resume applies to downloads, not to posts";
  if (o.ifModifiedSince && o.Posts()) return "--if-modified-since applies to downloads, not to posts";
  return {};
}

// The host of an http:// URL, without port or brackets.
std::string UrlHost(const std::string& url) {
  std::string_view rest = std::string_view(url).substr(7);
  rest = rest.substr(0, rest.find_first_of("/?#"));
  if (const std::size_t at = rest.rfind('@'); at != std::string_view::npos) rest.remove_prefix(at + 1);
  if (!rest.empty() && rest.front() == '[') return std::string(rest.substr(1, rest.find(']') - 1));
  return std::string(rest.substr(0, rest.find(':')));
}

// url with any user:password@ before its host shown as "***@".
std::string WithoutCredentials(std::string url) {
  const std::size_t scheme = url.find("://");
  const std::size_t start = scheme == std::string::npos ? 0 : scheme + 3;
  const std::size_t end = url.find_first_of("/?#", start);
  const std::size_t at = url.rfind('@', end == std::string::npos ? std::string::npos : end - 1);
  if (at != std::string::npos && at >= start) url.replace(start, at - start, "***");
  return url;
}

// The client takes wide strings, while options and paths are UTF-8 here. The text is read up to
// its first NUL. A pointer from GetString() on the returned temporary lasts until the end of the
// full expression, so it must be used within the call it is passed to.
CZTStringW Wide(const std::string& text) { return CZTStringW(tagUTF8{}, text.c_str()); }

// The proxy of the connections: --proxy, else the environment's proxy for
// a host that is not loopback and not listed in no_proxy. Empty on success;
// shown gets --proxy's host:port.
std::string ApplyProxy(const GetOptions& o, CZTHttpDownload& download, std::string& shown) {
  // On this path shown stays empty, so a failed connection is reported with a proxy address just
  // when --proxy named one. A non-empty return ends the command as a usage error.
  if (o.proxy.empty()) {
    const std::string host = UrlHost(o.url);
    if (!IsLoopbackHost(host) && !NoProxyListsHost(host)) download.SetUseIEProxy(1);
    return {};
  }
  const char* why = nullptr;
  const std::optional<net::ProxyUrl> url = net::ParseProxyUrl(o.proxy, "http", &why);
  // The parser's reason is used if it gave one. The proxy URL itself is not repeated in the
  // message, as it may hold a password.
  if (!url) return std::string("--proxy: ") + (why ? why : "not a proxy URL");
  if (url->scheme != "http" && url->scheme != "socks") return "--proxy takes an http:// or socks5:// URL";
  if (!url->port) return "--proxy needs a port";
  ComPtr<IZTData> settings;
  if (!Util::Data::CreateZTData(&settings)) return "out of memory";
  settings->SetByte(net::keys::kProxyType, url->scheme == "http" ? 4 : 1);
  settings->SetStr(net::keys::kProxyAddr, Wide(url->host).GetString());
  settings->SetWord(net::keys::kProxyPort, url->port);
  if (url->account) {
    settings->SetStr(net::keys::kProxyUserName, Wide(url->account->userName).GetString());
    settings->SetStr(net::keys::kProxyPassword, Wide(url->account->password).GetString());
  }
  download.SetProxySettings(settings.Get());
  // A host with a colon in it is an IPv6 address and gets brackets to set it apart from the port:
  // "::1" and 8080 become "[::1]:8080". User name and password are left out, because this text
  // ends up in an error message.
  shown = (url->host.find(':') != std::string::npos ? "[" + url->host + "]" : url->host) + ":" +
          std::to_string(url->port);
  return {};
}

// What a completion code means, with the status where it tells more.
std::string CompletionMeaning(int code, DWORD status) {
  const std::string s = std::to_string(status);
  switch (code) {
    case kHttpCompleteSuccess:
      // The client's success code does not imply a 2xx answer; RunGetCommand tests the status as
      // well and treats the other two outcomes here as failures.
      return status >= 200 && status < 300 ? "complete (" + s + ")"
             : status >= 300 && status < 400 ? "redirect without a usable Location (" + s + ")"
                                             : "no usable answer (" + s + ")";
    case kHttpCompleteNotModified:
      return "not modified (304)";
    case kHttpCompleteFail:
      // Status 0 means that there was no answer to quote, so it is dealt with before the tests on
      // particular statuses.
      if (!status) return "failed: bad URL, or the retry or redirect limit was reached";
      // The answer began well here, so the status alone would read like a success; the text has to
      // say that the body did not arrive whole.
      if (status == 200 || status == 206) return "failed: cut off again and again, retries exhausted (" + s + ")";
      if (status == 416) return "failed: the range asked for cannot be served (416)";
      // The statuses the client follows; 301 is not one of them.
      if (status == 302 || status == 303 || status == 307)
        return "failed: the redirect was not followed (a Location that is not http://, or too many redirects) (" +
               s + ")";
      return "failed: unexpected status (" + s + ")";
    case kHttpCompleteDenied:
      if (status == 401) return "unauthorized (401)";
      if (status == 402) return "payment required (402)";
      if (!status) return "the server closed the connection without an answer";
      return "the server closed the connection (" + s + ")";
    case kHttpCompleteStoreFail:
      return "the body could not be stored";
    case kHttpCompleteConnectFail:
      return "the connection could not be established";
    case kHttpCompleteNotFound:
      return "not found (404)";
    case kHttpCompleteUnavailable:
      return "service unavailable (503)";
    default:
      return "failed with completion code " + std::to_string(code) + (status ? " (" + s + ")" : "");
  }
}

// Seconds on a clock that does not jump when the system time is set. The starting point is
// arbitrary, so just the difference of two readings means something.
double Now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The handler does nothing but set this flag, as little else is allowed in a signal handler.
// RunGetCommand polls it between turns of the message loop and does the cancelling and cleaning up
// itself.
volatile sig_atomic_t g_interrupted = 0;
void OnSignal(int) { g_interrupted = 1; }

// Receives the client's notifications, draws the progress and records the outcome. RunGetCommand
// runs the message loop until done is set and then reads code.
class GetSink final : public CZTHttpDownloadSink {
 public:
  GetSink(const GetOptions& o, bool upload, std::uint64_t already)
      : quiet_(o.quiet), upload_(upload), already_(already), bar_(isatty(STDERR_FILENO) == 1, upload ? "sent " : "") {
    // already is the number of bytes a resumed file held at the start, 0 for other transfers, so
    // that the bar can start from there.
    bar_.Start(Now(), already);
  }

  void OnProgress(CZTHttpDownload*, DWORD done, DWORD total) override {
    // The parameter done, a byte count, hides the member of the same name in this method.
    if (quiet_) return;
    // done is what the destination holds; a 206's total is the whole file's.
    Write(bar_.Update(Now(), done, total));
  }
  void OnComplete(CZTHttpDownload*, int error) override {
    code = error;
    done = true;
  }
  void OnRedirected(CZTHttpDownload*, const WCHAR* newUrl) override {
    if (quiet_) return;
    // The bar is finished before the message and a new one begun after it, so that the two do not
    // share a line. The new bar starts from the same resumed offset. The new address comes from
    // the server and may hold credentials, so they are masked.
    Write(bar_.Finish(Now()));
    std::fprintf(stderr, "redirected to %s\n", WithoutCredentials(CZTStringA(tagUTF8{}, newUrl).GetString()).c_str());
    bar_ = ProgressBar(isatty(STDERR_FILENO) == 1, upload_ ? "sent " : "");
    bar_.Start(Now(), already_);
  }
  void FinishBar() {
    if (!quiet_) Write(bar_.Finish(Now()));
  }

  // Set by OnComplete alone. It stays false when a signal ends the wait, and that is how
  // RunGetCommand tells an interrupted transfer from a finished one.
  bool done = false;
  int code = -1;

 private:
  static void Write(const std::string& text) {
    // An empty text means that the bar has nothing to draw at this moment.
    if (text.empty()) return;
    std::fputs(text.c_str(), stderr);
    std::fflush(stderr);
  }

  bool quiet_;
  bool upload_;
  std::uint64_t already_;
  ProgressBar bar_;
};

// A file that is removed when it goes, unless kept.
class TempFile {
 public:
  TempFile() = default;
  ~TempFile() {
    // An empty path_ means that nothing is owned. Copying is disabled below because two owners
    // would both remove the same file.
    if (!path_.empty()) ::unlink(path_.c_str());
  }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;

  // A new empty file from a mkstemp pattern, with the mode a new file
  // would get under the umask.
  bool Create(std::string pattern) {
    // mkstemp writes the chosen name into the pattern, which is why the parameter is a copy.
    const int fd = ::mkstemp(pattern.data());
    if (fd < 0) return false;
    // The umask can be read only by setting it, so it is set to 0 and put back at once. mkstemp
    // creates the file with mode 0600; under a umask of 022 it ends up as 0666 & ~022 = 0644, like
    // a file made by fopen.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(fd, 0666 & ~mask);
    ::close(fd);
    // Stored after mkstemp has succeeded, so a failed Create leaves nothing for the destructor to
    // remove.
    path_ = pattern;
    return true;
  }
  // Takes over a file made elsewhere, here the client's file with a post's answer. A path held
  // before would be forgotten, not removed; RunGetCommand calls Create for downloads and Adopt for
  // posts, so the two do not meet.
  void Adopt(std::string path) { path_ = std::move(path); }
  const std::string& path() const { return path_; }
  // For use after the file has been renamed into place: the destructor then has no path to remove.
  void Keep() { path_.clear(); }
  // Opens the file for reading and takes it off the disk at once, so that
  // nothing is left if the process dies while reading it.
  FILE* OpenAndRemove() {
    // The open descriptor keeps the data readable after the unlink. If the open fails, path_ stays
    // set and the destructor still removes the file. The caller closes the stream.
    FILE* in = std::fopen(path_.c_str(), "rb");
    if (in) {
      ::unlink(path_.c_str());
      path_.clear();
    }
    return in;
  }

 private:
  std::string path_;
};

// "dir/out.bin" gives "dir/.out.bin.part-XXXXXX". The temporary file has to be in the same
// directory because rename cannot move a file to another file system.
std::string TempPatternBeside(const std::string& file) {
  const std::size_t slash = file.rfind('/');
  const std::string dir = slash == std::string::npos ? std::string() : file.substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? file : file.substr(slash + 1);
  return dir + "." + name + ".part-XXXXXX";
}

std::string TempPattern() {
  const char* tmp = std::getenv("TMPDIR");
  // A TMPDIR that is set but empty counts as unset; otherwise the file would land in the root
  // directory.
  return std::string(tmp && *tmp ? tmp : "/tmp") + "/nimbic-get-XXXXXX";
}

// Copies the temporary file to out, removing it first; errno is kept on
// failure.
bool CopyTo(TempFile& file, FILE* out, std::uint64_t& bytes) {
  FILE* in = file.OpenAndRemove();
  if (!in) return false;
  std::vector<char> buffer(1 << 20);
  bool ok = true;
  bytes = 0;
  while (ok) {
    const std::size_t n = std::fread(buffer.data(), 1, buffer.size(), in);
    if (n && std::fwrite(buffer.data(), 1, n, out) != n) ok = false;
    bytes += n;
    // A short read means the end of the file or an error, and ferror tells which. A full buffer
    // leads to another turn, so a file of exactly 1 MiB takes a second read that returns 0.
    if (n < buffer.size()) {
      if (std::ferror(in)) ok = false;
      break;
    }
  }
  const int error = errno;
  std::fclose(in);
  if (std::fflush(out) != 0) ok = false;
  errno = ok ? 0 : error;
  return ok;
}

// Gives 0 for a missing file as well as for an empty one. That suits --resume, where a file not
// there yet has 0 bytes already; callers that need the difference use access first.
std::uint64_t FileSize(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
}

// The first line of the response head, for the status line.
std::string StatusLine(const CZTHttpDownload& download) {
  CZTStringW head;
  // Empty when there is no response head, in which case the final message leaves out the "line: "
  // part.
  if (!download.GetRawResponseHeader(head) || head.GetLength() == 0) return {};
  std::string text = CZTStringA(tagUTF8{}, head.GetString()).GetString();
  return text.substr(0, text.find_first_of("\r\n"));
}

}  // namespace

// Checks options and files before touching the network, picks a destination, runs the transfer on
// the message loop and then moves the body to where the user wants it. Until the transfer has
// succeeded, an output file is not changed unless --resume writes into it directly. Each way out
// after the destination is chosen relies on temp's destructor to remove a temporary file.
int RunGetCommand(int argc, char** argv) {
  OptionReader in(argc, argv);
  if (in.WantsHelp()) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  GetOptions o;
  if (std::string problem = ParseGetOptions(in, o); !problem.empty()) return Usage(problem);

  // The client takes only a file that holds bytes.
  for (const std::string* path : {o.postFile ? &*o.postFile : nullptr, o.formFile ? &o.formFile->second : nullptr}) {
    if (!path) continue;
    if (::access(path->c_str(), R_OK) != 0) return FileProblem(*path, "cannot be read", errno);
    // access succeeds on a readable directory, and its size need not be 0, so a directory has to
    // be recognised by its type.
    if (struct stat st{}; ::stat(path->c_str(), &st) == 0 && S_ISDIR(st.st_mode))
      return FileProblem(*path, "cannot be read", EISDIR);
    if (FileSize(*path) == 0) {
      std::fprintf(stderr, "nimbic get: %s: empty, nothing to post\n", path->c_str());
      return kExitUsage;
    }
  }

  // A pipe or a device (/dev/null) is written into, never replaced.
  bool outputIsSpecial = false;
  // stat follows links, so a link to a device counts as the device. A name that does not exist yet
  // leaves outputIsSpecial false and is created as a regular file.
  if (struct stat st{}; !o.output.empty() && ::stat(o.output.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return FileProblem(o.output, "cannot be written", EISDIR);
    outputIsSpecial = !S_ISREG(st.st_mode);
  }
  if (o.resume && outputIsSpecial) return Usage("--resume needs -o to name a regular file");
  // A link keeps pointing at the file, which the body replaces.
  std::string outputFile = o.output;
  if (struct stat st{}; !o.output.empty() && ::lstat(o.output.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    if (char* real = ::realpath(o.output.c_str(), nullptr)) {
      outputFile = real;
      std::free(real);
    }
  }

  // Where the body goes while it comes: the output file itself when
  // resuming, else a temporary file (beside the output, so that it can be
  // renamed over it once complete).
  TempFile temp;
  std::string destination;
  std::uint64_t already = 0;
  // A file that --resume creates goes again if the command ends with it empty.
  bool resumeCreates = false;
  // Removes the file if it was absent at the start and is still empty. A partly received body
  // stays, so that a later --resume can go on from it. The capture is by reference and sees
  // resumeCreates as set below.
  const auto dropCreatedEmpty = [&] {
    if (resumeCreates && FileSize(o.output) == 0) ::unlink(o.output.c_str());
  };
  if (!o.Posts()) {
    if (o.resume) {
      destination = o.output;
      // Must be found out before the transfer starts, since the client may create the file.
      resumeCreates = ::access(o.output.c_str(), F_OK) != 0;
      already = FileSize(o.output);
    } else {
      // A body for standard output or a device is copied at the end, so its temporary file can be
      // anywhere. One for a regular file is renamed at the end and has to lie beside outputFile,
      // the link's target if -o names a link.
      const std::string pattern = o.output.empty() || outputIsSpecial ? TempPattern() : TempPatternBeside(outputFile);
      if (!temp.Create(pattern)) return FileProblem(o.output.empty() ? pattern : o.output, "cannot be written", errno);
      destination = temp.path();
    }
  }

  // sa_flags stays 0, without SA_RESTART, so a signal cuts short a blocking call that can be
  // interrupted, and the loop gets to see g_interrupted.
  struct sigaction action{};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  // A signal ignored from the start (nohup, a background job) stays ignored.
  const auto catchSignal = [&](int number, struct sigaction& old) {
    sigaction(number, nullptr, &old);
    if (old.sa_handler != SIG_IGN) sigaction(number, &action, nullptr);
  };
  struct sigaction oldInt{}, oldTerm{}, oldHup{};
  catchSignal(SIGINT, oldInt);
  catchSignal(SIGTERM, oldTerm);
  catchSignal(SIGHUP, oldHup);
  // With SIGPIPE ignored, writing to a closed pipe or connection fails with EPIPE instead of
  // killing the process, so the error is reported and temporary files are removed. It is not set
  // back when the transfer is over.
  signal(SIGPIPE, SIG_IGN);

  CZTHttpDownload download;
  GetSink sink(o, o.Posts(), already);
  download.SetUIInterface(&sink);
  if (!o.quiet) download.SetEventMask(8 | 0x10);
  std::string proxyShown;
  if (std::string problem = ApplyProxy(o, download, proxyShown); !problem.empty()) return Usage(problem);
  if (!o.userAgentGiven) download.AddInfo(u"User-Agent", Wide(std::string("nimbic/") + nimbic_version()).GetString());
  for (const std::string& line : o.headers) download.AddInfo(Wide(line).GetString());

  const CZTStringW url = Wide(o.url);
  int started = 0;
  // ParseGetOptions allows one kind of body, so at most one of these posting branches applies; the
  // last one is the plain download.
  if (o.postFile) {
    started = download.Upload(url, Wide(*o.postFile));
  } else if (o.postData) {
    // The bytes belong to o, which lives until this function returns, so the pointer stays valid
    // for the whole transfer.
    started = download.Upload(url, reinterpret_cast<const BYTE*>(o.postData->data()),
                              static_cast<DWORD>(o.postData->size()));
  } else if (!o.form.empty() || o.formFile) {
    // The text fields are added before the call that starts the upload. Without a file part that
    // call gets an empty name and no data, and the form consists of the fields alone.
    for (const auto& [name, value] : o.form) download.AddFormData(Wide(name), Wide(value));
    started = o.formFile ? download.UploadFormData(url, Wide(o.formFile->first), Wide(o.formFile->second))
                         : download.UploadFormData(url, u"", nullptr, 0);
  } else {
    started = download.Download(url, o.ifModifiedSince ? &*o.ifModifiedSince : nullptr, Wide(destination),
                                o.resume ? 1 : 0);
  }
  if (!started) {
    std::fprintf(stderr, "nimbic get: the transfer of %s could not be started\n", o.url.c_str());
    dropCreatedEmpty();
    return kExitFailed;
  }

  while (!sink.done && !g_interrupted) Util::MsgLoop::RunUntil([&] { return sink.done || g_interrupted; }, 100);
  // From here a signal acts as it did before the command, so a long copy to standard output can be
  // broken off at once. CopyTo removes the temporary file from the disk before it reads it, and
  // nothing is left behind then.
  sigaction(SIGINT, &oldInt, nullptr);
  sigaction(SIGTERM, &oldTerm, nullptr);
  sigaction(SIGHUP, &oldHup, nullptr);
  // Tests done and not g_interrupted: a transfer that completed just as the signal came is treated
  // as complete.
  if (!sink.done) {
    download.CancelDownload();
    Util::MsgLoop::RunFor(0);  // the cancelled transfer's queued notifications are dropped (and freed)
  }

  // A post's answer is in the client's own temporary file.
  if (o.Posts()) {
    // Adopted before the outcome is looked at, so that the client's file is removed on the
    // interrupted and failed paths as well. If there is no such file, destination stays empty, and
    // the copying below is skipped.
    CZTStringW path;
    if (download.GetDownloadedFilePath(path) && path.GetLength()) {
      temp.Adopt(CZTStringA(tagUTF8{}, path.GetString()).GetString());
      destination = temp.path();
    }
  }
  if (!sink.done) {
    sink.FinishBar();
    std::fprintf(stderr, "nimbic get: interrupted\n");
    dropCreatedEmpty();
    return kExitInterrupted;
  }
  sink.FinishBar();

  const DWORD status = download.GetStatusCode();
  std::string meaning = CompletionMeaning(sink.code, status);
  if (sink.code == kHttpCompleteConnectFail && !proxyShown.empty()) meaning += " (proxy " + proxyShown + ")";
  // Both the code and the status must fit: a success code with status 301 is still a failure here.
  // Not modified counts as success although no body came.
  const bool ok = (sink.code == kHttpCompleteSuccess && status >= 200 && status < 300) ||
                  sink.code == kHttpCompleteNotModified;
  // Printed even with --quiet, which silences progress and success alone. The temporary file goes
  // with temp, and an output file that was there before keeps its old contents unless --resume was
  // appending to it.
  if (!ok) {
    std::fprintf(stderr, "nimbic get: %s: %s\n", o.url.c_str(), meaning.c_str());
    dropCreatedEmpty();
    return kExitFailed;
  }

  std::uint64_t bytes = 0;
  // Nothing is written: the user's file is still current, and the temporary file is dropped when
  // temp goes.
  if (sink.code == kHttpCompleteNotModified) {
    bytes = 0;
  } else if (o.output.empty()) {
    if (!destination.empty() && !CopyTo(temp, stdout, bytes)) {
      // errno may be 0 here, for example when a read or write failed without setting it; EIO then
      // keeps the message from saying "Success".
      std::fprintf(stderr, "nimbic get: standard output: %s\n", std::strerror(errno ? errno : EIO));
      return kExitUsage;
    }
  } else if (o.resume) {
    // The client wrote into the output itself, so there is nothing to move. The count is the whole
    // file's: 1000 bytes held before and 500 fetched are shown as 1500.
    bytes = FileSize(o.output);
  } else if (o.Posts() || outputIsSpecial) {
    // Opened, and with that truncated, after the transfer has succeeded. A post's answer lies in
    // the client's file, perhaps on another file system, and a device must not be replaced, so
    // both are copied instead of renamed.
    FILE* out = std::fopen(o.output.c_str(), "wb");
    if (!out) return FileProblem(o.output, "cannot be written", errno);
    const bool copied = destination.empty() || CopyTo(temp, out, bytes);
    // Saved because fclose may change errno. fclose stands first in the condition below so that
    // the stream is closed even after a failed copy; errno is used for a failed close, the saved
    // value for a failed copy.
    const int error = errno;
    if (std::fclose(out) != 0 || !copied) return FileProblem(o.output, "cannot be written", copied ? errno : error);
  } else {
    // Taken before the rename, after which nothing has the name in destination any more.
    bytes = FileSize(destination);
    // The file replaced keeps its mode (a private file stays private).
    if (struct stat st{}; ::stat(outputFile.c_str(), &st) == 0) ::chmod(destination.c_str(), st.st_mode & 07777);
    // Within one directory rename swaps the file in one step: a reader finds the old contents or
    // the complete new ones, never a part. Keep comes after it, so that a failed rename still
    // leaves the temporary file to the destructor.
    if (::rename(destination.c_str(), outputFile.c_str()) != 0) return FileProblem(o.output, "cannot be written", errno);
    temp.Keep();
  }
  // Goes to standard error, apart from a body on standard output. A full line reads "HTTP/1.1 200
  // OK: complete (200), 512 bytes in out.bin"; for 304 the byte count is left out.
  if (!o.quiet) {
    const std::string line = StatusLine(download);
    std::fprintf(stderr, "%s%s%s", line.c_str(), line.empty() ? "" : ": ", meaning.c_str());
    if (sink.code == kHttpCompleteSuccess) {
      std::fprintf(stderr, ", %llu bytes%s%s", static_cast<unsigned long long>(bytes),
                   o.output.empty() ? "" : " in ", o.output.c_str());
    }
    std::fprintf(stderr, "\n");
  }
  return 0;
}

}  // namespace nimbic::tools
