// The shared groups against a plain model of the due rule: every record of
// the ticked group is walked and is due when now - start >= period in 32-bit
// arithmetic. Scenarios put the test clock around the wrap of the tick count,
// with periods near 2^32 and with the start message resetting start ticks, so
// that any shortcut that skips a walk must agree with the full walk.
#include <map>

#include "timer/timer_test_helpers.h"

namespace nimbic::timer::testing {
namespace {

using TimerDueModelTest = TimerTest;

enum class Op { kArm, kOnce, kErase, kTick, kSlowTick, kStart };

struct Event {
  Op op;
  std::uint32_t at;  // clock value, relative to the scenario's base
  DWORD cookie = 0;
  DWORD period = 0;
};

// Appends ticks of one kind every step ms in [from, to].
void AddTicks(std::vector<Event>& events, Op op, std::uint32_t from, std::uint32_t to, std::uint32_t step) {
  for (std::uint64_t t = from; t <= to; t += step) events.push_back({op, static_cast<std::uint32_t>(t)});
}

struct Scenario {
  const char* name;
  std::uint32_t base;
  bool startFirst;
  std::vector<Event> events;
};

std::vector<Scenario> Scenarios() {
  std::vector<Scenario> list;
  // A record armed after the last walk whose due time lies past 2^32 ms from
  // that walk, while the slow ticks hop over the narrow due window of a
  // record with a period near 2^32.
  list.push_back({"due past a whole lap of the tick count",
                  0xFFFFFF00u,
                  true,
                  {{Op::kArm, 0, 1, 0xFFFFFFFFu},
                   {Op::kSlowTick, 0x7FFFFFF0u},
                   {Op::kArm, 0x7FFFFFF0u, 2, 2147484000u},
                   {Op::kSlowTick, 0xFFFFFF9Cu},
                   {Op::kSlowTick, 400},
                   {Op::kSlowTick, 5400},
                   {Op::kSlowTick, 0x80000000u},
                   {Op::kSlowTick, 0xFFFFFFF0u}}});
  // Timers armed before the start message, which comes just across the wrap
  // and counts them from there; more armed and erased between ticks.
  {
    Scenario s{"start message across the wrap", 0xFFFFF000u, false, {}};
    s.events = {{Op::kArm, 0, 1, 1000}, {Op::kOnce, 10, 2, 300}, {Op::kArm, 20, 3, 44900}, {Op::kStart, 0xF90}};
    AddTicks(s.events, Op::kTick, 0xFA0, 0x2FA0, 100);
    s.events.push_back({Op::kArm, 0x2FB0, 4, 700});
    s.events.push_back({Op::kOnce, 0x2FC0, 5, 200});
    AddTicks(s.events, Op::kTick, 0x3000, 0x4000, 100);
    s.events.push_back({Op::kErase, 0x4010, 1});
    AddTicks(s.events, Op::kTick, 0x4050, 0x5050, 100);
    list.push_back(std::move(s));
  }
  // Ticks at uneven steps across the wrap, some groups long and short.
  {
    Scenario s{"uneven ticks across the wrap", 0xFFFFF800u, true, {}};
    s.events = {{Op::kArm, 0, 1, 200}, {Op::kArm, 5, 2, 1100}, {Op::kArm, 7, 3, 5000}, {Op::kArm, 9, 4, 45000}};
    std::uint32_t t = 0;
    for (std::uint32_t step : {90u, 130u, 100u, 999u, 1u, 4000u, 100u, 37u, 5001u, 40000u, 100u}) {
      t += step;
      s.events.push_back({Op::kTick, t});
      s.events.push_back({Op::kSlowTick, t});
      if (step == 1) s.events.push_back({Op::kArm, t, 5, 300});
    }
    list.push_back(std::move(s));
  }
  return list;
}

TEST_F(TimerDueModelTest, SharedGroupsFollowTheFullWalk) {
  for (const Scenario& s : Scenarios()) {
    SCOPED_TRACE(s.name);
    ResetTimerManagerForTesting();
    g_testNow = s.base;
    if (s.startFirst) Mgr().StartTicks();
    std::map<DWORD, TimerRecorder> callbacks;
    std::map<DWORD, std::size_t> expected;
    std::vector<ModelRecord> model;
    for (const Event& e : s.events) {
      g_testNow = s.base + e.at;
      SCOPED_TRACE(e.at);
      switch (e.op) {
        case Op::kArm:
        case Op::kOnce: {
          const bool once = e.op == Op::kOnce;
          TimerRecorder& cb = callbacks[e.cookie];
          ASSERT_EQ((once ? ZTTimer::SetTimeout : ZTTimer::SetInterval)(e.period, &cb, e.cookie), 1);
          const auto placed = Mgr().Find(&cb, e.cookie);
          ASSERT_TRUE(placed && placed->group != kDedicatedGroup);
          model.push_back({e.cookie, placed->group, placed->period, g_testNow, once});
          break;
        }
        case Op::kErase:
          EXPECT_EQ(ZTTimer::EraseTimerCallback(&callbacks[e.cookie], 0), 1);
          std::erase_if(model, [&](const ModelRecord& r) { return r.cookie == e.cookie; });
          break;
        case Op::kStart:
          for (ModelRecord& r : model) r.start = g_testNow;
          Mgr().StartTicks();
          break;
        case Op::kTick:
        case Op::kSlowTick: {
          const Group g = e.op == Op::kTick ? kFastGroup : kSlowGroup;
          std::erase_if(model, [&](ModelRecord& r) {
            if (r.group != g || g_testNow - r.start < r.period) return false;
            r.start = g_testNow;
            ++expected[r.cookie];
            return r.oneShot;
          });
          Mgr().OnTimer(g == kFastGroup ? kFastTickId : kSlowTickId);
          break;
        }
      }
      for (auto& [cookie, cb] : callbacks) ASSERT_EQ(cb.calls.size(), expected[cookie]) << "cookie " << cookie;
    }
    EXPECT_EQ(Mgr().PendingCount(), 0u);
    std::size_t total = 0;
    for (auto& [cookie, n] : expected) total += n;
    EXPECT_GT(total, 0u) << "the scenario must make calls";
    for (auto& [cookie, cb] : callbacks) ZTTimer::EraseTimerCallback(&cb, 0);
  }
}

}  // namespace
}  // namespace nimbic::timer::testing
