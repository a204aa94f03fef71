// Field-against-value and field-to-field comparisons, in both families.
#include <nimbic/base/zt_string.h>
#include <nimbic/data/data_util.h>

#include "data/field_helpers.h"
#include "data/field_pair.h"

// The same set over one family's bag, array and buffer value types.
#define NIMBIC_EQUAL_FUNCTIONS(Family, Read, ArrayRead, BufferValue)                                     \
  int EqualBool(Read* bag, LPCWSTR name, int value) { return EqualValue(bag, name, &Read::GetBool, value); } \
  int EqualByte(Read* bag, LPCWSTR name, BYTE value) { return EqualValue(bag, name, &Read::GetByte, value); } \
  int EqualChar(Read* bag, LPCWSTR name, CHAR value) { return EqualValue(bag, name, &Read::GetChar, value); } \
  int EqualWord(Read* bag, LPCWSTR name, WORD value) { return EqualValue(bag, name, &Read::GetWord, value); } \
  int EqualShort(Read* bag, LPCWSTR name, SHORT value) {                                                 \
    return EqualValue(bag, name, &Read::GetShort, value);                                                \
  }                                                                                                      \
  int EqualDWord(Read* bag, LPCWSTR name, DWORD value) {                                                 \
    return EqualValue(bag, name, &Read::GetDWord, value);                                                \
  }                                                                                                      \
  int EqualInt(Read* bag, LPCWSTR name, INT value) { return EqualValue(bag, name, &Read::GetInt, value); }  \
  int EqualStr(Read* bag, LPCWSTR name, const CZTStringW& value) { return EqualText(bag, name, value); }  \
  int EqualBuf(Read* bag, LPCWSTR name, const BufferValue& value) { return EqualBytes(bag, name, value); } \
  int EqualInterface(Read* bag, LPCWSTR name, IUnknown* value) { return EqualObject(bag, name, value); }  \
  int EqualZTData(Read* bag, LPCWSTR name, Read* other) {                                                \
    return EqualChild(bag, name, &Read::GetDataRead, other);                                             \
  }                                                                                                      \
  int EqualZTDataArray(Read* bag, LPCWSTR name, ArrayRead* other) {                                      \
    return EqualChild(bag, name, &Read::GetArrayRead, other);                                            \
  }                                                                                                      \
  int EqualZTDataField(Read* a, Read* b, LPCWSTR nameA, LPCWSTR nameB) {                                 \
    return EqualFields<Family>(a, b, nameA, nameB);                                                      \
  }

namespace Util::Data {
using namespace nimbic::data;
// The using directive above must come before this expansion, since the generated bodies call
// EqualValue, EqualText and the other helpers unqualified. EqualValue deduces T from both the
// getter's out pointer and the value, so each parameter type must match its getter exactly. A
// failed getter answers 0 just as a different value does, so 0 does not prove that the field
// exists. EqualStr compares the length first and then all units: a stored text of four units with
// a zero in the middle does not match its first two units alone.
NIMBIC_EQUAL_FUNCTIONS(GeneralUtilTraits, IZTDataRead, IZTArrayRead, CZTBuffer)
}  // namespace Util::Data

namespace Util::SSOData {
using namespace nimbic::data;
// Both sides of a comparison belong to the SSO family here, as bag and other share one Read type.
// EqualZTData and EqualZTDataArray want exactly S_OK from the child's Equal: S_FALSE is also a
// success code, so a SUCCEEDED test would take differing children for equal ones.
NIMBIC_EQUAL_FUNCTIONS(SSOUtilTraits, IZTSSODataRead, IZTSSOArrayRead, CZTSSOBuffer)
}  // namespace Util::SSOData

#undef NIMBIC_EQUAL_FUNCTIONS
