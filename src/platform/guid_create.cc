// CoCreateGuid: version-4 random identifiers from getrandom(2).
#include <sys/random.h>

#include <cerrno>
#include <cstring>

#include <nimbic/platform/guid.h>

HRESULT CoCreateGuid(GUID* pguid) {
  if (!pguid) return E_POINTER;
  unsigned char bytes[sizeof(GUID)];
  std::size_t have = 0;
  // getrandom may be interrupted by a signal or return fewer bytes than asked, so the loop goes on
  // from what it already has.
  while (have < sizeof bytes) {
    const ssize_t got = getrandom(bytes + have, sizeof bytes - have, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return E_FAIL;
    }
    have += static_cast<std::size_t>(got);
  }
  GUID guid;
  std::memcpy(&guid, bytes, sizeof guid);
  // Keeps the low 12 random bits and fixes the top digit: 0xABCD becomes 0x4BCD.
  guid.Data3 = static_cast<std::uint16_t>((guid.Data3 & 0x0FFF) | 0x4000);  // version 4
  guid.Data4[0] = static_cast<std::uint8_t>((guid.Data4[0] & 0x3F) | 0x80);  // variant 1
  *pguid = guid;
  return S_OK;
}
