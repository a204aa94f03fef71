/*
 * Keeps one process-wide hook in an atomic pointer, so threads can log while another swaps it,
 * without a lock.
 */
#include "platform/log_hook.h"

#include <atomic>
#include <cstring>

namespace nimbic::platform {
namespace {

std::atomic<LogHook> g_hook{nullptr};

}  // namespace

LogHook SetLogHook(LogHook hook) { return g_hook.exchange(hook, std::memory_order_acq_rel); }

void LogThroughHook(const char16_t* file, int line, const char16_t* function, int level,
                    const char16_t* tag, const char16_t* format, ...) {
  // Loaded once for both test and call, since a second load could see null after a concurrent
  // SetLogHook.
  LogHook hook = g_hook.load(std::memory_order_acquire);
  if (!hook) return;
  va_list args;
  va_start(args, format);
  hook(file, line, function, level, tag, format, args);
  va_end(args);
}

const char16_t* WidenName(const char* name) {
  const std::size_t length = name ? std::strlen(name) : 0;
  auto* out = new char16_t[length + 1];
  // The cast stops sign extension where char is signed: byte 0xE9 becomes 0x00E9, not 0xFFE9.
  for (std::size_t i = 0; i < length; ++i) out[i] = static_cast<unsigned char>(name[i]);
  out[length] = 0;
  return out;
}

}  // namespace nimbic::platform
