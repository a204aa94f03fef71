// Util::FS::GetTempFileNameW: a random 23-character name in the temporary
// directory, from a new identifier through the hash encoding.
#include "util/fs_temp_file_name.h"

#include <string>

#include <nimbic/codec/encode.h>
#include <nimbic/data/zt_buffer.h>
#include <nimbic/util/fs.h>

#include "log/log_call.h"
#include "platform/paths.h"

namespace nimbic::util {
namespace {

// The temporary directory with a trailing separator.
CZTStringW TempDirectoryWithSeparator() {
  std::string dir = platform::TempDirectory();
  if (dir.empty() || (dir.back() != '/' && dir.back() != '\\')) dir.push_back('/');
  return CZTStringW(tagUTF8{}, dir.c_str());
}

}  // namespace

CZTStringW TempNameFromGuid(const GUID& id) {
  CZTStringW hex;
  // Printing the fields puts the high byte first, so a Data1 of 0x12345678 decodes to the bytes 12
  // 34 56 78, whatever order the machine keeps them in memory.
  hex.Format(u"%08X%04X%04X%02X%02X%02X%02X%02X%02X%02X%02X", id.Data1, id.Data2, id.Data3,
             id.Data4[0], id.Data4[1], id.Data4[2], id.Data4[3], id.Data4[4], id.Data4[5],
             id.Data4[6], id.Data4[7]);
  CZTBuffer bytes;
  Util::Encode::Decode16(hex, bytes);
  return Util::Encode::EncodeHash(bytes);
}

CZTStringW TempFilePathFor(const GUID& id, const CZTStringW& suffix) {
  CZTStringW name = TempNameFromGuid(id);
  // The dot is added here, so suffixes come without one: "log" ends the name in ".log", while
  // ".log" would give "..log".
  name += suffix.IsEmpty() ? CZTStringW(u".tmp") : u'.' + suffix;
  CZTStringW path;
  path.Format(u"%s%s", TempDirectoryWithSeparator().GetString(), name.GetString());
  const CZTStringA utf8(tagUTF8{}, path.GetString());
  // A failed removal is only logged; the path is returned all the same, so the result does not
  // prove that nothing lies there.
  if (!platform::RemoveFile(utf8.GetString()))
    NIMBIC_LOG(2, u"Util", u"temporary file name: cannot remove the existing %s", path.GetString());
  return path;
}

}  // namespace nimbic::util

namespace Util::FS {

CZTStringW GetTempFileNameW(const CZTStringW& suffix) {
  GUID id;
  const HRESULT hr = CoCreateGuid(&id);
  // Without an identifier there is nothing to build a name from, so callers must take an empty
  // string as failure.
  if (FAILED(hr)) {
    NIMBIC_LOG(2, u"Util", u"temporary file name: no random identifier (0x%08X)", hr);
    return CZTStringW();
  }
  return nimbic::util::TempFilePathFor(id, suffix);
}

}  // namespace Util::FS
