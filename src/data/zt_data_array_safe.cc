/*
 * Answers interface requests for the array view and puts each child bag or array read through it
 * behind a view of its own.
 */
#include "data/zt_data_array_safe.h"

#include <nimbic/data/data_util.h>

namespace nimbic::data {

// No IZTChangeObject or document-source interface: both change the array
// behind it.
void* CZTDataArraySafe::QueryImpl(REFIID riid) {
  // Bind asks a source for this interface to recognise a view and refuse to wrap it again.
  if (riid == IID_IZTArraySafe) return static_cast<IZTArraySafe*>(this);
  if (riid == IID_IZTArray || riid == IID_IZTArrayRead || riid == IID_IDispatch) return static_cast<IZTArray*>(this);
  return nullptr;
}

HRESULT CZTDataArraySafe::GetDataRead(UINT i, IZTDataRead** pp) {
  return safe::ReadChild(source_.Get(), &IZTArrayRead::GetDataRead, i, pp, &Util::Data::CreateZTDataSafe);
}

HRESULT CZTDataArraySafe::GetArrayRead(UINT i, IZTArrayRead** pp) {
  return safe::ReadChild(source_.Get(), &IZTArrayRead::GetArrayRead, i, pp, &Util::Data::CreateZTArraySafe);
}

}  // namespace nimbic::data
