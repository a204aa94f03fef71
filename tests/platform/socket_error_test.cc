// Socket error numbers: the errno table both ways, address-lookup errors,
// the per-thread last error and the system's message texts.
#include "platform/socket_error.h"

#include <errno.h>
#include <netdb.h>

#include <gtest/gtest.h>

#include <thread>

namespace nimbic::platform {
namespace {

// Checks how errno values and address-lookup results become socket error numbers, how those
// numbers lead back to an errno or to a message text, and how the last error is stored. An errno
// without a classic number is carried as kPlatformErrorBase plus its value, and 0 stands for no
// error throughout. The last error belongs to the calling thread.
TEST(SocketError, ErrnoValuesMapToTheClassicNumbers) {
  struct Case {
    int e, error;
  };
  const Case cases[] = {
      {0, 0},
      {EAGAIN, 10035},
      {EWOULDBLOCK, 10035},
      {EINPROGRESS, 10036},
      {EINVAL, 10022},
      {EBADF, 10009},
      {ENOTSOCK, 10038},
      {EMSGSIZE, 10040},
      {EADDRINUSE, 10048},
      {EADDRNOTAVAIL, 10049},
      {ENETUNREACH, 10051},
      {ECONNABORTED, 10053},
      {ECONNRESET, 10054},
      {EPIPE, 10054},
      {ENOBUFS, 10055},
      {ENOTCONN, 10057},
      {ETIMEDOUT, 10060},
      {ECONNREFUSED, 10061},
      {EHOSTUNREACH, 10065},
      {EMFILE, 10024},
      {EACCES, 10013},
      {ENOENT, kPlatformErrorBase + ENOENT},  // no classic number
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SocketErrorFromErrno(c.e), c.error) << c.e;
    if (c.error > 0) {
      // Compares numbers, not errnos, because several errnos can share one number: EPIPE gives
      // 10054, which goes back to ECONNRESET, which gives 10054 again.
      EXPECT_EQ(SocketErrorFromErrno(ErrnoFromSocketError(c.error)), c.error) << c.error;
    }
  }
  EXPECT_EQ(ErrnoFromSocketError(10054), ECONNRESET) << "the first errno listed for a number";
  EXPECT_EQ(ErrnoFromSocketError(11001), 0) << "a lookup error has no errno";
}

TEST(SocketError, LookupErrorsTellTemporaryFailuresApart) {
  EXPECT_EQ(SocketErrorFromLookup(0), 0);
  EXPECT_EQ(SocketErrorFromLookup(EAI_AGAIN), 11002);
  EXPECT_EQ(SocketErrorFromLookup(EAI_NONAME), 11001);
  EXPECT_EQ(SocketErrorFromLookup(EAI_FAIL), 11003);
  EXPECT_EQ(SocketErrorFromLookup(EAI_SERVICE), 10109);
  // EAI_SYSTEM only says that the cause is in errno, so errno must be set right before the call.
  errno = ECONNREFUSED;
  EXPECT_EQ(SocketErrorFromLookup(EAI_SYSTEM), 10061) << "the system error behind it";
}

TEST(SocketError, MessageTexts) {
  EXPECT_EQ(SocketErrorText(10061), u"Connection refused");
  EXPECT_EQ(SocketErrorText(10054), u"Connection reset by peer");
  EXPECT_FALSE(SocketErrorText(11001).empty());
  EXPECT_FALSE(SocketErrorText(11002).empty());
  EXPECT_FALSE(SocketErrorText(kPlatformErrorBase + ENOENT).empty());
  EXPECT_TRUE(SocketErrorText(0).empty());
  EXPECT_TRUE(SocketErrorText(4242).empty()) << "a number of no meaning has no text";
}

TEST(SocketError, TheLastErrorIsPerThread) {
  SetLastSocketError(10035);
  int other = -1;
  // The join must come before other is read below, and a thread object destroyed while still
  // joinable would terminate the program.
  std::thread([&] {
    other = GetLastSocketError();
    SetLastSocketError(10061);
  }).join();
  EXPECT_EQ(other, 0);
  EXPECT_EQ(GetLastSocketError(), 10035);
  errno = ETIMEDOUT;
  EXPECT_EQ(FailWithErrno(), -1);
  EXPECT_EQ(GetLastSocketError(), 10060);
}

}  // namespace
}  // namespace nimbic::platform
