// Fuzzes the parsers of proxy replies and relay datagram headers. The
// whole input is one reply and one datagram; an accepted reply needs the
// full ten bytes, an accepted datagram's payload must lie inside the input,
// and a refused one must leave the reply output untouched.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "proxy/sock5_wire.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace s5 = nimbic::proxy::sock5;
  // An exact-size copy, so that any read past the end is caught.
  std::vector<std::uint8_t> copy(data, data + size);
  const std::uint8_t* p = copy.empty() ? nullptr : copy.data();

  s5::Reply reply{"unset", 1};
  if (s5::ParseReply(p, size, reply) == nullptr) {
    Check(size >= s5::kReplySize && p[3] == s5::kAddrIPv4);
    Check(reply.port == (p[8] << 8 | p[9]));
  } else {
    Check(reply.address == "unset" && reply.port == 1);
  }

  s5::Datagram d;
  if (s5::ParseDatagram(p, size, d)) {
    Check(d.offset == s5::kIPv4HeaderSize && d.offset + d.size == size && d.size > 0);
    volatile std::uint8_t sink = 0;
    for (std::size_t i = 0; i < d.size; ++i) sink = sink ^ p[d.offset + i];
  } else {
    Check(d.sender == "0.0.0.0" && d.port == 0 && d.size == 0);
  }

  // The builders round-trip a dotted destination.
  if (size >= 6) {
    char host[32];
    std::snprintf(host, sizeof host, "%u.%u.%u.%u", p[0], p[1], p[2], p[3]);
    const std::uint16_t port = static_cast<std::uint16_t>(p[4] << 8 | p[5]);
    auto header = s5::DatagramHeader(host, port);
    Check(header && header->size() == s5::kIPv4HeaderSize);
    header->push_back(0x55);
    s5::Datagram back;
    Check(s5::ParseDatagram(header->data(), header->size(), back));
    Check(back.sender == host && back.port == port && back.size == 1);
  }
  return 0;
}
