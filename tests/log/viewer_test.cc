// The viewer hand-off (WM_COPYDATA per record) and the command window.
#include <nimbic/platform/msgloop.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "log_test_util.h"
#include "platform/clock.h"
#include "platform/window.h"

namespace nimbic::log::testing {
namespace {

using namespace nimbic::platform;

// Plays the viewer that the logger hands its records to. A window procedure copies every
// WM_COPYDATA payload into shared globals, and the tests steer the logger through messages to its
// command window, log some lines and compare what arrived with the log file. The viewer lives on
// the logging thread in some tests and on a thread with its own message loop in others. In the
// second case the window has to exist before its handle goes to the logger, and the loop has to
// run until the last send is done.
struct Received {
  std::uintptr_t kind;
  WPARAM sender;
  std::vector<std::uint8_t> bytes;
};
// Guards g_received, which the viewer's thread fills while the test runs on another. The count is
// atomic, so it can be read without the lock.
std::mutex g_receivedMutex;
std::vector<Received> g_received;
std::atomic<int> g_receivedCount{0};

LRESULT ViewerProc(HWND, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_COPYDATA) {
    const auto* data = reinterpret_cast<const COPYDATASTRUCT*>(lParam);
    const auto* p = static_cast<const std::uint8_t*>(data->lpData);
    std::lock_guard<std::mutex> lock(g_receivedMutex);
    // The payload belongs to the sender and is valid only while the message is handled, so the
    // bytes are copied here.
    g_received.push_back({data->dwData, wParam, std::vector<std::uint8_t>(p, p + data->cbData)});
    ++g_receivedCount;
    return 1;
  }
  return DefWindowProc(0, msg, wParam, lParam);
}

class ViewerTest : public LogFileTest {
 protected:
  void SetUp() override {
    LogFileTest::SetUp();
    // A window class is registered once per process, but SetUp runs for each test. The static
    // makes the attempt once, and the check below accepts a class that is already there.
    static const bool registered = RegisterWindowClass(u"nimbic.test.viewer", &ViewerProc);
    ASSERT_TRUE(registered || IsWindowClassRegistered(u"nimbic.test.viewer"));
    std::lock_guard<std::mutex> lock(g_receivedMutex);
    g_received.clear();
    g_receivedCount = 0;
  }
  // SendMessage returns after the command was handled, so a setting is in force for the next log
  // call. Setters answer 1 and getters the current value.
  LRESULT Command(WPARAM command, LPARAM value = 0) {
    return SendMessage(logger().Window(), kViewerControlMessage, command, value);
  }
};

TEST_F(ViewerTest, CommandWindowExistsOnTheFirstThread) {
  ASSERT_TRUE(logger().WindowCreated());
  EXPECT_TRUE(IsWindow(logger().Window()));
  EXPECT_EQ(GetWindowThreadId(logger().Window()), GetCurrentThreadId());
  // The class is taken: a second logger window could not be created.
  EXPECT_FALSE(RegisterWindowClass(kWindowClass, &ViewerProc));
}

TEST_F(ViewerTest, CommandsSetAndGetTheSettings) {
  struct Case {
    WPARAM command;
    LPARAM value;
    LRESULT result;
  };
  // Order matters, as each row works on the state the earlier ones left. The first get of each
  // setting shows its starting value: threshold 3, buffering 1, viewer 0. A threshold of -1 comes
  // back unchanged, while buffering set to 7 reads back as 1.
  const Case cases[] = {
      {kGetThreshold, 0, 3}, {kSetThreshold, 4, 1},  {kGetThreshold, 0, 4},  {kSetThreshold, -1, 1},
      {kGetThreshold, 0, -1}, {kGetBuffering, 0, 1}, {kSetBuffering, 0, 1},  {kGetBuffering, 0, 0},
      {kSetBuffering, 7, 1},  {kGetBuffering, 0, 1}, {kGetViewer, 0, 0},     {kSetViewer, 12345, 1},
      {kGetViewer, 0, 12345}, {kSetViewer, 0, 1},    {0x19820826, 99, 1},    {0, 0, 1},
  };
  for (const Case& c : cases) EXPECT_EQ(Command(c.command, c.value), c.result) << std::hex << c.command;
  // The threshold is -1 by now, so an answer of 0 shows that the command was not looked at under
  // another message number.
  EXPECT_EQ(SendMessage(logger().Window(), WM_USER + 2, kGetThreshold, 0), 0);  // default processing
}

TEST_F(ViewerTest, SettingsTakeEffect) {
  Command(kSetThreshold, 1);
  LogLevel(2, u"T", u"dropped");
  LogLevel(1, u"T", u"kept");
  Command(kSetBuffering, 0);
  LogLevel(1, u"T", u"written at once");
  // There is no flush here on purpose. With buffering off the last call writes through, and the
  // earlier "kept" line must be in the file as well.
  EXPECT_EQ(UserRecords(path_).size(), 2u);
}

TEST_F(ViewerTest, ViewerOnThisThreadGetsEveryRecordSynchronously) {
  const HWND viewer = CreateMessageWindow(u"nimbic.test.viewer", u"viewer", nullptr);
  ASSERT_NE(viewer, 0u);
  ASSERT_EQ(Command(kSetViewer, static_cast<LPARAM>(viewer)), 1);
  LogLevel(2, u"Net", u"to viewer %d", 1);
  // Sending to a window of the same thread calls its procedure directly, so both records are in
  // before LogLevel returns and no message loop is needed.
  ASSERT_EQ(g_receivedCount.load(), 2);  // the benchmark line, then the call
  LogLevel(4, u"Net", u"filtered");
  EXPECT_EQ(g_receivedCount.load(), 2);
  ZTLog::FlushLog();

  const std::vector<LogRecord> inFile = ReadLogFile(path_);
  ASSERT_EQ(inFile.size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    const Received& got = g_received[i];
    EXPECT_EQ(got.kind, 1u);
    EXPECT_EQ(got.sender, logger().Window());
    LogRecord record;
    ASSERT_EQ(ParseRecord(got.bytes.data(), got.bytes.size(), record).status, ParseStatus::kRecord);
    EXPECT_EQ(record.size, got.bytes.size());
    EXPECT_EQ(record.message, inFile[i].message);
    EXPECT_EQ(record.session, inFile[i].session);
  }

  // A viewer that went away is forgotten.
  DestroyWindow(viewer);
  LogLevel(2, u"Net", u"after");
  EXPECT_EQ(Command(kGetViewer), 0);
  EXPECT_EQ(g_receivedCount.load(), 2);
}

TEST_F(ViewerTest, ViewerOnAnotherThreadIsSentTo) {
  std::atomic<HWND> viewer{0};
  std::atomic<bool> done{false};
  std::thread thread([&] {
    viewer = CreateMessageWindow(u"nimbic.test.viewer", u"viewer", nullptr);
    // Sends from other threads are handled only while this thread runs its message loop. The limit
    // keeps a failed test from hanging forever.
    Util::MsgLoop::RunUntil([&] { return done.load(); }, 20000);
    DestroyWindow(viewer);
  });
  while (!viewer.load()) std::this_thread::yield();
  Command(kSetViewer, static_cast<LPARAM>(viewer.load()));
  std::vector<std::thread> loggers;
  for (int t = 0; t < 4; ++t)
    loggers.emplace_back([t] {
      for (int i = 0; i < 25; ++i) LogLevel(3, u"MT", u"%d.%d", t, i);
    });
  for (std::thread& th : loggers) th.join();
  // Every send returned before its log call did.
  EXPECT_EQ(g_receivedCount.load(), 101);
  done = true;
  // WM_NULL has no effect of its own; it gives the loop a message so that it looks at done again.
  // The flag must therefore be set first.
  PostMessage(viewer.load(), WM_NULL, 0, 0);
  thread.join();
}

// A viewer that logs and queries the logger from inside its WM_COPYDATA
// handler, on this thread or its own: no deadlock, no endless echo, and
// every record still reaches the file.
std::atomic<int> g_echoes{0};
HWND g_loggerWindow = 0;

LRESULT EchoingViewerProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_COPYDATA) {
    ViewerProc(hwnd, msg, wParam, lParam);
    // The old value is compared, so the echo stops only after 1001 calls have logged. A good run
    // stays far below that.
    if (g_echoes++ > 1000) return 1;  // stops a runaway echo so the test can fail
    LogLevel(3, u"Echo", u"seen");
    // When the viewer has its own thread, this send goes back to a thread that is itself waiting
    // for the viewer to return. It can finish only if that wait still serves incoming sends.
    SendMessage(g_loggerWindow, kViewerControlMessage, kGetThreshold, 0);
    return 1;
  }
  return DefWindowProc(hwnd, msg, wParam, lParam);
}

TEST_F(ViewerTest, ViewerMayLogFromItsCopyDataHandler) {
  static const bool registered = RegisterWindowClass(u"nimbic.test.echo", &EchoingViewerProc);
  ASSERT_TRUE(registered || IsWindowClassRegistered(u"nimbic.test.echo"));
  g_loggerWindow = logger().Window();
  constexpr int kLines = 20;
  for (bool ownThread : {false, true}) {
    SCOPED_TRACE(ownThread ? "viewer on its own thread" : "viewer on the logging thread");
    Restart();
    // Both rounds use the same path, so the file of the first must go or its lines would be
    // counted in the second.
    std::filesystem::remove(path_);
    {
      std::lock_guard<std::mutex> lock(g_receivedMutex);
      g_received.clear();
    }
    g_echoes = 0;
    std::atomic<HWND> viewer{0};
    std::atomic<bool> done{false};
    std::thread thread;
    if (ownThread) {
      thread = std::thread([&] {
        viewer = CreateMessageWindow(u"nimbic.test.echo", u"viewer", nullptr);
        Util::MsgLoop::RunUntil([&] { return done.load(); }, 20000);
        DestroyWindow(viewer);
      });
      while (!viewer.load()) std::this_thread::yield();
    } else {
      viewer = CreateMessageWindow(u"nimbic.test.echo", u"viewer", nullptr);
    }
    Command(kSetViewer, static_cast<LPARAM>(viewer.load()));
    for (int i = 0; i < kLines; ++i) LogLevel(2, u"Main", u"line %d", i);
    // Taken off before the window is destroyed, so that no later record is sent to a viewer that
    // is shutting down.
    Command(kSetViewer, 0);
    if (ownThread) {
      done = true;
      PostMessage(viewer.load(), WM_NULL, 0, 0);
      thread.join();
    } else {
      DestroyWindow(viewer);
    }
    ZTLog::FlushLog();

    EXPECT_LT(g_echoes.load(), 1000);
    int main = 0, echoes = 0;
    for (const LogRecord& r : UserRecords(path_)) {
      if (r.tag == u"Main") {
        // The count of Main lines so far is the number expected in the next one. Echo lines may
        // fall in between without upsetting the check.
        EXPECT_EQ(Narrow(r.message), "line " + std::to_string(main)) << "in order";
      }
      main += r.tag == u"Main";
      echoes += r.tag == u"Echo";
    }
    EXPECT_EQ(main, kLines);
    EXPECT_GE(echoes, kLines);  // one per record the viewer was sent
    // Below the cap every handled record logs exactly one echo, so the two counts match only if no
    // echo was lost on its way to the file.
    EXPECT_EQ(echoes, g_echoes.load());
  }
}

}  // namespace
}  // namespace nimbic::log::testing
