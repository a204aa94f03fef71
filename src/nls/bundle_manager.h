// The process-wide string-bundle manager: bundles registered under names by
// the components' configuration files, the strings loaded from their XML
// files, and the format variables of the format strings. Main thread only.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <nimbic/nls/fmt_string.h>
#include <nimbic/platform/types.h>

namespace nimbic::nls {

// One bundle file: its strings by id and the ids marked fmt="true".
class StringBundle {
 public:
  explicit StringBundle(std::u16string path) : path_(std::move(path)) {}

  // Clears and reads the file again; a file that does not load leaves the
  // bundle empty. Logs each duplicate id and the time the load took.
  void Load();

  const std::u16string& path() const { return path_; }
  // Null when the id is not in the bundle.
  const std::u16string* Find(const std::u16string& id) const;
  bool IsFormatString(const std::u16string& id) const { return fmt_ids_.count(id) != 0; }

 private:
  std::u16string path_;
  std::unordered_map<std::u16string, std::u16string> strings_;
  std::unordered_set<std::u16string> fmt_ids_;
};

class BundleManager {
 public:
  // The manager, created on first use (and again after the dead queue
  // destroyed it); null only when it cannot be allocated.
  static BundleManager* Get();

  // Reloads the bundle of this name and path when there is one, else loads
  // the file as a new bundle appended under the name.
  void Register(const std::u16string& name, const std::u16string& path);

  // The text for "name:id", "" when the key has no ':' or no bundle of the
  // name holds the id. A format string's text is formatted into fmt_'s
  // buffer, valid until the next format string is answered.
  const WCHAR* LoadString(const WCHAR* key);

  CFmtString& format_variables() { return fmt_; }

  // Bundles registered under the name, in order.
  std::vector<const StringBundle*> BundlesForTesting(const std::u16string& name) const;

 private:
  std::map<std::u16string, std::vector<std::unique_ptr<StringBundle>>> bundles_;
  CFmtString fmt_;
};

// What the dead-queue entry runs: destroys the manager (bundles and
// variables) and forgets the components' locale directories, whose bundles
// went with it. Called directly, it leaves the queued entry pending.
void ShutDownBundleManager();

// Forgets the components' locale directories (zt_i18n.cc).
void ForgetLocalePaths();

// Forgets the user LCID and the components' locale directories
// (zt_i18n.cc).
void ResetLocaleRegistryForTesting();

}  // namespace nimbic::nls
