// Creation functions and statistics of the data model.
#include <nimbic/data/data_util.h>

#include "data/data_factory.h"
#include "data/value_slot.h"

namespace {

// Answers 1 when the factory delivered an object and 0 otherwise. A null pp is refused before make
// runs, so no object is created that nobody could release; a failed make leaves null in *pp.
template <class T>
int Create(T** pp, T* (*make)()) {
  if (!pp) return 0;
  *pp = make();
  return *pp != nullptr;
}

}  // namespace

namespace Util::Data {
int CreateZTBuffer(IZTBuffer** ppBuf) { return Create(ppBuf, nimbic::data::NewBuffer); }
int CreateZTData(IZTData** ppData) { return Create(ppData, nimbic::data::NewBag); }
int CreateZTArray(IZTArray** ppArray) { return Create(ppArray, nimbic::data::NewArray); }
}  // namespace Util::Data

namespace Util::SSOData {
int CreateZTBuffer(IZTSSOBuffer** ppBuf) { return Create(ppBuf, nimbic::data::NewSSOBuffer); }
int CreateZTData(IZTSSOData** ppData) { return Create(ppData, nimbic::data::NewSSOBag); }
int CreateZTArray(IZTSSOArray** ppArray) { return Create(ppArray, nimbic::data::NewSSOArray); }
}  // namespace Util::SSOData

UINT GetDataMemoryUsage() {
  // The relaxed load gives a momentary figure and orders no other memory access; the cast keeps
  // the low 32 bits.
  return static_cast<UINT>(nimbic::data::g_accountedBytes.load(std::memory_order_relaxed));
}

UINT GetDataCount() { return static_cast<UINT>(nimbic::data::g_liveBags.load(std::memory_order_relaxed)); }
