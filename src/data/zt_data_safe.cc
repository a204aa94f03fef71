#include "data/zt_data_safe.h"

#include <nimbic/data/data_util.h>

namespace nimbic::data {

// No IZTChangeObject, IDebugAssert or the document-source interface: each
// of them changes the bag behind it.
void* CZTDataSafe::QueryImpl(REFIID riid) {
  if (riid == IID_IZTDataSafe) return static_cast<IZTDataSafe*>(this);
  if (riid == IID_IZTData || riid == IID_IZTDataRead || riid == IID_IDispatch) return static_cast<IZTData*>(this);
  return nullptr;
}

HRESULT CZTDataSafe::GetDataRead(LPCWSTR name, IZTDataRead** pp) {
  return safe::ReadChild(source_.Get(), &IZTDataRead::GetDataRead, name, pp, &Util::Data::CreateZTDataSafe);
}

HRESULT CZTDataSafe::GetArrayRead(LPCWSTR name, IZTArrayRead** pp) {
  return safe::ReadChild(source_.Get(), &IZTDataRead::GetArrayRead, name, pp, &Util::Data::CreateZTArraySafe);
}

}  // namespace nimbic::data
