// The SOCKS version 5 messages a client sends and the replies it reads
// (RFC 1928, with the username/password exchange of RFC 1929), as pure
// functions over byte arrays. Parsers never read past their input.
//
//   greeting            05 01 method                  method 00 none, 02 user/password
//   method reply        05 method
//   user/password       01 ulen user plen password    each length 1..255 (0 allowed)
//   user/password reply ver status                    status 00 = accepted
//   request             05 cmd 00 atyp addr port      cmd 01 CONNECT, 02 BIND, 03 UDP ASSOCIATE
//   reply               05 rep 00 01 addr(4) port(2)  rep 00 = succeeded; only IPv4 accepted
//   datagram            00 00 frag atyp addr port data
//
// atyp 01: 4 address bytes; atyp 03: one length byte and the name. Numbers
// are big-endian.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nimbic::proxy::sock5 {

using Bytes = std::vector<std::uint8_t>;

inline constexpr std::uint8_t kVersion = 0x05;
inline constexpr std::uint8_t kMethodNone = 0x00;
inline constexpr std::uint8_t kMethodUserPassword = 0x02;
inline constexpr std::uint8_t kCmdConnect = 0x01;
inline constexpr std::uint8_t kCmdBind = 0x02;
inline constexpr std::uint8_t kCmdUdpAssociate = 0x03;
inline constexpr std::uint8_t kAddrIPv4 = 0x01;
inline constexpr std::uint8_t kAddrName = 0x03;
inline constexpr std::size_t kReplySize = 10;
inline constexpr std::size_t kIPv4HeaderSize = 10;
inline constexpr std::size_t kMaxDatagram = 8192;
inline constexpr std::size_t kMaxText = 255;

// One method offered: user/password when withAccount, else none.
Bytes Greeting(bool withAccount);
// The proxy chose the one method offered.
bool IsMethodReply(const std::uint8_t* data, std::size_t size, std::uint8_t method);
// Nothing when the user name or the password is longer than 255 bytes.
std::optional<Bytes> AccountRequest(std::string_view user, std::string_view password);
// Two bytes, the second 0x00.
bool IsAccountAccepted(const std::uint8_t* data, std::size_t size);

// host: a dotted IPv4 literal goes as 4 bytes, anything else as a name;
// nothing for a name longer than 255 bytes.
std::optional<Bytes> ConnectRequest(std::string_view host, std::uint16_t port);
// address in network order; port 0.
Bytes BindRequest(std::uint32_t address);
// Address 0.0.0.0 and the local datagram port.
Bytes UdpAssociateRequest(std::uint16_t port);

struct Reply {
  std::string address;  // dotted
  std::uint16_t port = 0;
};
// Null when data holds an accepted reply (out filled); else the failure
// text (out untouched).
const char* ParseReply(const std::uint8_t* data, std::size_t size, Reply& out);

// The header for a datagram to host and port; nothing for a name longer
// than 255 bytes.
std::optional<Bytes> DatagramHeader(std::string_view host, std::uint16_t port);

struct Datagram {
  std::string sender = "0.0.0.0";  // dotted
  std::uint16_t port = 0;
  std::size_t offset = 0;  // of the payload in the datagram
  std::size_t size = 0;    // of the payload
};
// A datagram longer than the IPv4 header with zero reserved and fragment
// bytes and an IPv4 address gives its sender and payload; any other gives
// sender 0.0.0.0, port 0 and no payload (and false).
bool ParseDatagram(const std::uint8_t* data, std::size_t size, Datagram& out);

// Whether text is a dotted IPv4 literal; its address in network order.
bool ParseDotted(std::string_view text, std::uint32_t* address);

}  // namespace nimbic::proxy::sock5
