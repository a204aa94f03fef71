// The locale registry: the user LCID and each component's locale directory,
// chosen from its XML configuration file.
#include <nimbic/nls/nls.h>
#include <nimbic/nls/zt_i18n.h>

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>

#include "com/no_destructor.h"
#include "nls/bundle_manager.h"
#include "nls/xml_file.h"
#include "platform/codepage.h"

namespace nimbic::nls {
namespace {

struct Registry {
  LCID userLcid = 0;
  std::map<std::u16string, std::u16string> localePaths;
};

// Main thread only: no lock. Never destroyed, so that clean-ups in the final
// drain (which runs after static objects are gone) can still use it; the
// manager's dead-queue entry frees its directories.
Registry& TheRegistry() {
  static nimbic::com::NoDestructor<Registry> registry;
  return registry.get();
}

bool IsDirectory(const std::u16string& path) {
  struct stat st {};
  return stat(PathToUtf8(path.c_str()).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::u16string Decimal(LCID lcid) {
  const std::string text = std::to_string(lcid);
  return std::u16string(text.begin(), text.end());
}

// Leading decimal digits (after blanks, as strtoul reads them); 0 when there
// are none or the value does not fit an LCID.
LCID ParseLcid(const char* text) {
  errno = 0;
  char* end = nullptr;
  const unsigned long long value = std::strtoull(text, &end, 10);
  if (errno != 0 || end == text || value > 0xFFFFFFFFull) return 0;
  return static_cast<LCID>(value);
}

}  // namespace

void ResetLocaleRegistryForTesting() { TheRegistry() = Registry(); }

void ForgetLocalePaths() { TheRegistry().localePaths.clear(); }

}  // namespace nimbic::nls

namespace ZTI18N {
using namespace nimbic::nls;

int SetConfigFile(LPCWSTR path, LPCWSTR name) {
  if (!path || !*path || !name || !*name) return 0;
  const std::u16string file(path);
  const std::u16string component(name);
  const std::size_t slash = file.find_last_of(u"/\\");
  const std::u16string configDir = slash == std::u16string::npos ? std::u16string() : file.substr(0, slash + 1);

  pugi::xml_document doc;
  if (!LoadXmlByName(path, doc)) return 0;
  pugi::xml_node bundleList;
  pugi::xml_node locale;
  for (const pugi::xml_node& child : doc.document_element().children()) {
    const std::string_view tag = child.name();
    if (tag == "StringBundle")
      bundleList = child;
    else if (tag == "locale")
      locale = child;
  }

  const bool platform = component == u"platform";
  LCID defaultLcid = ParseLcid(locale.attribute("id").value());
  if (defaultLcid == 0) {
    if (!platform) return 0;
    defaultLcid = NLS::GetLCID();
    if (defaultLcid == 0) return 0;
  }
  const LCID candidate = platform ? TheRegistry().userLcid : NLS::GetLCID();
  LCID chosen = 0;
  if (candidate != 0 && IsDirectory(configDir + Decimal(candidate)))
    chosen = candidate;
  else if (IsDirectory(configDir + Decimal(defaultLcid)))
    chosen = defaultLcid;
  else
    return 0;
  if (platform) NLS::SetLCID(chosen);
  // '/' ends the directory: a '\' would be part of the file names here.
  const std::u16string localeDir = configDir + Decimal(chosen) + u"/";

  bool registered = false;
  if (BundleManager* mgr = BundleManager::Get()) {
    for (const pugi::xml_node& entry : bundleList.children("configfile")) {
      const std::string_view bundleName = entry.attribute("name").value();
      if (bundleName.empty()) continue;
      mgr->Register(component, localeDir + nimbic::platform::WidenUtf8(bundleName));
      registered = true;
    }
  }
  if (!registered) return static_cast<int>(E_FAIL);
  TheRegistry().localePaths[component] = localeDir;
  return 1;
}

CZTStringW GetLocalePath(LPCWSTR name) {
  if (!name) return CZTStringW();
  const auto& paths = TheRegistry().localePaths;
  const auto it = paths.find(name);
  return it == paths.end() ? CZTStringW() : CZTStringW(it->second.c_str());
}

void SetUserLCID(LCID lcid) { TheRegistry().userLcid = lcid; }

LCID GetLCID() { return NLS::GetLCID(); }

}  // namespace ZTI18N
