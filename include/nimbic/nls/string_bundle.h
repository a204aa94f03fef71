// String bundles: "bundle:id" keys answered from the XML bundle files that
// the components' configuration files register.
#pragma once

#include <nimbic/export.h>
#include <nimbic/nls/fmt_string.h>
#include <nimbic/platform/types.h>

// Bundles are registered by ZTI18N::SetConfigFile. All functions run on the
// main thread: the bundle registry has no lock. The registry and the format
// variables go at the library's shutdown (dead queue) and start afresh, empty,
// on the next use after that.
namespace ZTStringBundle {
// The text for key "bundle:id", answered by the first bundle registered under
// that name that holds the id; "" when the key is null, has no ':' or no
// bundle has the id. The pointer stays valid while the bundle stays loaded
// (registering its file again reloads it and invalidates the pointer). For
// an id marked fmt="true" the text is formatted with the process-wide format
// variables, and the pointer points into the registry's formatting buffer:
// valid until the next LoadStringW that answers a format string.
NIMBIC_API LPCWSTR LoadStringW(LPCWSTR key);
// Copies every variable of fmt into the process-wide format variables,
// overwriting those of the same name.
NIMBIC_API void AddFmtString(const CFmtString& fmt);
// Copies the process-wide format variables into out (same names overwritten).
NIMBIC_API void GetFmtString(CFmtString& out);
}  // namespace ZTStringBundle
