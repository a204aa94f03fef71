// The process-wide logger behind ZTLog_DoZTLogVW and ZTLog::*: settings from
// the command line, record building, the pending list with batched flushes,
// the viewer hand-off and the command window. Any thread may log; only the
// pending list and the file are under the lock.
#pragma once

#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <nimbic/log/zt_log.h>

#include "platform/window.h"

namespace nimbic::log {

inline constexpr int kDefaultThreshold = 3;
inline constexpr int kDefaultBatchSize = 5;
inline constexpr std::int64_t kRotateSize = 5242880;  // 0x500000
inline constexpr int kShutdownThreshold = -10000;
// Records kept pending across failed flushes; past it the oldest are dropped
// and counted in Logger::DroppedCount().
inline constexpr std::size_t kMaxPendingRecords = 10000;
// How long the final flush waits for another writer's file lock.
inline constexpr int kFinalFlushLockWaitMs = 1000;

// Viewer control: WM_USER + 1 with the command in wParam, the value in lParam.
inline constexpr UINT kViewerControlMessage = platform::WM_USER + 1;
enum ViewerCommand : platform::WPARAM {
  kSetViewer = 0x19820820,
  kGetViewer = 0x19820821,
  kSetThreshold = 0x19820822,
  kGetThreshold = 0x19820823,
  kSetBuffering = 0x19820824,
  kGetBuffering = 0x19820825,
};
inline constexpr char16_t kWindowClass[] = u"ZTSSO_LOGGER_BYCORETEAM";
inline constexpr char16_t kWindowTitle[] = u"loger command window";

class Logger {
 public:
  // The instance, started on first use from any thread. Null while this
  // thread is itself inside start-up, or when start-up ran out of memory
  // (calls made then are dropped).
  static Logger* Get();

  void Log(ZTLOG_DESCRIPTOR* desc, const WCHAR* tag, const WCHAR* format, va_list args, const void* caller);
  // Writes all pending records; frees them unless leak is set. False when
  // the file could not be opened or locked, or a write failed: the records
  // not written whole stay pending (the file keeps only whole records).
  bool Flush(bool leak = false);
  void SetWriteFile(bool on);
  std::uint32_t Session() const { return session_; }
  // Dead-queue clean-up: flush (waiting up to kFinalFlushLockWaitMs for the
  // file lock), free, and drop every later call.
  void Shutdown();
  // Records dropped because the pending list passed kMaxPendingRecords.
  std::uint64_t DroppedCount() const;
  // Test seam: writes act as if the file size limit were bytes (-1: none).
  static void SetFileSizeCapForTesting(std::int64_t bytes);
  // WM_USER+1 of the command window.
  platform::LRESULT HandleCommand(platform::WPARAM command, platform::LPARAM value);

  // Test seam: flushes, then re-runs start-up (defaults, switches of
  // commandLine after its first word, ids, NoZTLog check, rotation) for
  // filePath; the window is kept and the first-call line is due again.
  void RestartForTesting(const std::string& filePath, std::u16string_view commandLine);

  int Threshold() const { return threshold_.load(); }
  int BatchSize() const { return batch_size_.load(); }
  bool Buffering() const { return buffering_.load(); }
  bool WriteFile() const { return write_file_.load(); }
  bool Disabled() const { return disabled_.load(); }
  platform::HWND Window() const { return window_; }
  bool WindowCreated() const { return window_created_; }
  std::string FilePath() const;
  std::size_t PendingCount() const;

 private:
  Logger() = default;
  void Start(const std::string& filePath, const std::vector<std::u16string>& words);
  void ApplySwitches(const std::vector<std::u16string>& words);
  void CreateCommandWindow();
  void LogBenchmarkLine();
  void Accept(ZTLOG_DESCRIPTOR* desc, const WCHAR* tag, const WCHAR* message, std::size_t messageLength);
  void SendToViewer(std::vector<std::uint8_t>& record);
  // lock_wait_ms: how long to retry when another writer holds the file lock.
  bool FlushLocked(bool leak, int lock_wait_ms = 0);
  void KeepPendingWithinCap();

  mutable std::mutex mutex_;
  std::uint32_t process_id_ = 0;
  std::uint32_t session_ = 0;
  std::uint32_t process_start_ = 0;
  std::string file_path_;
  std::atomic<platform::HWND> viewer_{0};
  platform::HWND window_ = 0;
  bool window_created_ = false;
  std::atomic<int> threshold_{kDefaultThreshold};
  std::atomic<int> batch_size_{kDefaultBatchSize};
  std::atomic<bool> buffering_{true};
  std::atomic<bool> write_file_{true};
  std::atomic<bool> disabled_{false};
  std::atomic<bool> benchmark_due_{true};
  std::vector<std::vector<std::uint8_t>> pending_;
  std::vector<std::uint8_t> flush_slice_;  // reused by FlushLocked
  std::uint64_t dropped_ = 0;
};

// "<name without extension>.tsl", or "log.tsl" when that is empty.
std::string LogFileNameFor(std::string_view executablePath);
// <data home>/Corvid/ZTSSO/SSOLogs/<file>, creating the folders (0700).
// Without a home folder the data home is a private nimbic-<uid> folder under
// the temporary directory; empty when that folder is not private.
std::string DefaultLogFilePath();
// Moves path to path.1 (and path.1 to path.2) when it is larger than
// kRotateSize. Returns whether it rotated.
bool RotateLogFile(const std::string& path);

}  // namespace nimbic::log
