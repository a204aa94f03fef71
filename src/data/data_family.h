// The two data families as parameters of the shared bag and array code
// (bag_core.h, array_core.h): the interfaces each family speaks, its type
// codes, its bag growth block and the few results in which they differ.
#pragma once

#include <nimbic/data/array_interfaces.h>
#include <nimbic/data/data_interfaces.h>
#include <nimbic/data/data_types.h>
#include <nimbic/data/sso_interfaces.h>
#include <nimbic/platform/unknown.h>

#include "data/data_factory.h"

namespace nimbic::data {

class CZTData;
class CZTDataArray;
class CZTSSOData;
class CZTSSODataArray;

// IZTData / IZTArray: types 1-16, accounted, change tracking, bag capacity
// in blocks of 8 slots up to 65518 fields, misuse logged.
struct GeneralFamily {
  using DataRead = IZTDataRead;
  using Data = IZTData;
  using ArrayRead = IZTArrayRead;
  using Array = IZTArray;
  using Buffer = IZTBuffer;
  using DataBase = ZTReservedNotImpl<DispatchNotImpl<IZTData>>;
  using ArrayBase = ZTReservedNotImpl<DispatchNotImpl<IZTArray>>;
  using Bag = CZTData;
  using BlockCount = WORD;

  static constexpr BYTE kMaxType = ZT_DATA_TYPE_BUFTYPED;
  static constexpr bool kAccounted = true;
  static constexpr bool kTracksChanges = true;
  static constexpr bool kLogs = true;
  static constexpr UINT kBagBlock = 8;
  static constexpr UINT kMaxFields = 0xFFEF - 1;  // Reserve refuses 65519
  static constexpr HRESULT kRemoveAbsent = S_FALSE;
  // A null array has no document.
  static constexpr HRESULT kSetNullArray = E_INVALIDARG;
  // The document reader stops at a field it cannot store.
  static constexpr bool kSkipUnstorable = false;
  static constexpr bool kDebugAtCreation = false;

  static Data* NewDataObject() { return NewBag(); }
  static Array* NewArrayObject() { return NewArray(); }
};

// IZTSSOData / IZTSSOArray: types 1-14, not accounted, no change tracking,
// bag capacity as an 8-bit count of blocks of 32 slots, no log lines.
struct SSOFamily {
  using DataRead = IZTSSODataRead;
  using Data = IZTSSOData;
  using ArrayRead = IZTSSOArrayRead;
  using Array = IZTSSOArray;
  using Buffer = IZTSSOBuffer;
  using DataBase = DispatchNotImpl<IZTSSOData>;
  using ArrayBase = DispatchNotImpl<IZTSSOArray>;
  using Bag = CZTSSOData;
  using BlockCount = BYTE;

  static constexpr BYTE kMaxType = ZT_DATA_TYPE_INT64;
  static constexpr bool kAccounted = false;
  static constexpr bool kTracksChanges = false;
  static constexpr bool kLogs = false;
  static constexpr UINT kBagBlock = 32;
  // 255 blocks: the 8161st field would wrap the block counter, so it is
  // refused with E_INVALIDARG, like the general bag at its own limit (where
  // every Set fails, even one that would only replace a value).
  static constexpr UINT kMaxFields = 255 * 32;
  static constexpr HRESULT kRemoveAbsent = S_OK;
  // As SetData: a null object changes nothing.
  static constexpr HRESULT kSetNullArray = S_OK;
  // The document reader skips a field it cannot store (a name already held
  // with another type, or a full bag) and reads on.
  static constexpr bool kSkipUnstorable = true;
  static constexpr bool kDebugAtCreation = true;

  static Data* NewDataObject() { return NewSSOBag(); }
  static Array* NewArrayObject() { return NewSSOArray(); }
};

}  // namespace nimbic::data
