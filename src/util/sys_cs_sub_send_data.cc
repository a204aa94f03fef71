// Util::Misc::IsCSSubSendData: the request marker of a property bag.
#include <nimbic/data/data_types.h>
#include <nimbic/util/sys.h>

namespace Util::Misc {

int IsCSSubSendData(IZTData* data) {
  constexpr const WCHAR* kName = u"CSSubSendData";
  if (!data || data->IsFieldType(kName, ZT_DATA_TYPE_BYTE) != S_OK) return 0;
  BYTE value = 0;
  return SUCCEEDED(data->GetByte(kName, &value)) && value == 1 ? 1 : 0;
}

}  // namespace Util::Misc
