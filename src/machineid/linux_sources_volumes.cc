// The volume source: mounted filesystems of fixed disks given drive letters,
// with the volume serial their filesystem UUID stands for.
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <map>
#include <set>
#include <sstream>

#include "machineid/linux_sources_detail.h"

namespace nimbic::machineid::detail {
namespace {

// Turns the mount table into lettered volume records and resolves mounts to the block devices and
// disks beneath them. ReadVolumes runs the path: ParseMountInfo splits the text, MountDeviceNames
// finds device and disk in sysfs, DisksUnder keeps mounts that rest on a physical disk, and
// VolumeSerialFromUuid turns the UUID linked to the device into a number. The disk-serial source
// uses the same mount and disk lookups for the root filesystem. Letters are counted from A as 0,
// so C is 2 and Z is 25.
constexpr int kLetterC = 2;
constexpr int kLetterZ = 25;
// Bounds the walk through stacked devices, so it ends whatever the slaves folders hold.
constexpr int kMaxSlaveDepth = 4;

// Mount points escape space, tab, newline and backslash as \ooo.
std::string DecodeMountField(const std::string& field) {
  std::string out;
  for (std::size_t i = 0; i < field.size(); ++i) {
    if (field[i] == '\\' && i + 3 < field.size() &&
        std::all_of(field.begin() + static_cast<long>(i) + 1, field.begin() + static_cast<long>(i) + 4,
                    [](char c) { return c >= '0' && c <= '7'; })) {
      // \040 gives 0, 4 << 3 and 0, which is 32, a space. The loop's own ++i steps past the
      // backslash, so i moves on by just the three digits.
      out += static_cast<char>(((field[i + 1] - '0') << 6) | ((field[i + 2] - '0') << 3) |
                               (field[i + 3] - '0'));
      i += 3;
    } else {
      out += field[i];
    }
  }
  return out;
}

bool IsPhysical(const std::string& sysRoot, const std::string& disk) {
  const std::vector<std::string> disks = PhysicalDisks(sysRoot);
  return std::find(disks.begin(), disks.end(), disk) != disks.end();
}

void CollectDisks(const std::string& sysRoot, const std::string& device, int depth,
                  std::vector<std::string>& out) {
  // Tested before the depth limit, so a disk reached at the last level still counts. Two
  // partitions of one disk, as in an md array, add it once.
  if (IsPhysical(sysRoot, device)) {
    if (std::find(out.begin(), out.end(), device) == out.end()) out.push_back(device);
    return;
  }
  if (depth >= kMaxSlaveDepth) return;
  const std::vector<std::string> top = SortedEntries(sysRoot + "/block");
  for (const std::string& slave : SortedEntries(sysRoot + "/block/" + device + "/slaves")) {
    if (std::find(top.begin(), top.end(), slave) != top.end()) {
      CollectDisks(sysRoot, slave, depth + 1, out);
      continue;
    }
    // A partition: its folder sits in its disk's.
    for (const std::string& disk : top)
      if (access((sysRoot + "/block/" + disk + "/" + slave).c_str(), F_OK) == 0)
        CollectDisks(sysRoot, disk, depth + 1, out);
  }
}

// The UUIDs of <devRoot>/disk/by-uuid by the kernel name of the device each
// link points to.
std::map<std::string, std::string> UuidsByDevice(const std::string& devRoot) {
  std::map<std::string, std::string> uuids;
  const std::string dir = devRoot + "/disk/by-uuid";
  for (const std::string& uuid : SortedEntries(dir)) {
    std::string target = LinkTarget(dir + "/" + uuid);
    if (target.empty()) continue;
    // ../../sda1 becomes sda1; without a slash rfind gives npos, and npos + 1 is 0, so the whole
    // target stays.
    target = target.substr(target.rfind('/') + 1);
    uuids.emplace(target, uuid);  // the first in name order wins
  }
  return uuids;
}

// The device and disk names of a sysfs block device path: "<...>/block/sda/sda1"
// or "<...>/block/vda"; NVMe namespaces have no "block" folder in their path
// ("<...>/nvme/nvme0/nvme0n1/nvme0n1p1"), so there the disk is the device
// itself when <sysRoot>/block lists it, else the folder above it.
bool NamesFromDevicePath(const std::string& sysRoot, const std::string& target, std::string& device,
                         std::string& disk) {
  const std::size_t at = target.rfind("/block/");
  if (at != std::string::npos) {
    const std::string tail = target.substr(at + 7);  // "sda/sda1" or "vda"
    const std::size_t slash = tail.find('/');
    disk = tail.substr(0, slash);
    // sda/sda1 gives disk sda and device sda1; vda gives vda for both.
    device = slash == std::string::npos ? tail : tail.substr(tail.rfind('/') + 1);
    return !disk.empty() && !device.empty();
  }
  const std::size_t last = target.rfind('/');
  // An empty target, from a link that could not be read, ends here. The 0 case must go too,
  // because last - 1 below would wrap.
  if (last == std::string::npos || last == 0) return false;
  device = target.substr(last + 1);
  const std::size_t above = target.rfind('/', last - 1);
  const std::size_t from = above == std::string::npos ? 0 : above + 1;
  // nvme0n1p1 is not listed in block, so its disk is the folder above, nvme0n1; nvme0n1 is listed
  // and is its own disk.
  disk = access((sysRoot + "/block/" + device).c_str(), F_OK) == 0 ? device : target.substr(from, last - from);
  return !disk.empty() && !device.empty() && disk != "." && disk != "..";
}

}  // namespace

std::vector<MountEntry> ParseMountInfo(const std::string& text) {
  std::vector<MountEntry> entries;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    // id parent major:minor root mount-point options [optional...] - type source super
    std::istringstream words(line);
    std::string id, parent, device, root, mountPoint, options, word;
    if (!(words >> id >> parent >> device >> root >> mountPoint >> options)) continue;
    bool separated = false;
    // The number of optional fields varies, so the type and source can be found only after the
    // lone dash.
    while (words >> word)
      if (word == "-") {
        separated = true;
        break;
      }
    MountEntry entry;
    if (!separated || !(words >> entry.fsType >> entry.source)) continue;
    unsigned major = 0, minor = 0;
    char colon = 0, rest = 0;
    // rest catches trailing text: 8:1 converts three items and passes, 8:1x converts four and is
    // dropped.
    if (std::sscanf(device.c_str(), "%u%c%u%c", &major, &colon, &minor, &rest) != 3 || colon != ':')
      continue;
    entry.major = major;
    entry.minor = minor;
    entry.mountPoint = DecodeMountField(mountPoint);
    entry.source = DecodeMountField(entry.source);
    entries.push_back(std::move(entry));
  }
  return entries;
}

bool BlockDeviceNames(const std::string& sysRoot, unsigned major, unsigned minor,
                      std::string& device, std::string& disk) {
  const std::string target =
      LinkTarget(sysRoot + "/dev/block/" + std::to_string(major) + ":" + std::to_string(minor));
  return NamesFromDevicePath(sysRoot, target, device, disk);
}

bool MountDeviceNames(const LinuxPaths& paths, const MountEntry& mount, std::string& device,
                      std::string& disk) {
  if (mount.major != 0) return BlockDeviceNames(paths.sysRoot, mount.major, mount.minor, device, disk);
  if (mount.source.compare(0, 5, "/dev/") != 0) return false;
  // substr(4) keeps the slash: /dev/mapper/vg-root is looked up as /mapper/vg-root below devRoot,
  // and its link ../dm-0 leaves dm-0. A plain node such as /dev/sda2 is no link and keeps its own
  // name.
  std::string name = LinkTarget(paths.devRoot + mount.source.substr(4));
  if (name.empty()) name = mount.source;
  name = name.substr(name.rfind('/') + 1);
  if (name.empty() || name == "." || name == "..") return false;
  std::string linked;
  if (!NamesFromDevicePath(paths.sysRoot, LinkTarget(paths.sysRoot + "/class/block/" + name), linked, disk))
    return false;
  device = name;
  return true;
}

std::vector<std::string> DisksUnder(const std::string& sysRoot, const std::string& device) {
  std::vector<std::string> disks;
  CollectDisks(sysRoot, device, 0, disks);
  return disks;
}

bool VolumeSerialFromUuid(const std::string& uuid, std::uint32_t& serial) {
  std::string hex;
  for (char c : uuid) {
    if (c == '-') continue;
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    hex += c;
  }
  std::string digits;
  if (uuid.size() == 9 && uuid[4] == '-') digits = hex;                        // FAT, exFAT
  else if (uuid.size() == 16 && hex.size() == 16) digits = hex.substr(8);      // NTFS
  else if (hex.size() >= 8) digits = hex.substr(0, 8);                         // ext, xfs, btrfs, ...
  // digits stays empty for a UUID of under 8 digits. Requiring exactly 8 also means that stoul
  // gets nothing it could throw on and that the value fits 32 bits. serial is not written on
  // failure.
  if (digits.size() != 8) return false;
  serial = static_cast<std::uint32_t>(std::stoul(digits, nullptr, 16));
  return true;
}

bool ReadVolumes(const LinuxPaths& paths, std::vector<VolumeRecord>& out) {
  out.clear();
  std::string text;
  if (!ReadSmallFile(paths.mountInfo, text)) return false;
  // The last entry for a mount point is the one in view.
  std::map<std::string, MountEntry> byPoint;
  // Later entries overwrite earlier ones, and the map's sorted keys give the letters their
  // mount-point order.
  for (MountEntry& m : ParseMountInfo(text)) byPoint[m.mountPoint] = m;

  struct Volume {
    std::string mountPoint;
    std::string device;
  };
  std::vector<Volume> fixed;  // "/" first, then in mount-point order
  for (const auto& [point, m] : byPoint) {
    std::string device, disk;
    if (!MountDeviceNames(paths, m, device, disk)) continue;  // tmpfs, overlay, proc, ...
    if (DisksUnder(paths.sysRoot, disk).empty()) continue;  // loop, removable, optical, ...
    Volume v{point, device};
    if (point == "/") fixed.insert(fixed.begin(), v);
    else fixed.push_back(v);
  }
  const bool haveRoot = !fixed.empty() && fixed.front().mountPoint == "/";

  const std::map<std::string, std::string> uuids = UuidsByDevice(paths.devRoot);
  std::set<std::string> seen;
  // C is kept for the root: without one the first volume gets D.
  int letter = kLetterC + (haveRoot ? 0 : 1);
  for (const Volume& v : fixed) {
    if (letter > kLetterZ) break;
    // Skipped before a letter is taken. With / and /home both on sda2 and /boot on sda1, sda2 gets
    // C, sda1 gets D and /home nothing.
    if (!seen.insert(v.device).second) continue;  // the same filesystem mounted again
    VolumeRecord record;
    record.letter = letter++;
    const auto it = uuids.find(v.device);
    // A volume without a usable UUID still takes its letter, with readable false and serial 0.
    record.readable = it != uuids.end() && VolumeSerialFromUuid(it->second, record.serial);
    if (!record.readable) record.serial = 0;
    out.push_back(record);
  }
  return true;
}

}  // namespace nimbic::machineid::detail
