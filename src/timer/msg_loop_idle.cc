// Util::Window idle callbacks: one process-wide list, owner thread only,
// created by the first registration and destroyed with its last entry.
#include <nimbic/timer/msg_loop_idle.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace nimbic::timer {
namespace {

using IdleList = std::vector<VZTMsgLoopIdleCallback*>;

std::unique_ptr<IdleList>& Registry() {
  static std::unique_ptr<IdleList> list;
  return list;
}

bool IsRegistered(const IdleList* list, VZTMsgLoopIdleCallback* callback) {
  return list && std::find(list->begin(), list->end(), callback) != list->end();
}

}  // namespace
}  // namespace nimbic::timer

namespace Util::Window {

HRESULT AddIdleCallback(VZTMsgLoopIdleCallback* callback) {
  if (!callback) return E_INVALIDARG;
  auto& list = nimbic::timer::Registry();
  if (nimbic::timer::IsRegistered(list.get(), callback)) return S_FALSE;
  if (!list) list = std::make_unique<nimbic::timer::IdleList>();
  list->push_back(callback);
  return S_OK;
}

HRESULT DelIdleCallback(VZTMsgLoopIdleCallback* callback) {
  if (!callback) return E_INVALIDARG;
  auto& list = nimbic::timer::Registry();
  if (!list) return S_FALSE;
  auto it = std::find(list->begin(), list->end(), callback);
  if (it == list->end()) return S_FALSE;
  list->erase(it);
  if (list->empty()) list.reset();
  return S_OK;
}

HRESULT NotifyIdle() {
  auto& list = nimbic::timer::Registry();
  if (!list) return S_FALSE;
  // Callbacks may add and remove entries (or empty the list) meanwhile.
  const nimbic::timer::IdleList snapshot = *list;
  for (VZTMsgLoopIdleCallback* callback : snapshot)
    if (nimbic::timer::IsRegistered(list.get(), callback)) callback->OnMsgLoopIdle();
  return S_OK;
}

}  // namespace Util::Window
