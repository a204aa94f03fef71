// CZTCSCodecForIM: the codec whose duplicate filter skips commands 0x17 and
// 0xCE.
#include <nimbic/csproto/cs_codec.h>

namespace {
constexpr WORD kUntrackedA = 0x17;
constexpr WORD kUntrackedB = 0xCE;
}  // namespace

CZTCSCodecForIM::CZTCSCodecForIM() = default;
CZTCSCodecForIM::~CZTCSCodecForIM() = default;

int CZTCSCodecForIM::InternalIsCmdTracked(WORD wCmd, BOOL* pbTracked) {
  if (!pbTracked) return 0;
  *pbTracked = (wCmd == kUntrackedA || wCmd == kUntrackedB) ? 0 : 1;
  return 1;
}
