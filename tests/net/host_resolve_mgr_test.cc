// The host resolve manager on the real message loop and its real interval
// timer, with the scripted lookup: merging, the cache, retries and the 10 s
// bound (on the manager's test clock), cancelling, owners that go away, a
// lookup that hangs, the lookup thread's life and shutdown.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nimbic/platform/msgloop.h>
#include <nimbic/timer/zt_timer.h>

#include "net/host_resolve_state.h"
#include "net/host_resolver.h"
#include "net/host_resolve_test_support.h"
#include "support/counted.h"
#include "timer/timer_detail.h"

namespace nimbic::net::testing {
namespace {

using nimbic::testing::RefsOf;

class HostResolveMgrTest : public HostResolveTest {};

TEST_F(HostResolveMgrTest, PendingRequestsForOneHostAndServiceShareOneLookup) {
  // IPv6 first: the first IPv4 address is the answer.
  ScriptedLookup::Script("merge.test", {{0, {"10.0.0.7", "10.0.0.70"}, {"2001:db8::7"}}});
  // Owners a and b ask for the same host and service and share one request, which the equal
  // cookies show. Owner c differs only in the service, and that is enough for a request and a
  // lookup of its own.
  SinkOwner a, b, c;
  const DWORD cookieA = Resolve(a, u"merge.test", "80");
  const DWORD cookieB = Resolve(b, u"merge.test", "80");
  const DWORD cookieC = Resolve(c, u"merge.test", "81");
  EXPECT_NE(cookieA, 0u);
  EXPECT_EQ(cookieA, cookieB);
  EXPECT_NE(cookieA, cookieC);
  ASSERT_TRUE(WaitFor([&] { return a.heard.size() + b.heard.size() + c.heard.size() == 3; }));
  // Time for a second lookup or a repeated report to appear, before the counts are compared
  // exactly.
  Util::MsgLoop::RunFor(250);

  EXPECT_EQ(ScriptedLookup::Calls("merge.test", "80"), 1);
  EXPECT_EQ(ScriptedLookup::Calls("merge.test", "81"), 1);
  for (SinkOwner* owner : {&a, &b, &c}) {
    ASSERT_EQ(owner->heard.size(), 1u);
    const Heard& h = owner->heard[0];
    const bool other = owner == &c;
    // A success hands back the host in the wide form it was asked with; the retry test shows that
    // a failure hands back UTF-8.
    EXPECT_EQ(h.host, WideBytes(u"merge.test"));
    EXPECT_EQ(h.service, other ? "81" : "80");
    EXPECT_EQ(h.result, ZT_RESOLVE_OK);
    EXPECT_EQ(h.address, u"10.0.0.7");
    EXPECT_EQ(h.port, other ? 81 : 80);
    EXPECT_EQ(h.cookie, other ? cookieC : cookieA);
  }

  // Once reported, the same host and service make a new request.
  const DWORD again = Resolve(a, u"merge.test", "80");
  // Merging applies to pending requests only. The address is in the cache by now, yet Resolve
  // looks the host up again, as the count of 2 shows.
  EXPECT_NE(again, cookieA);
  ASSERT_TRUE(WaitFor([&] { return a.heard.size() == 2; }));
  EXPECT_EQ(ScriptedLookup::Calls("merge.test", "80"), 2);
}

TEST_F(HostResolveMgrTest, AnswerIsCachedUnderTheExactHostBytes) {
  // The answers are used in order, one for each lookup, so the second request below gets a
  // different address from the first.
  ScriptedLookup::Script("Cache.Test", {V4("10.0.0.8"), V4("10.0.0.9")});
  std::u16string address;
  EXPECT_EQ(GetCache(u"Cache.Test", &address), E_FAIL);
  SinkOwner a;
  Resolve(a, u"Cache.Test", "80");
  ASSERT_TRUE(WaitFor([&] { return !a.heard.empty(); }));

  EXPECT_EQ(GetCache(u"Cache.Test", &address), S_OK);
  EXPECT_EQ(address, u"10.0.0.8");
  // The key is compared byte by byte over its full length: neither another case nor a shorter
  // prefix finds the entry.
  EXPECT_EQ(GetCache(u"cache.test", &address), E_FAIL);
  EXPECT_EQ(GetCache(u"Cache.Tes", &address), E_FAIL);

  // What GetCache and the sinks are given is theirs: changing it leaves the cache alone.
  ComPtr<IZTBuffer> out;
  ASSERT_EQ(Mgr().GetCache(Wide(u"Cache.Test").Get(), &out), S_OK);
  out->SetAt(0, '9');
  EXPECT_EQ(GetCache(u"Cache.Test", &address), S_OK);
  EXPECT_EQ(address, u"10.0.0.8");

  // A later answer replaces the entry.
  Resolve(a, u"Cache.Test", "443");
  ASSERT_TRUE(WaitFor([&] { return a.heard.size() == 2; }));
  EXPECT_EQ(GetCache(u"Cache.Test", &address), S_OK);
  EXPECT_EQ(address, u"10.0.0.9");

  EXPECT_EQ(Mgr().GetCache(nullptr, &out), E_INVALIDARG);
  EXPECT_EQ(Mgr().GetCache(Wide(u"Cache.Test").Get(), nullptr), E_INVALIDARG);
}

TEST_F(HostResolveMgrTest, ResolveRefusesBadArguments) {
  SinkOwner a;
  ComPtr<IZTBuffer> host = Wide(u"args.test"), service = Bytes("80");
  // The two flags choose between a valid pointer and null for the sink and the cookie, so each row
  // has a single wrong argument. The host is passed as the bytes of UTF-16 text, which is why one
  // byte cannot be a host. The strings with a zero inside give their length explicitly, as a view
  // made from a plain literal would end at that zero.
  struct Case {
    const char* what;
    ComPtr<IZTBuffer> host, service;
    bool sink, cookie;
  } cases[] = {
      {"null host", nullptr, service, true, true},
      {"null service", host, nullptr, true, true},
      {"null sink", host, service, false, true},
      {"null cookie", host, service, true, false},
      {"empty host", Bytes(""), service, true, true},
      {"empty service", host, Bytes(""), true, true},
      {"host of one byte", Bytes("a"), service, true, true},
      {"host with a zero unit", Wide(std::u16string_view(u"evil.test\0.good.test", 20)), service, true, true},
      {"service with a zero byte", host, Bytes(std::string_view("80\0", 3)), true, true},
  };
  for (const Case& c : cases) {
    // A recognisable value, to show that a refused call does not write to the cookie.
    DWORD cookie = 777;
    EXPECT_EQ(Mgr().Resolve(c.host.Get(), c.service.Get(), c.sink ? a.sink() : nullptr, c.cookie ? &cookie : nullptr),
              E_INVALIDARG)
        << c.what;
    EXPECT_EQ(cookie, 777u) << c.what;
  }
  // A refusal leaves nothing behind: no request in the queue and no reference to the sink.
  EXPECT_TRUE(States().empty());
  EXPECT_EQ(RefsOf(a.sink()), 1u);
}

// Drives one request through its temporary failures on the test clock: at
// each wait, nothing happens before 3000 ms and the retry follows at 3000.
struct RetryCase {
  const char* name;
  const char* host;
  // When a host is looked up more often than there are answers, the last one repeats.
  // "AgainThrice" therefore needs only one entry for its three lookups.
  std::vector<Answer> answers;
  int result;
  // The total number of lookups expected, the first one included.
  int lookups;
};

// The scripted lookup and the helpers come from the fixture; the parameter interface only adds the
// table row.
class HostResolveMgrRetryTest : public HostResolveMgrTest, public ::testing::WithParamInterface<RetryCase> {};

TEST_P(HostResolveMgrRetryTest, TemporaryFailuresAreRetriedTwiceThreeSecondsApart) {
  const RetryCase& c = GetParam();
  ScriptedLookup::Script(c.host, c.answers);
  // With a step of 0 the manager's clock stands still between calls to AdvanceClockForTesting, so
  // the 3 s waits depend on the test and not on the speed of the machine.
  Mgr().SetTickStepForTesting(0);
  SinkOwner a;
  const std::u16string host(c.host, c.host + std::strlen(c.host));
  const DWORD cookie = Resolve(a, host, "443");
  // Each round covers one wait, and the loop ends early once the result has been reported. With
  // "AgainThenFound", round 0 sees one lookup at 2900 ms and the second at 3000 ms, and round 1
  // finds the report. With "AgainThrice", rounds 0 and 1 wait, and the third failure is reported
  // without a further wait.
  for (int retry = 0; retry < 3; ++retry) {
    ASSERT_TRUE(WaitFor([&] { return !a.heard.empty() || States() == std::vector<int>{internal::kRequestRetryWait}; }));
    if (!a.heard.empty()) break;
    Mgr().AdvanceClockForTesting(2900);
    // The test clock is frozen, but the interval timer runs in real time. It needs a chance to
    // fire, or the missing lookup would prove nothing.
    Util::MsgLoop::RunFor(250);
    EXPECT_EQ(ScriptedLookup::Calls(c.host), retry + 1) << "looked up again before 3 s";
    EXPECT_TRUE(a.heard.empty());
    Mgr().AdvanceClockForTesting(100);
    ASSERT_TRUE(WaitFor([&] { return ScriptedLookup::Calls(c.host) == retry + 2; }));
  }
  ASSERT_TRUE(WaitFor([&] { return !a.heard.empty(); }));
  Util::MsgLoop::RunFor(150);
  ASSERT_EQ(a.heard.size(), 1u);
  EXPECT_EQ(ScriptedLookup::Calls(c.host), c.lookups);
  const Heard& h = a.heard[0];
  EXPECT_EQ(h.result, c.result);
  EXPECT_EQ(h.service, "443");
  EXPECT_EQ(h.cookie, cookie);
  if (c.result == ZT_RESOLVE_OK) {
    EXPECT_EQ(h.host, WideBytes(host));
    EXPECT_EQ(h.address, u"10.0.0.20");
    EXPECT_EQ(h.port, 443);
  } else {
    EXPECT_EQ(h.host, c.host) << "a failure hands back the UTF-8 host";
    EXPECT_FALSE(h.has_address);
    EXPECT_EQ(h.port, 0);
    std::u16string address;
    // A failure puts nothing into the cache.
    EXPECT_EQ(GetCache(host, &address), E_FAIL);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Answers, HostResolveMgrRetryTest,
    ::testing::Values(
        RetryCase{"NotFound", "nx.test", {kNotFound}, ZT_RESOLVE_FAILED, 1},
        RetryCase{"AgainThenFound", "again-ok.test", {kTryAgain, V4("10.0.0.20")}, ZT_RESOLVE_OK, 2},
        RetryCase{"TwiceAgainThenFound", "again-again-ok.test", {kTryAgain, kTryAgain, V4("10.0.0.20")},
                  ZT_RESOLVE_OK, 3},
        RetryCase{"AgainThenNotFound", "again-nx.test", {kTryAgain, kNotFound}, ZT_RESOLVE_FAILED, 2},
        RetryCase{"AgainThrice", "again-thrice.test", {kTryAgain}, ZT_RESOLVE_GAVE_UP, 3}),
    [](const ::testing::TestParamInfo<RetryCase>& info) { return std::string(info.param.name); });

TEST_F(HostResolveMgrTest, HostWithOnlyIPv6AddressesIsGivenUpAfterTenSeconds) {
  ScriptedLookup::Script("v6.test", {V6("2001:db8::1")});
  Mgr().SetTickStepForTesting(0);
  SinkOwner a;
  Resolve(a, u"v6.test", "80");
  // The clock does not move here, so three lookups show that an answer without an IPv4 address is
  // repeated without the 3 s wait of a temporary failure.
  ASSERT_TRUE(WaitFor([] { return ScriptedLookup::Calls("v6.test") >= 3; })) << "looked up again and again";
  Mgr().AdvanceClockForTesting(9900);
  Util::MsgLoop::RunFor(250);
  EXPECT_TRUE(a.heard.empty());
  // 9900 + 100 reaches the bound of 10000 ms exactly; the check before this had to find nothing
  // reported at 9900.
  Mgr().AdvanceClockForTesting(100);
  ASSERT_TRUE(WaitFor([&] { return !a.heard.empty(); }));
  const int calls = ScriptedLookup::Calls("v6.test");
  Util::MsgLoop::RunFor(150);
  // One more call is allowed, since a lookup may already have been on its way when the report was
  // made.
  EXPECT_LE(ScriptedLookup::Calls("v6.test"), calls + 1) << "still looked up after the report";
  ASSERT_EQ(a.heard.size(), 1u);
  EXPECT_EQ(a.heard[0].result, ZT_RESOLVE_GAVE_UP);
  EXPECT_EQ(a.heard[0].host, "v6.test");
  EXPECT_FALSE(a.heard[0].has_address);
  EXPECT_EQ(a.heard[0].port, 0);
}

TEST_F(HostResolveMgrTest, HungLookupIsGivenUpAndItsLateAnswerIgnored) {
  ScriptedLookup::Script("hung.test", {V4("10.0.0.12")});
  ScriptedLookup::Block("hung.test");
  Mgr().SetTickStepForTesting(0);
  SinkOwner a;
  Resolve(a, u"hung.test", "80");
  // The clock must not be moved before the lookup has really begun, otherwise the test would cover
  // a request that is still waiting and not one that hangs.
  ASSERT_TRUE(WaitFor([] { return ScriptedLookup::Calls("hung.test") == 1; }));
  // The whole bound passes in one step. The report has to come from the owner's side, because the
  // lookup thread is still blocked.
  Mgr().AdvanceClockForTesting(10000);
  ASSERT_TRUE(WaitFor([&] { return !a.heard.empty(); }));
  EXPECT_EQ(a.heard[0].result, ZT_RESOLVE_GAVE_UP);

  ScriptedLookup::Release("hung.test");
  // Waits until the blocked lookup has returned, then gives the loop time to handle its answer.
  // Only then do the single report and the empty cache show that the answer was ignored.
  ASSERT_TRUE(WaitFor([] { return ScriptedLookup::Returned("hung.test") == 1; }));
  Util::MsgLoop::RunFor(250);
  EXPECT_EQ(a.heard.size(), 1u);
  std::u16string address;
  EXPECT_EQ(GetCache(u"hung.test", &address), E_FAIL);
}

TEST_F(HostResolveMgrTest, SlowLookupNeverBlocksTheOwnerThread) {
  ScriptedLookup::Script("slow.test", {V4("10.0.0.11")});
  ScriptedLookup::Block("slow.test");
  SinkOwner a, b;
  Resolve(a, u"slow.test", "80");
  ASSERT_TRUE(WaitFor([] { return ScriptedLookup::Calls("slow.test") == 1; }));

  // While the lookup thread waits, the owner's loop runs timers and the
  // manager answers at once.
  struct Ticks : IZTTimerCallback {
    int n = 0;
    HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
    ULONG AddRef() override { return 2; }
    ULONG Release() override { return 1; }
    HRESULT OnTimer(DWORD) override { return ++n, S_OK; }
  } ticks;
  ASSERT_EQ(ZTTimer::SetInterval(100, &ticks, 1), 1);
  EXPECT_TRUE(WaitFor([&] { return ticks.n >= 3; }));
  ZTTimer::EraseTimerCallback(&ticks, 0);
  // This request is made while the lookup thread is stuck with the first host, and Resolve must
  // still return at once. The host has no script, so its lookup fails, which is the result
  // expected for b at the end.
  Resolve(b, u"other.test", "80");
  std::u16string address;
  EXPECT_EQ(GetCache(u"slow.test", &address), E_FAIL);
  EXPECT_TRUE(a.heard.empty());

  ScriptedLookup::Release("slow.test");
  ASSERT_TRUE(WaitFor([&] { return !a.heard.empty() && !b.heard.empty(); }));
  EXPECT_EQ(a.heard[0].result, ZT_RESOLVE_OK);
  EXPECT_EQ(b.heard[0].result, ZT_RESOLVE_FAILED);
}

TEST_F(HostResolveMgrTest, CancelledSinkHearsNothingWhileTheLookupGoesOn) {
  ScriptedLookup::Script("cancel.test", {V4("10.0.0.10")});
  ScriptedLookup::Script("only.test", {V4("10.0.0.13")});
  SinkOwner a, b, only;
  const DWORD cookie = Resolve(a, u"cancel.test", "80");
  Resolve(b, u"cancel.test", "80");
  const DWORD onlyCookie = Resolve(only, u"only.test", "80");
  // One reference is the owner's, the other is held by the manager for the pending request. Cancel
  // gives the second one back at once, without waiting for the lookup.
  EXPECT_EQ(RefsOf(a.sink()), 2u);
  EXPECT_EQ(Mgr().Cancel(a.sink(), cookie), S_OK);
  EXPECT_EQ(RefsOf(a.sink()), 1u);
  // An unknown cookie is no error for Cancel; a null sink is.
  EXPECT_EQ(Mgr().Cancel(a.sink(), cookie + 1000), S_OK);
  EXPECT_EQ(Mgr().Cancel(nullptr, cookie), E_INVALIDARG);
  // The only listener of this request leaves, yet the lookup is carried through and its answer is
  // cached, which the wait below relies on.
  EXPECT_EQ(Mgr().Cancel(only.sink(), onlyCookie), S_OK);

  std::u16string address;
  ASSERT_TRUE(WaitFor([&] { return b.heard.size() == 1 && GetCache(u"only.test", &address) == S_OK; }));
  Util::MsgLoop::RunFor(150);
  EXPECT_TRUE(a.heard.empty());
  EXPECT_TRUE(only.heard.empty());
  EXPECT_EQ(address, u"10.0.0.13");
  EXPECT_EQ(ScriptedLookup::Calls("only.test"), 1);
}

TEST_F(HostResolveMgrTest, OwnerDestroyedWhileItsRequestIsPendingIsNotCalled) {
  ScriptedLookup::Script("gone.test", {V4("10.0.0.14")});
  ScriptedLookup::Block("gone.test");
  // The counter is static because the owner, and its own record of calls, is gone by the time the
  // answer comes.
  const int before = SinkOwner::total_calls;
  {
    SinkOwner owner;
    Resolve(owner, u"gone.test", "80");
    ASSERT_TRUE(WaitFor([] { return ScriptedLookup::Calls("gone.test") == 1; }));
  }  // clears its sink; the manager still holds it
  ScriptedLookup::Release("gone.test");
  std::u16string address;
  // The cached address shows that the answer was processed, so the unchanged counter is not just
  // the result of looking too early.
  ASSERT_TRUE(WaitFor([&] { return GetCache(u"gone.test", &address) == S_OK; }));
  Util::MsgLoop::RunFor(150);
  EXPECT_EQ(SinkOwner::total_calls, before);
}

TEST_F(HostResolveMgrTest, LookupThreadAndTimerRunOnlyWhileRequestsExist) {
  ScriptedLookup::Script("life.test", {V4("10.0.0.15")});
  const int threads = ThreadCount();
  CZTHostResolveMgr::StateForTesting st = Mgr().GetStateForTesting();
  EXPECT_FALSE(st.worker_active);
  EXPECT_FALSE(st.timer_armed);
  SinkOwner a;
  // Each request comes just after the thread of the last one has ended.
  for (int round = 1; round <= 4; ++round) {
    Resolve(a, u"life.test", "80");
    st = Mgr().GetStateForTesting();
    // Resolve starts both before it returns, so the state can be checked without running the loop.
    EXPECT_TRUE(st.worker_active);
    EXPECT_TRUE(st.timer_armed);
    ASSERT_TRUE(WaitFor([&] { return a.heard.size() == static_cast<std::size_t>(round); })) << round;
    // Waiting for the thread to end makes the next round start a new one, which covers a start
    // right after an end.
    ASSERT_TRUE(WaitFor([&] { return !Mgr().GetStateForTesting().worker_active; }));
  }
  EXPECT_TRUE(WaitFor([&] { return !Mgr().GetStateForTesting().timer_armed; })) << "the timer outlives the thread";
  EXPECT_TRUE(WaitFor([&] { return ThreadCount() == threads; }));
  // Four rounds, four lookups: none of the requests was answered from the cache.
  EXPECT_EQ(ScriptedLookup::Calls("life.test"), 4);
}

TEST_F(HostResolveMgrTest, ShutdownCallsNobodyAndRefusesNewRequests) {
  ScriptedLookup::Script("late.test", {V4("10.0.0.16")});
  ScriptedLookup::Block("late.test");
  SinkOwner a;
  Resolve(a, u"late.test", "80");
  ASSERT_TRUE(WaitFor([] { return ScriptedLookup::Calls("late.test") == 1; }));
  EXPECT_EQ(RefsOf(a.sink()), 2u);

  // The thread, stuck in its lookup until released, is not waited for.
  ShutDownHostResolveMgr();
  // The lookup has not returned yet, which shows that the shutdown came back without it. The
  // sink's reference has been given up all the same.
  EXPECT_EQ(ScriptedLookup::Returned("late.test"), 0);
  EXPECT_EQ(HostResolveMgr(), nullptr);
  EXPECT_EQ(RefsOf(a.sink()), 1u);

  // A resolver object can still be created without the manager. Its Resolve and GetCache fail,
  // while Cancel reports success, since no request is left to cancel.
  auto resolver = com::MakeComObject<CZTHostResolver>();
  ASSERT_TRUE(resolver);
  DWORD cookie = 0;
  ComPtr<IZTBuffer> out;
  EXPECT_EQ(resolver->Resolve(Wide(u"late.test").Get(), Bytes("80").Get(), a.sink(), &cookie), E_FAIL);
  EXPECT_EQ(resolver->Cancel(a.sink(), 1), S_OK);
  EXPECT_EQ(resolver->GetCache(Wide(u"late.test").Get(), &out), E_FAIL);

  // The abandoned thread finishes its lookup and ends without the manager.
  ScriptedLookup::Release("late.test");
  ASSERT_TRUE(WaitFor([] { return ScriptedLookup::Returned("late.test") == 1; }));
  // The abandoned thread has to end by itself, so the thread count must fall back to the fixture's
  // starting value or below.
  EXPECT_TRUE(WaitFor([&] { return ThreadCount() <= threads_; }, 2000));
  Util::MsgLoop::RunFor(150);
  EXPECT_TRUE(a.heard.empty());
}

TEST_F(HostResolveMgrTest, RequestRefusedForWantOfATimerStaysQueuedWithoutItsSink) {
  ScriptedLookup::Script("notimer.test", {V4("10.0.0.18")});
  timer::ResetTimerManagerForTesting();  // with its window
  timer::ShutDownTimerManager();         // and no new one
  SinkOwner a, b;
  DWORD first = 0, second = 0;
  EXPECT_EQ(Mgr().Resolve(Wide(u"notimer.test").Get(), Bytes("80").Get(), a.sink(), &first), E_FAIL);
  // The caller got an error and will not expect a result, so its sink is released although the
  // request stays in the queue.
  EXPECT_EQ(RefsOf(a.sink()), 1u);
  timer::ResetTimerManagerForTesting();

  // The queued request takes the next caller and is answered once the timer runs.
  EXPECT_EQ(Mgr().Resolve(Wide(u"notimer.test").Get(), Bytes("80").Get(), b.sink(), &second), S_OK);
  // The equal cookie shows that b joined the request left over from the first call; together they
  // need only one lookup.
  EXPECT_EQ(second, first);
  ASSERT_TRUE(WaitFor([&] { return !b.heard.empty(); }));
  EXPECT_EQ(b.heard[0].address, u"10.0.0.18");
  EXPECT_TRUE(a.heard.empty());
  EXPECT_EQ(ScriptedLookup::Calls("notimer.test"), 1);
}

TEST_F(HostResolveMgrTest, SinkThatShutsTheManagerDownEndsTheReport) {
  ScriptedLookup::Script("stop.test", {V4("10.0.0.17")});
  SinkOwner a, b;
  // The manager is shut down from inside its own report, while b is still due to be called for the
  // same request. The report must stop there and may not go on with the remaining sinks.
  a.on_result = [] { ShutDownHostResolveMgr(); };
  Resolve(a, u"stop.test", "80");
  Resolve(b, u"stop.test", "80");
  ASSERT_TRUE(WaitFor([&] { return !a.heard.empty(); }));
  Util::MsgLoop::RunFor(150);
  EXPECT_TRUE(b.heard.empty());
  // Both references are released, that of the sink that was called and that of the sink that was
  // not.
  EXPECT_EQ(RefsOf(a.sink()), 1u);
  EXPECT_EQ(RefsOf(b.sink()), 1u);
}

}  // namespace
}  // namespace nimbic::net::testing
