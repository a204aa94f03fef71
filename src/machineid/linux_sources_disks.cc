// The disk-serial source: the physical disks of /sys/block, the disk that
// holds the root filesystem first, with the serial their devices report.
#include <dirent.h>
#include <fcntl.h>
#include <linux/hdreg.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iterator>
#include <sstream>

#include "machineid/linux_sources_detail.h"

namespace nimbic::machineid::detail {
namespace {

// Builds the list of disk serials from sysfs, the udev database and the ATA identify ioctl, and
// holds the file, folder and link readers it rests on. ReadDiskSerials drives it: it takes the
// names from PhysicalDisks, moves the disks under the root mount to the front, then asks
// DiskSerial for each one. The readers report a missing file, folder or link as false or as an
// empty result, so an absent source just passes the turn to the next. Nothing is kept between
// calls.
constexpr std::size_t kMaxFile = 1 << 20;

bool StartsWith(const std::string& s, const char* prefix) {
  return s.compare(0, std::strlen(prefix), prefix) == 0;
}

// Last resort of DiskSerial. A failed open or ioctl gives an empty string, the same as a drive
// without a serial.
std::string AtaIdentifySerial(const std::string& devRoot, const std::string& disk) {
  const int fd = open((devRoot + "/" + disk).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return {};
  std::uint8_t identify[512] = {};
  const bool ok = ioctl(fd, HDIO_GET_IDENTITY, identify) == 0;
  close(fd);
  return ok ? SerialFromIdentify(identify) : std::string();
}

// The disk that holds the root filesystem, empty when it cannot be told
// (a container's overlay root, an unreadable mount table).
std::vector<std::string> RootDisks(const LinuxPaths& paths) {
  std::string text;
  if (!ReadSmallFile(paths.mountInfo, text)) return {};
  const MountEntry* root = nullptr;
  const std::vector<MountEntry> mounts = ParseMountInfo(text);
  for (const MountEntry& m : mounts)
    if (m.mountPoint == "/") root = &m;  // the last one is the one in view
  std::string device, disk;
  if (!root || !MountDeviceNames(paths, *root, device, disk)) return {};
  // The disk is passed, not the partition: for a root on sda2 it is sda, found at once in the
  // physical list, while dm-0 is its own disk and is followed through its slaves.
  return DisksUnder(paths.sysRoot, disk);
}

}  // namespace

bool ReadSmallFile(const std::string& path, std::string& out) {
  out.clear();
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  char buffer[4096];
  bool ok = true;
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      ok = false;
      break;
    }
    if (n == 0) break;
    out.append(buffer, static_cast<std::size_t>(n));
    // Checked after the append, so the loop stops on the piece that reaches the limit; such a file
    // still counts as read.
    if (out.size() >= kMaxFile) break;
  }
  close(fd);
  return ok;
}

std::vector<std::string> SortedEntries(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d))
      if (e->d_name[0] != '.') names.emplace_back(e->d_name);
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::string LinkTarget(const std::string& path) {
  char buffer[4096];
  // readlink writes no terminating NUL, so the string is built from the returned length.
  const ssize_t n = readlink(path.c_str(), buffer, sizeof buffer - 1);
  return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
}

bool ReadAttribute(const std::string& path, std::string& out) {
  if (!ReadSmallFile(path, out)) return false;
  out = out.substr(0, out.find('\n'));
  return true;
}

std::string SerialFromVpdPage80(const std::string& page) {
  if (page.size() < 4) return {};
  const std::size_t length =
      (static_cast<std::size_t>(static_cast<std::uint8_t>(page[2])) << 8) |
      static_cast<std::uint8_t>(page[3]);
  // With 00 08 in bytes 2 and 3 this takes 8 characters from offset 4. substr stops at the end of
  // a shorter image, and the size check above keeps offset 4 in range.
  std::string serial = page.substr(4, length);
  return serial.substr(0, serial.find('\0'));
}

std::string SerialFromUdevRecord(const std::string& record) {
  static const std::string kKey = "E:ID_SERIAL_SHORT=";
  std::istringstream lines(record);
  std::string line;
  while (std::getline(lines, line))
    if (line.compare(0, kKey.size(), kKey) == 0) return line.substr(kKey.size());
  return {};
}

std::string SerialFromIdentify(const std::uint8_t* identify) {
  std::string serial;
  for (int word = 10; word < 20; ++word) {
    std::uint16_t value;
    std::memcpy(&value, identify + word * 2, sizeof value);
    // On a little-endian machine the bytes 'B' 'A' load as 0x4142, and high byte first gives "AB".
    serial += static_cast<char>(value >> 8);
    serial += static_cast<char>(value & 0xFF);
  }
  return serial.substr(0, serial.find('\0'));
}

std::vector<std::string> PhysicalDisks(const std::string& sysRoot) {
  static const char* const kVirtual[] = {"loop", "ram", "zram", "dm-", "md", "sr", "fd"};
  std::vector<std::string> disks;
  for (const std::string& name : SortedEntries(sysRoot + "/block")) {
    if (std::any_of(std::begin(kVirtual), std::end(kVirtual),
                    [&](const char* p) { return StartsWith(name, p); }))
      continue;
    const std::string dir = sysRoot + "/block/" + name;
    if (access((dir + "/partition").c_str(), F_OK) == 0) continue;
    std::string removable;
    if (ReadAttribute(dir + "/removable", removable) && removable == "1") continue;
    disks.push_back(name);
  }
  return disks;
}

std::string DiskSerial(const LinuxPaths& paths, const std::string& disk) {
  const std::string dir = paths.sysRoot + "/block/" + disk;
  std::string value;
  if (ReadAttribute(dir + "/device/serial", value) && !value.empty()) return value;
  if (ReadAttribute(dir + "/serial", value) && !value.empty()) return value;
  // Read whole and not with ReadAttribute, since the page is binary: a length byte of 10 is a
  // newline and would cut it short.
  if (ReadSmallFile(dir + "/device/vpd_pg80", value)) {
    value = SerialFromVpdPage80(value);
    if (!value.empty()) return value;
  }
  std::string dev;
  // For a dev attribute of 8:0 the record is b8:0 below udevRoot.
  if (ReadAttribute(dir + "/dev", dev) && ReadSmallFile(paths.udevRoot + "/b" + dev, value)) {
    value = SerialFromUdevRecord(value);
    if (!value.empty()) return value;
  }
  return AtaIdentifySerial(paths.devRoot, disk);
}

bool ReadDiskSerials(const LinuxPaths& paths, std::vector<std::string>& out) {
  out.clear();
  // Opened just to tell an unreadable folder, which is an error, from an empty one: SortedEntries
  // returns no names for both.
  if (DIR* d = opendir((paths.sysRoot + "/block").c_str())) {
    closedir(d);
  } else {
    return false;
  }
  std::vector<std::string> disks = PhysicalDisks(paths.sysRoot);
  // The root filesystem's disk moves to the front; the rest stay in name order.
  const std::vector<std::string> rootDisks = RootDisks(paths);
  // With sda, sdb, sdc and the root on sdb the order becomes sdb, sda, sdc. An unknown root leaves
  // the name order.
  std::stable_partition(disks.begin(), disks.end(), [&](const std::string& d) {
    return std::find(rootDisks.begin(), rootDisks.end(), d) != rootDisks.end();
  });
  for (const std::string& disk : disks) {
    std::string serial = DiskSerial(paths, disk);
    if (!serial.empty()) out.push_back(std::move(serial));
  }
  return true;
}

}  // namespace nimbic::machineid::detail
