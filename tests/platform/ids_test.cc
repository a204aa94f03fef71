/*
 * Checks how the text of a GUID maps to its fields, at compile time and at run time, and that the
 * listed interface, class, library and application identifiers differ from one another.
 */
#include <nimbic/platform/ids.h>
#include <nimbic/platform/unknown.h>

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

TEST(GuidLiteralTest, ParsesFieldsInRegistryOrder) {
  // The first three groups of the text become numbers, while the last two fill Data4 byte by byte
  // from the left: a640-0cb8ea74a071 gives 0xA6, 0x40, 0x0C and so on up to 0x71.
  constexpr GUID expected = {0x04AD9AE4, 0xF179, 0x4A7B, {0xA6, 0x40, 0x0C, 0xB8, 0xEA, 0x74, 0xA0, 0x71}};
  // Compiles only if the identifier is a constant expression, so its text is parsed during
  // compilation.
  static_assert(IID_IZTBuffer.Data1 == expected.Data1 && IID_IZTBuffer.Data4[7] == expected.Data4[7]);
  EXPECT_EQ(IID_IZTBuffer, expected);
  // Lower-case hex digits give the same value.
  EXPECT_EQ(nimbic::platform::MakeGuid("04ad9ae4-f179-4a7b-a640-0cb8ea74a071"), expected);
  constexpr GUID appid = {0x4C2BAEAE, 0xB4D1, 0x4B29, {0x8B, 0xB5, 0x94, 0x55, 0xF0, 0x6B, 0xB8, 0x71}};
  EXPECT_EQ(APPID_NimbicDllBuild, appid);
}

TEST(IdsTest, IdentifiersAreDistinctExceptTheSharedUdpClass) {
  const std::vector<const GUID*> ids = {
      &IID_IZTBuffer, &IID_IZTSSOBuffer, &IID_IZTDataRead, &IID_IZTData, &IID_IZTChangeObject,
      &IID_IDebugAssert, &IID_IZTArrayRead, &IID_IZTArray, &IID_IZTDataSafe, &IID_IZTArraySafe,
      &IID_IZTSSODataRead, &IID_IZTSSOData, &IID_IZTSSOArrayRead, &IID_IZTSSOArray, &IID_IZTSSOEnumData,
      &IID_IZTTCP, &IID_IZTConnectTCP, &IID_IZTListenTCP, &IID_IZTUDP, &IID_IZTHostResolver,
      &IID_IZTChannel, &IID_IZTConnectionMgr, &IID_IZTCSProcessor, &IID_IZTTimerMgr, &IID_IZTFile,
      &CLSID_ZTHostResolver, &CLSID_ZTConnectionMgr, &CLSID_ZTCombineTCP, &CLSID_ZTHttpConnectTCP,
      &CLSID_ZTTCP, &CLSID_ZTNativeConnectTCP, &CLSID_ZTNativeListenTCP, &CLSID_ZTUDP,
      &CLSID_ZTSock5ConnectTCP, &CLSID_ZTSock5ListenTCP, &CLSID_ZTUdpChannel, &CLSID_ZTTCPChannel,
      &CLSID_ZTCSProcessor, &CLSID_ZTSSOArray, &CLSID_ZTSSOData, &CLSID_ZTSSOBuffer, &CLSID_ZTFile,
      &CLSID_ZTTimerMgr, &CLSID_ZTArray, &CLSID_ZTData, &CLSID_IZTArraySafe, &CLSID_IZTDataSafe,
      &CLSID_ZTBuffer, &LIBID_ZTNimbiclib, &APPID_NimbicDllBuild, &IID_IUnknown, &IID_IClassFactory,
      &IID_IDispatch};
  for (std::size_t i = 0; i < ids.size(); ++i) {
    // Starting at i + 1 compares each pair once and never an entry with itself; a failure prints
    // both positions in the list.
    for (std::size_t j = i + 1; j < ids.size(); ++j) EXPECT_FALSE(*ids[i] == *ids[j]) << i << " " << j;
  }
}

}  // namespace
