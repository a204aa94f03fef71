#include <nimbic/platform/msgloop.h>
#include <nimbic/timer/msg_loop_idle.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "platform/clock.h"
#include "platform/window.h"

namespace {

// Records its notifications into a shared trace; an optional action runs
// inside the notification.
struct Recorder : VZTMsgLoopIdleCallback {
  Recorder(std::string n, std::string* t) : name(std::move(n)), trace(t) {}
  void OnMsgLoopIdle() override {
    *trace += name;
    if (action) action();
  }
  std::string name;
  std::string* trace;
  std::function<void()> action;
};

// Each test leaves the process-wide list empty for the next.
class MsgLoopIdle : public ::testing::Test {
 public:
  void TearDown() override {
    for (Recorder* r : {&a, &b, &c}) Util::Window::DelIdleCallback(r);
    EXPECT_EQ(Util::Window::NotifyIdle(), S_FALSE);
  }
  std::string trace;
  Recorder a{"a", &trace}, b{"b", &trace}, c{"c", &trace};
};

TEST_F(MsgLoopIdle, ResultCodes) {
  EXPECT_EQ(Util::Window::NotifyIdle(), S_FALSE);  // never registered
  EXPECT_EQ(Util::Window::AddIdleCallback(nullptr), E_INVALIDARG);
  EXPECT_EQ(Util::Window::DelIdleCallback(nullptr), E_INVALIDARG);
  EXPECT_EQ(Util::Window::DelIdleCallback(&a), S_FALSE);  // no list
  EXPECT_EQ(Util::Window::AddIdleCallback(&a), S_OK);
  EXPECT_EQ(Util::Window::AddIdleCallback(&a), S_FALSE);
  EXPECT_EQ(Util::Window::DelIdleCallback(&b), S_FALSE);  // not in the list
  EXPECT_EQ(Util::Window::NotifyIdle(), S_OK);
  EXPECT_EQ(trace, "a");  // once, though added twice
  EXPECT_EQ(Util::Window::DelIdleCallback(&a), S_OK);
  EXPECT_EQ(Util::Window::DelIdleCallback(&a), S_FALSE);
  EXPECT_EQ(Util::Window::NotifyIdle(), S_FALSE);  // the list went with its last entry
  EXPECT_EQ(trace, "a");
}

TEST_F(MsgLoopIdle, NotifiesInRegistrationOrder) {
  for (Recorder* r : {&b, &a, &c}) Util::Window::AddIdleCallback(r);
  EXPECT_EQ(Util::Window::NotifyIdle(), S_OK);
  Util::Window::DelIdleCallback(&a);
  Util::Window::AddIdleCallback(&a);  // now last
  EXPECT_EQ(Util::Window::NotifyIdle(), S_OK);
  EXPECT_EQ(trace, "bac" "bca");
}

TEST_F(MsgLoopIdle, ChangesDuringTheWalk) {
  struct Case {
    const char* what;
    std::function<void(MsgLoopIdle&)> in_a;  // runs in a's first notification
    const char* first;                       // trace of the walk that changes
    const char* second;                      // trace of the next walk
    bool with_c = true;                      // c registered at the start
  };
  const Case cases[] = {
      {"removes a later one", [](MsgLoopIdle& t) { Util::Window::DelIdleCallback(&t.b); }, "ac",
       "ac"},
      {"removes itself", [](MsgLoopIdle& t) { Util::Window::DelIdleCallback(&t.a); }, "abc",
       "bc"},
      {"removes and re-adds itself",
       [](MsgLoopIdle& t) {
         Util::Window::DelIdleCallback(&t.a);
         Util::Window::AddIdleCallback(&t.a);
       },
       "abc", "bca"},
      {"removes and re-adds a later one",  // still registered when its turn comes
       [](MsgLoopIdle& t) {
         Util::Window::DelIdleCallback(&t.b);
         Util::Window::AddIdleCallback(&t.b);
       },
       "abc", "acb"},
      {"adds a new one", [](MsgLoopIdle& t) { Util::Window::AddIdleCallback(&t.c); }, "ab",
       "abc", false},
      {"removes everyone",
       [](MsgLoopIdle& t) {
         for (Recorder* r : {&t.a, &t.b, &t.c}) Util::Window::DelIdleCallback(r);
       },
       "a", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Util::Window::AddIdleCallback(&a);
    Util::Window::AddIdleCallback(&b);
    if (c.with_c) Util::Window::AddIdleCallback(&this->c);
    bool once = true;
    a.action = [&] {
      if (once) c.in_a(*this);
      once = false;
    };
    trace.clear();
    EXPECT_EQ(Util::Window::NotifyIdle(), S_OK);
    EXPECT_EQ(trace, c.first);
    trace.clear();
    EXPECT_EQ(Util::Window::NotifyIdle(), *c.second ? S_OK : S_FALSE);  // no list once empty
    EXPECT_EQ(trace, c.second);
    a.action = nullptr;
    for (Recorder* r : {&a, &b, &this->c}) Util::Window::DelIdleCallback(r);
  }
}

TEST_F(MsgLoopIdle, DrivenByTheMessageLoop) {
  Util::Window::AddIdleCallback(&a);
  std::uint64_t id = Util::MsgLoop::AddIdleHandler([] { Util::Window::NotifyIdle(); });
  ASSERT_NE(id, 0u);
  // Something to deliver, so that the loop goes idle after it.
  bool delivered = false;
  ASSERT_TRUE(nimbic::platform::PostTask(nimbic::platform::GetCurrentThreadId(),
                                         [&] { delivered = true; }));
  EXPECT_TRUE(Util::MsgLoop::RunUntil([&] { return !trace.empty(); }, 10000));
  EXPECT_TRUE(delivered);
  EXPECT_EQ(trace, "a");
  EXPECT_TRUE(Util::MsgLoop::RemoveIdleHandler(id));
}

}  // namespace
