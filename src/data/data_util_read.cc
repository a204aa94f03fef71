// Reading a field into a string or buffer value, in both families.
#include <nimbic/base/zt_string.h>
#include <nimbic/data/data_util.h>

#include "data/field_helpers.h"

namespace Util::Data {

// The string is built from the stored length rather than up to the first zero, and a null system
// string reads as empty text with answer 1.
int GetZTDataStr(IZTDataRead* bag, LPCWSTR name, CZTStringW& out) { return nimbic::data::ReadStr(bag, name, out); }

int GetZTDataBuf(IZTDataRead* bag, LPCWSTR name, CZTBuffer& out) { return nimbic::data::ReadBuf(bag, name, out); }

int GetZTDataBufTyped(IZTDataRead* bag, LPCWSTR name, CZTBuffer& out, UINT& subtype) {
  if (!bag) return 0;
  // The subtype goes through a local so that the caller's value stays as it was when the read
  // fails.
  UINT type = 0;
  if (FAILED(bag->GetBufTyped(name, &out, &type))) return 0;
  subtype = type;
  return 1;
}

}  // namespace Util::Data

namespace Util::SSOData {

int GetZTDataStr(IZTSSODataRead* bag, LPCWSTR name, CZTStringW& out) { return nimbic::data::ReadStr(bag, name, out); }

int GetZTDataBuf(IZTSSODataRead* bag, LPCWSTR name, CZTSSOBuffer& out) {
  return nimbic::data::ReadBuf(bag, name, out);
}

}  // namespace Util::SSOData
