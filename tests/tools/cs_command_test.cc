// `nimbic cs` as a program: the dissector's fields, key names and JSON, its
// refusals with where and why, usage errors, and the echo server started,
// spoken to on loopback and stopped by a signal.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "csproto/cs_wire.h"
#include "tools/tool_test_fixture.h"

namespace nimbic::tools {
namespace {

using csproto::BuildCsPacket;
using csproto::CsHex;
using csproto::CsKey;
using csproto::CsPacket;

constexpr char kSessionHex[] = "000102030405060708090a0b0c0d0e0f";
constexpr char kFirstHex[] = "101112131415161718191a1b1c1d1e1f";
constexpr char kSecondHex[] = "202122232425262728292a2b2c2d2e2f";

CsKey K(const char* hex) { return csproto::ParseCsKey(hex).value(); }

CsPacket Client(std::vector<uint8_t> body) {
  CsPacket p;
  p.main_ver = 0x0A;
  p.sub_ver = 0x0B;
  p.cmd = 0x0825;
  p.seq = 0x0102;
  p.uin = 10001;
  p.body = std::move(body);
  return p;
}

class CsToolTest : public ToolTest {
 protected:
  // Bounded: a server that should have refused its options stops after 10 s.
  ToolResult Run(const std::string& args) {
    const std::string out = (dir_ / "stdout").string(), err = (dir_ / "stderr").string();
    const int status = std::system(
        (std::string("timeout -s KILL 10 ") + NIMBIC_TOOL + " cs " + args + " >" + out + " 2>" + err).c_str());
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, Read(out), Read(err)};
  }
};

TEST_F(CsToolTest, DecodePrintsTheFieldsByName) {
  const std::string hex = CsHex(BuildCsPacket(Client({0xAA, 0xBB}), false));
  const ToolResult r = Run("decode " + hex);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "direction:     client to server\n"
            "start marker:  0x02\n"
            "main version:  0x0a\n"
            "sub version:   0x0b\n"
            "command:       0x0825 (2085)\n"
            "sequence:      0x0102 (258)\n"
            "uin:           10001\n"
            "body length:   2\n"
            "end marker:    0x03\n"
            "body key:      not encrypted\n"
            "plain body:    aabb\n");

  CsPacket server = Client({0x01});
  server.direction = csproto::CsDirection::kServer;
  const ToolResult s = Run("decode --server-packet " + CsHex(BuildCsPacket(server, true)));
  ASSERT_EQ(s.status, 0) << s.err;
  EXPECT_NE(s.out.find("direction:     server to client\nlength prefix: 11\n"), std::string::npos) << s.out;
  EXPECT_NE(s.out.find("version bytes: 0x0a 0x0b\n"), std::string::npos) << s.out;
  EXPECT_EQ(s.out.find("uin:"), std::string::npos) << s.out;
}

TEST_F(CsToolTest, DecodeTakesEqualsValuesDoubleDashAndChecksItsOutput) {
  const std::string hex = CsHex(BuildCsPacket(Client(csproto::EncryptCsBody({'h', 'i'}, K(kFirstHex))), false));
  const ToolResult r = Run(std::string("decode --key=") + kFirstHex + " --json -- " + hex);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(nlohmann::json::parse(r.out)["key"], "key #1");
  EXPECT_EQ(nlohmann::json::parse(r.out)["body"], "6869");

  const std::string err = (dir_ / "stderr").string();
  const int status = std::system((std::string(NIMBIC_TOOL) + " cs decode " + hex + " >/dev/full 2>" + err).c_str());
  EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 2);
  EXPECT_NE(Read(err).find("No space left on device"), std::string::npos) << Read(err);
}

TEST_F(CsToolTest, DecodeNamesTheKeyThatOpensTheBody) {
  const std::vector<uint8_t> plain = {'h', 'i'};
  std::vector<uint8_t> prefixed = {0x77};
  const std::vector<uint8_t> bySecond = csproto::EncryptCsBody(plain, K(kSecondHex));
  prefixed.insert(prefixed.end(), bySecond.begin(), bySecond.end());
  const std::string keys = std::string("--session-key ") + kSessionHex + " --key " + kFirstHex + " --key " + kSecondHex;
  struct Case {
    const char* name;
    std::vector<uint8_t> body;
    std::string keys;
    std::string key, plainHex;
  } cases[] = {
      {"session", csproto::EncryptCsBody(plain, K(kSessionHex)), keys, "session key", "6869"},
      {"second", bySecond, keys, "key #2", "6869"},
      {"first only", csproto::EncryptCsBody(plain, K(kFirstHex)), std::string("--key ") + kFirstHex, "key #1",
       "6869"},
      {"prefix", prefixed, keys, "key #2", "6869"},
      {"none fits", bySecond, std::string("--key ") + kFirstHex, "no key fits", CsHex(bySecond)},
      {"no keys", bySecond, "", "not encrypted", CsHex(bySecond)},
  };
  for (const Case& c : cases) {
    for (const bool prefix : {false, true}) {
      const std::string packet = CsHex(BuildCsPacket(Client(c.body), prefix));
      const ToolResult r = Run("decode --json " + c.keys + " " + packet);
      ASSERT_EQ(r.status, 0) << c.name << ": " << r.err;
      const nlohmann::json j = nlohmann::json::parse(r.out);
      EXPECT_EQ(j["key"], c.key) << c.name;
      EXPECT_EQ(j["body"], c.plainHex) << c.name;
      EXPECT_EQ(j["body_length"], c.body.size()) << c.name;
      EXPECT_EQ(j["prefix"], std::string(c.name) == "prefix" ? "77" : "") << c.name;
      EXPECT_EQ(j["length_prefix"], prefix ? nlohmann::json(c.body.size() + 14) : nlohmann::json(nullptr)) << c.name;
      EXPECT_EQ(j["command"], 0x0825);
      EXPECT_EQ(j["sequence"], 0x0102);
      EXPECT_EQ(j["uin"], 10001);
      EXPECT_EQ(j["main_ver"], 10);
      for (const char* key : {kSessionHex, kFirstHex, kSecondHex})
        EXPECT_EQ(r.out.find(key), std::string::npos) << c.name << ": a key is shown";
    }
  }
}

TEST_F(CsToolTest, DecodeReadsRawBytesFromStandardInput) {
  const std::vector<uint8_t> bytes = BuildCsPacket(Client({0x00, 0x0A, 0x0D}), true);
  const std::string file = Write("packet.bin", std::string(bytes.begin(), bytes.end()));
  const ToolResult r = Run("decode --json - <" + file);
  ASSERT_EQ(r.status, 0) << r.err;
  const nlohmann::json j = nlohmann::json::parse(r.out);
  EXPECT_EQ(j["length_prefix"], bytes.size());
  EXPECT_EQ(j["body"], "000a0d");
}

TEST_F(CsToolTest, DecodeRefusalsSayWhereAndWhy) {
  struct Case {
    std::string args;
    std::string errPart;
  } cases[] = {
      {"decode 01aabb0001000203", "at byte 0: start marker is 0x01"},
      {"decode 020a0b08250102000027110000", "at byte 12: end marker is 0x00"},
      {"decode --server-packet 02aabb0001000203", "not a server packet: at byte 7"},
      {"decode 020a0b", "at byte 3: the packet ends after 3 bytes"},
      {"decode -  </dev/null", "at byte 0: no bytes"},
  };
  for (const Case& c : cases) {
    const ToolResult r = Run(c.args);
    EXPECT_EQ(r.status, 2) << c.args;
    EXPECT_NE(r.err.find(c.errPart), std::string::npos) << c.args << ": " << r.err;
    EXPECT_TRUE(r.out.empty()) << c.args;
  }
  const ToolResult j = Run("decode --json 01aabb0001000203");
  EXPECT_EQ(j.status, 2);
  EXPECT_EQ(nlohmann::json::parse(j.out)["offset"], 0);
}

TEST_F(CsToolTest, UsageErrorsAreOneLine) {
  const char* cases[] = {
      "frobnicate",
      "decode",
      "decode 0203 0203",
      "decode 0x02",
      "decode 023",
      "decode --key 0011 0203",
      "decode --key 00112233445566778899aabbccddeefg 0203",
      "decode --session-key",
      "decode --tcp 5 0203",
      "decode --verbose 0203",
      "serve --tcp 65536",
      "serve --udp -1",
      "serve --push 0x10000",
      "serve --push abc",
      "serve --tcp 0x",
      "serve --json",
      "serve extra",
      "serve --tcp=0x10000",
      "serve --bind",
      "decode -- --json",
      "",
  };
  for (const char* args : cases) {
    const ToolResult r = Run(args);
    EXPECT_EQ(r.status, 1) << args;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << args << ": " << r.err;
    EXPECT_TRUE(r.err.ends_with(" (see nimbic cs --help)\n")) << args << ": " << r.err;
    EXPECT_EQ(r.err.find("0011"), std::string::npos) << args << ": a key is repeated";
    EXPECT_TRUE(r.out.empty()) << args;
  }
  const ToolResult help = Run("--help");
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("nimbic cs decode"), std::string::npos);
}

// `nimbic cs serve` as a child: its first line of output, then a signal.
class ServeProcess {
 public:
  explicit ServeProcess(const std::string& args) {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(out[1], 1);
      const int null = ::open("/dev/null", O_WRONLY);
      ::dup2(null, 2);
      ::execl("/bin/sh", "sh", "-c", (std::string("exec ") + NIMBIC_TOOL + " cs serve " + args).c_str(), nullptr);
      ::_exit(127);
    }
    ::close(out[1]);
    out_ = out[0];
  }
  ~ServeProcess() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) ::close(out_);
  }
  // The first line, waiting at most 5 s.
  std::string Line() {
    std::string line;
    char c;
    while (line.find('\n') == std::string::npos) {
      pollfd p{out_, POLLIN, 0};
      if (::poll(&p, 1, 5000) <= 0 || ::read(out_, &c, 1) != 1) break;
      line.push_back(c);
    }
    return line;
  }
  // Sends sig and returns the exit status (-1 when it did not exit in 5 s).
  int Stop(int sig) {
    ::kill(pid_, sig);
    for (int i = 0; i < 250; ++i) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return -1;
  }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
};

int Connect(int type, uint16_t port) {
  const int fd = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  timeval t{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &t, sizeof t);
  return fd;
}

// Sends the request and reads back one reply (a stream: one whole frame).
std::vector<uint8_t> Exchange(int fd, bool stream, const std::vector<uint8_t>& request) {
  EXPECT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
  std::vector<uint8_t> reply(65536);
  size_t have = 0;
  for (;;) {
    const ssize_t n = ::recv(fd, reply.data() + have, reply.size() - have, 0);
    if (n <= 0) break;
    have += static_cast<size_t>(n);
    if (!stream) break;
    if (have >= 2 && have >= static_cast<size_t>(reply[0] << 8 | reply[1])) {
      have = static_cast<size_t>(reply[0] << 8 | reply[1]);  // a push may follow
      break;
    }
  }
  reply.resize(have);
  return reply;
}

TEST_F(CsToolTest, ServeAnswersOnBothPortsUntilASignal) {
  for (const int sig : {SIGTERM, SIGINT}) {
    ServeProcess serve(std::string("--session-key ") + kSessionHex + " --push 0x17");
    const std::string line = serve.Line();
    ASSERT_FALSE(line.empty());
    const nlohmann::json ports = nlohmann::json::parse(line);
    const uint16_t tcp = ports["tcp_port"], udp = ports["udp_port"];
    ASSERT_NE(tcp, 0);
    ASSERT_NE(udp, 0);
    const CsPacket request = Client(csproto::EncryptCsBody({1, 2, 3}, K(kSessionHex)));
    for (const bool stream : {true, false}) {
      const int fd = Connect(stream ? SOCK_STREAM : SOCK_DGRAM, stream ? tcp : udp);
      const std::vector<uint8_t> reply = Exchange(fd, stream, BuildCsPacket(request, stream));
      ::close(fd);
      CsPacket back;
      ASSERT_TRUE(csproto::ParseCsPacket(reply.data(), reply.size(), csproto::CsDirection::kServer,
                                         stream ? csproto::CsPrefixMode::kPresent : csproto::CsPrefixMode::kNone,
                                         &back, nullptr, nullptr))
          << CsHex(reply);
      EXPECT_EQ(back.seq, 0x0102);
      EXPECT_EQ(csproto::DecryptCsBody(back.body.data(), back.body.size(), K(kSessionHex)),
                (std::vector<uint8_t>{3, 2, 1}));
    }
    EXPECT_EQ(serve.Stop(sig), 0) << strsignal(sig);
  }
}

TEST_F(CsToolTest, ServeOnAGivenPortAndOnATakenOne) {
  const int taken = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(taken, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(taken, 1), 0);
  socklen_t l = sizeof a;
  ::getsockname(taken, reinterpret_cast<sockaddr*>(&a), &l);
  const uint16_t port = ntohs(a.sin_port);
  const ToolResult r = Run("serve --tcp " + std::to_string(port));
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("TCP port " + std::to_string(port)), std::string::npos) << r.err;
  ::close(taken);

  ServeProcess serve("--udp 0x0 --tcp " + std::to_string(port));
  const std::string line = serve.Line();
  ASSERT_FALSE(line.empty());
  EXPECT_EQ(nlohmann::json::parse(line)["tcp_port"], port);
  EXPECT_EQ(serve.Stop(SIGTERM), 0);
}

}  // namespace
}  // namespace nimbic::tools
