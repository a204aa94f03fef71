// Socket handles and readiness kinds shared by every socket interface.
#pragma once

#include <nimbic/platform/types.h>

// A socket handle: the platform's descriptor number; all bits set = none.
using SOCKET = UINT;
inline constexpr SOCKET INVALID_SOCKET = 0xFFFFFFFFu;

// Readiness kinds as bits of an interest set (IZTTCP::AsyncSelect).
inline constexpr LONG FD_READ = 0x01;
inline constexpr LONG FD_WRITE = 0x02;
inline constexpr LONG FD_OOB = 0x04;
inline constexpr LONG FD_ACCEPT = 0x08;
inline constexpr LONG FD_CONNECT = 0x10;
inline constexpr LONG FD_CLOSE = 0x20;
inline constexpr LONG FD_ALL_EVENTS = 0x3F;

// Socket option levels: the platform's own (SOL_SOCKET, IPPROTO_TCP, ...)
// with its option names, or ZT_SOL_SOCKET, under which the option names are
// the classic socket-level numbers below.
inline constexpr int ZT_SOL_SOCKET = 0xFFFF;
inline constexpr int ZT_SO_REUSEADDR = 0x0004;
inline constexpr int ZT_SO_KEEPALIVE = 0x0008;
inline constexpr int ZT_SO_BROADCAST = 0x0020;
inline constexpr int ZT_SO_LINGER = 0x0080;
inline constexpr int ZT_SO_SNDBUF = 0x1001;
inline constexpr int ZT_SO_RCVBUF = 0x1002;
inline constexpr int ZT_SO_ERROR = 0x1007;
inline constexpr int ZT_SO_TYPE = 0x1008;
