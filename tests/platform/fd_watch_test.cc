/*
 * Tests watches that deliver descriptor events as callbacks from a thread's message loop. A watch
 * gives one notice and then stays quiet until ModifyFdWatch arms it again, and it is known only to
 * the thread that added it. Pair supplies connected sockets and Recorder collects the notices,
 * while the tests drive the loop with Dispatch for single passes or RunUntil for a wait with a
 * deadline. Several tests change or remove watches from inside callbacks, or run nested loops
 * while notices are pending.
 */
#include "platform/fd_watch.h"

#include <gtest/gtest.h>
#include <nimbic/platform/msgloop.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/window.h"

namespace nimbic::platform {
namespace {

namespace loop = Util::MsgLoop;

// A connected AF_UNIX stream pair; side a is watched, side b is the peer.
struct Pair {
  int a = -1, b = -1;
  Pair() {
    int fds[2];
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, fds), 0);
    a = fds[0];
    b = fds[1];
  }
  ~Pair() {
    if (a >= 0) close(a);
    if (b >= 0) close(b);
  }
  void Send(const char* s) const { ASSERT_GT(write(b, s, strlen(s)), 0); }
  void Drain() const {
    char buf[256];
    // Ends because the sockets are non-blocking: read returns -1 once the buffer is empty, or 0
    // after the peer has closed.
    while (read(a, buf, sizeof buf) > 0) {
    }
  }
};

// Watches pair.a and records every notice.
struct Recorder {
  std::vector<std::uint32_t> notices;
  WatchId id = 0;
  Recorder(int fd, std::uint32_t events) {
    // The callback holds `this`, so a Recorder must stay where it was built for as long as the
    // watch exists.
    id = AddFdWatch(fd, events, [this](std::uint32_t revents) { notices.push_back(revents); });
  }
  // Declared after its Pair, a Recorder is destroyed first, so the watch is gone before the
  // descriptor is closed.
  ~Recorder() { RemoveFdWatch(id); }
  void Passes(int n) {
    for (int i = 0; i < n; ++i) loop::Dispatch();
  }
};

TEST(FdWatch, ReadableNoticeIsOneShotUntilRearmed) {
  Pair p;
  Recorder r(p.a, EPOLLIN);
  ASSERT_NE(r.id, 0u);
  p.Send("x");
  ASSERT_TRUE(loop::RunUntil([&] { return !r.notices.empty(); }, 5000));
  EXPECT_TRUE(r.notices[0] & EPOLLIN);
  r.Passes(3);  // the byte is still unread: level-triggered would repeat
  EXPECT_EQ(r.notices.size(), 1u);

  ASSERT_TRUE(ModifyFdWatch(r.id, EPOLLIN));  // re-armed while data waits
  r.Passes(1);
  EXPECT_EQ(r.notices.size(), 2u);

  p.Drain();
  ASSERT_TRUE(ModifyFdWatch(r.id, EPOLLIN));  // re-armed after reading
  r.Passes(3);
  // The count staying at 2 shows that arming alone gives no notice once the data has been read.
  EXPECT_EQ(r.notices.size(), 2u);
  std::thread([&] { p.Send("y"); }).join();
  EXPECT_TRUE(loop::RunUntil([&] { return r.notices.size() == 3; }, 5000));
}

TEST(FdWatch, WritableReportedAtOnceWhenArmed) {
  Pair p;
  // An event mask of 0 registers the watch unarmed, so a socket that is already writable gives no
  // notice yet.
  Recorder r(p.a, 0);
  r.Passes(2);
  EXPECT_TRUE(r.notices.empty());
  ASSERT_TRUE(ModifyFdWatch(r.id, EPOLLOUT));
  r.Passes(1);
  ASSERT_EQ(r.notices.size(), 1u);
  EXPECT_EQ(r.notices[0] & (EPOLLOUT | EPOLLIN), std::uint32_t{EPOLLOUT});
}

TEST(FdWatch, DisarmedWatchIsSilentEvenOnHangUp) {
  Pair p;
  Recorder r(p.a, EPOLLIN);
  // epoll reports a hang-up even when no events are requested, so disarming has to silence more
  // than the requested bits.
  ASSERT_TRUE(ModifyFdWatch(r.id, 0));
  close(p.b);
  // Keeps the destructor from closing the number again, as it may belong to another descriptor by
  // then.
  p.b = -1;
  r.Passes(3);
  EXPECT_TRUE(r.notices.empty());
  // The hang-up is a lasting state, so it is reported on arming although it happened while the
  // watch was silent.
  ASSERT_TRUE(ModifyFdWatch(r.id, EPOLLIN | EPOLLRDHUP));
  r.Passes(1);
  ASSERT_EQ(r.notices.size(), 1u);
  EXPECT_TRUE(r.notices[0] & EPOLLRDHUP);
}

TEST(FdWatch, RemoveFromInsideOwnCallback) {
  Pair p;
  // Ownership moves into the callback and the test keeps only the weak pointer, so `probe` expires
  // exactly when the callback and its captures are destroyed.
  auto alive = std::make_shared<int>(0);
  std::weak_ptr<int> probe = alive;
  WatchId id = 0;
  bool removed = false, stillAlive = false;
  // `id` is captured by reference because it is assigned only after AddFdWatch returns; the
  // callback first runs in the later loop pass.
  id = AddFdWatch(p.a, EPOLLIN, [&, alive = std::move(alive)](std::uint32_t) {
    removed = RemoveFdWatch(id);
    stillAlive = *alive == 0;  // captures survive until the callback returns
  });
  p.Send("x");
  EXPECT_TRUE(loop::RunUntil([&] { return removed; }, 5000));
  EXPECT_TRUE(stillAlive);
  EXPECT_TRUE(probe.expired());
  EXPECT_FALSE(RemoveFdWatch(id));
  EXPECT_FALSE(ModifyFdWatch(id, EPOLLIN));
}

TEST(FdWatch, CallbackCapturesMayRemoveOtherWatches) {
  // Removing a watch destroys its callback, whose capture removes the next.
  struct Chain {
    explicit Chain(WatchId* n) : next(n) {}
    ~Chain() { RemoveFdWatch(*next); }
    WatchId* next;
  };
  Pair pairs[4];
  WatchId ids[4] = {};
  for (int i = 0; i < 4; ++i) {
    // Links the watches in a ring through the address of the next id, which may not be assigned
    // yet. Removing watch 0 destroys its link, which removes 1, then 2, then 3, whose link asks
    // for 0 again. That id must already be unknown, or the chain would not end.
    auto link = std::make_shared<Chain>(&ids[(i + 1) % 4]);
    ids[i] = AddFdWatch(pairs[i].a, EPOLLIN, [link](std::uint32_t) {});
  }
  EXPECT_TRUE(RemoveFdWatch(ids[0]));
  // The one removal above must have taken all four watches with it.
  for (WatchId id : ids) EXPECT_FALSE(RemoveFdWatch(id));
}

// Two watches become ready in the same pass; whichever runs first acts on
// the other, whose notice from that pass is then not delivered.
struct PeerCase {
  const char* name;
  bool (*act)(WatchId other);
};

class FdWatchPeer : public ::testing::TestWithParam<PeerCase> {};

TEST_P(FdWatchPeer, ActionOnPeerDropsItsTakenNotice) {
  Pair p1, p2;
  WatchId ids[2] = {0, 0};
  int calls = 0;
  for (int i = 0; i < 2; ++i) {
    ids[i] = AddFdWatch(i == 0 ? p1.a : p2.a, EPOLLIN, [&, i](std::uint32_t) {
      if (calls++ == 0) {
        EXPECT_TRUE(GetParam().act(ids[1 - i]));
      }
    });
  }
  p1.Send("x");
  p2.Send("y");
  // Both sockets became readable before this single pass, so both notices belong to it. One call
  // in total means that the other notice was dropped, even where the peer was re-armed with its
  // byte unread.
  loop::Dispatch();
  EXPECT_EQ(calls, 1);
  // Results are ignored because in the Removed case one of the two is already gone.
  RemoveFdWatch(ids[0]);
  RemoveFdWatch(ids[1]);
}

INSTANTIATE_TEST_SUITE_P(
    FdWatch, FdWatchPeer,
    ::testing::Values(PeerCase{"Removed", [](WatchId other) { return RemoveFdWatch(other); }},
                      PeerCase{"Rearmed", [](WatchId other) { return ModifyFdWatch(other, EPOLLIN); }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FdWatch, NestedLoopDeliversNoticesOfTheOuterPass) {
  // Both pairs are ready in one pass; the first callback runs a one-pass
  // nested loop, which must deliver the other notice taken by the outer pass.
  Pair p1, p2;
  int calls = 0;
  bool nestedGotIt = false;
  auto cb = [&](std::uint32_t) {
    // A time-out of 0 limits the nested loop to one pass. Both watches share `calls` by reference,
    // so the nested delivery raises it from 1 to 2 and makes the predicate true.
    if (++calls == 1) nestedGotIt = loop::RunUntil([&] { return calls == 2; }, 0);
  };
  WatchId a = AddFdWatch(p1.a, EPOLLIN, cb);
  WatchId b = AddFdWatch(p2.a, EPOLLIN, cb);
  p1.Send("x");
  p2.Send("y");
  loop::Dispatch();
  EXPECT_TRUE(nestedGotIt);
  EXPECT_EQ(calls, 2);
  RemoveFdWatch(a);
  RemoveFdWatch(b);
}

TEST(FdWatch, NestedLoopInPostedTaskDeliversNoticesOfTheOuterPass) {
  Pair p;
  Recorder r(p.a, EPOLLIN);
  bool nestedGotIt = false;
  p.Send("x");
  PostTask(GetCurrentThreadId(), [&] {
    nestedGotIt = loop::RunUntil([&] { return !r.notices.empty(); }, 0);
  });
  loop::Dispatch();  // takes the task and the notice in one pass
  EXPECT_TRUE(nestedGotIt);
  // Exactly one notice: the nested loop's delivery is not repeated when the outer pass resumes.
  EXPECT_EQ(r.notices.size(), 1u);
}

TEST(FdWatch, InvalidUses) {
  Pair p;
  auto noop = [](std::uint32_t) {};
  EXPECT_EQ(AddFdWatch(-1, EPOLLIN, noop), 0u);
  EXPECT_EQ(AddFdWatch(p.a, EPOLLIN, nullptr), 0u);
  WatchId id = AddFdWatch(p.a, EPOLLIN, noop);
  ASSERT_NE(id, 0u);
  EXPECT_EQ(AddFdWatch(p.a, EPOLLOUT, noop), 0u);  // one watch per fd and loop
  EXPECT_FALSE(ModifyFdWatch(0, EPOLLIN));
  EXPECT_FALSE(RemoveFdWatch(id + 1000));

  // Another thread's loop does not know this watch.
  std::thread([id] {
    // The id is valid, but only on the loop that added it; the removal after the join shows that
    // these attempts left it intact.
    EXPECT_FALSE(ModifyFdWatch(id, EPOLLIN));
    EXPECT_FALSE(RemoveFdWatch(id));
  }).join();
  EXPECT_TRUE(RemoveFdWatch(id));
}

TEST(FdWatch, ManyWatchesOneEachAndFdsFreedByRemove) {
  constexpr int kPairs = 150;
  std::vector<std::unique_ptr<Pair>> pairs;
  std::vector<WatchId> ids;
  // Sized in advance because the callbacks index into it by reference.
  std::vector<int> notices(kPairs, 0);
  auto watch = [&](int i) {
    return AddFdWatch(pairs[i]->a, EPOLLIN, [&notices, i](std::uint32_t) { ++notices[i]; });
  };
  for (int i = 0; i < kPairs; ++i) {
    pairs.push_back(std::make_unique<Pair>());
    ids.push_back(watch(i));
    ASSERT_NE(ids.back(), 0u);
  }
  for (int i = 0; i < kPairs; ++i) EXPECT_EQ(watch(i), 0u) << i;  // still one watch per fd
  // Every second watch is replaced, which mixes old and new registrations before all of them are
  // signalled.
  for (int i = 0; i < kPairs; i += 2) {
    ASSERT_TRUE(RemoveFdWatch(ids[i]));
    ids[i] = watch(i);  // the fd is free again
    EXPECT_NE(ids[i], 0u) << i;
  }
  for (auto& p : pairs) p->Send("x");
  // Counts entries equal to exactly 1, so a missing notice or a duplicate keeps the total below
  // 150 and the wait fails.
  EXPECT_TRUE(loop::RunUntil([&] { return std::count(notices.begin(), notices.end(), 1) == kPairs; }, 5000));
  for (WatchId id : ids) EXPECT_TRUE(RemoveFdWatch(id));
}

TEST(FdWatch, SameFdOnTwoThreadsIsTwoWatches) {
  Pair p;
  Recorder mine(p.a, EPOLLIN);
  std::uint32_t theirs = 0;
  std::thread([&] {
    WatchId id = AddFdWatch(p.a, EPOLLIN, [&](std::uint32_t ev) { theirs = ev; });
    EXPECT_NE(id, 0u);
    // Nobody reads this byte, so the socket stays readable and both loops can report it: this
    // thread's first, then the main thread's after the join.
    p.Send("x");
    EXPECT_TRUE(loop::RunUntil([&] { return theirs != 0; }, 5000));
    RemoveFdWatch(id);
  }).join();
  EXPECT_TRUE(loop::RunUntil([&] { return !mine.notices.empty(); }, 5000));
}

}  // namespace
}  // namespace nimbic::platform
