// The keys of the settings bags that socket and proxy components read, with
// the defaults a component uses when a key is absent. Every component takes
// its names from here so that writers and readers agree.
#pragma once

#include <nimbic/platform/types.h>

namespace nimbic::net::keys {

// Proxy: read by the factories and the proxy settings record.
inline constexpr WCHAR kProxyType[] = u"cProxy_Type";             // BYTE, 0 none, 1 SOCKS5, 4 HTTP
inline constexpr WCHAR kProxyAddr[] = u"strProxy_Addr";           // STR, host name or dotted address
inline constexpr WCHAR kProxyPort[] = u"wProxy_Port";             // WORD
inline constexpr WCHAR kProxyUserName[] = u"strProxy_UserName";   // STR
inline constexpr WCHAR kProxyPassword[] = u"strProxy_Password";   // STR
inline constexpr WCHAR kProxyDomain[] = u"strProxy_Domain";       // STR, NTLM domain
inline constexpr WCHAR kProxyUseIESetting[] = u"bProxy_UseIESetting";  // BOOL, from the system configuration

// Connect components: the target, UTF-16 text of a host name or dotted IPv4
// address without terminator, and its port.
inline constexpr WCHAR kIP[] = u"bufIP";  // BUF
inline constexpr WCHAR kPort[] = u"wPort";  // WORD

// Connect and listen components: nonzero for packet-framed streams.
inline constexpr WCHAR kCombine[] = u"bCombine";  // BOOL

// Framed streams: where the length field is and how to read it.
inline constexpr WCHAR kLenPos[] = u"nLenPos";            // INT, byte offset of the length field
inline constexpr WCHAR kLenDataType[] = u"nLenDataType";  // INT, 4 16-bit, 6 32-bit
inline constexpr WCHAR kNetOrder[] = u"bNetOrder";        // BOOL, big-endian when nonzero
inline constexpr WCHAR kAdjustLen[] = u"nAdjustLen";      // INT, added to the field to give the packet length

// Listen components.
inline constexpr WCHAR kListenPort[] = u"wListenPort";  // WORD, 0 = chosen by the system
inline constexpr WCHAR kLan[] = u"bLan";                // BOOL, kept, no effect

// Datagram components.
inline constexpr WCHAR kBindIp[] = u"dwBindIp";      // DWORD, network order as StringToIP gives it; 0 any
inline constexpr WCHAR kPortFrom[] = u"wPortFrom";   // WORD, first local port to try
inline constexpr WCHAR kPortTo[] = u"wPortTo";       // WORD, last local port to try
inline constexpr WCHAR kDestIP[] = u"bufDestIP";     // BUF, UTF-16 host resolved before binding
inline constexpr WCHAR kDestPort[] = u"wDestPort";   // WORD

// Defaults that are not zero. "nLenPos", "nLenDataType" and "bNetOrder" are
// required where a framed stream is made from a connected handle.
inline constexpr INT kDefaultLenPos = -1;
inline constexpr INT kDefaultLenDataType = 0;
inline constexpr BOOL kDefaultNetOrder = 1;

// "nLenDataType" values.
inline constexpr INT kLenDataWord = 4;
inline constexpr INT kLenDataDWord = 6;

}  // namespace nimbic::net::keys
