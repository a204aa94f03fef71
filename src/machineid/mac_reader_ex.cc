// CMACReaderEx: address entries with their adapter texts.
#include <vector>

#include <nimbic/machineid/machine_id.h>

#include "machineid/mac_reader_sources.h"

// Does the reads of CMACReader but keeps whole entries, so that description and extra text can be
// fetched beside the address by the same index. GetMAC must run first; it replaces the list, and
// the pointers handed out by the getters end with it.
struct CMACReaderEx::Impl {
  std::vector<nimbic::machineid::ReadEntry> entries;
};

CMACReaderEx::CMACReaderEx() : impl_(new Impl) {}
CMACReaderEx::~CMACReaderEx() { delete impl_; }

int CMACReaderEx::GetMAC(int mechanism) {
  // Command output comes before adapter status here, the reverse of CMACReader.
  static constexpr int kAutoOrder[3] = {MACREADER::MRM_ADAPTER_TABLE, MACREADER::MRM_COMMAND_OUTPUT,
                                        MACREADER::MRM_ADAPTER_STATUS};
  impl_->entries.clear();
  impl_->entries = nimbic::machineid::ReadMechanism(nimbic::machineid::CurrentSources(), mechanism, kAutoOrder);
  return impl_->entries.empty() ? 0 : 1;
}

int CMACReaderEx::GetCount() const { return static_cast<int>(impl_->entries.size()); }

const BYTE* CMACReaderEx::GetAt(int index) const {
  if (index < 0 || index >= GetCount()) return nullptr;
  return impl_->entries[index].address.data();
}

const char* CMACReaderEx::GetDescription(int index) const {
  // An index outside the list gives null, not an empty text.
  if (index < 0 || index >= GetCount()) return nullptr;
  return impl_->entries[index].description.c_str();
}

const char* CMACReaderEx::GetExtra(int index) const {
  if (index < 0 || index >= GetCount()) return nullptr;
  return impl_->entries[index].extra.c_str();
}
