// Conversion between the general and the SSO data families: buffers by
// their bytes, bags through their documents. The new object goes to the
// out pointer right after creation and stays there whatever follows.
#include <nimbic/data/data_util.h>
#include <nimbic/platform/com_ptr.h>

#include "data/buffer_bytes.h"
#include "data/util_traits.h"

namespace nimbic::data {
namespace {

template <class To, class From>
HRESULT ConvertBuffer(From* source, typename To::Buffer** ppOut) {
  if (!source || !ppOut) return E_INVALIDARG;
  *ppOut = To::NewBufferObject();
  if (!*ppOut) return E_FAIL;
  const BufferBytes bytes = BytesOf(source);
  if (bytes.size == 0 || !bytes.data) return E_FAIL;
  return (*ppOut)->CopyFrom(bytes.data, bytes.size);
}

// failedCopy replaces the code of a failed buffer conversion when nonzero.
template <class To, class From>
HRESULT ConvertBag(typename From::Data* source, typename To::Data** ppOut, HRESULT failedCopy) {
  if (!source || !ppOut) return E_INVALIDARG;
  *ppOut = To::NewDataObject();
  if (!*ppOut) return E_FAIL;
  ComPtr<typename From::Buffer> doc;
  HRESULT hr = source->GetDoc(&doc);
  if (FAILED(hr)) return hr;
  if (!doc) return E_FAIL;
  ComPtr<typename To::Buffer> converted;
  hr = ConvertBuffer<To>(doc.Get(), &converted);
  if (FAILED(hr)) return failedCopy ? failedCopy : hr;
  return (*ppOut)->SetDoc(converted.Get());
}

}  // namespace
}  // namespace nimbic::data

namespace Util::SSOConvert {

using nimbic::data::GeneralUtilTraits;
using nimbic::data::SSOUtilTraits;

HRESULT ConvertZTSSOBufferToZTBuffer(IZTSSOBuffer* source, IZTBuffer** ppOut) {
  return nimbic::data::ConvertBuffer<GeneralUtilTraits>(source, ppOut);
}

HRESULT ConvertZTBufferToZTSSOBuffer(IZTBuffer* source, IZTSSOBuffer** ppOut) {
  return nimbic::data::ConvertBuffer<SSOUtilTraits>(source, ppOut);
}

HRESULT ConvertZTSSODataToZTData(IZTSSOData* source, IZTData** ppOut) {
  return nimbic::data::ConvertBag<GeneralUtilTraits, SSOUtilTraits>(source, ppOut, S_OK);
}

HRESULT ConvertZTDataToZTSSOData(IZTData* source, IZTSSOData** ppOut) {
  return nimbic::data::ConvertBag<SSOUtilTraits, GeneralUtilTraits>(source, ppOut, E_FAIL);
}

}  // namespace Util::SSOConvert
