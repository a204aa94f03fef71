/*
 * Builds and checks SOCKS5 messages as plain byte arrays, with no socket or stored state. The
 * request and datagram builders write their fixed leading bytes and then share the address and
 * port helpers, so both encode a destination alike. The parsers check the size before they index
 * into the data, and turn address bytes into dotted text through Dotted.
 */
#include "proxy/sock5_wire.h"

#include <arpa/inet.h>

#include <cstring>

namespace nimbic::proxy::sock5 {
namespace {

// High byte first, whatever the host's byte order: 8080 (0x1F90) becomes 1F 90.
void PutPort(Bytes& out, std::uint16_t port) {
  out.push_back(static_cast<std::uint8_t>(port >> 8));
  out.push_back(static_cast<std::uint8_t>(port));
}

void PutIPv4(Bytes& out, std::uint32_t address) {
  // The value is copied as it lies in memory; shifting it as PutPort does would reverse the bytes
  // on a little-endian host.
  const auto* p = reinterpret_cast<const std::uint8_t*>(&address);  // network order in memory
  out.insert(out.end(), p, p + 4);
}

// atyp, address, port for host.
bool PutAddress(Bytes& out, std::string_view host, std::uint16_t port) {
  std::uint32_t address = 0;
  if (ParseDotted(host, &address)) {
    out.push_back(kAddrIPv4);
    PutIPv4(out, address);
  } else {
    // The length must fit one byte. The caller's leading bytes are already in out at this point,
    // so callers discard it on false.
    if (host.size() > kMaxText) return false;
    out.push_back(kAddrName);
    out.push_back(static_cast<std::uint8_t>(host.size()));
    out.insert(out.end(), host.begin(), host.end());
  }
  PutPort(out, port);
  return true;
}

std::string Dotted(const std::uint8_t* p) {
  in_addr a{};
  std::memcpy(&a.s_addr, p, 4);
  char text[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &a, text, sizeof text);
  return text;
}

}  // namespace

bool ParseDotted(std::string_view text, std::uint32_t* address) {
  if (text.empty() || text.size() >= INET_ADDRSTRLEN) return false;
  char buffer[INET_ADDRSTRLEN] = {};
  std::memcpy(buffer, text.data(), text.size());
  in_addr a{};
  if (inet_pton(AF_INET, buffer, &a) != 1) return false;
  if (address) *address = a.s_addr;
  return true;
}

Bytes Greeting(bool withAccount) { return {kVersion, 0x01, withAccount ? kMethodUserPassword : kMethodNone}; }

bool IsMethodReply(const std::uint8_t* data, std::size_t size, std::uint8_t method) {
  // The size must be exactly 2, and a method other than the one offered is refused, even one this
  // client knows.
  return data && size == 2 && data[0] == kVersion && data[1] == method;
}

std::optional<Bytes> AccountRequest(std::string_view user, std::string_view password) {
  if (user.size() > kMaxText || password.size() > kMaxText) return std::nullopt;
  // The leading 01 is the version of the account exchange, not kVersion. User "bob" with password
  // "pw" gives 01 03 62 6F 62 02 70 77.
  Bytes out{0x01, static_cast<std::uint8_t>(user.size())};
  out.insert(out.end(), user.begin(), user.end());
  out.push_back(static_cast<std::uint8_t>(password.size()));
  out.insert(out.end(), password.begin(), password.end());
  return out;
}

bool IsAccountAccepted(const std::uint8_t* data, std::size_t size) { return data && size == 2 && data[1] == 0x00; }

std::optional<Bytes> ConnectRequest(std::string_view host, std::uint16_t port) {
  Bytes out{kVersion, kCmdConnect, 0x00};
  if (!PutAddress(out, host, port)) return std::nullopt;
  return out;
}

Bytes BindRequest(std::uint32_t address) {
  Bytes out{kVersion, kCmdBind, 0x00, kAddrIPv4};
  PutIPv4(out, address);
  PutPort(out, 0);
  return out;
}

Bytes UdpAssociateRequest(std::uint16_t port) {
  Bytes out{kVersion, kCmdUdpAssociate, 0x00, kAddrIPv4};
  PutIPv4(out, 0);
  PutPort(out, port);
  return out;
}

const char* ParseReply(const std::uint8_t* data, std::size_t size, Reply& out) {
  // This check comes first because the lines below read up to data[9]. Bytes after the tenth are
  // ignored.
  if (!data || size < kReplySize) return "ExtractRequestReply fail! (buf_len<1+1+1+1+4+2)";
  if (data[0] != kVersion) return "ExtractRequestReply fail! VER!=0x05)";
  if (data[1] != 0x00) return "ExtractRequestReply fail! REP!=0x00";
  if (data[2] != 0x00) return "ExtractRequestReply fail! RSV!=0x00";
  if (data[3] != kAddrIPv4) return "ExtractRequestReply fail! ATYP!=0x00";
  out.address = Dotted(data + 4);
  out.port = static_cast<std::uint16_t>(data[8] << 8 | data[9]);
  return nullptr;
}

std::optional<Bytes> DatagramHeader(std::string_view host, std::uint16_t port) {
  // Two reserved bytes and fragment number 0, meaning a whole datagram. With the address the
  // header is 10 bytes for IPv4, or 7 plus the length of a name.
  Bytes out{0x00, 0x00, 0x00};
  if (!PutAddress(out, host, port)) return std::nullopt;
  return out;
}

bool ParseDatagram(const std::uint8_t* data, std::size_t size, Datagram& out) {
  // Reset first, so a refusal leaves the defaults that ReceiveThrough passes on, not values from
  // an earlier datagram.
  out = Datagram{};
  // A bare 10-byte header is refused too, so an accepted datagram has at least one payload byte.
  if (!data || size <= kIPv4HeaderSize) return false;
  if (data[0] != 0 || data[1] != 0 || data[2] != 0 || data[3] != kAddrIPv4) return false;
  out.sender = Dotted(data + 4);
  out.port = static_cast<std::uint16_t>(data[8] << 8 | data[9]);
  out.offset = kIPv4HeaderSize;
  out.size = size - kIPv4HeaderSize;
  return true;
}

}  // namespace nimbic::proxy::sock5
