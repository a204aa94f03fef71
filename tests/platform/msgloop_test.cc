#include <nimbic/platform/msgloop.h>

#include <gtest/gtest.h>
#include <poll.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/window.h"

namespace nimbic::platform::test {

using Handler = std::function<LRESULT(HWND, UINT, WPARAM, LPARAM)>;
HWND CreateHandlerWindow(Handler handler);  // window_test.cc

namespace {

namespace loop = Util::MsgLoop;

bool Readable(int fd, int timeoutMs) {
  pollfd p{fd, POLLIN, 0};
  return poll(&p, 1, timeoutMs) == 1 && (p.revents & POLLIN);
}

// Leaves the calling thread's loop with nothing ready.
void Settle() {
  for (int i = 0; i < 100 && Readable(loop::GetFd(), 0); ++i) loop::Dispatch();
}

// A window that appends a letter per WM_USER message (wParam = letter).
struct Tape {
  std::string text;
  HWND hwnd = 0;
  explicit Tape(Handler extra = {}) {
    hwnd = CreateHandlerWindow([this, extra](HWND h, UINT msg, WPARAM w, LPARAM l) -> LRESULT {
      if (msg == WM_USER) text += static_cast<char>(w);
      if (msg == WM_TIMER) text += 'T';
      return extra ? extra(h, msg, w, l) : 0;
    });
  }
  ~Tape() { DestroyWindow(hwnd); }
  void Post(char c) const { PostMessage(hwnd, WM_USER, c, 0); }
};

TEST(MsgLoop, PostFromAnotherThreadWakesRun) {
  Tape tape([](HWND, UINT msg, WPARAM w, LPARAM) -> LRESULT {
    if (msg == WM_USER && w == 'q') loop::Quit();
    return 0;
  });
  std::thread poster([&] {
    Sleep(20);
    tape.Post('a');
    tape.Post('q');
  });
  loop::Run();
  poster.join();
  EXPECT_EQ(tape.text, "aq");
}

TEST(MsgLoop, PassTakesOnlyMessagesQueuedBeforeIt) {
  Tape tape([](HWND h, UINT msg, WPARAM w, LPARAM) -> LRESULT {
    if (msg == WM_USER && w == 'r') PostMessage(h, WM_USER, 'r', 0);  // reposts itself forever
    return 0;
  });
  Settle();
  tape.Post('a');
  tape.Post('r');
  loop::Dispatch();
  EXPECT_EQ(tape.text, "ar");
  loop::Dispatch();
  EXPECT_EQ(tape.text, "arr");
  // The self-posting message does not starve timers.
  ASSERT_EQ(SetTimer(tape.hwnd, 1, 10), 1u);
  EXPECT_TRUE(loop::RunUntil([&] { return tape.text.find('T') != std::string::npos; }, 5000));
}

TEST(MsgLoop, TimersComeAfterPostedMessages) {
  Tape tape;
  Settle();
  ASSERT_EQ(SetTimer(tape.hwnd, 1, 10), 1u);
  Sleep(30);  // the timer is due
  tape.Post('a');
  tape.Post('b');
  loop::Dispatch();
  EXPECT_EQ(tape.text, "abT");
  KillTimer(tape.hwnd, 1);
}

TEST(MsgLoop, TasksAndMessagesShareOneQueue) {
  Tape tape;
  std::uint32_t me = GetCurrentThreadId();
  tape.Post('a');
  ASSERT_TRUE(PostTask(me, [&] { tape.text += 't'; }));
  tape.Post('b');
  EXPECT_TRUE(loop::RunUntil([&] { return tape.text.size() == 3; }, 5000));
  EXPECT_EQ(tape.text, "atb");
}

TEST(MsgLoop, RunUntilChecksPredicateBeforeWaiting) {
  Tape tape;
  tape.Post('a');
  EXPECT_TRUE(loop::RunUntil([] { return true; }, 0xFFFFFFFF));
  EXPECT_EQ(tape.text, "");  // returned without a pass
  EXPECT_FALSE(loop::RunUntil([] { return false; }, 30));
  EXPECT_EQ(tape.text, "a");
  EXPECT_FALSE(loop::RunUntil(nullptr, 0));
}

TEST(MsgLoop, RunForZeroRunsOnePass) {
  Tape tape;
  tape.Post('a');
  loop::RunFor(0);
  EXPECT_EQ(tape.text, "a");
  loop::RunFor(20);  // returns by itself
}

TEST(MsgLoop, NestedRunUntilInsideProcedure) {
  // 'n' runs a nested loop that waits for 'c', which was posted after 'n'
  // together with 'b': the nested loop delivers both in order.
  bool nested = false, signalled = false;
  Tape* self = nullptr;
  Tape tape([&](HWND, UINT msg, WPARAM w, LPARAM) -> LRESULT {
    if (msg == WM_USER && w == 'n') {
      signalled = Readable(loop::GetFd(), 0);  // queued work must not look idle
      nested = loop::RunUntil([&] { return self->text.find('c') != std::string::npos; }, 5000);
    }
    return 0;
  });
  self = &tape;
  tape.Post('a');
  tape.Post('n');
  tape.Post('b');
  tape.Post('c');
  tape.Post('d');
  EXPECT_TRUE(loop::RunUntil([&] { return tape.text.size() == 5; }, 5000));
  EXPECT_TRUE(signalled);
  EXPECT_TRUE(nested);
  EXPECT_EQ(tape.text, "anbcd");
}

TEST(MsgLoop, QuitEndsOnlyTheInnermostRun) {
  int innerRuns = 0;
  Tape tape([&](HWND h, UINT msg, WPARAM w, LPARAM) -> LRESULT {
    if (msg != WM_USER) return 0;
    if (w == 'n') {
      PostMessage(h, WM_USER, 'q', 0);
      loop::Run();  // ended by the 'q' below
      ++innerRuns;
      PostMessage(h, WM_USER, 'Q', 0);
    }
    if (w == 'q' || w == 'Q') loop::Quit();
    return 0;
  });
  tape.Post('n');
  loop::Run();  // ended by 'Q' only
  EXPECT_EQ(innerRuns, 1);
  EXPECT_EQ(tape.text, "nqQ");
  loop::Quit();  // no loop running: nothing to end, and nothing remembered
  loop::RunFor(0);
}

TEST(MsgLoop, EmbeddedFdSignalsPostsAndTimers) {
  int fd = loop::GetFd();
  ASSERT_GE(fd, 0);
  Tape tape;
  Settle();
  EXPECT_FALSE(Readable(fd, 0));

  std::thread([&] { tape.Post('a'); }).join();
  ASSERT_TRUE(Readable(fd, 5000));
  loop::Dispatch();
  EXPECT_EQ(tape.text, "a");
  EXPECT_FALSE(Readable(fd, 0));

  ASSERT_EQ(SetTimer(tape.hwnd, 7, 20), 1u);
  EXPECT_FALSE(Readable(fd, 0));
  ASSERT_TRUE(Readable(fd, 5000));
  loop::Dispatch();
  EXPECT_EQ(tape.text, "aT");
  KillTimer(tape.hwnd, 7);
  Settle();
  EXPECT_FALSE(Readable(fd, 0));
}

TEST(MsgLoop, EachThreadHasItsOwnLoop) {
  int mine = loop::GetFd();
  int theirs = -1;
  std::thread([&] {
    theirs = loop::GetFd();
    EXPECT_EQ(loop::GetFd(), theirs);
  }).join();
  EXPECT_GE(theirs, 0);
  EXPECT_NE(theirs, mine);
  EXPECT_EQ(loop::GetFd(), mine);
}

}  // namespace
}  // namespace nimbic::platform::test
