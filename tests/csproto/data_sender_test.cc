// The data senders against real loopback sockets: the retransmission
// schedule and its settings, pausing, replacement and deletion by cookie,
// forced time-outs, socket changes, the cookie counters and the guard
// against a nested loop inside a time-out report. Timer calls come from
// the test clock.
#include <nimbic/csproto/data_sender.h>
#include <nimbic/net/network.h>

#include "csproto/channel_test_support.h"
#include "csproto/data_sender_packet.h"

namespace nimbic::csproto::testing {
namespace {

using net::testing::FramedStream;
using net::testing::Packet16;
using net::testing::Settings;

// Runs the TCP and UDP data senders against real loopback peers while the test clock decides when
// their timers fire. Each rig joins a sender, a plain peer and a TimeOutRecorder, and the typed
// tests run one body on both rigs. A test sends a packet, moves time with Advance, reads the peer
// with Received and compares writes and time-out reports. Reading consumes what has arrived, so
// totals must be added up across calls. The cookie counters and the flag for a running time-out
// report belong to the sender class, not to one sender.
struct Report {
  DWORD cookie;
  bool nullAddress;
  std::string address;
  WORD port;
};

// Both classes' time-out callback, recording each report.
class TimeOutRecorder final : public VZTTCPDataSenderTimeOutCallback, public VZTUDPDataSenderTimeOutCallback {
 public:
  // The two overloads differ only in the sender's type; both go through Record, so the tests read
  // one list for either class.
  HRESULT OnTimeOut(CZTTCPDataSender*, LPCWSTR addr, WORD port, DWORD cookie) override { return Record(addr, port, cookie); }
  HRESULT OnTimeOut(CZTUDPDataSender*, LPCWSTR addr, WORD port, DWORD cookie) override { return Record(addr, port, cookie); }

  std::vector<Report> reports;
  // Called after the report is stored, so a handler can look at reports and call back into the
  // sender.
  std::function<void(DWORD)> onReport;

 private:
  HRESULT Record(LPCWSTR addr, WORD port, DWORD cookie) {
    // Null is noted apart from the text because it marks a forced time-out, which comes without an
    // address.
    reports.push_back({cookie, addr == nullptr, Narrow(addr), port});
    if (onReport) onReport(cookie);
    return S_OK;
  }
};

// A TCP sender on a framed stream whose plain peer counts what arrives.
struct TcpRig {
  using Sender = CZTTCPDataSender;
  // Declared before the recorder and the sender, so the sender is destroyed first, while its
  // socket and callback still exist.
  FramedStream stream;
  TimeOutRecorder timeouts;
  CZTTCPDataSender sender;

  TcpRig() {
    sender.SetSocket(stream.tcp.Get());
    sender.SetTimeOutCallback(&timeouts);
  }
  // The bytes the peer has received since the last call.
  std::vector<BYTE> Received() { return ReadNow(stream.peer); }
  WORD PeerPort() {
    BSTR addr = nullptr;
    WORD port = 0;
    stream.tcp->GetPeerName(&addr, &port);
    // The caller owns the returned string. SysFreeString accepts null, so a failed call needs no
    // separate case.
    SysFreeString(addr);
    return port;
  }
};

// A UDP sender on an opened socket, sending to a plain UDP peer.
struct UdpRig {
  using Sender = CZTUDPDataSender;
  ComPtr<IZTUDP> udp;
  net::testing::UdpRecorder opened;
  PlainSocket peer = PlainSocket::Udp();
  TimeOutRecorder timeouts;
  CZTUDPDataSender sender;

  UdpRig() {
    EXPECT_TRUE(Util::Network::CreateUDP(nullptr, 1, &udp));
    // The recorder is attached before Open, so the report that RunUntil waits for cannot be
    // missed.
    udp->Advise(&opened);
    udp->Open(Settings().Get());
    EXPECT_TRUE(RunUntil([&] { return !opened.opens.empty(); }));
    sender.SetSocket(udp.Get());
    sender.SetDestAddr(u"127.0.0.1", peer.Port());
    sender.SetTimeOutCallback(&timeouts);
  }
  ~UdpRig() {
    // This runs before the members are destroyed, so the socket lets go of the recorder while both
    // are alive.
    udp->Unadvise(&opened);
    udp->Close();
  }
  std::vector<BYTE> Received() {
    std::vector<BYTE> out;
    // Datagrams are joined in order of arrival, so Copies can count them just like stream bytes.
    for (const Datagram& d : DatagramsNow(peer)) out.insert(out.end(), d.bytes.begin(), d.bytes.end());
    return out;
  }
  WORD PeerPort() { return peer.Port(); }
};

const std::vector<BYTE> kPacket = Packet16(8, 1);
const std::vector<BYTE> kOther = Packet16(8, 50);

// Counts whole copies. A partial packet or different content fails the test without stopping it;
// no bytes give 0.
std::size_t Copies(const std::vector<BYTE>& received, const std::vector<BYTE>& packet) {
  EXPECT_EQ(received.size() % packet.size(), 0u);
  for (std::size_t i = 0; i + packet.size() <= received.size(); i += packet.size()) {
    EXPECT_TRUE(std::equal(packet.begin(), packet.end(), received.begin() + i)) << "at " << i;
  }
  return received.size() / packet.size();
}

template <class Rig>
class DataSenderTest : public ChannelTest {
 protected:
  // The cookie works both ways: 0 asks for a fresh one, which is stored there, and any other value
  // is used as it is. The cast is needed because SendData takes a pointer to non-const bytes.
  int Send(const std::vector<BYTE>& packet, DWORD* cookie, IZTData* settings = nullptr) {
    return rig_->sender.SendData(settings, static_cast<INT>(packet.size()), const_cast<BYTE*>(packet.data()), cookie);
  }
  void SetUp() override {
    ChannelTest::SetUp();
    // The rig is built after the base fixture is set up and, in TearDown, destroyed before the
    // base is taken down. The optional makes this order possible, as a plain member would be built
    // before SetUp.
    rig_.emplace();
  }
  void TearDown() override {
    rig_.reset();
    ChannelTest::TearDown();
  }
  std::optional<Rig> rig_;
};

using Rigs = ::testing::Types<TcpRig, UdpRig>;
TYPED_TEST_SUITE(DataSenderTest, Rigs);

// One packet's schedule: writes copies × min(calls + 1, limit) by each
// timer call and times out at call max(1, limit), with the packet's
// address and port.
TYPED_TEST(DataSenderTest, RetransmitsEveryIntervalUntilTheRetryLimit) {
  struct Case {
    const char* name;
    std::function<void(IZTData*)> settings;
    DWORD interval;
    std::size_t copies;
    int limit;  // writes in all (copies aside) and the call that times out
  } const cases[] = {
      {"defaults", [](IZTData*) {}, 5000, 1, 3},
      {"cRetryLimit 0", [](IZTData* s) { s->SetByte(u"cRetryLimit", 0); }, 5000, 1, 1},
      {"cRetryLimit 1", [](IZTData* s) { s->SetByte(u"cRetryLimit", 1); }, 5000, 1, 1},
      {"cRetryLimit 255 is 254",
       [](IZTData* s) {
         s->SetByte(u"cRetryLimit", 255);
         s->SetDWord(u"dwRetryInterval", 200);
       },
       200, 1, 254},
      {"cRetryLimit as int keeps the default", [](IZTData* s) { s->SetInt(u"cRetryLimit", 1); }, 5000, 1, 3},
      {"cPacketPerTime 3", [](IZTData* s) { s->SetByte(u"cPacketPerTime", 3); }, 5000, 3, 3},
      {"cPacketPerTime 0", [](IZTData* s) { s->SetByte(u"cPacketPerTime", 0); }, 5000, 0, 3},
      {"dwRetryInterval 1000",
       [](IZTData* s) {
         s->SetDWord(u"dwRetryInterval", 1000);
         s->SetByte(u"cRetryLimit", 4);
       },
       1000, 1, 4},
      {"RetryStrategyInfo of 5 over cRetryLimit 2",
       [](IZTData* s) {
         s->SetByte(u"cRetryLimit", 2);
         s->SetDWord(u"dwRetryInterval", 300);
         ComPtr<IZTArray> strategy;
         s->SetNewArray(u"RetryStrategyInfo", &strategy);
         // The number of entries replaces the limit of 2 with 5. Their values 0 to 4 do not alter
         // the timing: the case still expects a write every 300 ms.
         for (BYTE i = 0; i < 5; ++i) strategy->AddByte(i);
       },
       300, 1, 5},
  };
  auto& rig = *this->rig_;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ComPtr<IZTData> settings = Settings();
    c.settings(settings.Get());
    rig.timeouts.reports.clear();
    DWORD cookie = 0;
    ASSERT_EQ(this->Send(kPacket, &cookie, settings.Get()), 1);
    EXPECT_NE(cookie, 0u);
    std::size_t written = Copies(rig.Received(), kPacket);
    // The first copies go out inside SendData, before any timer call. With cPacketPerTime 0
    // nothing is written, yet the packet still runs through its calls and times out.
    EXPECT_EQ(written, c.copies);
    for (int call = 1; call <= c.limit; ++call) {
      // Stopping 100 ms short of the interval catches a timer that fires early; the second step
      // then reaches it exactly.
      this->Advance(c.interval - 100);
      written += Copies(rig.Received(), kPacket);
      ASSERT_EQ(written, c.copies * static_cast<std::size_t>(call)) << "before call " << call;
      ASSERT_TRUE(rig.timeouts.reports.empty()) << "before call " << call;
      this->Advance(100);
      written += Copies(rig.Received(), kPacket);
      // The last call writes nothing and only reports. With limit 3 the totals after calls 1, 2
      // and 3 are 2, 3 and 3; with limit 1 the first call already reports and the total stays 1.
      const std::size_t expected = c.copies * static_cast<std::size_t>(std::min(call + 1, c.limit));
      ASSERT_EQ(written, expected) << "after call " << call;
    }
    ASSERT_EQ(rig.timeouts.reports.size(), 1u);
    const Report& r = rig.timeouts.reports[0];
    EXPECT_EQ(r.cookie, cookie);
    EXPECT_EQ(r.address, "127.0.0.1");
    EXPECT_EQ(r.port, rig.PeerPort());
    EXPECT_EQ(rig.sender.DeletePacket(cookie), 0) << "gone after its time-out";
    // Two further intervals would show a timer that was still running.
    this->Advance(2 * c.interval);
    EXPECT_TRUE(rig.Received().empty());
    EXPECT_EQ(rig.timeouts.reports.size(), 1u);
  }
}

// Packets sent while paused are kept unwritten; resumption writes them and
// counts that write as a retransmission, and the extra retry a paused send
// adds keeps the total at the limit when the resumption comes first.
TYPED_TEST(DataSenderTest, PausedPacketsAreWrittenAtResumption) {
  // With the default limit of 3, resuming at once gives the write at resumption, one each at calls
  // 1 and 2, and the time-out at call 3. Calls made while paused use up retries: after one of them
  // only call 2 still writes, and after three the only write is the one at resumption, with the
  // time-out at call 4.
  struct Case {
    int resumeAfterCalls;
    std::size_t writes;
    int timeoutCall;
  } const cases[] = {{0, 3, 3}, {1, 2, 3}, {3, 1, 4}};
  auto& rig = *this->rig_;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.resumeAfterCalls);
    rig.timeouts.reports.clear();
    rig.sender.PauseSendData(1);
    EXPECT_EQ(rig.sender.IsPaused(), 1);
    DWORD cookie = 0;
    ASSERT_EQ(this->Send(kPacket, &cookie), 1);
    std::size_t written = 0;
    int calls = 0;
    for (; calls < c.resumeAfterCalls; ++calls) this->Advance(5000);
    EXPECT_TRUE(rig.Received().empty()) << "nothing is written while paused";
    rig.sender.PauseSendData(0);
    written += Copies(rig.Received(), kPacket);
    EXPECT_EQ(written, 1u);
    // The bound of 10 calls ends the loop if no report comes; the checks below then fail instead
    // of the test hanging.
    while (rig.timeouts.reports.empty() && calls < 10) {
      this->Advance(5000);
      ++calls;
      written += Copies(rig.Received(), kPacket);
    }
    EXPECT_EQ(written, c.writes);
    EXPECT_EQ(calls, c.timeoutCall);
    ASSERT_EQ(rig.timeouts.reports.size(), 1u);
    EXPECT_EQ(rig.timeouts.reports[0].cookie, cookie);
  }
}

TYPED_TEST(DataSenderTest, ResumingWritesEveryPacketInCookieOrder) {
  auto& rig = *this->rig_;
  rig.sender.PauseSendData(1);
  rig.sender.PauseSendData(1);  // pausing twice resumes nothing
  // The packet with cookie 20 is sent first, so sending order and cookie order differ and the
  // result shows which one counts.
  DWORD second = 20, first = 10;
  ASSERT_EQ(this->Send(kOther, &second), 1);
  ASSERT_EQ(this->Send(kPacket, &first), 1);
  rig.sender.PauseSendData(0);
  std::vector<BYTE> expected = kPacket;
  expected.insert(expected.end(), kOther.begin(), kOther.end());
  EXPECT_EQ(rig.Received(), expected);
  rig.sender.PauseSendData(0);  // not paused: no second round
  EXPECT_TRUE(rig.Received().empty());
}

TYPED_TEST(DataSenderTest, ACookieInUseReplacesItsPacketSilently) {
  auto& rig = *this->rig_;
  DWORD cookie = 9;
  ASSERT_EQ(this->Send(kPacket, &cookie), 1);
  ASSERT_EQ(this->Send(kOther, &cookie), 1);
  EXPECT_EQ(cookie, 9u);
  std::vector<BYTE> both = kPacket;
  both.insert(both.end(), kOther.begin(), kOther.end());
  EXPECT_EQ(rig.Received(), both);
  EXPECT_TRUE(rig.timeouts.reports.empty());
  this->Advance(5000);
  EXPECT_EQ(rig.Received(), kOther) << "only the new packet is retransmitted";
  rig.sender.ForceAllPacketsTimeOut();
  // A single report shows that the replaced packet left nothing behind under cookie 9.
  ASSERT_EQ(rig.timeouts.reports.size(), 1u);
  EXPECT_EQ(rig.timeouts.reports[0].cookie, 9u);
}

TYPED_TEST(DataSenderTest, ForcedTimeOutsComeInCookieOrderAfterTheMapIsEmptied) {
  auto& rig = *this->rig_;
  for (DWORD c : {7u, 3u, 5u}) {
    DWORD cookie = c;
    ASSERT_EQ(this->Send(kPacket, &cookie), 1);
  }
  rig.Received();
  std::vector<int> foundDuringReports;
  rig.timeouts.onReport = [&](DWORD) {
    // The handler looks for all three cookies during each report. Nine zeros mean that the packets
    // were already gone at the first report, not removed one by one.
    for (DWORD c : {3u, 5u, 7u}) foundDuringReports.push_back(rig.sender.DeletePacket(c));
  };
  rig.sender.ForceAllPacketsTimeOut();
  ASSERT_EQ(rig.timeouts.reports.size(), 3u);
  const DWORD ascending[] = {3, 5, 7};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(rig.timeouts.reports[i].cookie, ascending[i]);
    EXPECT_TRUE(rig.timeouts.reports[i].nullAddress);
    EXPECT_EQ(rig.timeouts.reports[i].port, 0);
  }
  EXPECT_EQ(foundDuringReports, std::vector<int>(9, 0));
  // The handler refers to a local variable, while the rig lives on until TearDown, so it must not
  // stay installed.
  rig.timeouts.onReport = nullptr;
  // Longer than the three default intervals of 5000 ms, so any timer left running would have acted
  // by now.
  this->Advance(20000);
  EXPECT_TRUE(rig.Received().empty()) << "their timers are stopped";
  EXPECT_EQ(rig.timeouts.reports.size(), 3u);
  rig.sender.ForceAllPacketsTimeOut();
  EXPECT_EQ(rig.timeouts.reports.size(), 3u);
}

TYPED_TEST(DataSenderTest, DeletedPacketsEndWithoutAReport) {
  auto& rig = *this->rig_;
  DWORD a = 0, b = 0;
  ASSERT_EQ(this->Send(kPacket, &a), 1);
  ASSERT_EQ(this->Send(kOther, &b), 1);
  EXPECT_EQ(b, a + 1) << "fresh cookies follow each other";
  rig.Received();
  // Zero is not a valid cookie, so it matches no packet.
  EXPECT_EQ(rig.sender.DeletePacket(0), 0);
  EXPECT_EQ(rig.sender.DeletePacket(b + 100), 0);
  EXPECT_EQ(rig.sender.DeletePacket(a), 1);
  EXPECT_EQ(rig.sender.DeletePacket(a), 0);
  this->Advance(5000);
  EXPECT_EQ(rig.Received(), kOther);
  // Unlike ForceAllPacketsTimeOut, this drops the packets without reporting them.
  rig.sender.DeleteAllPacket();
  this->Advance(20000);
  EXPECT_TRUE(rig.Received().empty());
  EXPECT_TRUE(rig.timeouts.reports.empty());
}

TYPED_TEST(DataSenderTest, RefusesBadArgumentsAndASenderWithoutTransport) {
  auto& rig = *this->rig_;
  BYTE data[8] = {0, 8};
  DWORD cookie = 0;
  EXPECT_EQ(rig.sender.SendData(nullptr, 0, data, &cookie), 0);
  EXPECT_EQ(rig.sender.SendData(nullptr, -1, data, &cookie), 0);
  EXPECT_EQ(rig.sender.SendData(nullptr, 8, nullptr, &cookie), 0);
  EXPECT_EQ(rig.sender.SendData(nullptr, 8, data, nullptr), 0);
  // A refused call leaves the caller's cookie at 0, so no cookie is handed out for a packet that
  // is not kept.
  EXPECT_EQ(cookie, 0u);
  typename TypeParam::Sender bare;
  EXPECT_EQ(bare.SendData(nullptr, 8, data, &cookie), 0) << "no socket";
  EXPECT_EQ(cookie, 0u);
  bare.PauseSendData(1);
  // While paused the sender only stores the packet, so the missing socket does not matter yet.
  EXPECT_EQ(bare.SendData(nullptr, 8, data, &cookie), 1) << "a paused sender keeps it";
  EXPECT_NE(cookie, 0u);
  this->Advance(100);
  EXPECT_TRUE(rig.Received().empty());
  EXPECT_TRUE(rig.timeouts.reports.empty());
}

using TcpDataSenderTest = ChannelTest;

TEST_F(TcpDataSenderTest, KeepsItsSocketWhenThePeerNameCannotBeRead) {
  TcpRig rig;
  EXPECT_EQ(rig.sender.IsSocketSet(), 1);
  FramedStream closed;
  closed.tcp->Close();
  // The peer name of a closed stream cannot be read, so the call changes nothing and the old
  // socket stays in use.
  rig.sender.SetSocket(closed.tcp.Get());
  EXPECT_EQ(rig.sender.IsSocketSet(), 1);
  DWORD cookie = 0;
  ASSERT_EQ(rig.sender.SendData(nullptr, 8, const_cast<BYTE*>(kPacket.data()), &cookie), 1);
  EXPECT_EQ(rig.Received(), kPacket) << "written to the old socket";

  // Null, in contrast, does remove the socket. The packet still waiting is reported with its
  // cookie but without an address.
  rig.sender.SetSocket(nullptr);
  EXPECT_EQ(rig.sender.IsSocketSet(), 0);
  ASSERT_EQ(rig.timeouts.reports.size(), 1u) << "dropping the socket forces the packets out";
  EXPECT_EQ(rig.timeouts.reports[0].cookie, cookie);
  EXPECT_TRUE(rig.timeouts.reports[0].nullAddress);
  DWORD other = 0;
  EXPECT_EQ(rig.sender.SendData(nullptr, 8, const_cast<BYTE*>(kPacket.data()), &other), 0);
}

using UdpDataSenderTest = ChannelTest;

TEST_F(UdpDataSenderTest, PacketTakesTheDestinationInForceAtItsFirstWrite) {
  UdpRig rig;
  PlainSocket second = PlainSocket::Udp();
  CZTUDPDataSender& sender = rig.sender;
  sender.SetDestAddr(nullptr, 0);
  DWORD cookie = 0;
  EXPECT_EQ(sender.SendData(nullptr, 8, const_cast<BYTE*>(kPacket.data()), &cookie), 0) << "no destination";
  sender.PauseSendData(1);
  ASSERT_EQ(sender.SendData(nullptr, 8, const_cast<BYTE*>(kPacket.data()), &cookie), 1);
  sender.SetDestAddr(u"127.0.0.1", rig.peer.Port());
  // Resumption makes the first write, and that write ties the packet to the destination set one
  // line earlier; at SendData there was none.
  sender.PauseSendData(0);
  EXPECT_EQ(rig.Received(), kPacket);

  sender.SetDestAddr(u"127.0.0.1", second.Port());
  this->Advance(5000);
  EXPECT_EQ(rig.Received(), kPacket) << "the packet keeps its destination";
  DWORD other = 0;
  ASSERT_EQ(sender.SendData(nullptr, 8, const_cast<BYTE*>(kOther.data()), &other), 1);
  std::vector<Datagram> atSecond = DatagramsNow(second);
  ASSERT_EQ(atSecond.size(), 1u);
  EXPECT_EQ(atSecond[0].bytes, kOther);
  // Removed so that the only report below comes from the first packet.
  sender.DeletePacket(other);

  // Resumed before any timer call, the first packet times out at its third call. One interval has
  // passed already, so two more bring it to 15000 ms.
  this->Advance(10000);
  ASSERT_EQ(rig.timeouts.reports.size(), 1u);
  EXPECT_EQ(rig.timeouts.reports[0].port, rig.peer.Port());

  sender.SetSocket(nullptr);
  EXPECT_EQ(sender.SendData(nullptr, 8, const_cast<BYTE*>(kOther.data()), &other), 0);
}

TEST(DataSenderCookie, CountersSkipZeroAndAreSeparatePerClass) {
  // Two steps before the wrap: the next cookies are 0xFFFFFFFF and then 1, because 0 means that no
  // cookie was given.
  SetTCPCookieCounterForTesting(0xFFFFFFFE);
  SetUDPCookieCounterForTesting(41);
  EXPECT_EQ(CZTTCPDataSender::GetNextCookie(), 0xFFFFFFFFu);
  EXPECT_EQ(CZTTCPDataSender::GetNextCookie(), 1u);
  EXPECT_EQ(CZTTCPDataSender::GetNextCookie(), 2u);
  EXPECT_EQ(CZTUDPDataSender::GetNextCookie(), 42u);
  SetUDPCookieCounterForTesting(0xFFFFFFFF);
  EXPECT_EQ(CZTUDPDataSender::GetNextCookie(), 1u);
  // Resetting and using the UDP counter in between has not moved the TCP one, which goes on from
  // 2.
  EXPECT_EQ(CZTTCPDataSender::GetNextCookie(), 3u);
}

using DataSenderReentryTest = ChannelTest;

// While one TCP sender reports a time-out, a nested loop delivers no timer
// call to any TCP sender (they come back later), but UDP senders go on.
TEST_F(DataSenderReentryTest, TimerCallsInsideATimeOutReportAreIgnoredForTheClass) {
  TcpRig reporting;
  TcpRig repeating;
  TcpRig oneShot;
  UdpRig udp;
  ComPtr<IZTData> once = Settings();
  // With a limit of 1 this packet reports at its first timer call, at 1000 ms, while the others
  // still have retries left.
  once->SetByte(u"cRetryLimit", 1);
  once->SetDWord(u"dwRetryInterval", 1000);
  ComPtr<IZTData> every = Settings();
  every->SetDWord(u"dwRetryInterval", 1000);
  ComPtr<IZTData> strategy = Settings();
  strategy->SetDWord(u"dwRetryInterval", 1000);
  ComPtr<IZTArray> steps;
  strategy->SetNewArray(u"RetryStrategyInfo", &steps);
  for (BYTE i = 0; i < 3; ++i) steps->AddByte(i);
  BYTE* data = const_cast<BYTE*>(kPacket.data());

  DWORD c1 = 0, c2 = 0, c3 = 0, c4 = 0;
  ASSERT_EQ(reporting.sender.SendData(once.Get(), 8, data, &c1), 1);
  // Sending the others half an interval later makes them due at 1500, inside the nested loop that
  // runs from 1000 to 1600.
  this->Advance(500);
  ASSERT_EQ(repeating.sender.SendData(every.Get(), 8, data, &c2), 1);
  ASSERT_EQ(oneShot.sender.SendData(strategy.Get(), 8, data, &c3), 1);
  ASSERT_EQ(udp.sender.SendData(every.Get(), 8, data, &c4), 1);
  // Takes the first writes off the peers, so the nested counts contain only what the nested loop
  // causes.
  reporting.Received(), repeating.Received(), oneShot.Received(), udp.Received();

  // The counts start at 9, so a handler that does not run cannot pass for one that saw 0 writes.
  std::size_t nestedRepeating = 9, nestedOneShot = 9, nestedUdp = 9;
  bool flagSeen = false;
  reporting.timeouts.onReport = [&](DWORD) {
    flagSeen = TCPSenderInTimerForTesting();
    this->Advance(600);  // the others are due at 1500
    nestedRepeating = Copies(repeating.Received(), kPacket);
    nestedOneShot = Copies(oneShot.Received(), kPacket);
    nestedUdp = Copies(udp.Received(), kPacket);
  };
  this->Advance(500);  // 1000: the reporting packet times out
  ASSERT_EQ(reporting.timeouts.reports.size(), 1u);
  EXPECT_TRUE(flagSeen);
  EXPECT_FALSE(TCPSenderInTimerForTesting()) << "cleared on the way out";
  EXPECT_EQ(nestedRepeating, 0u);
  EXPECT_EQ(nestedOneShot, 0u);
  EXPECT_EQ(nestedUdp, 1u) << "the UDP class has a flag of its own";

  // Both TCP packets come back and still get all their writes.
  std::size_t repeatingWrites = 1, oneShotWrites = 1;
  // Waits until both packets have timed out, for 6000 ms at most.
  for (int i = 0; i < 60 && (repeating.timeouts.reports.empty() || oneShot.timeouts.reports.empty()); ++i) {
    this->Advance(100);
    repeatingWrites += Copies(repeating.Received(), kPacket);
    oneShotWrites += Copies(oneShot.Received(), kPacket);
  }
  // The call ignored during the report did not use up a retry, so all three writes still happen.
  EXPECT_EQ(repeatingWrites, 3u);
  EXPECT_EQ(oneShotWrites, 3u);
  EXPECT_EQ(repeating.timeouts.reports.size(), 1u);
  EXPECT_EQ(oneShot.timeouts.reports.size(), 1u);
}

}  // namespace
}  // namespace nimbic::csproto::testing
