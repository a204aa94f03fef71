// The readiness source behind SocketAsyncSelect: per fd, the interest set,
// the target window and the gates of the re-arming rules, kept in step by
// the socket calls (socket_api.cc) and by the fd watch of the window's loop.
#pragma once

namespace nimbic::platform::select {

// A receive was made: read (and urgent) readiness is reported again.
void OnReceived(int fd);
// The socket listens now: accept readiness is reported.
void OnListening(int fd);
// A send would block: write readiness is reported once there is room.
void OnSendWouldBlock(int fd);
// An accept was made on listener; a new fd inherits its interest set.
void OnAccepted(int listener, int fd);
// A connect was started; connectedNow when it completed at once.
void OnConnectStarted(int fd, bool connectedNow);
// Stops watching fd and forgets it; with closeFd the fd is closed once the
// watch is gone (on the watching loop's thread when that is another one).
void Forget(int fd, bool closeFd);

}  // namespace nimbic::platform::select
