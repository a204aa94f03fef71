// Machine identity: network adapter addresses and disk serial numbers, and
// the 16-byte computer identifier hashed from them.
#pragma once

#include <nimbic/base/zt_string.h>
#include <nimbic/export.h>
#include <nimbic/platform/types.h>

namespace MACREADER {
// What an 8-byte address entry is, judged from its first bytes.
enum MACTYPE {
  MT_INVALID = -1,  // no entry to read
  MT_NORMAL = 0,    // an ordinary adapter
  MT_DIALUP = 1,    // starts with "RAS"
  MT_WAN_DEST = 2,  // starts with "DEST"
  MT_WAN_SE = 3,    // 0x00 followed by "SE"
};
// Where GetMAC reads addresses from.
enum MRMECHANISM {
  MRM_AUTO = 0,          // adapter table, then adapter status, then command output
  MRM_ADAPTER_TABLE = 1,
  MRM_ADAPTER_STATUS = 2,
  MRM_COMMAND_OUTPUT = 3,
};
}  // namespace MACREADER

// Hardware addresses of this machine's adapters, as 8-byte entries (the 6
// address bytes and two zeros) in discovery order.
class NIMBIC_API CMACReader {
 public:
  CMACReader();
  ~CMACReader();
  CMACReader(const CMACReader&) = delete;
  CMACReader& operator=(const CMACReader&) = delete;

  // Replaces the entries with those of the chosen source(s): 1 when at least
  // one was found, else 0 with no entries. An unknown mechanism finds nothing.
  int GetMAC(int mechanism = MACREADER::MRM_AUTO);
  // A MACREADER::MACTYPE; -1 for null.
  static int GetMACType(const BYTE* entry);

  int GetCount() const;
  // The 8-byte entry at index, or null out of range. Valid until the next GetMAC.
  const BYTE* GetAt(int index) const;

 private:
  struct Impl;
  Impl* impl_;
};

// Like CMACReader, with each entry's adapter description and further text.
// The automatic order is adapter table, command output, adapter status.
// Entries from the command output and the adapter status have an empty
// description; their further text names the source ("command output",
// "adapter status"). Adapter-table entries carry the adapter's name and kind.
class NIMBIC_API CMACReaderEx {
 public:
  CMACReaderEx();
  ~CMACReaderEx();
  CMACReaderEx(const CMACReaderEx&) = delete;
  CMACReaderEx& operator=(const CMACReaderEx&) = delete;

  int GetMAC(int mechanism = MACREADER::MRM_AUTO);
  int GetCount() const;
  // Null out of range; the texts are UTF-8 and never null in range.
  const BYTE* GetAt(int index) const;
  const char* GetDescription(int index) const;
  const char* GetExtra(int index) const;

 private:
  struct Impl;
  Impl* impl_;
};

// Disk and volume serial numbers.
class NIMBIC_API CHardDiskSerialReader {
 public:
  // The first physical disk serial that is not all white space, trimmed and
  // made exactly 20 characters (cut after 20, padded with spaces on the
  // right); 20 spaces when there is none.
  CZTStringA GetPhysicsSerial();
  // 208 characters: "%.8X" of the volume serial for each letter A to Z
  // (bit 0 of mask = A); 00000000 when the bit is clear or no fixed disk has
  // the letter, FFFFFFFF for a fixed disk whose serial cannot be read.
  CZTStringA GetLogicalSerialSet(DWORD mask);
};

// The 16-byte computer identifier.
class NIMBIC_API CComputerIDGenerator {
 public:
  CComputerIDGenerator();
  ~CComputerIDGenerator();
  CComputerIDGenerator(const CComputerIDGenerator&) = delete;
  CComputerIDGenerator& operator=(const CComputerIDGenerator&) = delete;

  // Adds text (its bytes, without terminator) to be mixed into the next
  // Generate; null is ignored.
  void AddString(const char* text);
  // MD5 of the first ordinary adapter address (8 bytes), the 20-character
  // physical disk serial and the added strings in order; empties the added
  // strings. Returns the flags: bit 0 no ordinary address (8 zero bytes were
  // hashed), bit 1 no disk serial (20 spaces were hashed). A null output is
  // not written to.
  int Generate(BYTE* output16);
  // MD5 of the 8 bytes of the first extended entry that is not a virtual,
  // dial-up or wide-area pseudo adapter: 1; 0 with output untouched when
  // output is null or no entry is left.
  int GenerateEx(BYTE* output16);

 private:
  struct Impl;
  Impl* impl_;
};
