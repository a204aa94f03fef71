// CHardDiskSerialReader: the physical disk serial and the volume serial set.
#include <cstdio>
#include <string>
#include <vector>

#include <nimbic/machineid/machine_id.h>

#include "machineid/machine_sources.h"

namespace {

constexpr std::size_t kSerialLength = 20;
constexpr int kLetters = 26;

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

std::string Trimmed(const std::string& text) {
  std::size_t begin = 0, end = text.size();
  while (begin < end && IsSpace(text[begin])) ++begin;
  while (end > begin && IsSpace(text[end - 1])) --end;
  return text.substr(begin, end - begin);
}

}  // namespace

// Takes the first serial that is not blank after trimming. If the source is unset, fails or has
// only blank ones, chosen stays empty and the result is 20 spaces, which Generate reports as flag
// 2.
CZTStringA CHardDiskSerialReader::GetPhysicsSerial() {
  const auto& sources = nimbic::machineid::CurrentSources();
  std::vector<std::string> serials;
  std::string chosen;
  if (sources.diskSerials && sources.diskSerials(serials)) {
    for (const std::string& serial : serials) {
      chosen = Trimmed(serial);
      if (!chosen.empty()) break;
    }
  }
  // Pads or cuts to the fixed width: 6 characters gain 14 spaces, 25 lose their last 5.
  chosen.resize(kSerialLength, ' ');
  return CZTStringA(chosen.data(), static_cast<int>(chosen.size()));
}

// The result has 26 groups of 8 hex digits, 208 characters, whatever the mask. Letters not
// selected or not found read 00000000, unreadable volumes FFFFFFFF.
CZTStringA CHardDiskSerialReader::GetLogicalSerialSet(DWORD mask) {
  DWORD serials[kLetters] = {};
  const auto& sources = nimbic::machineid::CurrentSources();
  std::vector<nimbic::machineid::VolumeRecord> volumes;
  bool seen[kLetters] = {};
  if (mask != 0 && sources.volumes && sources.volumes(volumes)) {
    for (const auto& volume : volumes) {
      if (volume.letter < 0 || volume.letter >= kLetters || seen[volume.letter]) continue;
      seen[volume.letter] = true;  // the first volume of a letter counts
      // Bit n selects letter n: mask 4 picks letter 2, shown at characters 16 to 23.
      if ((mask >> volume.letter) & 1) serials[volume.letter] = volume.readable ? volume.serial : 0xFFFFFFFFu;
    }
  }
  char text[kLetters * 8 + 1];
  // Each call writes 8 digits and a NUL that the next call overwrites; the last NUL ends the text.
  for (int i = 0; i < kLetters; ++i) std::snprintf(text + i * 8, 9, "%.8X", static_cast<unsigned>(serials[i]));
  return CZTStringA(text);
}
