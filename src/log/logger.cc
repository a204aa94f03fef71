/*
 * Runs the process-wide logger from first use to clean-up. Get starts the one instance, Log
 * filters and formats a call, and Accept builds the record, offers it to the viewer and queues it
 * in pending_. FlushLocked appends the queue to the file under both mutex_ and a lock on the file
 * itself, since other processes may write there too. Settings are atomics that Log reads without
 * the mutex, so a filtered call costs little. A failed flush keeps its unwritten records for the
 * next attempt, up to a fixed cap.
 */
#include "log/logger.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <mutex>

#include <nimbic/com/dead_queue.h>

#include "log/cmd_split.h"
#include "log/log_call.h"
#include "log/log_descriptor.h"
#include "log/log_text.h"
#include "log/record_format.h"
#include "platform/clock.h"
#include "platform/codepage.h"
#include "platform/module_name.h"
#include "platform/paths.h"
#include "platform/process.h"

namespace nimbic::log {
namespace {

std::atomic<Logger*> g_instance{nullptr};
std::mutex g_startMutex;
// Per thread, so that a log call made during start-up returns at once on the starting thread,
// while other threads wait on g_startMutex for the finished instance.
thread_local bool t_starting = false;

void OnDeadQueue() {
  // The pointer is still null if the clean-up runs between its registration and the store in Get.
  // Shutdown leaves the pointer set, so later calls find the same logger and are turned away by
  // its threshold.
  if (Logger* logger = g_instance.load(std::memory_order_acquire)) logger->Shutdown();
}

std::vector<std::u16string> ProcessWords() {
  std::vector<std::u16string> words;
  for (const std::string& word : platform::ProcessCommandLine()) words.push_back(platform::WidenUtf8(word));
  return words;
}

CZTStringW FormatWide(const WCHAR* format, ...) {
  CZTStringW text;
  va_list args;
  va_start(args, format);
  text.FormatV(format, args);
  va_end(args);
  return text;
}

// Records handed to FlushLogLeakMemory stay reachable here, never freed.
std::vector<std::vector<std::uint8_t>>& Graveyard() {
  // Held through a pointer that is not deleted, because a plain static vector would be destroyed
  // at exit and free the records.
  static auto* records = new std::vector<std::vector<std::uint8_t>>();
  return *records;
}

}  // namespace

Logger* Logger::Get() {
  if (Logger* logger = g_instance.load(std::memory_order_acquire)) return logger;
  // Must come before the lock: start-up on this thread already holds g_startMutex, and locking it
  // again would deadlock.
  if (t_starting) return nullptr;
  std::lock_guard<std::mutex> lock(g_startMutex);
  // Another thread may have finished start-up while this one waited for the lock.
  if (Logger* logger = g_instance.load(std::memory_order_acquire)) return logger;
  struct Starting {
    Starting() { t_starting = true; }
    ~Starting() { t_starting = false; }
  } starting;
  try {
    platform::SetLogHook(&LogCallV);
    auto* logger = new Logger();
    logger->CreateCommandWindow();
    logger->Start(DefaultLogFilePath(), ProcessWords());
    Util::Misc::AddToDeadQueue(1, &OnDeadQueue);
    // Published last, with release order matching the acquire loads, so a thread that sees the
    // pointer also sees the settings and file path from Start.
    g_instance.store(logger, std::memory_order_release);
    return logger;
  } catch (...) {
    return nullptr;  // out of memory: this call is dropped, a later one retries
  }
}

void Logger::Start(const std::string& filePath, const std::vector<std::u16string>& words) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Defaults go in before the switches are read, so a restart does not inherit values from the
  // previous run.
  threshold_ = kDefaultThreshold;
  batch_size_ = kDefaultBatchSize;
  buffering_ = true;
  write_file_ = true;
  disabled_ = false;
  ApplySwitches(words);

  process_id_ = platform::GetCurrentProcessId();
  const std::uint32_t tick = platform::GetTickCount();
  const auto counter = static_cast<std::uint64_t>(platform::QueryPerformanceCounter());
  // Mixes both halves of the counter with the tick, process id and time to tell runs apart. Zero
  // is replaced by 1, so a started logger has a nonzero session.
  session_ = static_cast<std::uint32_t>(counter >> 32) ^ static_cast<std::uint32_t>(counter) ^ tick ^
             process_id_ ^ static_cast<std::uint32_t>(std::time(nullptr));
  if (session_ == 0) session_ = 1;
  // Tick count at which the process began. The unsigned subtraction stays correct modulo 2^32 when
  // the tick counter has wrapped since then.
  process_start_ = tick - static_cast<std::uint32_t>(platform::MillisecondsSinceProcessStart());

  file_path_ = platform::NormalizeSeparators(filePath);
  if (platform::ExecutableExports("NoZTLog")) {
    disabled_ = true;
  } else if (!platform::IsPrivateDirectory(platform::DirectoryPart(file_path_))) {
    // A folder another user owns or may write could hold a planted file.
    disabled_ = true;
    static std::once_flag warned;
    std::call_once(warned, [&] {
      std::fprintf(stderr, "nimbic: no log file written: folder of '%s' is missing or not private to this user\n", file_path_.c_str());
    });
  } else {
    RotateLogFile(file_path_);
  }
}

void Logger::ApplySwitches(const std::vector<std::u16string>& words) {
  // Word 0 is the program name. Later words override earlier ones, so "/2 /loglevel:5" leaves the
  // threshold at 5.
  for (std::size_t i = 1; i < words.size(); ++i) {
    std::u16string_view word = words[i];
    if (word.size() == 2 && word[0] == u'/' && word[1] >= u'0' && word[1] <= u'9') {
      threshold_ = word[1] - u'0';
    } else if (StartsWithNoCase(word, u"/loglevel:")) {
      // The prefix is 10 characters long. Text that is not a number parses as 0, and a negative
      // number silences ordinary calls, because Log rejects levels above the threshold as well as
      // those below zero.
      threshold_ = ParseInt(word.substr(10));
    } else if (StartsWithNoCase(word, u"/logbuf:")) {
      batch_size_ = ParseInt(word.substr(8));
      // A batch of fewer than two records is no batch, so each record is then flushed as it
      // arrives.
      if (batch_size_ < 2) buffering_ = false;
    }
  }
}

void Logger::RestartForTesting(const std::string& filePath, std::u16string_view commandLine) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    FlushLocked(false);
    pending_.clear();
  }
  std::vector<std::u16string> words;
  SplitCommandLine(commandLine, words);
  // Start takes mutex_ itself, and the mutex is not recursive, so the block above has to release
  // it first.
  Start(filePath, words);
  viewer_ = 0;
  benchmark_due_ = true;
}

void Logger::Log(ZTLOG_DESCRIPTOR* desc, const WCHAR* tag, const WCHAR* format, va_list args,
                 const void* caller) {
  if (disabled_ || !desc) return;
  desc->pCaller = caller;
  const int level = desc->nLevel;
  if (level < 0 || level > threshold_.load(std::memory_order_relaxed)) return;
  try {
    // The exchange lets exactly one thread write the benchmark line, ahead of its own record. It
    // comes after the level test, so filtered calls do not use it up.
    if (benchmark_due_.exchange(false)) LogBenchmarkLine();
    CZTStringW message;
    message.FormatV(format, args);
    Accept(desc, tag, message.GetString(), static_cast<std::size_t>(message.GetLength()));
  } catch (...) {
    // Formatting or allocation failure drops the record.
  }
}

// Goes straight to Accept and so skips the threshold: with "/0" this level 1 line is still
// recorded.
void Logger::LogBenchmarkLine() {
  ZTLOG_DESCRIPTOR desc = MakeLogDescriptor(1, __LINE__, u"Log\\Log", u"ZTLog_DoZTLogVW");
  desc.pCaller = reinterpret_cast<const void*>(&ZTLog_DoZTLogVW);
  const CZTStringW message = FormatWide(u"%I64d", static_cast<long long>(platform::QueryPerformanceFrequency()));
  Accept(&desc, u"PerfBenchmark", message.GetString(), static_cast<std::size_t>(message.GetLength()));
}

void Logger::Accept(ZTLOG_DESCRIPTOR* desc, const WCHAR* tag, const WCHAR* message, std::size_t messageLength) {
  // From level 4 up the module lookup is skipped and the record carries an empty module name.
  const std::u16string exe = desc->nLevel >= 4 ? std::u16string() : platform::ModuleFileName(desc->pCaller);
  RecordText text;
  text.exe = exe;
  text.source = SourceFileName(desc->pszFile ? desc->pszFile : u"");
  text.function = desc->pszFunction ? desc->pszFunction : u"";
  text.tag = TrimWhiteSpace(tag ? tag : u"");
  text.message = TrimWhiteSpace(std::u16string_view(message ? message : u"", message ? messageLength : 0));
  if (desc->pAttachment) {
    text.attachment = desc->pAttachment;
    text.attachmentSize = desc->dwAttachmentLength;
  }
  std::vector<std::uint8_t> record;
  if (!BuildRecord(desc, text, record)) return;
  StampRecord(record, process_id_, session_, process_start_);
  // Size and process id are also written back into the caller's descriptor.
  desc->dwSize = static_cast<DWORD>(record.size());
  desc->dwProcessId = process_id_;

  // Sent before mutex_ is taken, because a viewer that logs while handling the message would need
  // that mutex. It also has to precede the move into pending_, which empties record.
  SendToViewer(record);

  std::lock_guard<std::mutex> lock(mutex_);
  pending_.push_back(std::move(record));
  if (!buffering_) {
    // With the default batch size of 5, the fifth pending record triggers the flush below. After a
    // failed flush the list is still at or over that size, so the next record tries again.
    FlushLocked(false);
  } else if (write_file_ && pending_.size() >= static_cast<std::size_t>(batch_size_.load())) {
    FlushLocked(false);
  }
}

bool Logger::Flush(bool leak) {
  std::lock_guard<std::mutex> lock(mutex_);
  return FlushLocked(leak);
}

namespace {

// Test cap on the file size: a write that would pass it is cut short there,
// and one that starts at it fails with EFBIG, as under RLIMIT_FSIZE.
std::atomic<std::int64_t> g_file_size_cap{-1};

// The offset serves only the cap check; the write itself lands wherever fd appends. With a cap of
// 100, 30 bytes at offset 90 are cut to 10, and the next call at offset 100 fails.
ssize_t WriteCapped(int fd, const std::uint8_t* data, std::size_t size, std::int64_t offset) {
  const std::int64_t cap = g_file_size_cap.load();
  if (cap >= 0) {
    if (offset >= cap) {
      errno = EFBIG;
      return -1;
    }
    size = std::min<std::size_t>(size, static_cast<std::size_t>(cap - offset));
  }
  return ::write(fd, data, size);
}

constexpr std::size_t kFlushSliceBytes = 64 * 1024;

// Writes data at the end of fd (at offset); returns how many bytes went in before an error.
std::size_t WriteUntilError(int fd, const std::uint8_t* data, std::size_t size, std::int64_t offset) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = WriteCapped(fd, data + done, size - done, offset + static_cast<std::int64_t>(done));
    // An interrupted call is repeated and a short write continues from where it stopped. A result
    // of zero ends the loop, which could otherwise spin forever.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  return done;
}

// Takes the file lock, retrying for up to wait_ms when another writer holds it.
bool LockFile(int fd, int wait_ms) {
  for (int waited = 0;; waited += 10) {
    // Non-blocking, so the wait stays bounded: a wait of 0 means one attempt without sleeping, and
    // 1000 means about a second of tries 10 ms apart. Closing fd releases the lock.
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
    if (errno != EWOULDBLOCK && errno != EINTR) return false;
    if (waited >= wait_ms) return false;
    ::usleep(10 * 1000);
  }
}

}  // namespace

void Logger::SetFileSizeCapForTesting(std::int64_t bytes) { g_file_size_cap = bytes; }

std::uint64_t Logger::DroppedCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return dropped_;
}

// Call with mutex_ held. With 10003 records pending, the three oldest go and dropped_ grows by 3.
void Logger::KeepPendingWithinCap() {
  if (pending_.size() <= kMaxPendingRecords) return;
  const std::size_t excess = pending_.size() - kMaxPendingRecords;
  pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(excess));
  dropped_ += excess;
}

// The caller must hold mutex_. When disabled_ is set nothing is written, yet the records are still
// released and the result is true.
bool Logger::FlushLocked(bool leak, int lock_wait_ms) {
  if (pending_.empty()) return true;
  if (!disabled_) {
    // Opened by path on each flush, so after a rotation the next flush creates a fresh file.
    // O_NOFOLLOW makes the open fail if the last path component is a symbolic link.
    const int fd = ::open(file_path_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
      KeepPendingWithinCap();
      return false;
    }
    // No sharing: a file another writer holds counts as not opened.
    if (!LockFile(fd, lock_wait_ms)) {
      ::close(fd);
      KeepPendingWithinCap();
      return false;
    }
    // One batch; after a failure the file is cut back to the last whole
    // record, and the records not written stay pending.
    // The batch goes out in slices of at most kFlushSliceBytes (one record at
    // least), so a flush that fails at once costs one slice, not a copy of
    // everything pending.
    const off_t start = ::lseek(fd, 0, SEEK_END);
    std::size_t done = 0;
    if (start >= 0) {
      std::vector<std::uint8_t>& slice = flush_slice_;
      std::size_t whole = 0;
      std::size_t written = 0;
      while (done < pending_.size()) {
        slice.clear();
        std::size_t last = done;
        // An empty slice takes a record of any size; otherwise one larger than the slice limit
        // could never be written.
        while (last < pending_.size() && (slice.empty() || slice.size() + pending_[last].size() <= kFlushSliceBytes)) {
          slice.insert(slice.end(), pending_[last].begin(), pending_[last].end());
          ++last;
        }
        const std::size_t n = WriteUntilError(fd, slice.data(), slice.size(), start + static_cast<off_t>(written));
        written += n;
        // Suppose records of 100, 200 and 300 bytes share a slice and writing stops after 350.
        // Here written is 350 while whole and done are 0; the loop below counts the first two
        // records, giving whole 300 and done 2. The file is then cut to start + 300 and the third
        // record stays pending.
        if (n != slice.size()) break;
        whole = written;
        done = last;
      }
      while (done < pending_.size() && whole + pending_[done].size() <= written) whole += pending_[done++].size();
      if (whole != written) {
        while (::ftruncate(fd, start + static_cast<off_t>(whole)) != 0 && errno == EINTR) {
        }
      }
    }
    if (done < pending_.size()) {
      ::close(fd);
      if (leak) {
        auto& graveyard = Graveyard();
        for (std::size_t i = 0; i < done; ++i) graveyard.push_back(std::move(pending_[i]));
      }
      // Only the leading records that reached the file whole are removed, so a later flush neither
      // repeats nor skips one.
      pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(done));
      KeepPendingWithinCap();
      return false;
    }
    ::close(fd);
  }
  if (leak) {
    auto& graveyard = Graveyard();
    for (auto& record : pending_) graveyard.push_back(std::move(record));
  }
  pending_.clear();
  return true;
}

void Logger::SetWriteFile(bool on) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Records queued under the old setting are written before the new one takes effect.
  FlushLocked(false);
  write_file_ = on;
}

void Logger::Shutdown() {
  std::lock_guard<std::mutex> lock(mutex_);
  FlushLocked(false, kFinalFlushLockWaitMs);
  // Cleared even if the final flush failed, so records that could not be written by now are lost.
  pending_.clear();
  pending_.shrink_to_fit();
  flush_slice_.clear();
  flush_slice_.shrink_to_fit();
  // Lies below every level, so Log turns away later calls without a separate flag.
  threshold_ = kShutdownThreshold;
}

std::string Logger::FilePath() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return file_path_;
}

std::size_t Logger::PendingCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return pending_.size();
}

}  // namespace nimbic::log
