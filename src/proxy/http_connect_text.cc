/*
 * Builds the CONNECT requests and picks the status code and NTLM challenge out of a reply, working
 * on strings alone without any I/O or shared state. The request builders join a request line, an
 * optional authorization header and a common tail, then limit the length. Base64 encoding serves
 * the Basic and NTLM requests, decoding the challenge.
 */
#include "proxy/http_connect_text.h"

#include <cstdio>

namespace nimbic::proxy {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Inverse of kAlphabet: the 6-bit value of a digit, or -1 for other characters, including the fill
// character.
int DigitOf(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// CHttpProxyTCP copies requests into its buffer without a length check of its own, so it relies on
// this limit.
std::string Cut(std::string text) {
  if (text.size() > kHttpProxyBuffer) text.resize(kHttpProxyBuffer);
  return text;
}

// Ends with the empty line that closes the header block, so it has to be the last part of a
// request.
constexpr char kTail[] = "Accept: */*\r\nContent-Type: text/html\r\nProxy-Connection: Keep-Alive\r\nContent-length: 0\r\n\r\n";

}  // namespace

std::string Base64Encode(const std::uint8_t* data, std::size_t n) {
  std::string out;
  out.reserve((n + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= n; i += 3) {
    const std::uint32_t v = std::uint32_t{data[i]} << 16 | std::uint32_t{data[i + 1]} << 8 | data[i + 2];
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  // One or two bytes are left over. The single byte 0x4D gives the digits 19 and 16 and two fills,
  // "TQ=="; with 0x61 after it the result is "TWE=".
  if (i < n) {
    std::uint32_t v = std::uint32_t{data[i]} << 16;
    if (i + 1 < n) v |= std::uint32_t{data[i + 1]} << 8;
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += i + 1 < n ? kAlphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

std::vector<std::uint8_t> Base64Decode(std::string_view text, std::size_t limit) {
  std::vector<std::uint8_t> out;
  std::uint32_t acc = 0;
  int bits = 0;
  for (char c : text) {
    const int d = DigitOf(c);
    if (d < 0) continue;
    // Older bits are never masked off: they shift out of the top of acc, and the cast to a byte
    // below drops what remains of them. For "TWE=", T and W make 12 bits, giving 0x4D with 4 left;
    // E makes 10, giving 0x61, and the last 2 bits are discarded.
    acc = (acc << 6) | static_cast<std::uint32_t>(d);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      if (out.size() >= limit) break;
      out.push_back(static_cast<std::uint8_t>(acc >> bits));
    }
  }
  return out;
}

std::string NoAuthRequest(std::string_view host, int port) {
  return Cut("CONNECT " + std::string(host) + ":" + std::to_string(port) + " HTTP/1.1\r\n" + kTail);
}

std::string BasicRequest(std::string_view host, int port, std::string_view user, std::string_view password) {
  const std::string credentials = std::string(user) + ":" + std::string(password);
  const std::string token = Base64Encode(reinterpret_cast<const std::uint8_t*>(credentials.data()), credentials.size());
  return Cut("CONNECT " + std::string(host) + ":" + std::to_string(port) + " HTTP/1.1\r\nProxy-Authorization: Basic " +
             token + "\r\n" + kTail);
}

// Serves both the negotiate and the authenticate message; only the token differs.
std::string NtlmRequest(std::string_view host, int port, const std::vector<std::uint8_t>& token) {
  const std::string target = std::string(host) + ":" + std::to_string(port);
  return Cut("CONNECT " + target + " HTTP/1.1\r\nHost: " + target + "\r\nProxy-Authorization: NTLM " +
             Base64Encode(token.data(), token.size()) + "\r\n" + kTail);
}

int ReplyStatusCode(std::string_view reply) {
  const std::size_t space = reply.find(' ');
  if (space == std::string_view::npos) return 0;
  long code = 0;
  for (std::size_t i = space + 1; i < reply.size(); ++i) {
    const char c = reply[i];
    if (c == ' ' || c == '\r' || c == '\n') break;
    if (c < '0' || c > '9') return 0;
    code = code * 10 + (c - '0');
    // Stops long digit runs before code can overflow. "HTTP/1.1 407 Denied" gives 407, while six
    // digits such as 100000 give 0.
    if (code > 99999) return 0;
  }
  return static_cast<int>(code);
}

bool ReplyNtlmChallenge(std::string_view reply, std::vector<std::uint8_t>* token) {
  // The match is exact and includes the trailing space, so a header that offers NTLM without a
  // token does not count as a challenge.
  constexpr std::string_view kHeader = "Proxy-Authenticate: NTLM ";
  const std::size_t at = reply.find(kHeader);
  if (at == std::string_view::npos) return false;
  std::size_t end = at + kHeader.size();
  while (end < reply.size() && reply[end] != ' ' && reply[end] != '\r' && reply[end] != '\n') ++end;
  const std::string_view text = reply.substr(at + kHeader.size(), end - at - kHeader.size());
  *token = Base64Decode(text, kNtlmTokenLimit);
  return !token->empty();
}

}  // namespace nimbic::proxy
