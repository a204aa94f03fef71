// Locale directories of components: a component's XML configuration file
// names its string bundles and its default locale; the directory for the
// user's LCID is chosen from there.
#pragma once

#include <nimbic/base/zt_string.h>
#include <nimbic/export.h>
#include <nimbic/platform/types.h>

// All functions run on the main thread: the registry of locale directories
// has no lock.
namespace ZTI18N {
// Reads the component's XML configuration file at path: chooses the locale
// directory <folder of path><LCID>/ (the candidate LCID's folder when it
// exists, else the default LCID of the "locale" element's "id"), registers
// each <StringBundle><configfile name="..."/> file from there under name and
// records the directory. The candidate LCID is the one given to SetUserLCID
// for the component "platform" (which also sets NLS::SetLCID to the chosen
// one), NLS::GetLCID for any other.
// Returns 1 on success, 0 when path or name is empty or null, the file does
// not load or no locale folder exists, and E_FAIL (negative) when the
// file registers no bundle: compare the result with 1.
NIMBIC_API int SetConfigFile(LPCWSTR path, LPCWSTR name);
// The locale directory, with its trailing '/', recorded by the last
// successful SetConfigFile for name; empty when there is none. The records
// go with the bundles at the library's shutdown (dead queue).
NIMBIC_API CZTStringW GetLocalePath(LPCWSTR name);
// The candidate LCID of the component "platform" (0 at start: use the
// configuration file's default).
NIMBIC_API void SetUserLCID(LCID lcid);
// NLS::GetLCID().
NIMBIC_API LCID GetLCID();
}  // namespace ZTI18N
