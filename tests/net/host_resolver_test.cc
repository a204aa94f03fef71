// The host resolver as callers outside the library reach it: the component
// from the class factory and the process-wide service, resolving localhost
// and 127.0.0.1 with the real lookup; and the sink adapter on its own.
#include <gtest/gtest.h>
#include <nimbic/module/module.h>
#include <nimbic/platform/ids.h>

#include "net/host_resolve_test_support.h"
#include "net/host_resolver.h"
#include "support/counted.h"

namespace nimbic::net::testing {
namespace {

using nimbic::testing::RefsOf;

// Checks the resolver through its public interface, and then its result sink in isolation. The
// component tests get an IZTHostResolver from the class factory or the service call, send a
// request through ResolveWith, and run the message loop until a SinkOwner has recorded the answer.
// Separate resolver objects share one process-wide manager, so an address resolved through one can
// be read with GetCache through another. The base fixture resets that manager around each test, so
// no cached answer carries over. The sink test needs neither manager nor loop and calls the
// adapter directly.
class HostResolverComponentTest : public HostResolveTest {
 protected:
  void TearDown() override {
    // The services go first, while the manager and the scripted lookup are still in place; the
    // base then resets both and waits for the lookup threads to end.
    Util::SSOCore::ExitServices();
    HostResolveTest::TearDown();
  }

  // Resolves through the interface and waits for the one answer.
  static Heard ResolveWith(IZTHostResolver* resolver, std::u16string_view host, const char* service) {
    // The owner's destructor clears its sink, so an answer that comes after a timed-out wait does
    // not reach a dead object.
    SinkOwner owner;
    DWORD cookie = 0;
    EXPECT_EQ(resolver->Resolve(Wide(host).Get(), Bytes(service).Get(), owner.sink(), &cookie), S_OK);
    EXPECT_TRUE(WaitFor([&] { return !owner.heard.empty(); }));
    // A failed EXPECT does not leave the function, so without this check the next line would index
    // an empty vector.
    if (owner.heard.empty()) return {};
    EXPECT_EQ(owner.heard[0].cookie, cookie);
    return owner.heard[0];
  }
};

TEST_F(HostResolverComponentTest, CreatedThroughTheClassFactory) {
  ComPtr<IClassFactory> factory;
  ASSERT_EQ(DllGetClassObject(CLSID_ZTHostResolver, IID_IClassFactory, factory.AsOut()), S_OK);
  ComPtr<IZTHostResolver> resolver;
  ASSERT_EQ(factory->CreateInstance(nullptr, IID_IZTHostResolver, resolver.AsOut()), S_OK);

  const Heard h = ResolveWith(resolver.Get(), u"localhost", "80");
  EXPECT_EQ(h.result, ZT_RESOLVE_OK);
  // The host comes back as the raw UTF-16 bytes that were passed in, 18 for "localhost", while the
  // service stays a narrow string.
  EXPECT_EQ(h.host, WideBytes(u"localhost"));
  EXPECT_EQ(h.address, u"127.0.0.1");
  EXPECT_EQ(h.port, 80);

  ComPtr<IZTBuffer> address;
  EXPECT_EQ(resolver->GetCache(Wide(u"localhost").Get(), &address), S_OK);
  EXPECT_EQ(WideOf(address.Get()), u"127.0.0.1");
  EXPECT_EQ(resolver->GetCache(nullptr, &address), E_INVALIDARG);
  EXPECT_EQ(resolver->Cancel(nullptr, 1), E_INVALIDARG);

  ComPtr<IDispatch> dispatch;
  ASSERT_EQ(resolver->QueryInterface(IID_IDispatch, dispatch.AsOut()), S_OK);
  EXPECT_EQ(static_cast<void*>(dispatch.Get()), static_cast<void*>(resolver.Get()));
  // Starts at 1 so that the 0 below proves the call wrote it although it fails.
  UINT count = 1;
  EXPECT_EQ(dispatch->GetTypeInfoCount(&count), E_NOTIMPL);
  EXPECT_EQ(count, 0u);
}

TEST_F(HostResolverComponentTest, ServiceIsOneObjectOverTheSameManager) {
  ComPtr<IZTHostResolver> first, second;
  ASSERT_EQ(Util::SSOCore::GetService(IID_IZTHostResolver, first.AsOut()), 1);
  ASSERT_EQ(Util::SSOCore::GetService(IID_IZTHostResolver, second.AsOut()), 1);
  EXPECT_EQ(first.Get(), second.Get());

  const Heard h = ResolveWith(first.Get(), u"127.0.0.1", "8080");
  EXPECT_EQ(h.result, ZT_RESOLVE_OK);
  EXPECT_EQ(h.address, u"127.0.0.1");
  EXPECT_EQ(h.port, 8080);

  // Another instance answers from the same cache.
  auto other = com::MakeComObject<CZTHostResolver>();
  ASSERT_TRUE(other);
  ComPtr<IZTBuffer> address;
  EXPECT_EQ(other->GetCache(Wide(u"127.0.0.1").Get(), &address), S_OK);
  EXPECT_EQ(WideOf(address.Get()), u"127.0.0.1");
}

class HostResolverSinkTest : public ::testing::Test {};

TEST_F(HostResolverSinkTest, ForwardsToItsOwnerUntilCleared) {
  struct Owner {
    HRESULT Heard(IZTBuffer* host, IZTBuffer* service, INT result, IZTBuffer* address, WORD port, DWORD cookie) {
      ++calls;
      last = {BytesOf(host), BytesOf(service), result, address != nullptr, WideOf(address), port, cookie};
      // An unusual result, so that seeing it again from the sink shows that the owner's own return
      // value is passed on.
      return E_ABORT;
    }
    int calls = 0;
    ::nimbic::net::testing::Heard last{};
  } owner;
  auto* sink = new CZTHostResolverSink<Owner>(&owner, &Owner::Heard);
  sink->AddRef();

  ComPtr<IZTBuffer> host = Wide(u"h"), service = Bytes("7"), address = Wide(u"10.1.2.3");
  EXPECT_EQ(sink->OnHostResolveResult(host.Get(), service.Get(), 0, address.Get(), 7, 42), E_ABORT);
  EXPECT_EQ(owner.calls, 1);
  EXPECT_EQ(owner.last.host, WideBytes(u"h"));
  EXPECT_EQ(owner.last.service, "7");
  EXPECT_EQ(owner.last.address, u"10.1.2.3");
  EXPECT_EQ(owner.last.port, 7);
  EXPECT_EQ(owner.last.cookie, 42u);

  IUnknown* unknown = nullptr;
  // Starts non-null so that the failed query can be seen to null it.
  void* none = &owner;
  EXPECT_EQ(sink->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&unknown)), S_OK);
  EXPECT_EQ(static_cast<void*>(unknown), static_cast<void*>(sink));
  unknown->Release();
  EXPECT_EQ(sink->QueryInterface(IID_IZTHostResolver, &none), E_NOINTERFACE);
  EXPECT_EQ(none, nullptr);
  // The one reference is the AddRef above: the successful query's reference was released, and the
  // failed one added none.
  EXPECT_EQ(RefsOf(sink), 1u);

  sink->Clear();
  EXPECT_EQ(sink->owner(), nullptr);
  // A cleared sink answers S_OK by itself; the owner's E_ABORT and an unchanged call count tell
  // the two cases apart.
  EXPECT_EQ(sink->OnHostResolveResult(host.Get(), service.Get(), 1, nullptr, 0, 43), S_OK);
  EXPECT_EQ(owner.calls, 1);
  sink->Release();
}

}  // namespace
}  // namespace nimbic::net::testing
