// UtilCSProcessor::CreateCSProcessor: a processor with the standard packet
// codec and the framing of its servers.
#include <nimbic/csproto/cs_codec.h>
#include <nimbic/csproto/cs_processor_interfaces.h>
#include <nimbic/data/data_util.h>

#include "com/com_object.h"
#include "csproto/cs_processor.h"

namespace UtilCSProcessor {

// Returns 1 with one reference in *ppProcessor for the caller to release, or 0. A null
// pCodecSettings returns before *ppProcessor is touched; later failures leave it null.
int CreateCSProcessor(IZTData* pCodecSettings, IZTData* pBindSettings, IZTCSProcessor** ppProcessor) {
  if (!ppProcessor || !pCodecSettings) return 0;
  *ppProcessor = nullptr;
  IZTCSProcessor* processor = nullptr;
  if (FAILED(nimbic::com::CreateComInstance<nimbic::csproto::CZTCSProcessor>(
          nullptr, IID_IZTCSProcessor, reinterpret_cast<void**>(&processor))))
    return 0;

  // A big-endian 16-bit length at offset 0 of every TCP frame; UDP binds
  // in 4000-6000.
  ComPtr<IZTData> settings;
  if (!Util::Data::CreateZTData(&settings)) {
    // The processor is a raw counted pointer, so this exit must release it by hand.
    processor->Release();
    return 0;
  }
  settings->SetInt(u"nPKLenDataType", 4);
  settings->SetInt(u"nPKLenPos", 0);
  settings->SetBool(u"bPKLenNetOrder", TRUE);
  settings->SetBool(u"bAutoCodecLen", TRUE);
  settings->SetWord(u"wBindPortFrom", 4000);
  settings->SetWord(u"wBindPortTo", 6000);
  DWORD bindIp = 0;
  // dwBindIp is copied only when it is present as a DWORD; otherwise the setting stays absent.
  if (pBindSettings && pBindSettings->IsFieldType(u"dwBindIp", ZT_DATA_TYPE_DWORD) == S_OK &&
      SUCCEEDED(pBindSettings->GetDWord(u"dwBindIp", &bindIp)))
    settings->SetDWord(u"dwBindIp", bindIp);

  // The ComPtr drops this function's own reference to the codec on return.
  ComPtr<IZTCSCodec> codec(new CZTCSCodecForIM());
  processor->SetCodec(codec.Get());
  processor->SetChannelParam(settings.Get());
  processor->SetCodecParam(pCodecSettings);
  *ppProcessor = processor;
  return 1;
}

}  // namespace UtilCSProcessor
