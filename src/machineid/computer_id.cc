// CComputerIDGenerator: MD5 over the first ordinary adapter address, the
// disk serial and the caller's strings.
#include <cstring>
#include <string>
#include <vector>

#include <nimbic/machineid/machine_id.h>

#include "codec/md5.h"
#include "machineid/mac_reader_sources.h"

// Strings gathered by AddString, held until the next Generate uses them up.
struct CComputerIDGenerator::Impl {
  std::vector<std::string> extra;
};

CComputerIDGenerator::CComputerIDGenerator() : impl_(new Impl) {}
CComputerIDGenerator::~CComputerIDGenerator() { delete impl_; }

void CComputerIDGenerator::AddString(const char* text) {
  if (text != nullptr) impl_->extra.emplace_back(text);
}

// Returns flag bits, not a success value: 1 means no ordinary adapter address, 2 a blank disk
// serial, 3 both. A digest is produced in each case, with eight zero bytes standing in for a
// missing address.
int CComputerIDGenerator::Generate(BYTE* output16) {
  int flags = 0;
  BYTE address[8] = {};
  CMACReader reader;
  const BYTE* ordinary = nullptr;
  if (reader.GetMAC(MACREADER::MRM_AUTO)) {
    for (int i = 0; i < reader.GetCount() && ordinary == nullptr; ++i) {
      if (CMACReader::GetMACType(reader.GetAt(i)) == MACREADER::MT_NORMAL) ordinary = reader.GetAt(i);
    }
  }
  if (ordinary != nullptr) {
    std::memcpy(address, ordinary, sizeof address);
  } else {
    flags |= 1;
  }

  CZTStringA serial = CHardDiskSerialReader().GetPhysicsSerial();
  // The blank test trims a copy, so the hash below still sees the serial with its padding spaces.
  CZTStringA trimmed = serial;
  if (trimmed.Trim().GetLength() == 0) flags |= 2;

  nimbic::codec::Md5Context md5;
  nimbic::codec::Md5Init(&md5);
  // Order and lengths are part of the identifier: 8 address bytes, the padded serial, then the
  // added strings in call order. Changing any of them changes the result for the same machine.
  nimbic::codec::Md5Update(&md5, address, sizeof address);
  nimbic::codec::Md5Update(&md5, serial.GetString(), static_cast<std::size_t>(serial.GetLength()));
  for (const std::string& text : impl_->extra) nimbic::codec::Md5Update(&md5, text.data(), text.size());
  // Cleared even when output16 is null, so the strings must be added again before another call.
  impl_->extra.clear();
  BYTE digest[16];
  nimbic::codec::Md5Final(digest, &md5);
  if (output16 != nullptr) std::memcpy(output16, digest, sizeof digest);
  return flags;
}

// Here 1 means success and 0 failure, unlike Generate. It hashes the 8 bytes of the first adapter
// without a drop reason, and leaves output16 unwritten on failure.
int CComputerIDGenerator::GenerateEx(BYTE* output16) {
  if (output16 == nullptr) return 0;
  CMACReaderEx reader;
  if (!reader.GetMAC(MACREADER::MRM_AUTO)) return 0;
  for (int i = 0; i < reader.GetCount(); ++i) {
    if (nimbic::machineid::ExtendedDropReason(reader.GetAt(i), reader.GetDescription(i)) != nullptr) continue;
    nimbic::codec::Md5Digest(output16, reader.GetAt(i), 8);
    return 1;
  }
  return 0;
}
