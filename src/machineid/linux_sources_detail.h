// The pieces of the Linux machine sources: the roots they read below, the
// parsers of the kernel's and tools' text, and the fixed-command runner.
// Each takes its inputs as arguments so that tests can give fabricated ones.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "machineid/machine_sources.h"

namespace nimbic::machineid::detail {

// Where the sources look. MakeLinuxSources uses the system's own paths with
// the given sysfs root.
struct LinuxPaths {
  std::string sysRoot = "/sys";
  std::string devRoot = "/dev";                  // device nodes and disk/by-uuid links
  std::string udevRoot = "/run/udev/data";       // the udev database
  std::string mountInfo = "/proc/self/mountinfo";
  std::vector<std::string> commandDirs = {"/usr/sbin", "/sbin", "/usr/bin", "/bin"};
};

// The five sources reading below `paths`. Each is stateless and may be
// called from any thread.
MachineSources MakeSources(const LinuxPaths& paths);

// The bytes of a file up to 1 MiB; false when it cannot be read.
bool ReadSmallFile(const std::string& path, std::string& out);

// The entries of a folder other than dot files, in name order.
std::vector<std::string> SortedEntries(const std::string& dir);

// Where the symbolic link `path` points, empty when it is none.
std::string LinkTarget(const std::string& path);

// --- adapters ---

// One interface as getifaddrs and the ethtool ioctls report it.
struct InterfaceFacts {
  std::string name;
  unsigned short hardwareType = 0;      // ARPHRD_*
  std::vector<std::uint8_t> address;    // current hardware address
  std::vector<std::uint8_t> permanent;  // ETHTOOL_GPERMADDR, empty when not given or zero
  std::string firstIpv4;                // empty when none
  std::string driver;                   // ETHTOOL_GDRVINFO, empty when not given
};

// The interfaces of this system from getifaddrs; false when it fails.
bool ReadInterfaces(std::vector<InterfaceFacts>& out);

// Rank of an interface in the adapter order: 0 a device on a bus (it has a
// `device` link), 1 a virtual one with a fixed address, 2 one whose address
// is random (addr_assign_type 1) and so changes each time it is created.
int InterfaceRank(const std::string& sysRoot, const std::string& name, bool hasPermanent);

// The adapter records of `interfaces`: those with a 6-byte, nonzero address
// (the permanent one when the kernel gives it, so that a changed or
// randomised address leaves the record as it was), ordered by (rank, name);
// names, unlike indexes, stay when other adapters come and go. Loopback and
// all-zero addresses identify nothing and are left out; so are links
// without a 6-byte address (InfiniBand, and PPP, tun, which have none).
// The description is "<driver or kind> <name>" ("e1000e enp3s0", "veth
// veth1a2b", "bridge docker0", "PPP/SLIP ppp0"); extra is "<name> <kind>",
// the kind being the uevent DEVTYPE (wlan, bridge, vlan, ...), "ethernet"
// for other bus devices, else the driver of a virtual one.
std::vector<AdapterRecord> BuildAdapterRecords(const std::string& sysRoot,
                                               const std::vector<InterfaceFacts>& interfaces);

// The Ethernet addresses of <sysRoot>/class/net in the adapter order; false
// when the folder cannot be read.
bool ReadSysfsAddresses(const std::string& sysRoot, std::vector<HardwareAddress>& out);

// "aa:bb:cc:dd:ee:ff" (either case) to bytes; false for anything else.
bool ParseColonAddress(const std::string& text, HardwareAddress& out);

// --- command output ---

// How long RunFixedCommand waits for the end of a command's output.
constexpr int kCommandTimeoutMs = 10000;

// Runs `name`, found in the first of `dirs` that has it, with `argv` (argv[0]
// included) and no shell, a fixed environment, stdin and stderr on
// /dev/null; collects its standard output. False when the command is
// missing, cannot start or exits other than with status 0, and when its
// output has not ended within `timeoutMs`: then the command and what it
// started in its process group are killed.
bool RunFixedCommand(const std::vector<std::string>& dirs, const std::string& name,
                     const std::vector<std::string>& argv, std::string& out,
                     int timeoutMs = kCommandTimeoutMs);

// The "link/ether" addresses of `ip -o link show` text as
// "aa-bb-cc-dd-ee-ff" lines in the adapter order (InterfaceRank below
// `sysRoot`, then name).
std::string LinkTextToDashedLines(const std::string& ipText, const std::string& sysRoot);

// --- disks ---

// The first line of a sysfs attribute file, without its newline; false when
// the file cannot be read.
bool ReadAttribute(const std::string& path, std::string& out);

// The unit serial of a SCSI page 0x80 image (bytes from offset 4, as long as
// the page length says and the image holds, up to a NUL).
std::string SerialFromVpdPage80(const std::string& page);

// The E:ID_SERIAL_SHORT= value of a udev database record, empty when none.
std::string SerialFromUdevRecord(const std::string& record);

// Identify words 10 to 19 of a 512-byte ATA identify block in the
// machine's word order, each word high byte first, up to a NUL (a drive
// without a serial leaves the words zero).
std::string SerialFromIdentify(const std::uint8_t* identify);

// The physical disks below <sysRoot>/block in name order: loop, ram, zram,
// dm-, md, sr, fd, partitions and removable disks left out.
std::vector<std::string> PhysicalDisks(const std::string& sysRoot);

// A disk's serial from the first source that gives a nonempty one: the
// device's serial attribute, the disk's own (virtio), vpd_pg80, the udev
// database, the ATA identify ioctl. Empty when none does.
std::string DiskSerial(const LinuxPaths& paths, const std::string& disk);

// The serials of the physical disks, the one holding the root filesystem
// first and the others in name order; disks without a serial left out.
// False when <sysRoot>/block cannot be read.
bool ReadDiskSerials(const LinuxPaths& paths, std::vector<std::string>& out);

// --- mounts and volumes ---

struct MountEntry {
  unsigned major = 0;
  unsigned minor = 0;
  std::string mountPoint;  // escapes decoded
  std::string fsType;
  std::string source;      // the device or what stands for it ("/dev/sda1", "tmpfs")
};

// The entries of /proc/<pid>/mountinfo text; lines that do not parse are
// skipped.
std::vector<MountEntry> ParseMountInfo(const std::string& text);

// The kernel name of the block device major:minor and of the whole disk it
// belongs to, from <sysRoot>/dev/block/<major>:<minor>; false when unknown.
bool BlockDeviceNames(const std::string& sysRoot, unsigned major, unsigned minor,
                      std::string& device, std::string& disk);

// The block device and disk of a mount: by its major:minor, else (btrfs
// reports an anonymous 0:N) by its source "/dev/<name>", following a
// /dev/mapper or /dev/disk link below `devRoot`, through
// <sysRoot>/class/block/<name>. False when it has no block device.
bool MountDeviceNames(const LinuxPaths& paths, const MountEntry& mount, std::string& device,
                      std::string& disk);

// The disks that hold the block device `device`: itself when it is a disk of
// the physical list, else through its slaves (device mapper, md).
std::vector<std::string> DisksUnder(const std::string& sysRoot, const std::string& device);

// The 32-bit volume serial a filesystem UUID stands for: "ABCD-1234" (FAT,
// exFAT) is the serial itself, 16 hex digits (NTFS) give their low 32 bits,
// any other UUID its first 8 hex digits. False when there are too few.
bool VolumeSerialFromUuid(const std::string& uuid, std::uint32_t& serial);

// The fixed-disk volumes with their letters: the root filesystem is C, the
// other mounted filesystems of fixed block devices follow from D in
// mount-point order, one letter per device, up to Z. False when the mount
// table cannot be read.
bool ReadVolumes(const LinuxPaths& paths, std::vector<VolumeRecord>& out);

}  // namespace nimbic::machineid::detail
