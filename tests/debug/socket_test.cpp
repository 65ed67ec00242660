// The server as a raw client sees it over TCP: where it listens, one
// debugger at a time, malformed input, a break-in while running.
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "fake_target.h"
#include "packet.h"
#include "raw_client.h"
#include "session.h"
#include "tcp.h"

namespace lockin::debug {
namespace {

using test::ConnectLoopback;
using test::HasPacket;
using test::ReadUntil;

// The server on a thread, serving the fake target to one client.
class Served : public testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(listener.Listen(0, &error)) << error;
    server = std::thread([this] {
      std::string accept_error;
      auto channel = listener.Accept(&accept_error);
      if (!channel) return;
      Session session(target, *channel);
      end = session.Serve();
    });
    fd = ConnectLoopback(listener.Port());
    ASSERT_GE(fd, 0);
  }
  void TearDown() override {
    if (fd >= 0) close(fd);
    if (server.joinable()) server.join();
  }
  void Send(const std::string& bytes) {
    ASSERT_EQ(send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
  }
  // Sends a packet and returns everything up to the end of the reply.
  std::string Ask(const std::string& payload) {
    Send(EncodePacket(payload));
    return ReadUntil(fd, HasPacket);
  }

  FakeTarget target;
  TcpListener listener;
  std::thread server;
  int fd = -1;
  SessionEnd end = SessionEnd::kKilled;
};

TEST(Listener, BindsLoopbackOnlyAndPortZeroPicksAFreePort) {
  TcpListener listener;
  std::string error;
  ASSERT_TRUE(listener.Listen(0, &error)) << error;
  ASSERT_NE(listener.Port(), 0);
  // The kernel's socket table: the listening socket's local address.
  std::ifstream tcp("/proc/net/tcp");
  char port[8];
  std::snprintf(port, sizeof port, ":%04X", listener.Port());
  bool found = false;
  for (std::string line; std::getline(tcp, line);) {
    std::istringstream fields(line);
    std::string slot, local, remote, state;
    fields >> slot >> local >> remote >> state;
    if (local.size() > 5 && local.substr(local.size() - 5) == port && state == "0A") {
      found = true;
      EXPECT_EQ(local.substr(0, 8), "0100007F") << "listening on " << local;
    }
  }
  EXPECT_TRUE(found) << "no listening socket on port " << listener.Port();
  // The same port cannot be taken twice; the reason is named.
  TcpListener second;
  EXPECT_FALSE(second.Listen(listener.Port(), &error));
  EXPECT_NE(error.find("127.0.0.1:" + std::to_string(listener.Port())), std::string::npos) << error;
}

TEST_F(Served, ASecondDebuggerIsRefusedWhileOneIsConnected) {
  EXPECT_EQ(Ask("qC"), "+$QC1#c5");
  EXPECT_LT(ConnectLoopback(listener.Port()), 0);
  EXPECT_EQ(Ask("D"), "+$OK#9a");
  server.join();
  EXPECT_EQ(end, SessionEnd::kDetached);
}

struct Malformed {
  const char* name;
  std::string bytes;   // sent as they are
  std::string answer;  // what comes back before the next good packet's answer
  std::string ack = "+";  // the next packets' acknowledgement ("" in no-ack mode)
};

// Failure messages name the case.
void PrintTo(const Malformed& m, std::ostream* os) { *os << m.name; }

std::string Times(int n, const std::string& text) {
  std::string out;
  for (int i = 0; i < n; ++i) out += text;
  return out;
}

class MalformedInput : public Served, public testing::WithParamInterface<Malformed> {
 protected:
  // A packet that runs the target by mistake ends the session with W00
  // rather than hanging the test.
  MalformedInput() { target.run_limit = 100'000; }
};

TEST_P(MalformedInput, IsAnsweredAsDocumentedAndTheNextPacketServed) {
  Send(GetParam().bytes);
  // The next good packet, and its answer, follow whatever the bad one got.
  Send(EncodePacket("qC"));
  const std::string want = GetParam().answer + GetParam().ack + "$QC1#c5";
  const std::string got = ReadUntil(fd, [&](const std::string& s) { return s.size() >= want.size(); });
  EXPECT_EQ(got, want);
  EXPECT_EQ(Ask("D"), GetParam().ack + "$OK#9a");
}

INSTANTIATE_TEST_SUITE_P(
    Table, MalformedInput,
    testing::Values(
        Malformed{"BadChecksum", "$g#00", "-"},
        Malformed{"ChecksumNotHex", "$g#zz", "-"},
        Malformed{"Oversized", EncodePacket(std::string(kMaxPayload + 1, 'm')), "+$E02#a7"},
        Malformed{"HugeOversized", EncodePacket("M20000000,1:" + std::string(200000, '0')),
                  "+$E02#a7"},
        Malformed{"Unknown", EncodePacket("qNoSuchThing"), "+$#00"},
        Malformed{"BadArguments", EncodePacket("m20000000"), "+$E01#a6"},
        Malformed{"RefusedWrite", EncodePacket("M08000000,1:00"), "+$E0E#ba"},
        Malformed{"EmptyPacket", "$#00", "+$#00"},
        Malformed{"NoiseAndStrayBytes", std::string("hello\r\n\x7f\xff", 9), ""},
        Malformed{"InterruptWhileHalted", "\x03", ""},
        Malformed{"AckWithNothingSent", "+", ""},
        Malformed{"UnfinishedThenRestarted", "$m2000", ""},
        Malformed{"DanglingEscape", "$}#7d", "+$#00"},
        // A signal that is not hex is a malformed action, not a continue.
        Malformed{"VContSignalNotHex", EncodePacket("vCont;Cxx"), "+$E01#a6"},
        Malformed{"VContStepSignalNotHex", EncodePacket("vCont;S-1"), "+$E01#a6"},
        // However many packets and break-ins come at once while halted,
        // every packet is answered, in order.
        Malformed{"PacketAfterManyBreakIns", std::string(200, '\x03') + "$?#3f", "+$T05#b9"},
        Malformed{"ManyPipelinedQueries", Times(300, "$?#3f"), Times(300, "+$T05#b9")},
        Malformed{"ManyPipelinedStepsWithoutAcks",
                  "$QStartNoAckMode#b0" + Times(100, "$s#73"), "+$OK#9a" + Times(100, "$T05#b9"),
                  ""}),
    [](const testing::TestParamInfo<Malformed>& tested) { return std::string(tested.param.name); });

TEST_F(Served, CtrlCStopsARunningTargetWithSigint) {
  Send(EncodePacket("c"));
  EXPECT_EQ(ReadUntil(fd, [](const std::string& s) { return !s.empty(); }), "+");
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  const uint64_t before = target.executed;
  Send("\x03");
  EXPECT_EQ(ReadUntil(fd, HasPacket), "$T02#b6");
  EXPECT_GT(before, 0u);
  // Halted now: nothing runs until asked.
  const uint64_t stopped = target.executed;
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(target.executed, stopped);
  EXPECT_EQ(Ask("?"), "+$T02#b6");
  EXPECT_EQ(Ask("D"), "+$OK#9a");
}

TEST_F(Served, ADebuggerThatDisconnectsWhileTheTargetRunsEndsTheSession) {
  Send(EncodePacket("c"));
  EXPECT_EQ(ReadUntil(fd, [](const std::string& s) { return !s.empty(); }), "+");
  close(fd);
  fd = -1;
  server.join();
  EXPECT_EQ(end, SessionEnd::kDisconnected);
}

}  // namespace
}  // namespace lockin::debug
