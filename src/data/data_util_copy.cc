// Field-to-field copy between two bags, in both families.
#include <nimbic/data/data_util.h>

#include "data/field_pair.h"

namespace Util::Data {
int CopyZTDataField(IZTDataRead* source, IZTData* target, LPCWSTR sourceName, LPCWSTR targetName) {
  return nimbic::data::CopyField<nimbic::data::GeneralUtilTraits>(source, target, sourceName, targetName);
}
}  // namespace Util::Data

namespace Util::SSOData {
int CopyZTDataField(IZTSSODataRead* source, IZTSSOData* target, LPCWSTR sourceName, LPCWSTR targetName) {
  return nimbic::data::CopyField<nimbic::data::SSOUtilTraits>(source, target, sourceName, targetName);
}
}  // namespace Util::SSOData
