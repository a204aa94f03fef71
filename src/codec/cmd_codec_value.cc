/*
 * Moves numbers between typed getters and setters and the one 32-bit form the codec packs and
 * unpacks. Reading widens a bag field or array element to a DWORD, keeping the sign of signed
 * types; storing cuts a DWORD back to the declared type. Two templates hold the type switches, and
 * the four Number methods at the end bind them to a bag with a name or to an array. Reads go by
 * index, while stores append, so elements must be stored in their final order.
 */
#include "codec/cmd_codec_value.h"

namespace nimbic::codec {
namespace {

// Bag getters take a name, array getters an index; both have the same shape.
template <class Reader, class Key>
HRESULT ReadNumber(Reader* r, Key key, ZT_DATA_TYPE type, DWORD* value) {
  // This result stands only for an unknown type. On any failure *value is left untouched.
  HRESULT hr = E_INVALIDARG;
  switch (type) {
    case ZT_DATA_TYPE_BOOL: {
      BOOL v = 0;
      // Any nonzero BOOL becomes 1, so cutting it to a byte later cannot lose it: 256 would
      // otherwise turn into 0.
      if (SUCCEEDED(hr = r->GetBool(key, &v))) *value = v ? 1 : 0;
      break;
    }
    case ZT_DATA_TYPE_BYTE: {
      BYTE v = 0;
      if (SUCCEEDED(hr = r->GetByte(key, &v))) *value = v;
      break;
    }
    case ZT_DATA_TYPE_CHAR: {
      CHAR v = 0;
      // The signedness of plain char depends on the platform; going through signed char makes 0xFF
      // always widen to 0xFFFFFFFF.
      if (SUCCEEDED(hr = r->GetChar(key, &v)))
        *value = static_cast<DWORD>(static_cast<INT>(static_cast<signed char>(v)));
      break;
    }
    case ZT_DATA_TYPE_WORD: {
      WORD v = 0;
      if (SUCCEEDED(hr = r->GetWord(key, &v))) *value = v;
      break;
    }
    case ZT_DATA_TYPE_SHORT: {
      SHORT v = 0;
      if (SUCCEEDED(hr = r->GetShort(key, &v))) *value = static_cast<DWORD>(static_cast<INT>(v));
      break;
    }
    case ZT_DATA_TYPE_DWORD: {
      DWORD v = 0;
      if (SUCCEEDED(hr = r->GetDWord(key, &v))) *value = v;
      break;
    }
    case ZT_DATA_TYPE_INT: {
      INT v = 0;
      if (SUCCEEDED(hr = r->GetInt(key, &v))) *value = static_cast<DWORD>(v);
      break;
    }
    default:
      break;
  }
  return hr;
}

// Bag setters take a name first, array appends nothing; Put hides the two.
template <class Put>
HRESULT StoreNumber(ZT_DATA_TYPE type, DWORD value, Put&& put) {
  // The casts keep the low bits, so it does not matter how the upper ones were filled: 0x0000FFFE
  // and 0xFFFFFFFE both store a Short of -2.
  switch (type) {
    case ZT_DATA_TYPE_BOOL:
      return put.Bool(static_cast<BOOL>(value));
    case ZT_DATA_TYPE_BYTE:
      return put.Byte(static_cast<BYTE>(value));
    case ZT_DATA_TYPE_CHAR:
      return put.Char(static_cast<CHAR>(value));
    case ZT_DATA_TYPE_WORD:
      return put.Word(static_cast<WORD>(value));
    case ZT_DATA_TYPE_SHORT:
      return put.Short(static_cast<SHORT>(value));
    case ZT_DATA_TYPE_DWORD:
      return put.DWord(value);
    case ZT_DATA_TYPE_INT:
      return put.Int(static_cast<INT>(value));
    default:
      return E_INVALIDARG;
  }
}

// Method names here must match those of ArrayPut, as StoreNumber calls either by name. The
// pointers are borrowed for one store.
struct BagPut {
  IZTData* bag;
  LPCWSTR name;
  HRESULT Bool(BOOL v) { return bag->SetBool(name, v); }
  HRESULT Byte(BYTE v) { return bag->SetByte(name, v); }
  HRESULT Char(CHAR v) { return bag->SetChar(name, v); }
  HRESULT Word(WORD v) { return bag->SetWord(name, v); }
  HRESULT Short(SHORT v) { return bag->SetShort(name, v); }
  HRESULT DWord(DWORD v) { return bag->SetDWord(name, v); }
  HRESULT Int(INT v) { return bag->SetInt(name, v); }
};

struct ArrayPut {
  IZTArray* array;
  HRESULT Bool(BOOL v) { return array->AddBool(v); }
  HRESULT Byte(BYTE v) { return array->AddByte(v); }
  HRESULT Char(CHAR v) { return array->AddChar(v); }
  HRESULT Word(WORD v) { return array->AddWord(v); }
  HRESULT Short(SHORT v) { return array->AddShort(v); }
  HRESULT DWord(DWORD v) { return array->AddDWord(v); }
  HRESULT Int(INT v) { return array->AddInt(v); }
};

}  // namespace

HRESULT BagFieldSource::Number(ZT_DATA_TYPE type, DWORD* value) { return ReadNumber(bag_, name_, type, value); }

HRESULT ArrayElementSource::Number(ZT_DATA_TYPE type, DWORD* value) { return ReadNumber(array_, index_, type, value); }

HRESULT BagFieldSink::Number(ZT_DATA_TYPE type, DWORD value) { return StoreNumber(type, value, BagPut{bag_, name_}); }

HRESULT ArrayAppendSink::Number(ZT_DATA_TYPE type, DWORD value) { return StoreNumber(type, value, ArrayPut{array_}); }

}  // namespace nimbic::codec
