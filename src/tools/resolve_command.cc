// `nimbic resolve`: looks a host name up through the library's host
// resolver as the socket classes do (its cache first, else a lookup on the
// resolver's thread while this thread runs the message loop) and prints
// where the answer came from, its result code and the time it took.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <nimbic/base/zt_string.h>
#include <nimbic/data/zt_buffer.h>
#include <nimbic/module/module.h>
#include <nimbic/net/host_resolver.h>
#include <nimbic/platform/com_ptr.h>
#include <nimbic/platform/ids.h>
#include <nimbic/platform/msgloop.h>

#include "net/host_resolver_sink.h"
#include "platform/clock.h"
#include "platform/result_names.h"
#include "tools/commands.h"
#include "tools/options.h"

namespace nimbic::tools {
namespace {

// After the arguments are checked, the resolver service is fetched and one or two rounds are run.
// A round asks the cache first; on a miss it hands the sink of a fresh Lookup to the resolver and
// runs the message loop until the callback marks the Lookup done or the time is up. A failed round
// ends the command with status 2, so the second round runs only after a success.
constexpr const char kUsage[] =
    "usage: nimbic resolve [--twice] [--timeout MS] [--] HOST [PORT]\n"
    "\n"
    "Resolves HOST to an IPv4 address with the library's host resolver and\n"
    "prints one line per lookup:\n"
    "  HOST:PORT ADDRESS from the cache|the lookup, result N, T ms\n"
    "An answer the resolver got earlier in the same run comes from its cache.\n"
    "\n"
    "options:\n"
    "  PORT          the port to resolve with, 1 to 65535 (default 80)\n"
    "  --twice       resolve HOST a second time (answered from the cache)\n"
    "  --timeout MS  stop waiting for an answer after MS milliseconds,\n"
    "                1 to 600000 (default 15000)\n"
    "  --help        this text\n"
    "Numbers take decimal or 0x hex; --timeout=MS works as well.\n"
    "\n"
    "Results: 0 resolved; 1 failed; 3 failed after retries, or no answer\n"
    "within 10 s. Exit status: 0 resolved, 1 usage error, 2 failed lookup\n"
    "(reported on stderr).\n";

// The help text above repeats this number, so both have to change together. It exceeds the 10 s
// named there, leaving room for the resolver's own failure to arrive first.
constexpr unsigned long kDefaultTimeoutMs = 15000;

int Usage(const std::string& problem) {
  std::fprintf(stderr, "nimbic resolve: %s (see nimbic resolve --help)\n", problem.c_str());
  return 1;
}

// The size is in bytes and the text in 16-bit units, so 18 bytes make 9 characters. A null buffer,
// a failing call or fewer than 2 bytes give an empty string; the length is passed along, so no
// terminating zero is needed.
std::string Narrow(IZTBuffer* wide) {
  UINT size = 0;
  BYTE* data = nullptr;
  if (!wide || FAILED(wide->GetSize(&size)) || size < 2 || FAILED(wide->GetNativeBuf(&data))) return {};
  const CZTStringW text(reinterpret_cast<const WCHAR*>(data), static_cast<int>(size / 2));
  return CZTStringA(tagUTF8{}, text.GetString()).GetString();
}

// One request and its answer, heard through the sink adapter.
class Lookup {
 public:
  // Takes the reference that the destructor gives back.
  Lookup() : sink_(new net::CZTHostResolverSink<Lookup>(this, &Lookup::OnHostResolveResult)) { sink_->AddRef(); }
  ~Lookup() {
    // Clear comes before Release because the sink can live on while someone else holds a
    // reference, and it must not call into a destroyed Lookup.
    sink_->Clear();
    sink_->Release();
  }
  // A copy would release the same sink twice, while the sink would still report to the original.
  Lookup(const Lookup&) = delete;
  Lookup& operator=(const Lookup&) = delete;

  // Lends the pointer without adding a reference.
  IZTHostResolverSink* sink() const { return sink_; }

  // Turns the address into a string of its own at once, so the buffer need not be kept after the
  // call.
  HRESULT OnHostResolveResult(IZTBuffer*, IZTBuffer*, INT result, IZTBuffer* address, WORD, DWORD) {
    done = true;
    this->result = result;
    this->address = Narrow(address);
    return S_OK;
  }

  // Filled in by Resolve; Cancel needs it together with the sink to name the request.
  DWORD cookie = 0;
  bool done = false;
  // Holds -1 until an answer arrives.
  int result = -1;
  std::string address;

 private:
  net::CZTHostResolverSink<Lookup>* const sink_;
};

// Releases the process-wide services on every way out.
struct ServicesGuard {
  ~ServicesGuard() { Util::SSOCore::ExitServices(); }
};

}  // namespace

int RunResolveCommand(int argc, char** argv) {
  OptionReader in(argc, argv);
  if (in.WantsHelp()) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  unsigned long long timeoutMs = kDefaultTimeoutMs, port = 80;
  bool twice = false;
  std::string value;
  while (in.Next()) {
    if (in.Name() == "--twice") {
      twice = true;
    } else if (in.Name() == "--timeout") {
      if (!in.Value(value)) return Usage("--timeout needs a number of milliseconds");
      if (!ParseNumber(value, 1, 600000, timeoutMs))
        return Usage("--timeout: '" + value + "' is not a number from 1 to 600000");
    } else {
      return Usage("unknown option '" + std::string(in.Name()) + "'");
    }
  }
  const std::vector<std::string>& operands = in.Operands();
  if (operands.empty()) return Usage("missing HOST");
  const std::string& host = operands[0];
  if (host.empty()) return Usage("HOST is empty");
  // The port is optional and keeps its default of 80 when absent; ParseNumber does the range
  // check.
  if (operands.size() > 1 && !ParseNumber(operands[1], 1, 65535, port))
    return Usage("PORT: '" + operands[1] + "' is not a port number from 1 to 65535");
  if (operands.size() > 2) return Usage("unexpected argument '" + operands[2] + "'");

  // Created after the argument checks, so a usage error never reaches the services, and before the
  // resolver pointer, so that pointer is released before ExitServices runs.
  ServicesGuard services;
  ComPtr<IZTHostResolver> resolver;
  if (!Util::SSOCore::GetService(IID_IZTHostResolver, resolver.AsOut())) {
    std::fprintf(stderr, "nimbic resolve: the host resolver is not available\n");
    return 2;
  }
  // The host goes in as wide text, the port as plain decimal digits without a terminating zero:
  // 0x50 on the command line becomes the two bytes "80".
  CZTBuffer hostBuffer;
  hostBuffer.CopyFrom(CZTStringW(tagUTF8{}, host.c_str()));
  const std::string service = std::to_string(port);
  CZTBuffer serviceBuffer(reinterpret_cast<const BYTE*>(service.data()), static_cast<UINT>(service.size()));
  const std::string name = host + ":" + service;

  // Both rounds run the same code; the second is answered from the cache only if GetCache finds
  // the name, and otherwise does a full lookup.
  for (int round = 0; round < (twice ? 2 : 1); ++round) {
    const std::uint64_t t0 = platform::GetTickCount64();
    ComPtr<IZTBuffer> cached;
    // Compared with S_OK itself, so any other success code also leads to the lookup.
    if (resolver->GetCache(hostBuffer, &cached) == S_OK) {
      std::printf("%s %s from the cache, result 0, %llu ms\n", name.c_str(), Narrow(cached.Get()).c_str(),
                  static_cast<unsigned long long>(platform::GetTickCount64() - t0));
      continue;
    }
    // New in each round, so done and result never carry over from the last one.
    Lookup lookup;
    const HRESULT hr = resolver->Resolve(hostBuffer, serviceBuffer, lookup.sink(), &lookup.cookie);
    if (FAILED(hr)) {
      std::fprintf(stderr, "nimbic resolve: %s: the resolver refused the request (%s)\n", name.c_str(),
                   platform::FormatResult(hr).c_str());
      return 2;
    }
    if (!Util::MsgLoop::RunUntil([&] { return lookup.done; }, static_cast<std::uint32_t>(timeoutMs))) {
      // Cancelled while the Lookup still exists; the return below destroys it.
      resolver->Cancel(lookup.sink(), lookup.cookie);
      std::fprintf(stderr, "nimbic resolve: %s: no answer within %llu ms\n", name.c_str(), timeoutMs);
      return 2;
    }
    // Measured before any printing and, as t0 was taken first, including the cache query.
    const unsigned long long ms = platform::GetTickCount64() - t0;
    // The result line goes to standard output as for a success, and the reason separately to
    // standard error.
    if (lookup.result != ZT_RESOLVE_OK) {
      std::printf("%s no address from the lookup, result %d, %llu ms\n", name.c_str(), lookup.result, ms);
      std::fprintf(stderr, "nimbic resolve: %s: %s\n", name.c_str(),
                   lookup.result == ZT_RESOLVE_FAILED ? "the name was not found"
                                                      : "no answer after retries or within 10 s");
      return 2;
    }
    std::printf("%s %s from the lookup, result 0, %llu ms\n", name.c_str(), lookup.address.c_str(), ms);
  }
  return 0;
}

}  // namespace nimbic::tools
