// The creation functions of the write-protected views.
#include <nimbic/data/data_util.h>
#include <nimbic/platform/com_ptr.h>
#include <nimbic/platform/ids.h>

#include "com/com_object.h"
#include "data/zt_data_array_safe.h"
#include "data/zt_data_safe.h"

namespace {

// The view of source in *out as Read: source itself when it already
// answers marker, else a new View bound to it.
template <class View, class Read>
int CreateSafe(Read* source, Read** out, REFIID marker, REFIID readIid) {
  if (!source || !out) return 0;
  *out = nullptr;
  ComPtr<IUnknown> used;
  if (FAILED(source->QueryInterface(marker, used.AsOut())) || !used) {
    auto view = nimbic::com::MakeComObject<View>();
    if (!view || FAILED(view->Bind(source))) return 0;
    used = ComPtr<IUnknown>(view->NonDelegatingUnknown());
  }
  if (FAILED(used->QueryInterface(readIid, reinterpret_cast<void**>(out)))) {
    *out = nullptr;
    return 0;
  }
  return *out != nullptr;
}

}  // namespace

namespace Util::Data {

int CreateZTDataSafe(IZTDataRead* source, IZTDataRead** ppSafe) {
  return CreateSafe<nimbic::data::CZTDataSafe>(source, ppSafe, IID_IZTDataSafe, IID_IZTDataRead);
}

int CreateZTArraySafe(IZTArrayRead* source, IZTArrayRead** ppSafe) {
  return CreateSafe<nimbic::data::CZTDataArraySafe>(source, ppSafe, IID_IZTArraySafe, IID_IZTArrayRead);
}

}  // namespace Util::Data
