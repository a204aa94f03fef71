// The steps of Util::FS::GetTempFileNameW with the identifier given, so that
// a fixed identifier yields a known name.
#pragma once

#include <nimbic/base/zt_string.h>
#include <nimbic/platform/guid.h>

namespace nimbic::util {

// The identifier written as its 32 upper-case hexadecimal digits (field by
// field, as printed), read back as 16 bytes and hash-encoded: 23 characters.
CZTStringW TempNameFromGuid(const GUID& id);

// Temporary directory + TempNameFromGuid(id) + "." + suffix (".tmp" for an
// empty suffix). An existing file at that path is removed first.
CZTStringW TempFilePathFor(const GUID& id, const CZTStringW& suffix);

}  // namespace nimbic::util
