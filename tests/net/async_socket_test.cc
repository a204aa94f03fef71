// The socket core on real sockets: readiness kinds and their re-arming
// rules, the dead-marker mechanism, the wrappers' error rules and the event
// fan-out.
#include "net/async_socket.h"

#include <sys/ioctl.h>

#include <string>
#include <vector>

#include "net/net_test_util.h"
#include "net/socket_state.h"
#include "platform/socket_error.h"
#include "support/counted.h"
#include "support/log_capture.h"

namespace nimbic::net::testing {
namespace {

// Subscribes to all six events of a socket and records what it sees.
struct Journal {
  // The journal passes itself as the target of all six subscriptions and does not unsubscribe.
  // What ends them is the token from Liveness(), which the destructor invalidates.
  explicit Journal(CZTAsyncSocket& s) : socket(&s) {
    s.evtOnReceive.AddHandler(this, &Journal::Receive);
    s.evtOnSend.AddHandler(this, &Journal::Send);
    s.evtOnOutOfBandData.AddHandler(this, &Journal::Oob);
    s.evtOnAccept.AddHandler(this, &Journal::Accept);
    s.evtOnConnect.AddHandler(this, &Journal::Connect);
    s.evtOnClose.AddHandler(this, &Journal::Close);
  }
  // A journal may die before its socket, as the local one in the Pair constructor does while
  // `ours` lives on. The invalidated token makes the events skip the nodes left behind, where they
  // would otherwise call a destroyed object.
  ~Journal() { liveness.Invalidate(); }
  const LivenessToken& Liveness() const { return liveness; }

  void Receive(int e) { Note("read", e); }
  void Send(int e) { Note("write", e); }
  void Oob(int e) { Note("oob", e); }
  void Accept(int e) { Note("accept", e); }
  void Connect(int e) { Note("connect", e); }
  // Validity is sampled inside the notification, because a check after the loop has run could not
  // tell whether the socket was closed before or after its subscribers were called.
  void Close(int e) {
    closedValid = socket->IsValid();
    Note("close", e);
  }
  // Error 0 leaves the bare kind and any other value is appended, so Close(10054) becomes
  // "close:10054". The event is stored before onEvent runs, so a callback that counts events
  // already sees the current one.
  void Note(const char* kind, int e) {
    events.push_back(e ? std::string(kind) + ":" + std::to_string(e) : std::string(kind));
    if (onEvent) onEvent(kind);
  }
  // Matches by prefix, so "read:10054" counts as "read" too. This works because none of the six
  // kinds is the beginning of another.
  int Count(const std::string& kind) const {
    int n = 0;
    for (const std::string& e : events) n += e.rfind(kind, 0) == 0;
    return n;
  }

  CZTAsyncSocket* socket;
  std::vector<std::string> events;
  std::function<void(const char*)> onEvent;
  // Starts as true, so a test that expects false also proves that the close handler ran.
  bool closedValid = true;
  LivenessToken liveness;
};

// Reads back the port of a socket created with port 0, where the system picks the number. If
// GetSockName fails, the test is marked failed but goes on with whatever `port` holds.
std::uint16_t LocalPort(CZTAsyncSocket& s) {
  CZTStringA address;
  UINT port = 0;
  EXPECT_TRUE(s.GetSockName(address, port));
  return static_cast<std::uint16_t>(port);
}

// A connected pair: ours (selected for `events`) and a plain peer.
struct Pair {
  // Connects with only FD_CONNECT selected and waits for that event in a journal of its own, then
  // changes the selection to `events`. A test that subscribes afterwards therefore starts without
  // the connect event in its journal. The checks are EXPECT and not ASSERT, since a fatal gtest
  // assertion returns from the function and cannot be used in a constructor.
  explicit Pair(long events) {
    PlainSocket listener = PlainSocket::Listener();
    EXPECT_TRUE(ours.Create(0, SOCK_STREAM, FD_CONNECT, nullptr));
    EXPECT_FALSE(ours.Connect(u"127.0.0.1", listener.Port()));
    EXPECT_EQ(platform::GetLastSocketError(), platform::kWsaWouldBlock);
    Journal j(ours);
    EXPECT_TRUE(RunUntil([&] { return j.Count("connect") == 1; }));
    // The listener is a local of the constructor and is gone when it ends; the accepted peer is a
    // socket of its own and stays connected.
    peer = listener.Accept();
    ours.AsyncSelect(events);
  }
  CZTAsyncSocket ours;
  PlainSocket peer;
};

using AsyncSocket = SocketTest;

TEST_F(AsyncSocket, ConnectAndAcceptAreReportedOnceEach) {
  CZTAsyncSocket listener;
  ASSERT_TRUE(listener.Create(0, SOCK_STREAM, FD_ACCEPT, u"127.0.0.1"));
  ASSERT_TRUE(listener.Listen(5));
  Journal lj(listener);
  std::vector<std::unique_ptr<CZTAsyncSocket>> accepted;
  // Each notification takes one connection off the listener, so two clients must bring two events.
  // The accepted sockets are kept in the vector and so stay open until the test ends.
  lj.onEvent = [&](const char* kind) {
    if (std::string(kind) != "accept") return;
    auto s = std::make_unique<CZTAsyncSocket>();
    EXPECT_TRUE(listener.Accept(*s, nullptr, nullptr));
    EXPECT_TRUE(s->IsValid());
    accepted.push_back(std::move(s));
  };
  CZTAsyncSocket a, b;
  Journal ja(a), jb(b);
  for (CZTAsyncSocket* s : {&a, &b}) {
    ASSERT_TRUE(s->Create(0, SOCK_STREAM, FD_CONNECT | FD_WRITE, nullptr));
    EXPECT_FALSE(s->Connect(u"127.0.0.1", LocalPort(listener)));
  }
  ASSERT_TRUE(RunUntil([&] { return accepted.size() == 2 && ja.Count("connect") && jb.Count("connect"); }));
  // The wait above stops as soon as both sides are connected. The extra 50 ms give a surplus
  // accept, connect or write time to show up before the exact comparisons.
  RunFor(50);
  EXPECT_EQ(lj.Count("accept"), 2);
  // Connect completion comes with the first write readiness.
  EXPECT_EQ(ja.events, (std::vector<std::string>{"connect", "write"}));
  EXPECT_EQ(jb.events, (std::vector<std::string>{"connect", "write"}));
}

TEST_F(AsyncSocket, ConnectToAClosedPortReportsRefused) {
  const std::uint16_t port = PlainSocket::Listener().Port();  // closed again at once
  CZTAsyncSocket s;
  Journal j(s);
  ASSERT_TRUE(s.Create(0, SOCK_STREAM, FD_CONNECT, nullptr));
  if (s.Connect(u"127.0.0.1", port)) FAIL() << "connected to a closed port";
  // A refusal may arrive through the connect event or directly from Connect, depending on how fast
  // the system answers. Both ways are accepted, and each must carry the Winsock error for a
  // refused connection, 10061.
  if (platform::GetLastSocketError() == platform::kWsaWouldBlock) {
    ASSERT_TRUE(RunUntil([&] { return j.Count("connect") == 1; }));
    EXPECT_EQ(j.events[0], "connect:10061");
  } else {
    EXPECT_EQ(platform::GetLastSocketError(), platform::kWsaConnectionRefused);
  }
}

// Bytes that arrive while a read is already reported add no event; a Receive that leaves bytes
// behind does. Here 10 + 10 bytes give one event, taking 4 leaves 16 and brings the second, and
// taking those 16 brings none.
TEST_F(AsyncSocket, ReadIsReportedAgainOnlyAfterAReceive) {
  Pair p(FD_READ | FD_CLOSE);
  Journal j(p.ours);
  p.peer.SendAll(std::vector<std::uint8_t>(10, 7));
  ASSERT_TRUE(RunUntil([&] { return j.Count("read") == 1; }));
  p.peer.SendAll(std::vector<std::uint8_t>(10, 8));
  RunFor(50);
  EXPECT_EQ(j.Count("read"), 1) << "no receive yet";
  std::uint8_t buffer[4];
  EXPECT_EQ(p.ours.Receive(buffer, sizeof buffer), 4);
  ASSERT_TRUE(RunUntil([&] { return j.Count("read") == 2; })) << "bytes are left after the receive";
  std::uint8_t rest[64];
  EXPECT_EQ(p.ours.Receive(rest, sizeof rest), 16);
  RunFor(50);
  EXPECT_EQ(j.Count("read"), 2) << "nothing left to read";
}

// The pair is connected without FD_WRITE, so the socket is writable long before anyone asks.
// Selecting the event must report that existing state, and just once, as no send has blocked
// since.
TEST_F(AsyncSocket, WriteIsReportedAtOnceWhenArmedOnAConnectedSocket) {
  Pair p(FD_READ | FD_CLOSE);
  Journal j(p.ours);
  RunFor(20);
  EXPECT_EQ(j.Count("write"), 0);
  EXPECT_TRUE(p.ours.AsyncSelect(FD_READ | FD_WRITE | FD_CLOSE));
  ASSERT_TRUE(RunUntil([&] { return j.Count("write") == 1; }));
  RunFor(20);
  EXPECT_EQ(j.Count("write"), 1);
}

TEST_F(AsyncSocket, WriteIsReportedWhenRoomComesAfterABlockedSend) {
  Pair p(FD_WRITE | FD_CLOSE);
  Journal j(p.ours);
  ASSERT_TRUE(RunUntil([&] { return j.Count("write") == 1; }));
  std::vector<std::uint8_t> chunk(65536, 1);
  std::size_t sent = 0;
  // The peer reads nothing, so the buffers on both sides fill until Send fails. The limit of 1 GiB
  // ends the test if Send should keep succeeding.
  for (;;) {
    const int n = p.ours.Send(chunk.data(), static_cast<int>(chunk.size()));
    if (n < 0) break;
    sent += static_cast<std::size_t>(n);
    ASSERT_LT(sent, std::size_t{1} << 30);
  }
  EXPECT_EQ(platform::GetLastSocketError(), platform::kWsaWouldBlock);
  RunFor(20);
  EXPECT_EQ(j.Count("write"), 1) << "no room yet";
  // Reading exactly `sent` bytes makes room again and also shows that every byte Send accepted
  // reached the peer. The write event that follows is due to the failed Send, which armed it anew.
  EXPECT_EQ(p.peer.Read(sent).size(), sent);
  ASSERT_TRUE(RunUntil([&] { return j.Count("write") == 2; }));
}

// Eight bytes read three at a time take three notifications, with 3, 3 and 2 bytes. The peer is
// gone before the first of them is handled, so the close has to wait until the data is used up.
TEST_F(AsyncSocket, CloseComesAfterThePendingDataWithTheSocketAlreadyClosed) {
  Pair p(FD_READ | FD_CLOSE);
  Journal j(p.ours);
  std::vector<std::uint8_t> got;
  j.onEvent = [&](const char* kind) {
    if (std::string(kind) != "read") return;
    std::uint8_t buffer[3];
    const int n = p.ours.Receive(buffer, sizeof buffer);  // small reads: several notifications
    if (n > 0) got.insert(got.end(), buffer, buffer + n);
  };
  p.peer.SendAll(std::vector<std::uint8_t>{1, 2, 3, 4, 5, 6, 7, 8});
  p.peer.Reset();
  ASSERT_TRUE(RunUntil([&] { return j.Count("close") == 1; }));
  EXPECT_EQ(got, (std::vector<std::uint8_t>{1, 2, 3, 4, 5, 6, 7, 8}));
  // The exact text "close" also means error 0, an orderly end; an aborted connection would show a
  // number behind it.
  EXPECT_EQ(j.events.back(), "close");
  EXPECT_FALSE(j.closedValid) << "subscribers see a closed socket";
  EXPECT_FALSE(p.ours.IsValid());
  p.ours.Close();  // a second close does nothing
}

// An aborted connection uses the same close event as an orderly one and differs only in its error,
// 10054, the Winsock number for a connection reset by the peer.
TEST_F(AsyncSocket, ResetIsReportedAsAClosedWithTheResetError) {
  Pair p(FD_READ | FD_CLOSE);
  Journal j(p.ours);
  p.peer.Abort();
  ASSERT_TRUE(RunUntil([&] { return j.Count("close") == 1; }));
  EXPECT_EQ(j.events.back(), "close:10054");
}

TEST_F(AsyncSocket, NotificationsOfAClosedHandleAreDroppedAlsoWhenTheNumberIsReused) {
  Pair p(FD_READ | FD_CLOSE);
  Journal j(p.ours);
  // The number is saved now, because the closed object no longer holds it and the test has to
  // recognise it when the system hands it out again.
  const SOCKET old = p.ours.Handle();
  p.peer.SendAll(std::vector<std::uint8_t>(4, 1));
  // A read record for the old handle is in the queue when it closes.
  CZTAsyncSocket::AuxQueueAdd(kSocketNotifyMessage, old, FD_READ);
  p.ours.Close();
  // The same number for a new socket.
  CZTAsyncSocket again;
  Journal ja(again);
  // POSIX systems give a new descriptor the lowest free number. This listener can take the lower
  // slot left by the listener inside Pair, so that `old` is next in line for Create. Opening
  // further descriptors in between may break the ASSERT on the handle.
  PlainSocket listener = PlainSocket::Listener();
  ASSERT_TRUE(again.Create(0, SOCK_STREAM, FD_CONNECT, nullptr));
  ASSERT_EQ(again.Handle(), old) << "the system did not reuse the number";
  EXPECT_NE(CZTAsyncSocket::LookupHandle(old, true), nullptr) << "marked dead until its marker passes";
  // The result counts records taken from the queue, including those that are dropped, so 1 is the
  // stale read record. The dead marker is still outstanding and passes when the loop runs below.
  EXPECT_EQ(CZTAsyncSocket::ProcessAuxQueue(), 1);
  EXPECT_EQ(j.Count("read"), 0) << "the queued record of the closed socket";
  EXPECT_EQ(ja.Count("read"), 0);
  // The result is ignored, as a non-blocking connect normally answers "would block"; the connect
  // event is what matters.
  again.Connect(u"127.0.0.1", listener.Port());
  ASSERT_TRUE(RunUntil([&] { return ja.Count("connect") == 1; })) << "the new socket is notified again";
  EXPECT_EQ(CZTAsyncSocket::LookupHandle(old, true), nullptr);
}

TEST_F(AsyncSocket, TwoClosesOfOneNumberKeepItDeadUntilBothMarkersPass) {
  CZTAsyncSocket a;
  ASSERT_TRUE(a.Socket(SOCK_STREAM, FD_READ));
  const SOCKET n = a.Handle();
  a.Close();
  CZTAsyncSocket b;
  ASSERT_TRUE(b.Socket(SOCK_STREAM, FD_READ));
  ASSERT_EQ(b.Handle(), n);
  b.Close();
  // The dead entry is a count and not a flag: each close adds one and each marker takes one off.
  // With a flag, the marker of the first close would already revive the number while records from
  // the second could still be queued.
  EXPECT_EQ(CZTSocketState::Get().dead[n], 2);
  // Only the markers themselves are queued: handling one leaves the other.
  CZTSocketState::Get().queue.push_back({kSocketDeadMessage, n, 0});
  CZTAsyncSocket::ProcessAuxQueue();
  EXPECT_NE(CZTAsyncSocket::LookupHandle(n, true), nullptr);
  // The second hand-made marker brings the count from 1 to 0, and from there the lookup no longer
  // finds the number.
  CZTSocketState::Get().queue.push_back({kSocketDeadMessage, n, 0});
  CZTAsyncSocket::ProcessAuxQueue();
  EXPECT_EQ(CZTAsyncSocket::LookupHandle(n, true), nullptr);
  RunFor(0);  // the two real markers
  // The two real markers now meet a number that has no entry. They must neither create one nor
  // leave a negative count, hence the check that the key is absent.
  EXPECT_EQ(CZTSocketState::Get().dead.count(n), 0u);
}

TEST_F(AsyncSocket, CallbackRecordsThatCarryNothingAreDropped) {
  Pair p(FD_READ | FD_CLOSE);
  Journal j(p.ours);
  CZTAsyncSocket::DoCallBack(0, 0);
  // A read record with nothing waiting and no error is dropped; with an
  // error it is delivered.
  CZTAsyncSocket::DoCallBack(p.ours.Handle(), FD_READ);
  EXPECT_EQ(j.Count("read"), 0);
  // The low 16 bits hold the event and the high 16 bits the error, so this is a read with error
  // 10054. The error alone justifies delivery, although no bytes are waiting.
  CZTAsyncSocket::DoCallBack(p.ours.Handle(), FD_READ | (10054 << 16));
  EXPECT_EQ(j.events, (std::vector<std::string>{"read:10054"}));
  CZTAsyncSocket::DoCallBack(p.ours.Handle(), 0x40);  // no such kind
  EXPECT_EQ(j.events.size(), 1u);
}

TEST_F(AsyncSocket, AddressErrorsOfTheWrappers) {
  CZTAsyncSocket s;
  ASSERT_TRUE(s.Socket(SOCK_DGRAM, FD_READ));
  EXPECT_FALSE(s.Bind(0, u"not-an-address"));
  EXPECT_EQ(platform::GetLastSocketError(), platform::kWsaInvalid);
  // Clears the error left by the failed Bind; otherwise the check after the two SendTo calls could
  // not show that they leave the last error alone.
  platform::SetLastSocketError(0);
  const char payload[] = "x";
  EXPECT_EQ(s.SendTo(payload, 1, 9, u"localhost"), -1) << "names are not sent to";
  EXPECT_EQ(s.SendTo(payload, 1, 9, u""), -1);
  EXPECT_EQ(platform::GetLastSocketError(), 0) << "and no error is set";
  CZTAsyncSocket failed;
  // 300 does not fit into an address byte, so the bind step fails after the socket itself has been
  // made.
  EXPECT_FALSE(failed.Create(0, SOCK_STREAM, 0, u"300.1.1.1"));
  EXPECT_EQ(platform::GetLastSocketError(), platform::kWsaInvalid);
  EXPECT_FALSE(failed.IsValid()) << "a failed bind closes the new socket";
}

TEST_F(AsyncSocket, ReceiveThreadModeLeavesReadOut) {
  Pair p(FD_READ | FD_WRITE | FD_CLOSE);
  Journal j(p.ours);
  SOCKET handle = INVALID_SOCKET;
  // The caller has to take over the handle to read from it, so turning the mode on without a place
  // to store it is refused.
  EXPECT_FALSE(p.ours.SetRecvThreadMode(TRUE, nullptr));
  ASSERT_TRUE(p.ours.SetRecvThreadMode(TRUE, &handle));
  EXPECT_EQ(handle, p.ours.Handle());
  RunFor(20);
  // Events from before the switch are let out and forgotten first, so that what is counted below
  // comes from the new selection only.
  j.events.clear();
  EXPECT_TRUE(p.ours.AsyncSelect(FD_READ | FD_WRITE | FD_CLOSE));
  p.peer.SendAll(std::vector<std::uint8_t>(4, 1));
  // The write event shows that the new selection is active, so the missing read is not merely a
  // matter of nothing being delivered.
  ASSERT_TRUE(RunUntil([&] { return j.Count("write") == 1; }));
  RunFor(50);
  EXPECT_EQ(j.Count("read"), 0);
  // The four bytes are still unread here. In this mode the close does not wait for them, unlike in
  // the ordinary mode, where it follows the data.
  p.peer.Reset();
  ASSERT_TRUE(RunUntil([&] { return j.Count("close") == 1; })) << "close still comes";
}

TEST_F(AsyncSocket, DetachLeavesTheHandleOpenAndAttachTakesItBack) {
  Pair p(FD_READ | FD_CLOSE);
  const SOCKET h = p.ours.Detach();
  ASSERT_NE(h, INVALID_SOCKET);
  EXPECT_FALSE(p.ours.IsValid());
  // Lets the loop handle what has been posted so far before the same number gets a new owner.
  RunFor(0);
  CZTAsyncSocket other;
  Journal j(other);
  ASSERT_TRUE(other.Attach(h, FD_ALL_EVENTS));
  ASSERT_TRUE(RunUntil([&] { return j.Count("write") == 1; })) << "an attached connected socket can write";
  p.peer.SendAll(std::vector<std::uint8_t>(3, 1));
  ASSERT_TRUE(RunUntil([&] { return j.Count("read") == 1; }));
}

TEST_F(AsyncSocket, ReadinessReachesAHostThatEmbedsTheLoop) {
  // The host polls the loop's descriptor and dispatches; it never runs the loop.
  Pair p(FD_READ | FD_WRITE | FD_CLOSE);
  Journal j(p.ours);
  std::vector<std::uint8_t> got;
  j.onEvent = [&](const char* kind) {
    if (std::string(kind) == "read") {
      std::uint8_t buffer[64];
      const int n = p.ours.Receive(buffer, sizeof buffer);
      if (n > 0) got.insert(got.end(), buffer, buffer + n);
      // A post made inside the pass must still wake the host's poll.
      p.ours.AsyncSelect(FD_READ | FD_WRITE | FD_CLOSE);
    }
  };
  const int fd = Util::MsgLoop::GetFd();
  // Waits at most 200 times 50 ms, about 10 s, and dispatches only when the descriptor is
  // readable. A post that fails to wake the descriptor therefore ends in a timeout and is not
  // hidden by a blind Dispatch.
  auto pump = [&](const std::function<bool()>& done) {
    for (int i = 0; i < 200 && !done(); ++i) {
      pollfd pfd{fd, POLLIN, 0};
      if (::poll(&pfd, 1, 50) > 0) Util::MsgLoop::Dispatch();
    }
    return done();
  };
  ASSERT_TRUE(pump([&] { return j.Count("write") >= 1; }));
  p.peer.SendAll(std::vector<std::uint8_t>{1, 2, 3});
  ASSERT_TRUE(pump([&] { return got.size() == 3; }));
  // Sampled after the data has arrived, so the write armed inside the read handler must come from
  // a later Dispatch, which needs a wake-up of its own.
  const int writes = j.Count("write");
  ASSERT_TRUE(pump([&] { return j.Count("write") > writes; })) << "the write posted in the pass";
  p.peer.Reset();
  ASSERT_TRUE(pump([&] { return j.Count("close") == 1; }));
}

// A receive thread outside the library confirms that it let go of a socket:
// the owner reference kept for it is released; an unknown one is logged.
using RecvThreadConfirm = nimbic::testing::LogCaptureTest;

TEST_F(RecvThreadConfirm, ReleasesTheKeptOwnerOrLogsAnUnknownOne) {
  nimbic::testing::Counted owner;
  owner.AddRef();  // the reference the list keeps
  // The first field is the key a confirmation is matched against, and the second is the owner
  // whose reference is released. The key 0x1234 appears as 4660 in the log lines below.
  CZTSocketState::Get().deferred.push_back({0x1234, &owner});
  CZTAsyncSocket::AuxQueueAdd(kRecvThreadConfirm, 0x1234, 7);
  CZTAsyncSocket::AuxQueueAdd(kRecvThreadConfirm, 99, 8);
  // Both records count as handled, the unknown one too. The known key gives one log line and the
  // unknown key two, the second being the error.
  EXPECT_EQ(CZTAsyncSocket::ProcessAuxQueue(), 2);
  EXPECT_EQ(owner.refs, 1u);
  EXPECT_TRUE(CZTSocketState::Get().deferred.empty());
  std::vector<std::u16string> lines;
  for (const log::LogRecord& r : Records(u"CZTAsyncSocket")) lines.push_back(r.message);
  EXPECT_EQ(lines, (std::vector<std::u16string>{
                       u"Main Thread Recv RecvThread Confirm Socket Deleted hSocket[7] pAsynSocket[4660]",
                       u"Main Thread Recv RecvThread Confirm Socket Deleted hSocket[8] pAsynSocket[99]",
                       u"ERROR: Main Thread Recv RecvThread Confirm Socket Deleted[99],but not find!!"}));
}

// --- the event mechanism -------------------------------------------------------

struct Listener {
  Listener(std::string n, std::vector<std::string>* t) : name(std::move(n)), trace(t) {}
  ~Listener() { liveness.Invalidate(); }
  const LivenessToken& Liveness() const { return liveness; }
  // The call is recorded before the action runs, so the trace is complete even when the action
  // changes the subscriptions or destroys the event's owner.
  void On(int v) {
    trace->push_back(name + std::to_string(v));
    if (action) action();
  }
  void Other(int v) { trace->push_back(name + "'" + std::to_string(v)); }
  std::string name;
  std::vector<std::string>* trace;
  std::function<void()> action;
  LivenessToken liveness;
};

TEST(SocketEvent, NewestFirstAndRemovedOrDeadSubscribersSkipped) {
  std::vector<std::string> trace;
  CZTEvent<int> e;
  Listener a("a", &trace), b("b", &trace);
  auto c = std::make_unique<Listener>("c", &trace);
  EXPECT_EQ(e.AddHandler(static_cast<Listener*>(nullptr), &Listener::On), 0);
  EXPECT_EQ(e.AddHandler(&a, &Listener::On), 1);
  // A second method of the same target is a node of its own, which can be called and removed
  // separately.
  e.AddHandler(&a, &Listener::Other);
  e.AddHandler(&b, &Listener::On);
  e.AddHandler(c.get(), &Listener::On);
  e.Fire(1);
  EXPECT_EQ(trace, (std::vector<std::string>{"c1", "b1", "a'1", "a1"}));
  trace.clear();
  // The node of c stays in the event, but its token is now invalid, so the next Fire passes over
  // it.
  c.reset();  // destroyed without unsubscribing
  EXPECT_EQ(e.RemoveHandler(&a, &Listener::Other), 1);
  EXPECT_EQ(e.RemoveHandler(&a, &Listener::Other), 0);
  e.Fire(2);
  EXPECT_EQ(trace, (std::vector<std::string>{"b2", "a2"}));
  trace.clear();
  EXPECT_EQ(e.RemoveHandler(&b), 0) << "removing every node of a target answers 0";
  e.Fire(3);
  EXPECT_EQ(trace, (std::vector<std::string>{"a3"}));
}

// A change made during a dispatch affects that dispatch in one direction only: a removed
// subscriber that has not been reached is skipped, while a new one waits for the next Fire. So
// Fire(1) gives just "b1", and Fire(2) starts with the newest, "n2".
TEST(SocketEvent, SubscriptionsMadeOrDroppedDuringADispatch) {
  std::vector<std::string> trace;
  CZTEvent<int> e;
  Listener a("a", &trace), b("b", &trace), late("n", &trace);
  e.AddHandler(&a, &Listener::On);
  e.AddHandler(&b, &Listener::On);
  // b (called first) adds a subscriber and removes a.
  b.action = [&] {
    e.AddHandler(&late, &Listener::On);
    e.RemoveHandler(&a);
  };
  e.Fire(1);
  EXPECT_EQ(trace, (std::vector<std::string>{"b1"}));
  trace.clear();
  // Without this, the second Fire would subscribe `late` once more.
  b.action = nullptr;
  e.Fire(2);
  EXPECT_EQ(trace, (std::vector<std::string>{"n2", "b2"}));
}

TEST(SocketEvent, TheLastSubscriberMayDestroyTheSource) {
  std::vector<std::string> trace;
  auto socket = std::make_unique<CZTAsyncSocket>();
  Listener a("a", &trace), last("z", &trace);
  // Subscribed first and therefore called last, since the newest goes first. After this handler
  // returns, the event it was called from no longer exists, so Fire must not touch its own members
  // again.
  socket->evtOnClose.AddHandler(&last, &Listener::On);
  socket->evtOnClose.AddHandler(&a, &Listener::On);
  last.action = [&] { socket.reset(); };
  socket->evtOnClose.Fire(0);
  EXPECT_EQ(trace, (std::vector<std::string>{"a0", "z0"}));
  EXPECT_EQ(socket, nullptr);
}

}  // namespace
}  // namespace nimbic::net::testing
