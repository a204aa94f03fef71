// The exported string-bundle functions, on the process-wide manager.
#include <nimbic/nls/string_bundle.h>

#include "nls/bundle_manager.h"

namespace ZTStringBundle {
using nimbic::nls::BundleManager;

LPCWSTR LoadStringW(LPCWSTR key) {
  BundleManager* mgr = BundleManager::Get();
  // Without a manager the caller gets an empty string it can read, not null.
  return mgr ? mgr->LoadString(key) : u"";
}

void AddFmtString(const CFmtString& fmt) {
  if (BundleManager* mgr = BundleManager::Get()) mgr->format_variables().MergeFrom(fmt);
}

void GetFmtString(CFmtString& out) {
  // Merges into out rather than assigning to it; without a manager out is left untouched.
  if (BundleManager* mgr = BundleManager::Get()) out.MergeFrom(mgr->format_variables());
}

}  // namespace ZTStringBundle
