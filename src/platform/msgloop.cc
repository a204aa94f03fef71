/*
 * Thin free functions that fetch a MessageLoop on each call and forward to it, keeping no state of
 * their own. Quit and RemoveIdleHandler ask through CurrentIfExists(), the others through
 * Current(). A null loop is accepted throughout: the call then does nothing or returns a fallback
 * such as -1, 0 or false.
 */
#include <nimbic/platform/msgloop.h>

#include "platform/clock.h"
#include "platform/message_loop.h"

namespace Util::MsgLoop {
namespace {

using nimbic::platform::MessageLoop;

constexpr std::uint32_t kInfinite = 0xFFFFFFFF;

// Absolute monotonic time in nanoseconds; kInfinite becomes -1, the value Run() passes too.
// Widening before the multiplication matters: 5000 ms adds 5,000,000,000 ns, which 32 bits cannot
// hold.
std::int64_t DeadlineAfter(std::uint32_t ms) {
  if (ms == kInfinite) return -1;
  return nimbic::platform::MonotonicNs() + static_cast<std::int64_t>(ms) * 1000000;
}

}  // namespace

void Run() {
  if (MessageLoop* loop = MessageLoop::Current()) loop->Run(nullptr, -1);
}

void RunFor(std::uint32_t ms) {
  if (MessageLoop* loop = MessageLoop::Current()) loop->Run(nullptr, DeadlineAfter(ms));
}

bool RunUntil(const std::function<bool()>& pred, std::uint32_t timeoutMs) {
  MessageLoop* loop = MessageLoop::Current();
  // Without a loop there is no waiting: the predicate is tested once and the timeout is ignored.
  if (!loop) return pred && pred();
  return loop->Run(pred ? &pred : nullptr, DeadlineAfter(timeoutMs));
}

void Quit() {
  if (MessageLoop* loop = MessageLoop::CurrentIfExists()) loop->Quit();
}

int GetFd() {
  MessageLoop* loop = MessageLoop::Current();
  return loop ? loop->fd() : -1;
}

void Dispatch() {
  if (MessageLoop* loop = MessageLoop::Current()) loop->Dispatch();
}

std::uint64_t AddIdleHandler(std::function<void()> handler) {
  MessageLoop* loop = MessageLoop::Current();
  return loop ? loop->AddIdleHandler(std::move(handler)) : 0;
}

bool RemoveIdleHandler(std::uint64_t id) {
  MessageLoop* loop = MessageLoop::CurrentIfExists();
  return loop && loop->RemoveIdleHandler(id);
}

}  // namespace Util::MsgLoop
