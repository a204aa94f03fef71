// `nimbic log` as a program on hand-built record files: option values and
// usage errors, stdin and "--", failed writes, and --follow on a file that
// does not exist yet.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "log/record_format.h"
#include "tools/tool_test_fixture.h"

namespace nimbic::tools {
namespace {

// One record of the given level and message.
std::string Record(std::int32_t level, const std::u16string& message) {
  // Bytes of the header that are not stored below stay zero, so two calls with the same arguments
  // give identical records.
  std::uint8_t header[log::kRecordHeaderSize] = {};
  log::StoreU32(header + 4, static_cast<std::uint32_t>(level));
  log::StoreU32(header + 8, 7);     // line
  log::StoreU32(header + 12, 100);  // process
  log::StoreU32(header + 16, 200);  // thread
  log::StoreU32(header + 32, 1700000000);
  log::RecordText text;
  text.exe = u"app";
  text.source = u"main.cc";
  text.function = u"Main";
  text.tag = u"Tool";
  text.message = message;
  std::vector<std::uint8_t> bytes;
  EXPECT_TRUE(log::BuildRecord(header, text, bytes));
  return std::string(bytes.begin(), bytes.end());
}

// Records of levels 1, 3 and 2147483647.
std::string Sample() { return Record(1, u"one") + Record(3, u"three") + Record(0x7FFFFFFF, u"top"); }

// Counts newlines, so output whose last line lacks one comes out one short.
std::size_t Lines(const std::string& text) { return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')); }

class LogCommandTest : public ToolTest {
 protected:
  ToolResult Run(const std::string& args) { return RunTool("log", args); }

  // With stdout on /dev/full: the status and stderr.
  ToolResult RunToFullDevice(const std::string& args) {
    // Writing to /dev/full fails with ENOSPC, so stderr has to go to a file of its own to stay
    // readable.
    const std::string err = (dir_ / "stderr").string();
    const int status = std::system((std::string(NIMBIC_TOOL) + " log " + args + " >/dev/full 2>" + err).c_str());
    // A tool killed by a signal gives -1, which no exit status can equal.
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, "", Read(err)};
  }
};

TEST_F(LogCommandTest, LevelTakesNumbersWithinRangeInEitherForm) {
  const std::string file = Write("sample.tsl", Sample());
  struct Case {
    std::string args;
    // The level is an upper bound: of 1, 3 and 2147483647, "--level 3" prints the first two and
    // "--level 0" none. In the last case every record has the tag, and the grep drops "one", which
    // has no t.
    std::size_t lines;
  } cases[] = {
      {"--level 0", 0},          {"--level 1", 1},          {"--level=3", 2},
      {"--level 0x3", 2},        {"--level 2147483647", 3}, {"--level=0x7FFFFFFF", 3},
      {"--tag=Tool --grep=t", 2},
  };
  for (const Case& c : cases) {
    const ToolResult r = Run(c.args + " " + file);
    // Printing nothing is still success, as with "--level 0".
    EXPECT_EQ(r.status, 0) << c.args << ": " << r.err;
    EXPECT_EQ(Lines(r.out), c.lines) << c.args << ":\n" << r.out;
  }
}

// Each is refused with one line that says what was wrong and where help is.
TEST_F(LogCommandTest, UsageErrorsAreOneLineWithAPointerToHelp) {
  const std::string file = Write("sample.tsl", Sample());
  // The values cover one past the largest level, numbers too big for 32 and for 64 bits, and text
  // that is no whole number. The rest lack a value or a file, name an unknown option, follow two
  // files, or give --json a value, even an empty one.
  const std::string cases[] = {
      "--level 2147483648 " + file,
      "--level 4294967297 " + file,  // 1 once cut to 32 bits
      "--level 99999999999999999999 " + file,
      "--level -1 " + file,
      "--level x " + file,
      "--level '' " + file,
      "--level 0x " + file,
      "--level 1.5 " + file,
      "--level= " + file,
      file + " --level",
      "--tag",
      "--bogus " + file,
      "",
      "--follow " + file + " " + file,
      "--json=1 " + file,
      file + " --json=",
  };
  for (const std::string& args : cases) {
    const ToolResult r = Run(args);
    EXPECT_EQ(r.status, 1) << args;
    EXPECT_EQ(r.out, "") << args;
    EXPECT_EQ(Lines(r.err), 1u) << args << ":\n" << r.err;
    EXPECT_NE(r.err.find("(see nimbic log --help)"), std::string::npos) << args << ": " << r.err;
  }
  EXPECT_NE(Run("--level 2147483648 " + file).err.find("2147483647"), std::string::npos) << "says the range";
}

TEST_F(LogCommandTest, DashIsStdinAndDashDashEndsOptions) {
  const std::string file = Write("sample.tsl", Sample());
  const ToolResult fromFile = Run(file);
  ASSERT_EQ(fromFile.status, 0) << fromFile.err;
  // Without this count, the comparisons with fromFile.out below could pass on empty output.
  ASSERT_EQ(Lines(fromFile.out), 3u);
  EXPECT_NE(fromFile.out.find("[Tool] three"), std::string::npos) << fromFile.out;

  ToolResult r = Run("- <" + file);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, fromFile.out);
  const std::string out = (dir_ / "stdout").string();
  // If the tool went on following after the end of stdin, timeout would stop it and return 124,
  // not 0.
  int status = std::system(("timeout 10 " + std::string(NIMBIC_TOOL) + " log --follow - <" + file + " >" + out).c_str());
  EXPECT_EQ(WEXITSTATUS(status), 0) << "stdin is read to its end";
  EXPECT_EQ(Read(out), fromFile.out);

  // The tool has to see a name that starts with a dash, so the command changes into the folder
  // instead of passing a full path.
  Write("-dash.tsl", Sample());
  status =
      std::system(("cd " + dir_.string() + " && " + NIMBIC_TOOL + " log --level 3 -- -dash.tsl >" + out).c_str());
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(Lines(Read(out)), 2u);
}

TEST_F(LogCommandTest, FailedWritesAreReportedWithTheirReason) {
  // Output of 500 records overflows a buffer and fails midway, while three short lines may fail
  // only at the final flush; both must end the same way.
  std::string many;
  for (int i = 0; i < 500; ++i) many += Record(2, u"a record long enough to fill the output buffer quickly");
  const std::string small = Write("small.tsl", Sample());
  const std::string big = Write("big.tsl", many);
  for (const std::string& args : {small, big, "--json " + big, "- <" + big}) {
    const ToolResult r = RunToFullDevice(args);
    // 2 sets a failed write apart from a usage error, which exits with 1.
    EXPECT_EQ(r.status, 2) << args;
    EXPECT_NE(r.err.find("No space left on device"), std::string::npos) << args << ": " << r.err;
    EXPECT_EQ(Lines(r.err), 1u) << args << ": reported once\n" << r.err;
  }
}

// The tool with --follow on a path: its stdout and stderr as pipes.
class FollowingTool {
 public:
  // If a pipe cannot be made, the members keep their -1, WaitFor returns false at once and the
  // destructor has nothing to release.
  explicit FollowingTool(const std::string& path) {
    int out[2], err[2];
    // The flag closes the original pipe ends at exec; the copies dup2 makes on 1 and 2 do not
    // inherit it and stay open.
    if (::pipe2(out, O_CLOEXEC) != 0) return;
    if (::pipe2(err, O_CLOEXEC) != 0) {
      ::close(out[0]);
      ::close(out[1]);
      return;
    }
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(out[1], 1);
      ::dup2(err[1], 2);
      ::execl(NIMBIC_TOOL, NIMBIC_TOOL, "log", "--follow", path.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(out[1]);
    ::close(err[1]);
    // The parent's write ends are closed by now, so when the tool exits, read reports end of file
    // and WaitFor need not sit out its deadline.
    out_ = out[0];
    err_ = err[0];
  }
  ~FollowingTool() {
    // The check matters because kill with -1 would signal every process the user may signal.
    // Waiting after the signal leaves no zombie.
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) ::close(out_);
    if (err_ >= 0) ::close(err_);
  }

  // Reads from stdout (or stderr) until text has arrived or 10 s pass.
  bool WaitFor(bool fromStderr, const std::string& text) {
    // Text adds up over calls and is never consumed, so a match may span several reads, and text
    // seen earlier is found at once.
    std::string& seen = fromStderr ? err_text_ : out_text_;
    const int fd = fromStderr ? err_ : out_;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (seen.find(text) == std::string::npos) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (fd < 0 || left.count() <= 0) return false;
      pollfd p{fd, POLLIN, 0};
      // A timeout or an interrupted poll goes back to the loop, where the time left is worked out
      // anew and ends the wait.
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      char buf[4096];
      const ssize_t n = ::read(fd, buf, sizeof buf);
      if (n <= 0) return false;
      seen.append(buf, static_cast<std::size_t>(n));
    }
    return true;
  }
  // Holds just what WaitFor has read from stderr so far.
  const std::string& err_text() const { return err_text_; }

 private:
  pid_t pid_ = -1;
  int out_ = -1, err_ = -1;
  std::string out_text_, err_text_;
};

TEST_F(LogCommandTest, FollowSaysItWaitsForAFileThatDoesNotExistYet) {
  const std::string path = (dir_ / "later.tsl").string();
  FollowingTool tool(path);
  // The file is written only after this message, so the tool has certainly found it missing first.
  ASSERT_TRUE(tool.WaitFor(true, "later.tsl does not exist yet; waiting for it\n")) << tool.err_text();
  Write("later.tsl", Sample());
  // "top" is the last record of Sample, so its line shows that the tool read the new file to its
  // end.
  EXPECT_TRUE(tool.WaitFor(false, "[Tool] top\n"));
  EXPECT_EQ(Lines(tool.err_text()), 1u) << tool.err_text();
}

TEST_F(LogCommandTest, FollowFailsOnAPathItCannotRead) {
  const std::string folder = (dir_ / "folder.tsl").string();
  // The path exists, so this is not the waiting case: a directory can be opened for reading, but
  // reading it fails with EISDIR.
  ASSERT_TRUE(std::filesystem::create_directory(folder));
  const std::string err = (dir_ / "stderr").string();
  const int status =
      std::system(("timeout 10 " + std::string(NIMBIC_TOOL) + " log --follow " + folder + " 2>" + err).c_str());
  EXPECT_EQ(WEXITSTATUS(status), 2);
  EXPECT_NE(Read(err).find("Is a directory"), std::string::npos) << Read(err);
}

}  // namespace
}  // namespace nimbic::tools
