// The class table: every creatable component class, by class identifier, in
// lookup order (the first entry with a creator and a matching identifier
// wins). An entry without a creator is skipped.
#pragma once

#include <cstddef>
#include <span>

#include <nimbic/platform/unknown.h>

namespace nimbic::module {

// Creates an instance (the inner object of outer's aggregate when outer is
// set) and queries it for riid; CreateComInstance<Impl> has this shape.
using ClassCreator = HRESULT (*)(IUnknown* outer, REFIID riid, void** ppv);

struct ClassEntry {
  CLSID clsid;
  const char* className;
  ClassCreator creator;
};

// Positions in the table.
enum ClassIndex : std::size_t {
  kClassHostResolver,
  kClassConnectionMgr,
  kClassCombineTCP,
  kClassHttpConnectTCP,
  kClassTCP,
  kClassNativeConnectTCP,
  kClassNativeListenTCP,
  kClassUDP,
  kClassSock5ConnectTCP,
  kClassSock5ListenTCP,
  kClassSock5UDP,
  kClassUdpChannel,
  kClassTCPChannel,
  kClassCSProcessor,
  kClassSSOArray,
  kClassSSOData,
  kClassSSOBuffer,
  kClassFile,
  kClassTimerMgr,
  kClassArray,
  kClassData,
  kClassArraySafe,
  kClassDataSafe,
  kClassBuffer,
  kClassCount
};

std::span<const ClassEntry> ClassTable();

// Index of the entry DllGetClassObject uses for clsid, or kClassCount.
std::size_t FindClass(REFCLSID clsid);

// Hands the socket factories (net layer) the proxy components' creators;
// at library load.
void InstallProxyCreators();

// Test seam: installs creator in an entry (dropping the entry's cached
// factory) and returns the previous creator.
ClassCreator SetClassCreatorForTesting(std::size_t index, ClassCreator creator);

}  // namespace nimbic::module
