/*
 * Creates the two shared services on request and keeps each in a static slot. GetService picks the
 * slot by interface identifier, fills it if empty and hands out an extra reference. ExitServices
 * gives up the slots' references, after which a new request creates a fresh object.
 */
#include "module/services.h"

#include <nimbic/module/module.h>
#include <nimbic/platform/ids.h>

#include "com/com_object.h"
#include "csproto/connection_mgr.h"
#include "net/host_resolver.h"

namespace nimbic::module {
namespace {

struct ServiceSlot {
  const IID& iid;
  ClassCreator creator;
  IUnknown* object;  // the slot's own reference, or null
};

// A service becomes available by naming its class's creator here, e.g.
// &CreateComInstance<CZTConnectionMgr>.
ServiceSlot g_connectionMgr{IID_IZTConnectionMgr, &com::CreateComInstance<csproto::CZTConnectionMgr>, nullptr};
ServiceSlot g_hostResolver{IID_IZTHostResolver, &com::CreateComInstance<net::CZTHostResolver>, nullptr};

ServiceSlot& SlotOf(Service service) {
  return service == Service::kConnectionMgr ? g_connectionMgr : g_hostResolver;
}

void Empty(ServiceSlot& slot) {
  if (IUnknown* object = slot.object) {
    // The slot is cleared before the release, so code that runs during destruction and comes back
    // here finds it empty and cannot release twice.
    slot.object = nullptr;
    object->Release();
  }
}

}  // namespace

// An object already in the slot stays there; the new creator is used once ExitServices has emptied
// it.
ClassCreator SetServiceCreatorForTesting(Service service, ClassCreator creator) {
  ServiceSlot& slot = SlotOf(service);
  ClassCreator previous = slot.creator;
  slot.creator = creator;
  return previous;
}

}  // namespace nimbic::module

namespace Util::SSOCore {

int GetService(REFIID riid, void** ppv) {
  using nimbic::module::Service;
  if (!ppv || !(riid == IID_IZTConnectionMgr || riid == IID_IZTHostResolver)) return 0;
  nimbic::module::ServiceSlot& slot =
      nimbic::module::SlotOf(riid == IID_IZTConnectionMgr ? Service::kConnectionMgr : Service::kHostResolver);
  if (!slot.object) {
    void* object = nullptr;
    // A failed creation leaves the slot empty, so the next request tries again.
    if (!slot.creator || FAILED(slot.creator(nullptr, slot.iid, &object)) || !object) return 0;
    slot.object = static_cast<IUnknown*>(object);
  }
  // The slot keeps the creation reference, and this one belongs to the caller, who must release
  // it.
  slot.object->AddRef();
  *ppv = slot.object;
  return 1;
}

int ExitServices() {
  nimbic::module::Empty(nimbic::module::SlotOf(nimbic::module::Service::kHostResolver));
  nimbic::module::Empty(nimbic::module::SlotOf(nimbic::module::Service::kConnectionMgr));
  return 1;
}

}  // namespace Util::SSOCore
