/*
 * Loads string bundles from XML and answers "name:id" lookups through the one manager kept in
 * g_manager. Get creates the manager and queues its destruction, Register loads a file under a
 * name or reloads it, and LoadString searches that name's bundles in registration order. Reloading
 * a bundle frees its texts and shutdown frees everything, so a pointer LoadString gave out earlier
 * must not be used after either.
 */
#include "nls/bundle_manager.h"

#include <chrono>
#include <new>

#include <nimbic/com/dead_queue.h>
#include <nimbic/log/zt_log.h>

#include "nls/xml_file.h"
#include "platform/codepage.h"

namespace nimbic::nls {
namespace {

// Main thread only, like the rest of the localisation API: no lock.
BundleManager* g_manager = nullptr;
// True while an entry waits in the dead queue, whether or not a manager exists.
bool g_queued = false;

const WCHAR kEmpty[] = u"";

// The queued entry. The queue drops an entry once it ran, so a manager made
// after that is queued again; a direct shutdown leaves the entry pending.
void RunQueuedShutDown() {
  g_queued = false;
  ShutDownBundleManager();
}

// The text directly inside the element (its text and CDATA children).
std::u16string ElementText(const pugi::xml_node& node, bool& hasText) {
  std::string text;
  // Separates an element with an empty CDATA child, which counts as an empty string, from one with
  // no text child at all, which Load skips.
  hasText = false;
  for (const pugi::xml_node& child : node.children()) {
    if (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata) {
      text += child.value();
      hasText = true;
    }
  }
  return platform::WidenUtf8(text);
}

}  // namespace

void StringBundle::Load() {
  const auto start = std::chrono::steady_clock::now();
  strings_.clear();
  fmt_ids_.clear();
  pugi::xml_document doc;
  if (LoadXmlByName(path_.c_str(), doc)) {
    for (const pugi::xml_node& node : doc.document_element().children()) {
      if (node.type() != pugi::node_element) continue;
      const pugi::xml_attribute idAttr = node.attribute("id");
      if (!idAttr) continue;
      bool hasText = false;
      std::u16string text = ElementText(node, hasText);
      if (!hasText) continue;
      std::u16string id = platform::WidenUtf8(idAttr.value());
      auto it = strings_.find(id);
      if (it != strings_.end()) {
        ZTLOG(2, u"Assert", u"\r\n%s 重复！！文件：%s", id.c_str(), path_.c_str());
        // The last text in the file wins.
        it->second = std::move(text);
      } else {
        // The key is a copy, since id itself may be moved into fmt_ids_ next.
        it = strings_.emplace(id, std::move(text)).first;
      }
      // A missing fmt attribute reads as "" in pugixml; the match is exact, so "True" does not
      // count.
      if (std::string_view(node.attribute("fmt").value()) == "true") fmt_ids_.insert(std::move(id));
    }
  }
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  ZTLOG(2, u"Perf.Summary.Startup", u"CZTStringBundle\t%s\t%u", path_.c_str(), static_cast<unsigned>(ms.count()));
}

const std::u16string* StringBundle::Find(const std::u16string& id) const {
  const auto it = strings_.find(id);
  return it == strings_.end() ? nullptr : &it->second;
}

BundleManager* BundleManager::Get() {
  if (g_manager) return g_manager;
  g_manager = new (std::nothrow) BundleManager();
  // After a direct shutdown the old entry is still pending and will destroy this manager too, so
  // no second one is queued.
  if (g_manager && !g_queued) {
    Util::Misc::AddToDeadQueue(1, &RunQueuedShutDown);
    g_queued = true;
  }
  return g_manager;
}

void ShutDownBundleManager() {
  delete g_manager;
  g_manager = nullptr;
  ForgetLocalePaths();
}

void BundleManager::Register(const std::u16string& name, const std::u16string& path) {
  std::vector<std::unique_ptr<StringBundle>>& list = bundles_[name];
  for (const auto& bundle : list) {
    if (bundle->path() == path) {
      // Reloading in place keeps the bundle's position, and with it its precedence in LoadString.
      bundle->Load();
      return;
    }
  }
  auto bundle = std::make_unique<StringBundle>(path);
  // A file that fails to load still gets its entry, so registering it again retries the load.
  bundle->Load();
  list.push_back(std::move(bundle));
}

const WCHAR* BundleManager::LoadString(const WCHAR* key) {
  if (!key) return kEmpty;
  const std::u16string_view whole(key);
  // The first colon splits the key: "app:menu:open" asks for id "menu:open" under "app".
  const std::size_t colon = whole.find(u':');
  if (colon == std::u16string_view::npos) return kEmpty;
  const auto it = bundles_.find(std::u16string(whole.substr(0, colon)));
  if (it == bundles_.end()) return kEmpty;
  const std::u16string id(whole.substr(colon + 1));
  for (const auto& bundle : it->second) {
    // The first bundle that holds the id answers, even when its text is empty.
    if (const std::u16string* text = bundle->Find(id)) {
      if (bundle->IsFormatString(id)) return fmt_.DoFormat(text->c_str());
      return text->c_str();
    }
  }
  return kEmpty;
}

std::vector<const StringBundle*> BundleManager::BundlesForTesting(const std::u16string& name) const {
  std::vector<const StringBundle*> out;
  const auto it = bundles_.find(name);
  if (it != bundles_.end())
    for (const auto& bundle : it->second) out.push_back(bundle.get());
  return out;
}

}  // namespace nimbic::nls
