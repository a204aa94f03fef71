// The machine's IPv4 addresses from its interfaces, and the seam that
// replaces them.
#include "platform/local_addresses.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace nimbic::platform {
namespace {

// Every listed address is one this machine can bind a socket to, which only
// its own addresses allow; none is loopback.
TEST(LocalAddresses, AreThisMachinesOwnAndNotLoopback) {
  std::vector<std::uint32_t> list = {1, 2, 3};
  ASSERT_TRUE(ListLocalIPv4Addresses(list));
  for (std::uint32_t address : list) {
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &address, text, sizeof text);
    SCOPED_TRACE(text);
    EXPECT_NE(ntohl(address) >> 24, 127u);
    EXPECT_NE(address, 0u);
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = address;
    EXPECT_EQ(bind(fd, reinterpret_cast<const sockaddr*>(&sa), sizeof sa), 0) << errno;
    close(fd);
  }
}

bool Fixed(std::vector<std::uint32_t>& out) {
  out.push_back(htonl(0x0A000001));
  out.push_back(htonl(0xA9FE0105));
  return true;
}
bool Failing(std::vector<std::uint32_t>&) { return false; }

TEST(LocalAddresses, SeamReplacesTheListUntilRestored) {
  std::vector<std::uint32_t> real;
  ASSERT_TRUE(ListLocalIPv4Addresses(real));

  EXPECT_EQ(SetLocalAddressesForTesting(&Fixed), nullptr);
  std::vector<std::uint32_t> list = {7};
  ASSERT_TRUE(ListLocalIPv4Addresses(list));
  EXPECT_EQ(list, (std::vector<std::uint32_t>{htonl(0x0A000001), htonl(0xA9FE0105)}));

  EXPECT_EQ(SetLocalAddressesForTesting(&Failing), &Fixed);
  EXPECT_FALSE(ListLocalIPv4Addresses(list));

  EXPECT_EQ(SetLocalAddressesForTesting(nullptr), &Failing);
  ASSERT_TRUE(ListLocalIPv4Addresses(list));
  EXPECT_EQ(list, real);
}

}  // namespace
}  // namespace nimbic::platform
