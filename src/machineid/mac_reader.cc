// CMACReader: 8-byte address entries from the adapter table, the adapter
// status or the command output.
#include <cstring>
#include <vector>

#include <nimbic/machineid/machine_id.h>

#include "machineid/mac_reader_sources.h"

using nimbic::machineid::AddressEntry;

// Keeps the address entries of the last read and tells what kind of adapter an entry stands for.
// GetMAC replaces the list with what ReadMechanism returns from the current sources, dropping
// everything but the address; GetCount and GetAt then read that list, so they find nothing until
// GetMAC has run.
struct CMACReader::Impl {
  std::vector<AddressEntry> entries;
};

CMACReader::CMACReader() : impl_(new Impl) {}
CMACReader::~CMACReader() { delete impl_; }

int CMACReader::GetMAC(int mechanism) {
  static constexpr int kAutoOrder[3] = {MACREADER::MRM_ADAPTER_TABLE, MACREADER::MRM_ADAPTER_STATUS,
                                        MACREADER::MRM_COMMAND_OUTPUT};
  impl_->entries.clear();
  for (const auto& entry : nimbic::machineid::ReadMechanism(nimbic::machineid::CurrentSources(), mechanism, kAutoOrder)) {
    impl_->entries.push_back(entry.address);
  }
  return impl_->entries.empty() ? 0 : 1;
}

// Tests just the leading bytes, of which 4 must be readable.
int CMACReader::GetMACType(const BYTE* entry) {
  if (entry == nullptr) return MACREADER::MT_INVALID;
  if (std::memcmp(entry, "DEST", 4) == 0) return MACREADER::MT_WAN_DEST;
  if (entry[0] == 0x00 && entry[1] == 0x53 && entry[2] == 0x45) return MACREADER::MT_WAN_SE;
  if (std::memcmp(entry, "RAS", 3) == 0) return MACREADER::MT_DIALUP;
  return MACREADER::MT_NORMAL;
}

int CMACReader::GetCount() const { return static_cast<int>(impl_->entries.size()); }

// The pointer leads into the list, so the next GetMAC or the destructor ends its life.
const BYTE* CMACReader::GetAt(int index) const {
  if (index < 0 || index >= GetCount()) return nullptr;
  return impl_->entries[index].data();
}
