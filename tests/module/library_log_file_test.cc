// The load and unload markers as they reach the log file. A child process,
// started with "/loglevel:4" and a fresh data folder, loads the shared
// library, logs one line through the exported entry and exits; the parent
// decodes the .tsl and runs `nimbic log --json` on it.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <nimbic/log/zt_log.h>

#include "log/log_descriptor.h"
#include "log/logger.h"
#include "log/record_reader.h"
#include "platform/paths.h"
#include "support/temp_dir.h"

namespace nimbic::module {
namespace {

// The parent passes its settings to the child through these environment variables.
constexpr char kChildDirVariable[] = "NIMBIC_MARKER_CHILD_DIR";
constexpr char kLoaderThreadVariable[] = "NIMBIC_MARKER_CHILD_LOADER_THREAD";

// Binary mode keeps the log's bytes unchanged. A file that can't be opened gives an empty string,
// not an error.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Cuts each UTF-16 unit down to a char, which is right only for ASCII text such as the markers.
std::string Narrow(const std::u16string& text) { return std::string(text.begin(), text.end()); }

using LogEntry = void (*)(ZTLOG_DESCRIPTOR*, const WCHAR*, const WCHAR*, va_list);

// The exported entry takes a va_list, so this wrapper turns ordinary variable arguments into one.
void CallLog(LogEntry entry, ZTLOG_DESCRIPTOR* desc, const WCHAR* tag, const WCHAR* format, ...) {
  va_list args;
  va_start(args, format);
  entry(desc, tag, format, args);
  va_end(args);
}

// Runs only in the child: loads the library, logs a line, writes the
// library's session number to <dir>/session and unloads.
TEST(LibraryLogFileChild, DISABLED_LoadLogUnload) {
  // Without the variable the test skips itself, which covers a run that enables disabled tests by
  // hand.
  const char* dir = std::getenv(kChildDirVariable);
  if (!dir) GTEST_SKIP() << "runs as the child of LibraryLogFileTest";
  void* lib = nullptr;
  auto load = [&lib] { lib = dlopen(NIMBIC_SHARED_LIB, RTLD_NOW | RTLD_LOCAL); };
  if (std::getenv(kLoaderThreadVariable)) {
    std::thread(load).join();  // the owner thread is gone before the unload
  } else {
    load();
  }
  ASSERT_NE(lib, nullptr) << dlerror();
  auto entry = reinterpret_cast<LogEntry>(dlsym(lib, "ZTLog_DoZTLogVW"));
  auto session = reinterpret_cast<DWORD (*)()>(dlsym(lib, "_ZN5ZTLog10GetSessionEv"));
  ASSERT_TRUE(entry && session);
  ZTLOG_DESCRIPTOR desc = log::MakeLogDescriptor(3, 77, u"tests\\module\\child.cc", u"ChildMain");
  // The tag is padded on purpose: the parent expects "Child" without the spaces.
  CallLog(entry, &desc, u"  Child ", u"hello %d %s", 42, u"world");
  // The temporary stream closes at the end of the statement, so the file is complete before the
  // process exits.
  std::ofstream(std::string(dir) + "/session") << session();
  // Returning ends the process; exit() unloads the library on this thread.
}

struct Expected {
  int level;
  const char* tag;
  const char* source;
  const char* function;
};

constexpr const char* kModule = "NimbicDllBuild";
constexpr const char* kDllMain = "CNimbicDllBuildModule::DllMain";

// Both tests compare by position, and CheckChildLog relies on index 2 being the child's own line,
// so a new row before it means changing those checks too.
const Expected kExpected[] = {
    {1, "PerfBenchmark", "Log", "ZTLog_DoZTLogVW"},  // before the first accepted call
    {4, "PerfStat.DLL.Begin", kModule, kDllMain},
    {3, "Child", "child.cc", "ChildMain"},
    {4, "PerfStat.DLL.End", kModule, kDllMain},
    {4, "PerfStat.Shutdown.DLLExit.End", kModule, kDllMain},
    {4, "PerfStat.Shutdown.End", kModule, kDllMain},
    {2, "PerfStand.Shutdown.End", kModule, kDllMain},
};

class LibraryLogFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(temp_.ok());
    dir_ = temp_.path();
  }

  // Starts this test program again as the child, with the level switch.
  void RunChild(bool loaderThread = false) {
    // Fetched before the fork, so the child only has to use the finished string.
    const std::string self = platform::ExecutablePath();
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // Set after the fork, so the parent's environment stays as it was. XDG_DATA_HOME moves the
      // log folder into the temporary directory, where LogPath looks for it.
      setenv("XDG_DATA_HOME", dir_.c_str(), 1);
      setenv(kChildDirVariable, dir_.c_str(), 1);
      if (loaderThread) setenv(kLoaderThreadVariable, "1", 1);
      const char* argv[] = {self.c_str(), "--gtest_filter=LibraryLogFileChild.DISABLED_LoadLogUnload",
                            "--gtest_also_run_disabled_tests", "/loglevel:4", nullptr};
      // Hides the child's test report from the parent's output; stderr stays open for errors.
      std::freopen("/dev/null", "w", stdout);
      execv(self.c_str(), const_cast<char* const*>(argv));
      // Reached only if execv fails. _exit keeps the forked copy from running the parent's exit
      // handlers.
      _exit(127);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
  }

  std::string LogPath() const {
    // The log is named after the running program. The child runs the same executable, so the
    // parent can work out the name from its own path.
    return (dir_ / "Corvid" / "ZTSSO" / "SSOLogs" / log::LogFileNameFor(platform::ExecutablePath())).string();
  }

  void CheckChildLog(bool loaderThread);

  nimbic::testing::TempDir temp_{"markers"};
  std::filesystem::path dir_;
};

TEST_F(LibraryLogFileTest, LoadLineAndUnloadMarkersReachTheFileInOrder) {
  for (bool loaderThread : {false, true}) {
    SCOPED_TRACE(loaderThread ? "loaded on a thread that exited: no drain" : "loaded and unloaded on one thread");
    // Removes the first round's log. The session file lies outside this folder and is overwritten
    // by the next child.
    std::filesystem::remove_all(dir_ / "Corvid");
    CheckChildLog(loaderThread);
  }
}

void LibraryLogFileTest::CheckChildLog(bool loaderThread) {
  // The same records are expected with either loader: the thread matters for the drain of the
  // queue, not for the markers.
  RunChild(loaderThread);
  const std::uint32_t session = static_cast<std::uint32_t>(std::stoul(ReadFile((dir_ / "session").string())));
  const std::string bytes = ReadFile(LogPath());
  const log::ReadResult read =
      log::ReadRecords(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
  // The error text may be null, so it is tested before it is streamed.
  EXPECT_EQ(read.tail, log::ParseStatus::kRecord) << (read.error ? read.error : "");

  // This program's own copy of the library logs to the same file; only the
  // loaded library's session counts.
  std::vector<log::LogRecord> records;
  for (const log::LogRecord& r : read.records)
    if (r.session == session) records.push_back(r);
  ASSERT_EQ(records.size(), std::size(kExpected));
  // The name is cut to 19 characters to match what the log records for the calling module.
  const std::string library = std::string(platform::FileNamePart(NIMBIC_SHARED_LIB)).substr(0, 19);
  for (std::size_t i = 0; i < records.size(); ++i) {
    const log::LogRecord& r = records[i];
    const Expected& e = kExpected[i];
    SCOPED_TRACE(e.tag);
    EXPECT_EQ(r.level, e.level);
    EXPECT_EQ(Narrow(r.tag), e.tag);
    EXPECT_EQ(Narrow(r.source), e.source);
    EXPECT_EQ(Narrow(r.function), e.function);
    // The counter is set exactly for levels 4 and above: nonzero for PerfStat.DLL.Begin, zero for
    // Child at level 3.
    EXPECT_EQ(r.counter != 0, e.level >= 4);
    // The calling module's name, left out at level 4 and above.
    EXPECT_EQ(Narrow(r.exe), e.level >= 4 ? "" : i == 2 ? "module_tests" : library);
    if (i == 0) {
      // The first message is a number that can't be predicted, so only its form is checked.
      // Emptiness needs its own check because the digit search below also succeeds on an empty
      // string.
      EXPECT_FALSE(r.message.empty());
      EXPECT_EQ(r.message.find_first_not_of(u"0123456789"), std::u16string::npos) << Narrow(r.message);
    } else {
      EXPECT_EQ(Narrow(r.message), i == 2 ? "hello 42 world" : "");
    }
  }
  EXPECT_EQ(records[2].line, 77);
}

TEST_F(LibraryLogFileTest, NimbicLogPrintsTheMarkers) {
  RunChild();
  // Kept as text, since it is only pasted into the search string below.
  const std::string session = ReadFile((dir_ / "session").string());
  // The quotes keep a path with spaces together as one shell argument.
  const std::string command = std::string(NIMBIC_TOOL) + " log --json '" + LogPath() + "'";
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string out;
  char buf[4096];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, pipe)) > 0;) out.append(buf, n);
  // pclose gives the tool's exit status, so a failing run is caught before its output is examined.
  ASSERT_EQ(pclose(pipe), 0) << out;

  std::vector<std::string> lines;
  for (std::size_t at = 0, end; at < out.size(); at = end + 1) {
    end = out.find('\n', at);
    // A last line without a newline still counts: it ends at out.size(), and the next start lies
    // beyond the text and ends the loop.
    if (end == std::string::npos) end = out.size();
    const std::string line = out.substr(at, end - at);
    // The commas on both sides make the whole number match, so session 12 doesn't pick up lines of
    // session 123.
    if (line.find(",\"session\":" + session + ",") != std::string::npos) lines.push_back(line);
  }
  ASSERT_EQ(lines.size(), std::size(kExpected)) << out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const Expected& e = kExpected[i];
    // The search includes the delimiters, so each of these fields must stand between other fields
    // in the JSON object.
    EXPECT_NE(lines[i].find(",\"level\":" + std::to_string(e.level) + ","), std::string::npos) << lines[i];
    EXPECT_NE(lines[i].find(",\"tag\":\"" + std::string(e.tag) + "\","), std::string::npos) << lines[i];
    EXPECT_NE(lines[i].find(",\"function\":\"" + std::string(e.function) + "\","), std::string::npos) << lines[i];
  }
}

}  // namespace
}  // namespace nimbic::module
