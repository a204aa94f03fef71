// `nimbic log` run as a program on files written by the logger.
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <sstream>

#include "log_test_util.h"
#include "platform/clock.h"

namespace nimbic::log::testing {
namespace {

// Outcome of one run: status is the exit code, or -1 if no pipe could be opened or the command did
// not exit normally.
struct ToolResult {
  int status;
  std::vector<std::string> lines;
  std::string err;
};

std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

class LogToolTest : public LogFileTest {
 protected:
  ToolResult Run(const std::string& args) {
    // Standard error goes to a file of its own so that it cannot mix with the lines read from the
    // pipe.
    const std::string errPath = (dir_ / "stderr.txt").string();
    const std::string command = std::string(NIMBIC_TOOL) + " log " + args + " 2>" + errPath;
    FILE* pipe = popen(command.c_str(), "r");
    EXPECT_NE(pipe, nullptr);
    std::string out;
    char buf[4096];
    // Reads to the end of output before pclose, which waits for the command; the error file is
    // therefore complete when it is read below.
    for (std::size_t n; pipe && (n = std::fread(buf, 1, sizeof buf, pipe)) > 0;) out.append(buf, n);
    const int status = pipe ? pclose(pipe) : -1;
    const std::vector<std::uint8_t> err = ReadBytes(errPath);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, SplitLines(out), std::string(err.begin(), err.end())};
  }

  // Leaves four records in the file: the logger's benchmark line, made at the first call, then one
  // Network record at level 2 and two Http records at level 3. The line and filter counts in the
  // tests below rest on this.
  void WriteSample() {
    ZTLOG_DESCRIPTOR desc = MakeDescriptor(2, 42, u"src\\net\\socket.cc", u"CSocket::Connect");
    LogWith(&desc, u"Network", u"connect to %s failed", u"127.0.0.1");
    LogLevel(3, u"Http", u"GET /index \"quoted\" back\\slash\ttab");
    LogLevel(3, u"Http", u"multi\nline");
    ZTLog::FlushLog();
  }
};

TEST_F(LogToolTest, PrintsOneLinePerRecord) {
  WriteSample();
  const ToolResult r = Run(path_);
  EXPECT_EQ(r.status, 0) << r.err;
  ASSERT_EQ(r.lines.size(), 4u);
  EXPECT_NE(r.lines[0].find("[PerfBenchmark]"), std::string::npos);
  const std::string& line = r.lines[1];
  EXPECT_NE(line.find(" L2 "), std::string::npos) << line;
  EXPECT_NE(line.find(std::to_string(getpid()) + ":" + std::to_string(platform::GetCurrentThreadId())),
            std::string::npos) << line;
  EXPECT_NE(line.find(" log_tests "), std::string::npos) << line;
  EXPECT_NE(line.find(" socket.cc:42 "), std::string::npos) << line;
  EXPECT_NE(line.find(" CSocket::Connect "), std::string::npos) << line;
  EXPECT_NE(line.find("[Network] connect to 127.0.0.1 failed"), std::string::npos) << line;
  // "YYYY-MM-DD HH:MM:SS.mmm " at the start.
  ASSERT_GT(line.size(), 24u);
  EXPECT_EQ(line[4], '-');
  EXPECT_EQ(line[19], '.');
  EXPECT_EQ(line[23], ' ');
  EXPECT_NE(r.lines[3].find("multi line"), std::string::npos) << "control characters flattened";
}

TEST_F(LogToolTest, FiltersByLevelTagAndText) {
  WriteSample();
  struct Case {
    const char* args;
    std::size_t lines;
  };
  // A level keeps records at that number or lower: 2 keeps the benchmark line and the Network
  // record, 1 the benchmark line alone. Repeated tags add up (2 + 1 = 3), the case of a tag
  // counts, and different kinds of filter must all match, so Http with connect finds nothing.
  const Case cases[] = {
      {"--level 2", 2},      {"--level 1", 1},        {"--level 0", 0},
      {"--tag Http", 2},     {"--tag Http --tag Network", 3}, {"--tag http", 0},
      {"--grep quoted", 1},  {"--grep failed --level 3", 1},  {"--tag Http --grep connect", 0},
  };
  for (const Case& c : cases) {
    const ToolResult r = Run(std::string(c.args) + " " + path_);
    EXPECT_EQ(r.status, 0) << c.args << ": " << r.err;
    EXPECT_EQ(r.lines.size(), c.lines) << c.args;
  }
}

TEST_F(LogToolTest, JsonEscapesEveryField) {
  WriteSample();
  const ToolResult r = Run("--json --tag Http " + path_);
  ASSERT_EQ(r.status, 0) << r.err;
  // The line break inside the second message must come out escaped, or that record would span two
  // lines and the count of 2 would fail.
  ASSERT_EQ(r.lines.size(), 2u);
  EXPECT_NE(r.lines[0].find(R"("message":"GET /index \"quoted\" back\\slash\ttab")"), std::string::npos) << r.lines[0];
  EXPECT_NE(r.lines[0].find(R"("tag":"Http")"), std::string::npos);
  EXPECT_NE(r.lines[0].find(R"("level":3)"), std::string::npos);
  EXPECT_NE(r.lines[0].find(R"("exe":"log_tests")"), std::string::npos);
  EXPECT_NE(r.lines[1].find(R"("message":"multi\nline")"), std::string::npos) << r.lines[1];
  EXPECT_EQ(r.lines[0].front(), '{');
  EXPECT_EQ(r.lines[0].back(), '}');
}

TEST_F(LogToolTest, CorruptOrTruncatedTailExitsWithTwo) {
  WriteSample();
  std::vector<std::uint8_t> bytes = ReadBytes(path_);
  const std::size_t clean = bytes.size();

  // Cutting 6 bytes breaks only the last of the four records, so three lines are still printed.
  std::vector<std::uint8_t> truncated(bytes.begin(), bytes.end() - 6);
  WriteBytes(path_, truncated);
  ToolResult r = Run(path_);
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.lines.size(), 3u);
  EXPECT_NE(r.err.find("truncated record"), std::string::npos) << r.err;

  // The appended bytes do not form a record, so the reported offset is the size of the intact
  // file. Naming the file twice gives 4 + 4 = 8 lines: a bad tail in the first does not stop the
  // second from being read.
  bytes.insert(bytes.end(), {0x10, 0, 1, 0, 0, 0, 0, 0});
  WriteBytes(path_, bytes);
  r = Run(path_ + " " + path_);
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.lines.size(), 8u);
  EXPECT_NE(r.err.find("corrupt record at offset " + std::to_string(clean)), std::string::npos) << r.err;
}

// Exit codes: 0 for help, 1 for a command line that is refused, 2 for a file that is missing. Two
// files with --follow count as a refused command line.
TEST_F(LogToolTest, UsageAndMissingFiles) {
  EXPECT_EQ(Run("--help").status, 0);
  EXPECT_EQ(Run("").status, 1);
  EXPECT_EQ(Run("--bogus " + path_).status, 1);
  EXPECT_EQ(Run("--level x " + path_).status, 1);
  EXPECT_EQ(Run("--follow a b").status, 1);
  const ToolResult missing = Run((dir_ / "missing.tsl").string());
  EXPECT_EQ(missing.status, 2);
  EXPECT_NE(missing.err.find("missing.tsl"), std::string::npos);
}

// Reads lines from the child's stdout until want are there or 10 s pass.
class FollowedTool {
 public:
  explicit FollowedTool(const std::string& path) {
    int fds[2];
    if (pipe(fds) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(fds[1], 1);
      close(fds[0]);
      close(fds[1]);
      execl(NIMBIC_TOOL, NIMBIC_TOOL, "log", "--follow", path.c_str(), static_cast<char*>(nullptr));
      // Reached only if execl fails; _exit leaves without running the exit handlers copied from
      // the test process.
      _exit(127);
    }
    // With the parent's write end closed, the read in WaitForLines sees end of file once the tool
    // exits.
    close(fds[1]);
    fd_ = fds[0];
  }
  ~FollowedTool() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
    if (fd_ >= 0) close(fd_);
  }
  // The argument is the total since the start, not the number of new lines, because out_ keeps
  // what earlier calls read. End of file, an error or the deadline gives false.
  bool WaitForLines(std::size_t want) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (SplitLines(out_).size() < want) {
      // Recomputed each round, so that output arriving in pieces cannot stretch the wait past the
      // deadline.
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
      char buf[4096];
      const ssize_t n = read(fd_, buf, sizeof buf);
      if (n <= 0) return false;
      out_.append(buf, static_cast<std::size_t>(n));
    }
    return true;
  }
  std::vector<std::string> Lines() const { return SplitLines(out_); }

 private:
  pid_t pid_ = -1;
  int fd_ = -1;
  std::string out_;
};

TEST_F(LogToolTest, FollowKeepsReadingAcrossRotation) {
  // A batch of one writes each record at once, so the follower sees it without a flush.
  Restart(u"log_tests /logbuf:1");
  LogLevel(3, u"F", u"one");
  FollowedTool tool(path_);
  ASSERT_TRUE(tool.WaitForLines(2));  // benchmark line and "one"
  LogLevel(3, u"F", u"two");
  ASSERT_TRUE(tool.WaitForLines(3));

  std::filesystem::rename(path_, path_ + ".1");  // replaced by a new file
  LogLevel(3, u"F", u"three");
  ASSERT_TRUE(tool.WaitForLines(4));

  std::filesystem::resize_file(path_, 0);  // shrunk in place
  LogLevel(3, u"F", u"four");
  ASSERT_TRUE(tool.WaitForLines(5));

  const std::vector<std::string> lines = tool.Lines();
  const char* expected[] = {"one", "two", "three", "four"};
  for (int i = 0; i < 4; ++i) EXPECT_NE(lines[i + 1].find(std::string("[F] ") + expected[i]), std::string::npos) << lines[i + 1];
}

}  // namespace
}  // namespace nimbic::log::testing
