// Critical sections: re-entry by the holder, exclusion of other threads.
#include <gtest/gtest.h>

#include <thread>

#include <nimbic/platform/critical_section.h>

namespace {

// The attempt runs on a fresh thread because the holder itself could re-enter at any time. A
// successful attempt is undone on that same thread, since only the thread that entered may leave.
BOOL TryFromOtherThread(CRITICAL_SECTION* section) {
  BOOL entered = FALSE;
  std::thread([&] {
    entered = TryEnterCriticalSection(section);
    if (entered) LeaveCriticalSection(section);
  }).join();
  return entered;
}

TEST(CriticalSection, HolderReentersAndMustLeaveAsOften) {
  CRITICAL_SECTION section;
  InitializeCriticalSection(&section);
  EnterCriticalSection(&section);
  EXPECT_TRUE(TryEnterCriticalSection(&section));
  EnterCriticalSection(&section);
  // Three entries are outstanding here, one from the try and two from Enter, so others stay out
  // until the third leave.
  EXPECT_FALSE(TryFromOtherThread(&section));
  LeaveCriticalSection(&section);
  LeaveCriticalSection(&section);
  EXPECT_FALSE(TryFromOtherThread(&section));  // still entered once
  LeaveCriticalSection(&section);
  EXPECT_TRUE(TryFromOtherThread(&section));
  DeleteCriticalSection(&section);
}

}  // namespace
