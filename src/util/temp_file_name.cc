// Util::FS::GetTempFileNameW: a random 23-character name in the temporary
// directory, from a new identifier through the hash encoding.
#include <string>

#include <nimbic/codec/encode.h>
#include <nimbic/data/zt_buffer.h>
#include <nimbic/platform/guid.h>
#include <nimbic/util/fs.h>

#include "log/log_call.h"
#include "platform/paths.h"

namespace Util::FS {
namespace {

// The temporary directory with a trailing separator.
CZTStringW TempDirectoryWithSeparator() {
  std::string dir = nimbic::platform::TempDirectory();
  if (dir.empty() || (dir.back() != '/' && dir.back() != '\\')) dir.push_back('/');
  return CZTStringW(tagUTF8{}, dir.c_str());
}

// 23 characters of the hash alphabet for the identifier's 16 bytes, empty
// when no identifier can be made.
CZTStringW RandomName() {
  GUID g;
  const HRESULT hr = CoCreateGuid(&g);
  if (FAILED(hr)) {
    NIMBIC_LOG(2, u"Util", u"temporary file name: no random identifier (0x%08X)", hr);
    return CZTStringW();
  }
  CZTStringW hex;
  hex.Format(u"%08X%04X%04X%02X%02X%02X%02X%02X%02X%02X%02X", g.Data1, g.Data2, g.Data3,
             g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5],
             g.Data4[6], g.Data4[7]);
  CZTBuffer bytes;
  Util::Encode::Decode16(hex, bytes);
  return Util::Encode::EncodeHash(bytes);
}

}  // namespace

CZTStringW GetTempFileNameW(const CZTStringW& suffix) {
  CZTStringW name = RandomName();
  if (name.IsEmpty()) return CZTStringW();
  name += suffix.IsEmpty() ? CZTStringW(u".tmp") : u'.' + suffix;
  CZTStringW path;
  path.Format(u"%s%s", TempDirectoryWithSeparator().GetString(), name.GetString());
  const CZTStringA utf8(tagUTF8{}, path.GetString());
  if (!nimbic::platform::RemoveFile(utf8.GetString()))
    NIMBIC_LOG(2, u"Util", u"temporary file name: cannot remove the existing %s", path.GetString());
  return path;
}

}  // namespace Util::FS
