// CZTCriticalSection: re-entered by its holder, excluding other threads,
// with either Lock form.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <type_traits>

#include <nimbic/base/critical_section_lock.h>

namespace {

static_assert(!std::is_copy_constructible_v<CZTCriticalSection>);
static_assert(!std::is_copy_assignable_v<CZTCriticalSection>);

TEST(ZTCriticalSection, HolderReenters) {
  CZTCriticalSection lock;
  EXPECT_EQ(lock.Lock(), 1);
  EXPECT_EQ(lock.Lock(0), 1);
  EXPECT_EQ(lock.Lock(), 1);
  EXPECT_EQ(lock.Unlock(), 1);
  EXPECT_EQ(lock.Unlock(), 1);
  EXPECT_EQ(lock.Unlock(), 1);
  // Fully left: another thread gets in at once.
  BOOL entered = FALSE;
  std::thread([&] {
    entered = TryEnterCriticalSection(lock);
    if (entered) LeaveCriticalSection(lock);
  }).join();
  EXPECT_TRUE(entered);
}

// Another thread waits until the holder has left, whichever Lock form it uses
// (Lock(0) ignores its time-out and waits as well).
TEST(ZTCriticalSection, ExcludesAnotherThreadUntilUnlocked) {
  using LockForm = BOOL (*)(CZTCriticalSection&);
  const LockForm forms[] = {[](CZTCriticalSection& l) { return l.Lock(); },
                            [](CZTCriticalSection& l) { return l.Lock(0); }};
  for (LockForm lockForm : forms) {
    CZTCriticalSection lock;
    lock.Lock();
    lock.Lock();  // held twice: one Unlock is not enough

    std::mutex m;
    std::condition_variable cv;
    bool trying = false;
    std::atomic<bool> released{false};
    BOOL triedEarly = TRUE;
    bool sawRelease = false;
    std::thread other([&] {
      triedEarly = TryEnterCriticalSection(lock);
      {
        std::lock_guard<std::mutex> g(m);
        trying = true;
      }
      cv.notify_one();
      lockForm(lock);
      sawRelease = released.load();
      lock.Unlock();
    });
    {
      std::unique_lock<std::mutex> g(m);
      cv.wait(g, [&] { return trying; });
    }
    lock.Unlock();
    released = true;
    lock.Unlock();
    other.join();
    EXPECT_FALSE(triedEarly);
    EXPECT_TRUE(sawRelease);
  }
}

// The standard lock holders work with it, re-entry included.
TEST(ZTCriticalSection, WorksWithStandardLockHolders) {
  CZTCriticalSection lock;
  {
    std::lock_guard<CZTCriticalSection> outer(lock);
    std::unique_lock<CZTCriticalSection> inner(lock, std::try_to_lock);
    EXPECT_TRUE(inner.owns_lock());
    bool otherGotIt = true;
    std::thread([&] { otherGotIt = lock.try_lock(); }).join();
    EXPECT_FALSE(otherGotIt);
  }
  bool otherGotIt = false;
  std::thread([&] {
    otherGotIt = lock.try_lock();
    if (otherGotIt) lock.unlock();
  }).join();
  EXPECT_TRUE(otherGotIt) << "both holders left it";
}

}  // namespace
