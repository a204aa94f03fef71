// The relay's heap parameters: each freed exactly once, when it is
// dispatched, when the post is refused, or when the window goes with its
// thread before dispatching it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include <nimbic/platform/msgloop.h>

#include "http/http_ui_proxy.h"

namespace nimbic::http {
namespace {

platform::LPARAM NewProgress(DWORD done) {
  return reinterpret_cast<platform::LPARAM>(new ProgressPair{done, 10, 1});
}

TEST(HttpUIProxy, HeapParamsAreFreedOnDispatchAndOnARefusedPost) {
  CHttpUIProxy* proxy = CHttpUIProxy::Get();
  ASSERT_NE(proxy, nullptr);
  const std::size_t before = PendingMessageParamsForTesting();
  // No sink is registered for the (never dereferenced) download pointer, so
  // dispatching only frees.
  auto* download = reinterpret_cast<CZTHttpDownload*>(std::uintptr_t{0x1000});
  std::thread poster([&] {
    EXPECT_TRUE(CHttpUIProxy::PostTo(proxy->window(), kMsgProgress, download, NewProgress(1)));
    auto* note = new RedirectNote{1, u"http://127.0.0.1/next"};
    EXPECT_TRUE(CHttpUIProxy::PostTo(proxy->window(), kMsgRedirect, download, reinterpret_cast<platform::LPARAM>(note)));
  });
  poster.join();
  EXPECT_TRUE(CHttpUIProxy::PostTo(proxy->window(), kMsgProgress, download, NewProgress(2)));
  EXPECT_EQ(PendingMessageParamsForTesting(), before + 3);
  EXPECT_FALSE(CHttpUIProxy::PostTo(0, kMsgProgress, download, NewProgress(3)));  // freed by the refusal
  EXPECT_EQ(PendingMessageParamsForTesting(), before + 3);
  Util::MsgLoop::RunFor(50);
  EXPECT_EQ(PendingMessageParamsForTesting(), before);
}

// In a process of its own, so that the proxy is made on the exiting thread.
TEST(HttpUIProxyDeathTest, ParamsStillQueuedWhenTheThreadExitsAreFreed) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        auto* download = reinterpret_cast<CZTHttpDownload*>(std::uintptr_t{0x1000});
        std::thread owner([&] {
          CHttpUIProxy* proxy = CHttpUIProxy::Get();
          if (!proxy) std::exit(3);
          for (DWORD i = 0; i < 3; ++i) CHttpUIProxy::PostTo(proxy->window(), kMsgProgress, download, NewProgress(i));
          auto* note = new RedirectNote{1, u"http://127.0.0.1/next"};
          CHttpUIProxy::PostTo(proxy->window(), kMsgRedirect, download, reinterpret_cast<platform::LPARAM>(note));
          if (PendingMessageParamsForTesting() != 4) std::exit(4);
        });  // exits without running its loop
        owner.join();
        if (CHttpUIProxy::Existing()) std::exit(5);
        std::exit(PendingMessageParamsForTesting() == 0 ? 0 : 6);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace nimbic::http
