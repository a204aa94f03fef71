// The example's network exchange: a framed listener and a connection to it
// by name, one request and its echo, and a datagram, all over loopback and
// all on the message-loop thread.
#pragma once

#include <nimbic/nimbic.h>

// Sends body as one framed packet to a listener of this process and waits
// for the echo (at most a few seconds); logs what happened. True when the
// echo came back unchanged and the datagram arrived.
bool RunLoopbackExchange(const CZTBuffer& body);
