// The connection manager makes the channel of each kind, and is reachable
// as a service and through the class table along with both channels.
#include <nimbic/com/services.h>
#include <nimbic/module/module.h>
#include <nimbic/platform/bstr.h>
#include <nimbic/platform/ids.h>

#include "csproto/channel_test_support.h"
#include "csproto/connection_mgr.h"

namespace nimbic::csproto::testing {
namespace {

// Checks what the connection manager hands out and how it can be reached. CreateChannel turns kind
// 0 or 1 into a channel that reports its own kind, an empty address and port 0, and answers 2 and
// -1 with E_NOTIMPL and a null pointer. The manager is made directly, fetched as a service that
// stays one object, or created through a class factory. The two channel classes go through the
// same kind of factory and must offer IDispatch as well.
TEST(ConnectionMgr, CreatesTheChannelOfEachKind) {
  ComPtr<IZTConnectionMgr> mgr;
  ASSERT_EQ(com::CreateComInstance<CZTConnectionMgr>(nullptr, IID_IZTConnectionMgr, mgr.AsOut()), S_OK);
  struct Case {
    INT kind;
    HRESULT result;
  } const cases[] = {{0, S_OK}, {1, S_OK}, {2, E_NOTIMPL}, {-1, E_NOTIMPL}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    IZTChannel* channel = nullptr;
    EXPECT_EQ(mgr->CreateChannel(c.kind, &channel), c.result);
    if (c.result != S_OK) {
      EXPECT_EQ(channel, nullptr);
      continue;
    }
    ASSERT_NE(channel, nullptr);
    // A new channel reports neither kind 9 nor port 9, so a GetAddress that leaves an output
    // untouched fails the checks below.
    UINT kind = 9;
    BSTR addr = nullptr;
    WORD port = 9;
    EXPECT_EQ(channel->GetAddress(&kind, &addr, &port), S_OK);
    EXPECT_EQ(kind, static_cast<UINT>(c.kind));
    EXPECT_EQ(Narrow(addr), "");
    EXPECT_EQ(port, 0);
    SysFreeString(addr);
    // Each kind answers E_NOTIMPL for the method it lacks.
    EXPECT_EQ(c.kind == 1 ? channel->SetDestAddr(u"127.0.0.1", 1) : channel->AttachSocket(0, 0, 5, nullptr),
              E_NOTIMPL);
    UINT count = 9;
    EXPECT_EQ(channel->GetTypeInfoCount(&count), E_NOTIMPL);
    // Zero after this Release shows that the test held the only reference, so the manager keeps
    // none on the channels it makes.
    EXPECT_EQ(channel->Release(), 0u);
  }
  EXPECT_EQ(mgr->CreateChannel(1, nullptr), E_INVALIDARG);
}

TEST(ConnectionMgr, IsAServiceAndTheChannelsAreClasses) {
  ComPtr<IZTConnectionMgr> service, again;
  ASSERT_EQ(Util::SSOCore::GetService(IID_IZTConnectionMgr, service.AsOut()), 1);
  ASSERT_EQ(Util::SSOCore::GetService(IID_IZTConnectionMgr, again.AsOut()), 1);
  EXPECT_EQ(service.Get(), again.Get()) << "one instance per process";
  ComPtr<IZTChannel> channel;
  EXPECT_EQ(service->CreateChannel(0, &channel), S_OK);

  struct Class {
    const CLSID* clsid;
    const IID* iid;
  } const classes[] = {
      {&CLSID_ZTConnectionMgr, &IID_IZTConnectionMgr},
      {&CLSID_ZTTCPChannel, &IID_IZTChannel},
      {&CLSID_ZTUdpChannel, &IID_IZTChannel},
  };
  for (const Class& c : classes) {
    ComPtr<IClassFactory> factory;
    ASSERT_EQ(DllGetClassObject(*c.clsid, IID_IClassFactory, factory.AsOut()), S_OK);
    ComPtr<IUnknown> object, dispatch;
    EXPECT_EQ(factory->CreateInstance(nullptr, *c.iid, object.AsOut()), S_OK);
    EXPECT_EQ(object.As(IID_IDispatch, &dispatch), S_OK);
  }
  ComPtr<IZTChannel> tcp;
  ComPtr<IClassFactory> factory;
  ASSERT_EQ(DllGetClassObject(CLSID_ZTTCPChannel, IID_IClassFactory, factory.AsOut()), S_OK);
  ASSERT_EQ(factory->CreateInstance(nullptr, IID_IZTChannel, tcp.AsOut()), S_OK);
  UINT kind = 9;
  BSTR addr = nullptr;
  WORD port = 0;
  // Both channel classes answer to IID_IZTChannel, so the loop above can't tell them apart; the
  // reported kind does.
  tcp->GetAddress(&kind, &addr, &port);
  SysFreeString(addr);
  EXPECT_EQ(kind, 1u);
}

}  // namespace
}  // namespace nimbic::csproto::testing
