// The text of the HTTP CONNECT exchange with a proxy: the three requests,
// the status code of a reply and the NTLM challenge it carries, and the
// Base64 they use (RFC 4648, standard alphabet, "=" fill, no line breaks).
//
//   request:  CONNECT host:port HTTP/1.1 CRLF [Host: ...] [Proxy-Authorization: Basic|NTLM token] ... CRLF CRLF
//   reply:    HTTP/1.x <code> <reason> CRLF ... [Proxy-Authenticate: NTLM <token>] ...
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace nimbic::proxy {

inline constexpr std::size_t kHttpProxyBuffer = 4096;  // request and reply, without the terminator
inline constexpr std::size_t kNtlmTokenLimit = 1024;

std::string Base64Encode(const std::uint8_t* data, std::size_t n);
// Characters outside the alphabet (and "=") are skipped; at most limit bytes.
std::vector<std::uint8_t> Base64Decode(std::string_view text, std::size_t limit);

// The requests, cut to kHttpProxyBuffer bytes.
std::string NoAuthRequest(std::string_view host, int port);
std::string BasicRequest(std::string_view host, int port, std::string_view user, std::string_view password);
std::string NtlmRequest(std::string_view host, int port, const std::vector<std::uint8_t>& token);

// The decimal number after the reply's first space, up to the next space,
// CR or LF; 0 without a space or a number.
int ReplyStatusCode(std::string_view reply);
// The token after "Proxy-Authenticate: NTLM ", up to the next space, CR or
// LF, Base64-decoded; false when there is none.
bool ReplyNtlmChallenge(std::string_view reply, std::vector<std::uint8_t>* token);

}  // namespace nimbic::proxy
