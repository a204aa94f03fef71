// The Linux machine sources: the parsers on sample text, the sources on a
// fabricated sysfs tree, the command runner, and the real sources of this
// machine.
#include <net/if_arp.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "machineid/linux_sources_detail.h"
#include "support/fd_check.h"
#include "support/temp_dir.h"

namespace nimbic::machineid {
namespace {

namespace fs = std::filesystem;
using detail::InterfaceFacts;
using detail::LinuxPaths;

// Checks the Linux machine sources from the parsers up to the assembled set. The parsers get
// literal text, the readers get temporary trees that stand for /sys, /dev, the udev database and
// mountinfo, and the command runner starts real programs and small scripts. The functions under
// test take their root folders as arguments or through LinuxPaths, which is what lets a temporary
// tree replace the system's own. Tests that start children finish, in most cases, by asking
// waitpid whether one is left. The last tests run against the real machine and so compare answers
// with each other or with sysfs, not with fixed values.
bool NoChildLeft() {
  int status;
  // With WNOHANG, waitpid returns 0 while a child still runs and a pid for one that has ended.
  // Only -1 with ECHILD means that there is neither a running child nor a zombie.
  return waitpid(-1, &status, WNOHANG) < 0 && errno == ECHILD;
}

// A folder under TMPDIR that holds a fabricated tree, removed at the end.
class TempTree : public nimbic::testing::TempDir {
 public:
  TempTree() : TempDir("ids") {
    if (!ok()) std::abort();  // never write below "/"
  }
  const std::string& root() const { return path(); }
};

std::string Hex(const HardwareAddress& a) {
  // Six pairs of digits and five colons make 17 characters, and the terminating NUL is the
  // eighteenth.
  char text[18];
  std::snprintf(text, sizeof text, "%02x:%02x:%02x:%02x:%02x:%02x", a[0], a[1], a[2], a[3], a[4], a[5]);
  return text;
}

std::vector<std::uint8_t> Bytes(std::initializer_list<int> values) {
  std::vector<std::uint8_t> out;
  for (int v : values) out.push_back(static_cast<std::uint8_t>(v));
  return out;
}

// --- addresses and the ip text ---

TEST(LinuxColonAddress, ParsesOnlySixColonJoinedPairs) {
  // The accepted text mixes upper and lower case. "001:a:2b:3c:4d:ff" has the right total length
  // of 17 and five colons, so it is refused only if the width of each pair is checked.
  const struct {
    const char* text;
    bool ok;
  } cases[] = {
      {"00:1a:2B:3c:4D:ff", true}, {"00-1a-2b-3c-4d-ff", false}, {"00:1a:2b:3c:4d", false},
      {"00:1a:2b:3c:4d:ff:", false}, {"0g:1a:2b:3c:4d:ff", false}, {"001:a:2b:3c:4d:ff", false},
  };
  for (const auto& c : cases) {
    HardwareAddress a{};
    EXPECT_EQ(detail::ParseColonAddress(c.text, a), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(Hex(a), "00:1a:2b:3c:4d:ff");
    }
  }
}

TEST(LinuxIpLinkText, KeepsTheInterfacesOwnEthernetAddressesInNameOrder) {
  // Lines of `ip -o link show` as it prints them; the interface indexes are
  // out of name order on purpose.
  const std::string text =
      "1: lo: <LOOPBACK,UP,LOWER_UP> mtu 65536 qdisc noqueue state UNKNOWN mode DEFAULT group default "
      "qlen 1000\\    link/loopback 00:00:00:00:00:00 brd 00:00:00:00:00:00\n"
      "7: wlp2s0: <BROADCAST,MULTICAST,UP,LOWER_UP> mtu 1500 qdisc noqueue state UP mode DORMANT group "
      "default qlen 1000\\    link/ether 3A:5F:0C:11:22:33 brd ff:ff:ff:ff:ff:ff permaddr "
      "a4:c3:f0:44:55:66\n"
      "3: enp3s0: <BROADCAST,MULTICAST,UP,LOWER_UP> mtu 1500 qdisc fq_codel state UP mode DEFAULT group "
      "default qlen 1000\\    link/ether 00:1b:21:aa:bb:cc brd ff:ff:ff:ff:ff:ff\n"
      "9: ppp0: <POINTOPOINT,MULTICAST,NOARP,UP,LOWER_UP> mtu 1492 qdisc fq_codel state UNKNOWN mode "
      "DEFAULT group default qlen 3\\    link/ppp \n"
      "5: docker0: <NO-CARRIER,BROADCAST,MULTICAST,UP> mtu 1500 qdisc noqueue state DOWN mode DEFAULT "
      "group default \\    link/ether 02:42:7e:01:02:03 brd ff:ff:ff:ff:ff:ff\n"
      "12: veth1a2b3c4@if11: <BROADCAST,MULTICAST,UP,LOWER_UP> mtu 1500 qdisc noqueue master docker0 "
      "state UP mode DEFAULT group default \\    link/ether 9e:10:20:30:40:50 brd ff:ff:ff:ff:ff:ff "
      "link-netnsid 0\n"
      "13: tun0: <POINTOPOINT,MULTICAST,NOARP,UP,LOWER_UP> mtu 1500 qdisc fq_codel state UNKNOWN mode "
      "DEFAULT group default qlen 500\\    link/none \n"
      "garbage line link/ether 00:11:22:33:44:55\n";
  // No sysfs tree exists under this root, so nothing ranks one interface above another and the
  // names alone decide the order. lo, ppp0 and tun0 drop out because they have no link/ether
  // field, and the garbage line does although it has one. The digits keep the case they have in
  // the text, as 3A-5F shows.
  EXPECT_EQ(detail::LinkTextToDashedLines(text, "/nonexistent"),
            "02-42-7e-01-02-03\n"   // docker0
            "00-1b-21-aa-bb-cc\n"   // enp3s0
            "9e-10-20-30-40-50\n"   // veth1a2b3c4
            "3A-5F-0C-11-22-33\n");  // wlp2s0: its link/ether field, not permaddr
  EXPECT_EQ(detail::LinkTextToDashedLines("", "/nonexistent"), "");
}

// By name alone the order would be br0, veth0, wlp2s0. The device entry lifts wlp2s0 to the front.
// In addr_assign_type the kernel reports 1 for a random address and 3 for one that was set, so
// veth0 belongs behind br0.
TEST(LinuxIpLinkText, PutsBusDevicesBeforeVirtualAndRandomOnes) {
  TempTree tree;
  tree.Link("class/net/wlp2s0/device", "../../../0000:02:00.0");
  tree.Write("class/net/veth0/addr_assign_type", "1\n");
  tree.Write("class/net/br0/addr_assign_type", "3\n");
  const std::string text =
      "2: veth0@if3: <BROADCAST> mtu 1500\\    link/ether 9e:00:00:00:00:01 brd ff:ff:ff:ff:ff:ff\n"
      "3: br0: <BROADCAST> mtu 1500\\    link/ether 02:00:00:00:00:02 brd ff:ff:ff:ff:ff:ff\n"
      "4: wlp2s0: <BROADCAST> mtu 1500\\    link/ether a4:00:00:00:00:03 brd ff:ff:ff:ff:ff:ff\n";
  EXPECT_EQ(detail::LinkTextToDashedLines(text, tree.root()),
            "a4-00-00-00-00-03\n02-00-00-00-00-02\n9e-00-00-00-00-01\n");
}

// --- the command runner ---

TEST(LinuxFixedCommand, RunsWithoutAShellAndReapsTheChild) {
  testing::FdLeakCheck fds;
  std::string out;
  // More than one 1024-byte piece, read to the end.
  ASSERT_TRUE(detail::RunFixedCommand({"/usr/bin", "/bin"}, "seq", {"seq", "1", "2000"}, out));
  // One newline per number gives 9 * 2 + 90 * 3 + 900 * 4 + 1001 * 5 = 8893 bytes.
  EXPECT_EQ(out.size(), 8893u);
  EXPECT_EQ(out.substr(out.size() - 10), "1999\n2000\n");

  // Arguments reach the program as they are: no shell expands them.
  ASSERT_TRUE(detail::RunFixedCommand({"/usr/bin", "/bin"}, "echo", {"echo", "$HOME;", "*"}, out));
  EXPECT_EQ(out, "$HOME; *\n");

  // The child gets stdin, stdout and stderr only, even of descriptors
  // opened without O_CLOEXEC (3 is ls's own listing of the folder).
  const int open = dup(1);
  ASSERT_TRUE(detail::RunFixedCommand({"/usr/bin", "/bin"}, "ls", {"ls", "/proc/self/fd"}, out));
  close(open);
  EXPECT_EQ(out, "0\n1\n2\n3\n");

  // stdin is /dev/null, not the caller's.
  int input[2];
  ASSERT_EQ(pipe(input), 0);
  ASSERT_EQ(write(input[1], "from the caller\n", 16), 16);
  // With the write end closed, a cat that did read this pipe would print the 16 bytes and then see
  // the end of input, so the test would fail and not hang.
  close(input[1]);
  const int savedStdin = dup(0);
  dup2(input[0], 0);
  close(input[0]);
  // The result is kept in a variable and checked only after descriptor 0 is restored. An ASSERT
  // returns from the test at once and would leave the pipe as stdin for the tests that follow.
  const bool ran = detail::RunFixedCommand({"/usr/bin", "/bin"}, "cat", {"cat"}, out);
  dup2(savedStdin, 0);
  close(savedStdin);
  ASSERT_TRUE(ran);
  EXPECT_EQ(out, "");
  EXPECT_TRUE(NoChildLeft());
}

// Every failure has to return false and also empty the output. The name "usr/bin/echo" under "/"
// would lead to a real program if folder and name were simply joined, so a name that contains a
// slash must be refused.
TEST(LinuxFixedCommand, FailsForMissingOrFailingCommands) {
  testing::FdLeakCheck fds;
  TempTree empty;
  const struct {
    std::vector<std::string> dirs;
    std::string name;
    std::vector<std::string> argv;
  } cases[] = {
      {{empty.root()}, "ip", {"ip", "-o", "link", "show"}},          // not in the folders
      {{"/usr/bin", "/bin"}, "no-such-command-here", {"x"}},          // nowhere
      {{"/usr/bin", "/bin"}, "false", {"false"}},                     // exit status 1
      {{"/usr/bin", "/bin"}, "ls", {"ls", empty.Path("missing")}},    // stderr only, status 2
      {{"/"}, "usr/bin/echo", {"echo"}},                              // a path, not a name
      {{"/usr/bin", "/bin"}, "echo", {}},                             // no argv
  };
  for (const auto& c : cases) {
    // Starts with text in it, so that a failing call that merely leaves the string alone is
    // noticed.
    std::string out = "stale";
    EXPECT_FALSE(detail::RunFixedCommand(c.dirs, c.name, c.argv, out)) << c.name;
    EXPECT_EQ(out, "") << c.name;
  }
  EXPECT_TRUE(NoChildLeft());
}

TEST(LinuxFixedCommand, KeepsTheOutputWhenTheSystemReapsTheChild) {
  struct sigaction ignore {}, previous {};
  ignore.sa_handler = SIG_IGN;
  // While SIGCHLD is ignored, the kernel discards children as they end, and waitpid fails with
  // ECHILD. The runner then has no exit status to judge by and must still hand over the output it
  // has read.
  ASSERT_EQ(sigaction(SIGCHLD, &ignore, &previous), 0);
  std::string out;
  const bool ok = detail::RunFixedCommand({"/usr/bin", "/bin"}, "echo", {"echo", "reaped"}, out);
  // The signal setting belongs to the whole process, so it is put back before the results are
  // checked.
  sigaction(SIGCHLD, &previous, nullptr);
  EXPECT_TRUE(ok);
  EXPECT_EQ(out, "reaped\n");
  EXPECT_TRUE(NoChildLeft());
}

// A process that exists and has not been reaped by anyone (a zombie counts as gone).
bool Running(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  // The second field is the program name in parentheses, which may itself contain spaces or a
  // closing parenthesis, so the search runs from the end. In "12 (sleep) S 1" the parenthesis is
  // at index 9 and the state letter two further on, at 11.
  const std::size_t close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
}

TEST(LinuxFixedCommand, GivesUpOnOutputThatDoesNotEnd) {
  // Declared before the tree and the streams, so it is destroyed after them and they are closed by
  // then.
  testing::FdLeakCheck fds;
  TempTree bin;
  // A command that hangs, one that never stops printing, and one that exits
  // but leaves a process behind that holds its standard output open.
  bin.Write("hang", "#!/bin/sh\necho started\nexec sleep 5\n");
  bin.Write("flood", "#!/bin/sh\nexec yes\n");
  // $! is the process id of the background sleep. It goes into a file because the output of this
  // run is thrown away, and the test needs the id afterwards to look for that process.
  bin.Write("leave", "#!/bin/sh\nsleep 5 &\necho $! > " + bin.Path("left") + "\necho done\n");
  for (const char* name : {"hang", "flood", "leave"}) fs::permissions(bin.Path(name), fs::perms::owner_all);
  for (const char* name : {"hang", "flood", "leave"}) {
    std::string out = "stale";
    const auto start = std::chrono::steady_clock::now();
    // The last argument limits the run. The scripts sleep for 5 seconds or print without end, so
    // returning within 3 seconds means that the runner gave up by itself. For "leave" the shell
    // has long exited, but the pipe stays open, and that counts as a failure too.
    EXPECT_FALSE(detail::RunFixedCommand({bin.root()}, name, {name}, out, 300)) << name;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3)) << name;
    // What was printed before the limit, such as "started" or "done", must not be passed on as a
    // result.
    EXPECT_EQ(out, "") << name;
  }
  std::ifstream left(bin.Path("left"));
  pid_t grandchild = 0;
  ASSERT_TRUE(left >> grandchild);
  // Waits at most 100 * 10 ms, one second, because a killed process takes a moment to disappear.
  // The sleep would last 5 seconds if left alone, so finding it gone this early means that the
  // runner ended it along with its parent.
  for (int i = 0; i < 100 && Running(grandchild); ++i) usleep(10000);
  EXPECT_FALSE(Running(grandchild));
  EXPECT_TRUE(NoChildLeft());
}

// "tool" is in both folders and the first one wins; "other" is only in the second, so a folder
// without the program must not end the search.
TEST(LinuxFixedCommand, SearchesTheFoldersInOrder) {
  TempTree first, second;
  first.Write("tool", "#!/bin/sh\necho first\n");
  second.Write("tool", "#!/bin/sh\necho second\n");
  second.Write("other", "#!/bin/sh\necho other\n");
  for (const auto& dir : {first.Path("tool"), second.Path("tool"), second.Path("other")})
    fs::permissions(dir, fs::perms::owner_all);
  std::string out;
  ASSERT_TRUE(detail::RunFixedCommand({first.root(), second.root()}, "tool", {"tool"}, out));
  EXPECT_EQ(out, "first\n");
  ASSERT_TRUE(detail::RunFixedCommand({first.root(), second.root()}, "other", {"other"}, out));
  EXPECT_EQ(out, "other\n");
}

TEST(LinuxCommandSource, TurnsIpTextIntoDashedLines) {
  testing::FdLeakCheck fds;
  TempTree bin, sys;
  // The script stands in for ip and exits with 3 unless its arguments are exactly "-o link show",
  // so the test also pins the command line that the source uses.
  bin.Write("ip",
            "#!/bin/sh\n"
            "[ \"$*\" = \"-o link show\" ] || exit 3\n"
            "echo '1: lo: <LOOPBACK> mtu 65536\\    link/loopback 00:00:00:00:00:00 brd 00:00:00:00:00:00'\n"
            "echo '2: eth0: <BROADCAST> mtu 1500\\    link/ether 52:54:00:12:34:56 brd ff:ff:ff:ff:ff:ff'\n");
  fs::permissions(bin.Path("ip"), fs::perms::owner_all);
  LinuxPaths paths;
  paths.sysRoot = sys.root();
  paths.commandDirs = {bin.root()};
  std::string out;
  ASSERT_TRUE(detail::MakeSources(paths).commandOutput(out));
  EXPECT_EQ(out, "52-54-00-12-34-56\n");

  // This folder holds no ip program, so the source has to report failure and not success with
  // empty text.
  paths.commandDirs = {sys.root()};
  EXPECT_FALSE(detail::MakeSources(paths).commandOutput(out));
  EXPECT_TRUE(NoChildLeft());
}

// --- adapters on a fabricated /sys/class/net ---

TEST(LinuxAdapterRecords, SelectsDescribesAndOrdersInterfaces) {
  TempTree sys;
  sys.Dir("class/net/enp3s0/device");
  sys.Dir("devices/pci0000:00/0000:00:14.0/usb1/1-1/1-1:1.0");
  // The link leads through usb1, which is the tree's only mark that this interface sits on USB.
  // That is what places it behind the built-in devices.
  sys.Link("class/net/enx001122334455/device", sys.root() + "/devices/pci0000:00/0000:00:14.0/usb1/1-1/1-1:1.0");
  sys.Link("class/net/enp3s0/device/driver", "../../../../bus/pci/drivers/e1000e");
  sys.Dir("class/net/wlp2s0/device");
  sys.Link("class/net/wlp2s0/device/driver", "../../../../bus/pci/drivers/iwlwifi");
  sys.Write("class/net/wlp2s0/uevent", "DEVTYPE=wlan\nINTERFACE=wlp2s0\nIFINDEX=7\n");
  // A type of 3 does not push wlp2s0 back among the virtual interfaces, because its device folder
  // counts first.
  sys.Write("class/net/wlp2s0/addr_assign_type", "3\n");
  sys.Write("class/net/br0/uevent", "DEVTYPE=bridge\nINTERFACE=br0\n");
  sys.Write("class/net/br0/addr_assign_type", "3\n");
  // Type 1 marks both veth interfaces as random, which sends them to the very end. Without it
  // aaveth would come ahead of br0.
  sys.Write("class/net/veth9/addr_assign_type", "1\n");
  sys.Write("class/net/aaveth/addr_assign_type", "1\n");

  // Each entry gives the name, the ARP hardware type, the current address, the permanent address
  // if there is one, the IPv4 text and the driver. Three of the eleven must disappear: lo as
  // loopback, ib0 for its 20-byte address and dummy0 for its all-zero one.
  const std::vector<InterfaceFacts> interfaces = {
      {"veth9", ARPHRD_ETHER, Bytes({0x9e, 1, 2, 3, 4, 5}), {}, "", "veth"},
      {"lo", ARPHRD_LOOPBACK, Bytes({0, 0, 0, 0, 0, 0}), {}, "127.0.0.1", ""},
      {"wlp2s0", ARPHRD_ETHER, Bytes({0x3a, 0x5f, 0, 0, 0, 1}), Bytes({0xa4, 0xc3, 0xf0, 0, 0, 2}),
       "192.168.1.20", "iwlwifi"},
      {"br0", ARPHRD_ETHER, Bytes({2, 0x42, 0, 0, 0, 3}), {}, "172.17.0.1", "bridge"},
      {"enp3s0", ARPHRD_ETHER, Bytes({0, 0x1b, 0x21, 0, 0, 4}), {}, "", "e1000e"},
      {"ib0", 32 /* ARPHRD_INFINIBAND */, std::vector<std::uint8_t>(20, 0x11), {}, "10.0.0.1", "ib"},
      {"dummy0", ARPHRD_ETHER, Bytes({0, 0, 0, 0, 0, 0}), {}, "", "dummy"},
      {"ppp0", ARPHRD_PPP, Bytes({0x52, 0x41, 0x53, 0, 0, 5}), {}, "10.64.0.2", "ppp"},
      {"aaveth", ARPHRD_ETHER, Bytes({0x9e, 9, 9, 9, 9, 9}), {}, "", "veth"},
      {"vmnet8", ARPHRD_ETHER, Bytes({0, 0x50, 0x56, 0xc0, 0, 8}), {}, "192.168.56.1", "vmnet"},
      {"enx001122334455", ARPHRD_ETHER, Bytes({0, 0x11, 0x22, 0x33, 0x44, 0x55}), {}, "192.168.1.30", "r8152"},
  };
  const std::vector<AdapterRecord> records = detail::BuildAdapterRecords(sys.root(), interfaces);

  const struct {
    const char* address;
    const char* ipv4;
    const char* description;
    const char* extra;
  } expected[] = {
      // built-in bus devices by name, then USB ones, then virtual ones with fixed
      // addresses, then random ones
      {"00:1b:21:00:00:04", "0.0.0.0", "e1000e enp3s0", "enp3s0 ethernet"},
      {"a4:c3:f0:00:00:02", "192.168.1.20", "iwlwifi wlp2s0", "wlp2s0 wlan"},  // permanent address
      {"00:11:22:33:44:55", "192.168.1.30", "r8152 enx001122334455", "enx001122334455 ethernet"},  // on USB
      {"02:42:00:00:00:03", "172.17.0.1", "bridge br0", "br0 bridge"},
      {"52:41:53:00:00:05", "10.64.0.2", "PPP/SLIP ppp0", "ppp0 PPP/SLIP"},
      {"00:50:56:c0:00:08", "192.168.56.1", "VMware vmnet vmnet8", "vmnet8 vmnet"},
      {"9e:09:09:09:09:09", "0.0.0.0", "veth aaveth", "aaveth veth"},
      {"9e:01:02:03:04:05", "0.0.0.0", "veth veth9", "veth9 veth"},
  };
  // Has to stop the test on a mismatch, since the loop indexes expected by the number of records.
  ASSERT_EQ(records.size(), std::size(expected));
  for (std::size_t i = 0; i < records.size(); ++i) {
    EXPECT_EQ(Hex(records[i].address), expected[i].address) << i;
    EXPECT_EQ(records[i].firstIpv4, expected[i].ipv4) << i;
    EXPECT_EQ(records[i].description, expected[i].description) << i;
    EXPECT_EQ(records[i].extra, expected[i].extra) << i;
  }
}

TEST(LinuxSysfsAddresses, ReadsEthernetAddressesInAdapterOrder) {
  TempTree sys;
  // Writes the two attributes the reader needs. The "notype" interface is written without this
  // helper because its type file has to be missing.
  auto iface = [&](const std::string& name, const char* type, const char* address) {
    sys.Write("class/net/" + name + "/type", std::string(type) + "\n");
    sys.Write("class/net/" + name + "/address", std::string(address) + "\n");
  };
  iface("lo", "772", "00:00:00:00:00:00");
  iface("eth1", "1", "52:54:00:00:00:02");
  iface("eth0", "1", "52:54:00:00:00:01");
  iface("docker0", "1", "02:42:00:00:00:03");
  // Type 32 with a 20-byte address. Only type 1 entries with a valid nonzero address of six bytes
  // are to be returned, so zero0 and bad0 fall out as well.
  iface("ib0", "32", "80:00:00:48:fe:80:00:00:00:00:00:00:00:00:00:00:00:00:00:01");
  iface("zero0", "1", "00:00:00:00:00:00");
  iface("bad0", "1", "not an address");
  sys.Write("class/net/notype/address", "52:54:00:00:00:09\n");
  // The device folders move eth0 and eth1 ahead of docker0, which would be first by name.
  sys.Dir("class/net/eth1/device");
  sys.Dir("class/net/eth0/device");

  std::vector<HardwareAddress> out;
  ASSERT_TRUE(detail::ReadSysfsAddresses(sys.root(), out));
  std::vector<std::string> text;
  for (const auto& a : out) text.push_back(Hex(a));
  EXPECT_EQ(text, (std::vector<std::string>{"52:54:00:00:00:01", "52:54:00:00:00:02", "02:42:00:00:00:03"}));

  // out still holds three addresses from the call before, and a failing call must clear them.
  EXPECT_FALSE(detail::ReadSysfsAddresses(sys.Path("missing"), out));
  EXPECT_TRUE(out.empty());
}

// --- disks ---

TEST(LinuxDiskSerialParsers, VpdPage80) {
  const struct {
    // The images contain NUL bytes, so each string is built with an explicit length. Some literals
    // are split after the length byte because a hex escape would otherwise swallow the letters A
    // to F that follow it.
    std::string page;
    std::string serial;
  } cases[] = {
      {std::string("\x00\x80\x00\x09  WD-1234", 13), "  WD-1234"},
      {std::string("\x00\x80\x00\x04" "ABCDEFGH", 12), "ABCD"},        // the page length bounds it
      {std::string("\x00\x80\x00\x20" "SHORT", 9), "SHORT"},           // the image bounds it
      {std::string("\x00\x80\x00\x06" "AB\0\0\0\0", 10), "AB"},        // up to a NUL
      {std::string("\x00\x80\x00", 3), ""},
      {std::string(), ""},
  };
  // The header is four bytes, with the length of the serial in bytes 2 and 3, high byte first. A
  // length of 4 takes ABCD out of eight letters, while a length of 0x20, which is 32, gets only
  // the five characters that are there.
  for (const auto& c : cases) EXPECT_EQ(detail::SerialFromVpdPage80(c.page), c.serial) << c.serial;
}

TEST(LinuxDiskSerialParsers, UdevRecord) {
  EXPECT_EQ(detail::SerialFromUdevRecord("S:disk/by-id/ata-X_S3Z\nE:ID_SERIAL=Samsung_SSD_S3Z\n"
                                         "E:ID_SERIAL_SHORT=S3Z9NB0K123456A\nE:ID_BUS=ata\n"),
            "S3Z9NB0K123456A");
  // The long ID_SERIAL is no substitute for the short one, and the key has to start right after
  // "E:", so XID_SERIAL_SHORT does not match either.
  EXPECT_EQ(detail::SerialFromUdevRecord("E:ID_SERIAL=only_the_long_one\nE:XID_SERIAL_SHORT=no\n"), "");
  EXPECT_EQ(detail::SerialFromUdevRecord(""), "");
}

TEST(LinuxDiskSerialParsers, IdentifyWordsHighByteFirst) {
  std::uint8_t identify[512] = {};
  const char serial[] = "  WD-WCC4N1234567   ";  // 20 characters
  // The serial fills words 10 to 19, which are bytes 20 to 39. The first character of each pair is
  // the high byte of its word, so on a little-endian machine the "WD" of word 11 lies in memory as
  // D, W.
  for (int word = 10; word < 20; ++word) {
    const int i = (word - 10) * 2;
    const std::uint16_t value = static_cast<std::uint16_t>(
        (static_cast<std::uint8_t>(serial[i]) << 8) | static_cast<std::uint8_t>(serial[i + 1]));
    std::memcpy(identify + word * 2, &value, 2);
  }
  // The marked neighbours would show up in the result if the range were off by one word on either
  // side.
  identify[18] = identify[19] = 'X';  // word 9: not part of the serial
  identify[40] = identify[41] = 'Y';  // word 20
  EXPECT_EQ(detail::SerialFromIdentify(identify), serial);

  // A drive that reports no serial leaves the words zero: that is no serial.
  std::uint8_t blank[512] = {};
  EXPECT_EQ(detail::SerialFromIdentify(blank), "");
  const std::uint16_t ab = static_cast<std::uint16_t>(('A' << 8) | 'B');
  // Only word 10 is set and the zero words after it end the text, so two characters come back and
  // not twenty.
  std::memcpy(blank + 20, &ab, 2);
  EXPECT_EQ(detail::SerialFromIdentify(blank), "AB");
}

// A fabricated /sys/block with the kinds of devices a machine shows.
class LinuxDiskTreeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Disk("sdb", "8:16");
    // The length byte 0x0a covers the ten characters of the serial, including its two leading
    // spaces; with the four header bytes the image is 14 bytes long.
    sys_.Write("block/sdb/device/vpd_pg80", std::string("\x00\x80\x00\x0a  Z1X2C3V4", 14));
    Disk("sda", "8:0");
    sys_.Write("block/sda/device/serial", "S3Z9NB0K123456A     \n");
    Disk("sdc", "8:32");
    sys_.Write("block/sdc/device/serial", "\n");  // empty: the next source answers
    // The udev database names a block device's record with b and its number, so b8:32 belongs to
    // sdc through the dev file written above.
    udev_.Write("b8:32", "E:ID_MODEL=QEMU\nE:ID_SERIAL_SHORT=QM00001\n");
    Disk("sdd", "8:48");  // no serial anywhere
    Disk("vda", "254:0");
    sys_.Write("block/vda/serial", "virtio-disk-7\n");
    Disk("nvme0n1", "259:0");
    sys_.Write("block/nvme0n1/device/serial", "  PHBT7233004Y512A  \n");
    Disk("sde", "8:64");
    // Replaces the 0 that Disk wrote. The serial below it must never be reported, because a
    // removable disk does not identify the machine.
    sys_.Write("block/sde/removable", "1\n");
    sys_.Write("block/sde/device/serial", "USBSTICK\n");
    Disk("sda1", "8:1");
    sys_.Write("block/sda1/partition", "1\n");
    sys_.Write("block/sda1/device/serial", "PARTITION\n");
    // These entries look like fixed disks, with a dev number, removable at 0 and even a serial, so
    // they have to be left out for being virtual or optical or floppy devices.
    for (const char* name : {"loop0", "ram0", "zram0", "dm-0", "md0", "sr0", "fd0"}) {
      Disk(name, "1:1");
      sys_.Write(std::string("block/") + name + "/device/serial", "VIRTUAL\n");
    }
    // Together these folders form a chain: dm-1 rests on dm-0, dm-0 on sdc2, and sdc2 lies inside
    // sdc. A root on dm-1 therefore has to be traced to sdc.
    sys_.Dir("block/sdc/sdc2");
    sys_.Dir("block/dm-0/slaves/sdc2");
    sys_.Dir("block/dm-1/slaves/dm-0");
    // dev/block maps a device number to a sysfs path, and the names are found in that path:
    // .../block/sdb/sdb1 stands for partition sdb1 on disk sdb. Number 0:5 leads to a device that
    // has no entry under block.
    sys_.Link("dev/block/8:2", "../../devices/pci0000:00/host0/block/sda/sda2");
    sys_.Link("dev/block/8:17", "../../devices/pci0000:00/host1/block/sdb/sdb1");
    sys_.Link("dev/block/253:1", "../../devices/virtual/block/dm-1");
    sys_.Link("dev/block/0:5", "../../devices/virtual/block/nothing");
    // class/block is the way in by name, needed when the device number of a mount says nothing and
    // only its source can be followed.
    sys_.Link("class/block/sdb1", "../../devices/pci0000:00/host1/block/sdb/sdb1");
    sys_.Link("class/block/dm-1", "../../devices/virtual/block/dm-1");
    sys_.Link("class/block/nvme0n1p1", "../../devices/pci0000:00/nvme/nvme0/block/nvme0n1/nvme0n1p1");
    sys_.Dir("block/nvme0n1/nvme0n1p1");
    dev_.Link("mapper/vg-root", "../dm-1");

    paths_.sysRoot = sys_.root();
    paths_.devRoot = dev_.root();
    paths_.udevRoot = udev_.root();
    paths_.mountInfo = proc_.Path("mountinfo");
  }

  // The defaults describe a fixed disk without a serial; SetUp adds what makes each one different.
  void Disk(const std::string& name, const std::string& dev) {
    sys_.Write("block/" + name + "/dev", dev + "\n");
    sys_.Write("block/" + name + "/removable", "0\n");
  }
  void Root(const std::string& device, const std::string& source) {
    // The proc line comes first so that the root has to be found by its mount point and not by its
    // position. The third field is the device number, and the source stands after the dash and the
    // filesystem type.
    proc_.Write("mountinfo", "21 1 0:20 / /proc rw - proc proc rw\n"
                             "22 1 " + device + " / / rw,relatime shared:1 - ext4 " + source + " rw\n");
  }

  TempTree sys_, dev_, udev_, proc_;
  LinuxPaths paths_;
};

// sda1 is dropped as a partition, sde as removable and the loop, ram and similar entries by kind.
// sdd stays although it has no serial, since the listing does not look at serials.
TEST_F(LinuxDiskTreeTest, ListsPhysicalDisksInNameOrder) {
  EXPECT_EQ(detail::PhysicalDisks(sys_.root()),
            (std::vector<std::string>{"nvme0n1", "sda", "sdb", "sdc", "sdd", "vda"}));
}

TEST_F(LinuxDiskTreeTest, ReadsEachDisksSerialFromItsFirstSource) {
  const struct {
    const char* disk;
    const char* serial;
  } cases[] = {
      {"sda", "S3Z9NB0K123456A     "},  // device/serial, padding kept
      {"nvme0n1", "  PHBT7233004Y512A  "},
      {"vda", "virtio-disk-7"},          // the disk's own serial
      {"sdb", "  Z1X2C3V4"},             // vpd_pg80
      {"sdc", "QM00001"},                // udev database
      {"sdd", ""},                       // identify ioctl on a plain file fails
  };
  // Gives the last source a file it can open. Its contents are 512 bytes of x, which must not come
  // back as a serial once the identify request has failed.
  dev_.Write("sdd", std::string(512, 'x'));
  for (const auto& c : cases) EXPECT_EQ(detail::DiskSerial(paths_, c.disk), c.serial) << c.disk;
}

TEST_F(LinuxDiskTreeTest, PutsTheRootFilesystemsDiskFirst) {
  testing::FdLeakCheck fds;
  const struct {
    const char* root;
    const char* source;
    std::vector<std::string> serials;
  } cases[] = {
      {"8:17", "/dev/sdb1", {"  Z1X2C3V4", "  PHBT7233004Y512A  ", "S3Z9NB0K123456A     ", "QM00001", "virtio-disk-7"}},
      // through two device-mapper layers to a partition of sdc
      {"253:1", "/dev/mapper/vg-root", {"QM00001", "  PHBT7233004Y512A  ", "S3Z9NB0K123456A     ", "  Z1X2C3V4", "virtio-disk-7"}},
      // btrfs: an anonymous device number, found by the source
      {"0:31", "/dev/sdb1", {"  Z1X2C3V4", "  PHBT7233004Y512A  ", "S3Z9NB0K123456A     ", "QM00001", "virtio-disk-7"}},
      {"0:32", "/dev/mapper/vg-root", {"QM00001", "  PHBT7233004Y512A  ", "S3Z9NB0K123456A     ", "  Z1X2C3V4", "virtio-disk-7"}},
      // overlay and unknown roots: name order
      {"0:5", "/dev/root", {"  PHBT7233004Y512A  ", "S3Z9NB0K123456A     ", "  Z1X2C3V4", "QM00001", "virtio-disk-7"}},
      {"0:99", "overlay", {"  PHBT7233004Y512A  ", "S3Z9NB0K123456A     ", "  Z1X2C3V4", "QM00001", "virtio-disk-7"}},
  };
  // The disk that holds the root moves to the front and the others keep their name order. Five
  // serials come from six disks, because sdd has none and is left out and not reported as an empty
  // string.
  for (const auto& c : cases) {
    Root(c.root, c.source);
    std::vector<std::string> out;
    ASSERT_TRUE(detail::ReadDiskSerials(paths_, out));
    EXPECT_EQ(out, c.serials) << c.root;
  }
  // A root mounted over another: the last entry is the one in view.
  proc_.Write("mountinfo", "22 1 8:17 / / rw - ext4 /dev/sdb1 rw\n"
                           "23 22 253:1 / / rw - ext4 /dev/mapper/root rw\n");
  std::vector<std::string> out;
  ASSERT_TRUE(detail::ReadDiskSerials(paths_, out));
  // QM00001 belongs to sdc, which 253:1 reaches through the device-mapper chain. Taking the first
  // root line would give the serial of sdb.
  EXPECT_EQ(out.front(), "QM00001");

  // Without mountinfo the root is unknown, but the disks can still be read, so the call succeeds
  // in plain name order.
  fs::remove(proc_.Path("mountinfo"));
  ASSERT_TRUE(detail::ReadDiskSerials(paths_, out));
  EXPECT_EQ(out.front(), "  PHBT7233004Y512A  ");

  // With no sysfs there is no list of disks at all. That is a failure, and the serials of the
  // earlier call must be cleared.
  paths_.sysRoot = sys_.Path("missing");
  EXPECT_FALSE(detail::ReadDiskSerials(paths_, out));
  EXPECT_TRUE(out.empty());
}

TEST_F(LinuxDiskTreeTest, NamesBlockDevicesWithAndWithoutABlockFolderInTheirPath) {
  // NVMe namespaces sit right below their controller (or subsystem): their
  // sysfs path has no "block" folder.
  const struct {
    const char* number;
    const char* target;
    const char* device;
    const char* disk;
  } cases[] = {
      {"8:2", "../../devices/pci0000:00/host0/block/sda/sda2", "sda2", "sda"},
      {"254:0", "../../devices/pci0000:00/0000:00:02.0/virtio1/block/vda", "vda", "vda"},
      {"253:1", "../../devices/virtual/block/dm-1", "dm-1", "dm-1"},
      {"259:1", "../../devices/pci0000:00/0000:00:1d.0/0000:3d:00.0/nvme/nvme0/nvme0n1/nvme0n1p1",
       "nvme0n1p1", "nvme0n1"},
      {"259:0", "../../devices/pci0000:00/0000:00:1d.0/0000:3d:00.0/nvme/nvme0/nvme0n1", "nvme0n1",
       "nvme0n1"},
      {"259:3", "../../devices/virtual/nvme-subsystem/nvme-subsys0/nvme0n1/nvme0n1p3", "nvme0n1p3",
       "nvme0n1"},
  };
  for (const auto& c : cases) {
    // SetUp has already created the links for 8:2 and 253:1 with the same targets, so those are
    // kept.
    if (!fs::is_symlink(sys_.Path(std::string("dev/block/") + c.number)))
      sys_.Link(std::string("dev/block/") + c.number, c.target);
    unsigned major = 0, minor = 0;
    std::sscanf(c.number, "%u:%u", &major, &minor);
    std::string device, disk;
    EXPECT_TRUE(detail::BlockDeviceNames(sys_.root(), major, minor, device, disk)) << c.number;
    // For a partition the disk is the folder above it, as sda is for sda2. For a whole disk or a
    // mapper device both names are the same.
    EXPECT_EQ(device, c.device) << c.number;
    EXPECT_EQ(disk, c.disk) << c.number;
  }

  // The same through a btrfs source, and the NVMe root disk comes first.
  sys_.Link("class/block/nvme0n1p2",
            "../../devices/pci0000:00/0000:00:1d.0/0000:3d:00.0/nvme/nvme0/nvme0n1/nvme0n1p2");
  // 259:1 is found by its number through the link made in the loop above. 0:40 has no link under
  // dev/block, so the way leads from the source /dev/nvme0n1p2 through class/block.
  for (const char* root : {"259:1", "0:40"}) {
    proc_.Write("mountinfo", std::string("22 1 ") + root + " / / rw - btrfs /dev/nvme0n1p2 rw\n");
    std::vector<std::string> serials;
    ASSERT_TRUE(detail::ReadDiskSerials(paths_, serials));
    ASSERT_FALSE(serials.empty());
    EXPECT_EQ(serials.front(), "  PHBT7233004Y512A  ") << root;
    std::vector<VolumeRecord> volumes;
    ASSERT_TRUE(detail::ReadVolumes(paths_, volumes));
    ASSERT_EQ(volumes.size(), 1u) << root;
    // Letter 2 is C, which is reserved for the root. It can only be given once the mount has been
    // traced to a fixed disk.
    EXPECT_EQ(volumes[0].letter, 2) << root;
  }
}

// --- mounts and volumes ---

TEST(LinuxMountInfo, ParsesEntriesAndDecodesMountPoints) {
  const std::string text =
      "36 35 98:0 /mnt1 /mnt/parent rw,noatime master:1 - ext3 /dev/root rw,errors=continue\n"
      "37 35 8:17 / /media/my\\040disk\\134x rw shared:2 master:3 - vfat /dev/sdb1 rw\n"
      "38 35 0:30 / /tmp rw - tmpfs tmpfs rw\n"
      "39 35 bad / /x rw - ext4 /dev/sdz rw\n"
      "40 35 8:1 / /nosep rw ext4 /dev/sda1 rw\n"
      "short line\n";
  const auto entries = detail::ParseMountInfo(text);
  // Three of the six lines survive. Dropped are the one whose device number is not a number, the
  // one without the separating dash and the short one. The accepted lines have one, two and no
  // optional fields before the dash, so the type and source have to be located from the dash and
  // not by counting from the start.
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].major, 98u);
  EXPECT_EQ(entries[0].minor, 0u);
  EXPECT_EQ(entries[0].mountPoint, "/mnt/parent");
  EXPECT_EQ(entries[0].fsType, "ext3");
  // mountinfo writes special characters as a backslash and three octal digits: \040 is 32, a
  // space, and \134 is 92, a backslash. The x after it is ordinary text.
  EXPECT_EQ(entries[1].mountPoint, "/media/my disk\\x");
  EXPECT_EQ(entries[1].fsType, "vfat");
  EXPECT_EQ(entries[1].source, "/dev/sdb1");
  EXPECT_EQ(entries[2].major, 0u);
  EXPECT_EQ(entries[2].fsType, "tmpfs");
}

TEST(LinuxVolumeSerial, FromFilesystemUuids) {
  const struct {
    const char* uuid;
    bool ok;
    std::uint32_t serial;
  } cases[] = {
      {"ABCD-1234", true, 0xABCD1234},                              // vfat, exfat
      {"5e3a-00f1", true, 0x5E3A00F1},
      {"01D9C3A4B5E6F708", true, 0xB5E6F708},                       // ntfs: the low 32 bits
      {"3f1c2b4a-9d8e-4f7a-b6c5-d4e3f2a1b0c9", true, 0x3F1C2B4A},   // ext4, xfs, btrfs
      {"1234-56", false, 0},
      {"", false, 0},
      {"zzzz-1234", false, 0},
      {"../../sda1", false, 0},
  };
  // The form of the UUID decides which 32 bits are used. Eight digits around a dash are taken
  // whole, 16 digits give their last eight and the long form gives its first eight, so
  // 3f1c2b4a-... becomes 0x3F1C2B4A. Text in no such form is refused, and the serial is then not
  // looked at.
  for (const auto& c : cases) {
    std::uint32_t serial = 0;
    EXPECT_EQ(detail::VolumeSerialFromUuid(c.uuid, serial), c.ok) << c.uuid;
    if (c.ok) {
      EXPECT_EQ(serial, c.serial) << c.uuid;
    }
  }
}

TEST_F(LinuxDiskTreeTest, GivesFixedVolumesLettersFromC) {
  sys_.Link("dev/block/8:1", "../../devices/pci0000:00/host0/block/sda/sda1");
  sys_.Link("dev/block/8:49", "../../devices/pci0000:00/host3/block/sdd/sdd1");
  sys_.Link("dev/block/8:65", "../../devices/pci0000:00/usb1/block/sde/sde1");
  sys_.Link("dev/block/7:0", "../../devices/virtual/block/loop0");
  // Under by-uuid the link's name is the UUID and its target names the device, so finding a
  // volume's UUID means searching for the link that leads to it. sdd1 gets no link on purpose.
  dev_.Link("disk/by-uuid/3f1c2b4a-9d8e-4f7a-b6c5-d4e3f2a1b0c9", "../../sda2");
  dev_.Link("disk/by-uuid/ABCD-1234", "../../sda1");
  dev_.Link("disk/by-uuid/01D9C3A4B5E6F708", "../../sdb1");
  dev_.Link("disk/by-uuid/1111-2222", "../../sde1");
  dev_.Link("disk/by-uuid/a0b1c2d3-0000-4000-8000-000000000001", "../../nvme0n1p1");
  proc_.Write("mountinfo",
              "20 1 0:20 / /proc rw - proc proc rw\n"
              "21 1 8:17 / /srv rw - ntfs3 /dev/sdb1 rw\n"        // also on /home: one letter
              "22 1 8:2 / / rw - ext4 /dev/sda2 rw\n"
              "29 22 8:49 / /boot/efi rw - ext4 /dev/sdd1 rw\n"   // mounted over below
              "23 22 8:1 / /boot/efi rw - vfat /dev/sda1 rw\n"
              "24 22 8:17 / /home rw - ntfs3 /dev/sdb1 rw\n"
              "25 22 8:49 / /data rw - ext4 /dev/sdd1 rw\n"        // no UUID
              "26 22 8:65 / /media/usb rw - vfat /dev/sde1 rw\n"   // removable
              "27 22 7:0 / /snap/core rw - squashfs /dev/loop0 ro\n"
              "28 22 0:30 / /tmp rw - tmpfs tmpfs rw\n"
              "30 22 0:33 / /opt rw - btrfs /dev/nvme0n1p1 rw\n");
  std::vector<VolumeRecord> out;
  // The volumes are sorted by mount point before they get letters, not taken in file order. sdb1
  // is mounted on /srv and /home and counts once, at /home, which sorts first. /boot/efi appears
  // twice and the later line is in view, so it shows sda1, while sdd1 keeps only /data. The proc,
  // tmpfs, loop and removable mounts get no letter.
  ASSERT_TRUE(detail::ReadVolumes(paths_, out));
  const struct {
    char letter;
    bool readable;
    std::uint32_t serial;
  } expected[] = {
      {'C', true, 0x3F1C2B4A},  // /
      {'D', true, 0xABCD1234},  // /boot/efi
      {'E', false, 0},          // /data
      {'F', true, 0xB5E6F708},  // /home
      {'G', true, 0xA0B1C2D3},  // /opt, btrfs
  };
  ASSERT_EQ(out.size(), std::size(expected));
  for (std::size_t i = 0; i < out.size(); ++i) {
    EXPECT_EQ(out[i].letter, expected[i].letter - 'A') << i;
    // A volume without a UUID still takes its letter, marked unreadable with serial 0, so the
    // volumes after it do not move up.
    EXPECT_EQ(out[i].readable, expected[i].readable) << i;
    EXPECT_EQ(out[i].serial, expected[i].serial) << i;
  }
}

TEST_F(LinuxDiskTreeTest, LeavesCFreeWithoutAFixedRootAndStopsAtZ) {
  // An overlay root belongs to no disk. C must then stay unused and not pass to the next volume.
  std::string mounts = "1 0 0:40 / / rw - overlay overlay rw\n";
  for (int i = 0; i < 30; ++i) {
    // Every mount gets its own partition of sda, minors 100 to 129, because mounts of one device
    // would share a single letter.
    const std::string minor = std::to_string(100 + i);
    sys_.Link("dev/block/8:" + minor, "../../devices/host0/block/sda/sda" + minor);
    char point[16];
    // Two digits keep the name order equal to the number order; without the leading zero /m10
    // would sort before /m2.
    std::snprintf(point, sizeof point, "/m%02d", i);
    mounts += std::to_string(i + 2) + " 1 8:" + minor + " / " + point + " rw - ext4 /dev/x rw\n";
  }
  proc_.Write("mountinfo", mounts);
  std::vector<VolumeRecord> out;
  ASSERT_TRUE(detail::ReadVolumes(paths_, out));
  // Letters 3 to 25 are 23 places, so the last seven of the 30 volumes get none and the call still
  // succeeds.
  ASSERT_EQ(out.size(), 23u);  // D to Z
  EXPECT_EQ(out.front().letter, 3);
  EXPECT_EQ(out.back().letter, 25);

  fs::remove(proc_.Path("mountinfo"));
  // Unlike the disk serials, the volumes come from mountinfo alone, so its absence is a failure,
  // and the 23 records from before are cleared.
  EXPECT_FALSE(detail::ReadVolumes(paths_, out));
  EXPECT_TRUE(out.empty());
}

// --- the real sources of this machine ---

TEST(LinuxSourcesReal, AnswerTheSameTwiceAndLeaveNothingBehind) {
  testing::FdLeakCheck fds;
  const MachineSources sources = MakeLinuxSources();
  std::vector<AdapterRecord> table1, table2;
  const bool t1 = sources.adapterTable(table1), t2 = sources.adapterTable(table2);
  // What a machine offers is unknown here, so a source may fail, provided that it does so both
  // times. The same holds for the sources below.
  EXPECT_EQ(t1, t2);
  // The loop indexes both tables by the size of the first, so unequal sizes have to end the test
  // here.
  ASSERT_EQ(table1.size(), table2.size());
  for (std::size_t i = 0; i < table1.size(); ++i) {
    EXPECT_EQ(table1[i].address, table2[i].address);
    EXPECT_EQ(table1[i].firstIpv4, table2[i].firstIpv4);
    EXPECT_EQ(table1[i].description, table2[i].description);
    EXPECT_EQ(table1[i].extra, table2[i].extra);
    // An all-zero address cannot tell machines apart, and the adapter table leaves such interfaces
    // out.
    EXPECT_NE(table1[i].address, HardwareAddress{});
  }
  std::vector<HardwareAddress> status1, status2;
  EXPECT_EQ(sources.adapterStatus(status1), sources.adapterStatus(status2));
  EXPECT_EQ(status1, status2);
  std::string text1, text2;
  EXPECT_EQ(sources.commandOutput(text1), sources.commandOutput(text2));
  EXPECT_EQ(text1, text2);
  std::vector<std::string> disks1, disks2;
  EXPECT_EQ(sources.diskSerials(disks1), sources.diskSerials(disks2));
  EXPECT_EQ(disks1, disks2);
  std::vector<VolumeRecord> vol1, vol2;
  EXPECT_EQ(sources.volumes(vol1), sources.volumes(vol2));
  ASSERT_EQ(vol1.size(), vol2.size());
  for (std::size_t i = 0; i < vol1.size(); ++i) {
    EXPECT_EQ(vol1[i].letter, vol2[i].letter);
    EXPECT_EQ(vol1[i].readable, vol2[i].readable);
    EXPECT_EQ(vol1[i].serial, vol2[i].serial);
  }
  EXPECT_TRUE(NoChildLeft());
}

// Builds the list of names a second way, straight from the sysfs attributes, and compares it with
// the adapter table. An interface that is missing from either side makes the test fail.
TEST(LinuxSourcesReal, TheInterfaceListHoldsEveryAdapterOfSysfs) {
  // The interfaces /sys/class/net shows with a nonzero 6-byte address.
  std::vector<std::string> expected;
  for (const std::string& name : detail::SortedEntries("/sys/class/net")) {
    std::string type, length, address;
    const std::string dir = "/sys/class/net/" + name;
    // 772 is the ARP hardware type of the loopback interface. An interface whose attributes cannot
    // be read is passed over, just like one with the wrong type or length.
    if (!detail::ReadAttribute(dir + "/type", type) || type == "772") continue;
    if (!detail::ReadAttribute(dir + "/addr_len", length) || length != "6") continue;
    if (!detail::ReadAttribute(dir + "/address", address) || address == "00:00:00:00:00:00") continue;
    expected.push_back(name);
  }
  std::vector<AdapterRecord> table;
  ASSERT_TRUE(MakeLinuxSources().adapterTable(table));
  std::vector<std::string> names;
  // The extra text begins with the interface name and a space, so "enp3s0 ethernet" gives enp3s0.
  for (const AdapterRecord& r : table) names.push_back(r.extra.substr(0, r.extra.find(' ')));
  // The table puts bus devices first and random addresses last, while the expected names come from
  // a sorted listing, so the ranking has to be undone before the two are compared.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, expected);
}

}  // namespace
}  // namespace nimbic::machineid
