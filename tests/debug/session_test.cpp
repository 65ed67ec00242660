// Each packet the server knows, answered from the fake target; the running
// packets and how a session ends.
#include <gtest/gtest.h>

#include <string>

#include "description.h"
#include "fake_target.h"
#include "session.h"

namespace lockin::debug {
namespace {

// A channel on which the debugger sends nothing (for Handle, which reads
// only to look for a break-in) and that keeps what is sent.
class NullChannel : public Channel {
 public:
  // 0 means that nothing has arrived; a negative count would tell the session that the debugger is
  // gone, as in ScriptChannel.
  long Read(uint8_t*, size_t, int) override { return 0; }
  bool Write(std::string_view bytes) override {
    sent += bytes;
    return true;
  }
  std::string sent;
};

// A channel that hands out a script of bytes, then reports the peer closed.
class ScriptChannel : public Channel {
 public:
  explicit ScriptChannel(std::string script) : script_(std::move(script)) {}
  // Gives at most `max` bytes a call and keeps its place in at_, so a script longer than the
  // caller's buffer arrives in pieces.
  long Read(uint8_t* buffer, size_t max, int) override {
    // -1 comes only after the last byte has been handed out, so the session can read the whole
    // script before it sees the disconnect.
    if (at_ >= script_.size()) return -1;
    const size_t n = std::min(max, script_.size() - at_);
    std::memcpy(buffer, script_.data() + at_, n);
    at_ += n;
    return static_cast<long>(n);
  }
  bool Write(std::string_view bytes) override {
    sent += bytes;
    return true;
  }
  // Acks and replies run together here in the order they were written, so a test can compare the
  // whole conversation as one string.
  std::string sent;

 private:
  std::string script_;
  size_t at_ = 0;
};

// Passes payloads straight to Session::Handle, so framing, checksums and acks play no part in
// these tests. The order of the members matters: session is constructed from target and channel,
// which must exist by then.
class SessionTest : public testing::Test {
 protected:
  std::string Ask(const std::string& payload) {
    const auto reply = session.Handle(payload);
    return reply ? *reply : "<none>";
  }
  FakeTarget target;
  NullChannel channel;
  Session session{target, channel};
};

// The payload of a packet, without framing, and the exact payload of its reply.
struct Exchange {
  const char* name;
  std::string packet;
  std::string reply;
};

// Each entry runs with its own target and session, so what one writes or sets does not reach
// another.
class Packets : public SessionTest, public testing::WithParamInterface<Exchange> {};

TEST_P(Packets, AreAnsweredAsDocumented) {
  // Known bytes at both ends of RAM for the read entries: 11 22 at the start and 99 in the last
  // byte, 0x200000ff.
  target.ram[0] = 0x11;
  target.ram[1] = 0x22;
  target.ram[255] = 0x99;
  EXPECT_EQ(Ask(GetParam().packet), GetParam().reply);
}

// Register numbers are hex: p10 is register 16, p17 register 23, p28 register 40. Values come in
// little-endian order, so pc 0x08000000 reads as 00000008. Among register, memory and breakpoint
// packets, E01 answers arguments that cannot be used and E0E an access or removal the target
// refuses. A read that starts in RAM and runs past its end gives the bytes that exist: 4 bytes
// asked at 0x200000ff yield just 99.
INSTANTIATE_TEST_SUITE_P(
    Table, Packets,
    testing::Values(
        Exchange{"StopAtReset", "?", "T05"},
        Exchange{"Pc", "pf", "00000008"},
        Exchange{"Xpsr", "p10", "00000001"},
        Exchange{"DoubleRegisterIsEightBytes", "p17", "0000000000000000"},
        Exchange{"RegisterPastTheTable", "p28", "E01"},
        Exchange{"RegisterNotHex", "pzz", "E01"},
        Exchange{"RegisterMissing", "p", "E01"},
        Exchange{"WriteRegisterShortValue", "P0=785634", "E01"},
        Exchange{"WriteRegisterNoEquals", "P0", "E01"},
        Exchange{"ReadRam", "m20000000,2", "1122"},
        Exchange{"ReadFlash", "m08000004,3", "040506"},
        Exchange{"ReadNothingThere", "m30000000,4", "E0E"},
        Exchange{"ReadPartlyThere", "m200000ff,4", "99"},
        Exchange{"ReadZeroBytes", "m20000000,0", ""},
        Exchange{"ReadNoLength", "m20000000", "E01"},
        Exchange{"ReadBadAddress", "m2000000g,4", "E01"},
        Exchange{"ReadAddressPast32Bits", "m123456789,4", "E01"},
        Exchange{"WriteRam", "M20000000,2:abcd", "OK"},
        Exchange{"WriteOddHex", "M20000000,2:abc", "E01"},
        Exchange{"WriteLengthMismatch", "M20000000,3:abcd", "E01"},
        Exchange{"WriteFlashRefused", "M08000000,2:0000", "E0E"},
        Exchange{"WriteNoColon", "M20000000,2", "E01"},
        Exchange{"BinaryWriteProbe", "X20000000,0:", "OK"},
        Exchange{"BinaryWrite", "X20000000,2:#}", "OK"},
        Exchange{"BinaryWriteTooShort", "X20000000,3:ab", "E01"},
        Exchange{"WriteWrapsAddressSpace", "Mffffffff,2:0000", "E0E"},
        Exchange{"BreakpointSet", "Z0,8000010,2", "OK"},
        Exchange{"BreakpointWithConditions", "Z1,8000010,2;X1,0", "OK"},
        Exchange{"BreakpointKindUnknown", "Z5,8000010,2", ""},
        Exchange{"BreakpointBadAddress", "Z0,zz,2", "E01"},
        Exchange{"BreakpointNoComma", "Z0", "E01"},
        Exchange{"RemoveNeverSet", "z0,8000010,2", "E0E"},
        Exchange{"Attached", "qAttached", "1"},
        Exchange{"CurrentThread", "qC", "QC1"},
        Exchange{"ThreadList", "qfThreadInfo", "m1"},
        Exchange{"ThreadListEnd", "qsThreadInfo", "l"},
        Exchange{"SelectThread", "Hg0", "OK"},
        Exchange{"ThreadAlive", "T1", "OK"},
        Exchange{"VContActions", "vCont?", "vCont;c;C;s;S;r"},
        Exchange{"VContUnknownAction", "vCont;x", "E01"},
        Exchange{"VContOtherThreadOnly", "vCont;c:2", "E01"},
        Exchange{"StepWithSignalBadSignal", "Szz", "E01"},
        Exchange{"ContinueBadAddress", "cxyz", "E01"},
        Exchange{"MustReplyEmpty", "vMustReplyEmpty", ""},
        Exchange{"UnknownQuery", "qFooBar", ""},
        Exchange{"UnknownSet", "QFoo", ""},
        Exchange{"UnknownLetter", "!", ""},
        Exchange{"Empty", "", ""},
        Exchange{"FeaturesOtherAnnex", "qXfer:features:read:other.xml:0,100", "E00"},
        Exchange{"FeaturesNoRange", "qXfer:features:read:target.xml:", "E00"},
        Exchange{"FeaturesPastEnd", "qXfer:features:read:target.xml:ffff,100", "l"},
        Exchange{"MemoryMapWithAnnex", "qXfer:memory-map:read:x:0,10", "E00"},
        Exchange{"XferUnknownObject", "qXfer:libraries:read::0,10", ""},
        Exchange{"MonitorNotHex", "qRcmd,zz", "E01"}),
    [](const testing::TestParamInfo<Exchange>& tested) { return std::string(tested.param.name); });

// Written values are checked in the target's own registers too, because the same mistake in
// writing and reading would cancel out in a read back.
TEST_F(SessionTest, RegistersReadBackWhatWasWritten) {
  EXPECT_EQ(Ask("P0=78563412"), "OK");
  EXPECT_EQ(Ask("p0"), "78563412");
  EXPECT_EQ(target.regs[0], 0x12345678u);
  // Bits 0 and 63 are set, so a value cut to 32 bits or taken in the wrong byte order would
  // differ.
  EXPECT_EQ(Ask("P17=0100000000000080"), "OK");  // d0, eight bytes little-endian
  EXPECT_EQ(target.regs[kRegD0], 0x8000000000000001ull);

  const std::string all = Ask("g");
  ASSERT_EQ(all.size(), 2u * RegisterBlockBytes());
  EXPECT_EQ(all.substr(0, 8), "78563412");
  // A four-byte register takes 8 digits, so register n of this group starts at digit 8 * n:
  // register 3 at 24, pc (15) at 120.
  EXPECT_EQ(all.substr(8 * kRegPc, 8), "00000008");
  // G takes the same layout; a change in it lands in the right register.
  std::string changed = all;
  changed.replace(8 * 3, 8, "efbeadde");
  EXPECT_EQ(Ask("G" + changed), "OK");
  EXPECT_EQ(target.regs[3], 0xDEADBEEFu);
  EXPECT_EQ(target.regs[kRegD0], 0x8000000000000001ull);
  // A block one byte short is refused, and so is one of full length whose last digit is not hex.
  EXPECT_EQ(Ask("G" + changed.substr(2)), "E01");
  EXPECT_EQ(Ask("G" + changed.substr(0, changed.size() - 1) + "g"), "E01");
}

TEST_F(SessionTest, MemoryWritesLandByteForByte) {
  EXPECT_EQ(Ask("M20000004,3:a1b2c3"), "OK");
  EXPECT_EQ(Ask("m20000004,3"), "a1b2c3");
  // Handle gets payloads whose escapes the decoder has already removed, so '$', '#' and '}' stand
  // for themselves here. The length 16 is 12 characters up to the colon and 4 data bytes.
  EXPECT_EQ(Ask(std::string("X20000008,4:$#}\x03", 16)), "OK");
  EXPECT_EQ(Ask("m20000008,4"), "24237d03");
  // Reading flash before and after shows that the refused write left it unchanged.
  const std::string before = Ask("m08000000,4");
  EXPECT_EQ(Ask("M08000000,4:00000000"), "E0E");
  EXPECT_EQ(Ask("m08000000,4"), before);
  // A read longer than a reply can hold is cut to fit.
  EXPECT_LE(Ask("m20000000,ffffffff").size(), kMaxPayload);
}

TEST_F(SessionTest, SupportedAnnouncesTheFeaturesAndTheStopReasonsFollow) {
  // The debugger has to offer swbreak and hwbreak here, before the first stop, for the session to
  // name them in its stop replies.
  const std::string reply = Ask("qSupported:multiprocess+;swbreak+;hwbreak+;xmlRegisters=i386");
  for (const char* f : {"PacketSize=1000", "qXfer:features:read+", "qXfer:memory-map:read+",
                        "swbreak+", "hwbreak+", "vContSupported+", "QStartNoAckMode+"}) {
    EXPECT_NE(reply.find(f), std::string::npos) << f << " in " << reply;
  }
  EXPECT_EQ(Ask("Z0,8000010,2"), "OK");
  // From the reset pc, eight instructions lead to 0x08000010, and the run stops before the one
  // there executes.
  EXPECT_EQ(Ask("c"), "T05swbreak:;");
  EXPECT_EQ(target.regs[kRegPc], 0x08000010u);
  EXPECT_EQ(Ask("z0,8000010,2"), "OK");
  EXPECT_EQ(Ask("Z1,8000014,2"), "OK");
  // This run starts where the last one stopped and takes two more instructions.
  EXPECT_EQ(Ask("c"), "T05hwbreak:;");
  EXPECT_EQ(target.regs[kRegPc], 0x08000014u);
}

// No qSupported is sent, so the same breakpoint stops at the same pc but is reported as the bare
// signal.
TEST_F(SessionTest, WithoutTheDebuggersSupportBreakpointsStopAsPlainTraps) {
  EXPECT_EQ(Ask("Z0,8000010,2"), "OK");
  EXPECT_EQ(Ask("c"), "T05");
  EXPECT_EQ(target.regs[kRegPc], 0x08000010u);
}

// The stops follow the program around its loop: the store, then the load, then past the wrap at
// 0x08000080 to the store again, 56 instructions after the load. Z2 and Z3 are each removed before
// the next watchpoint is set, so only one can cause each stop.
TEST_F(SessionTest, WatchpointsReportTheirKindAndAddress) {
  EXPECT_EQ(Ask("Z2,20000010,4"), "OK");
  EXPECT_EQ(Ask("c"), "T05watch:20000010;");
  EXPECT_EQ(target.regs[kRegPc], FakeTarget::kStorePc + 2);  // right after the store
  EXPECT_EQ(Ask("z2,20000010,4"), "OK");
  EXPECT_EQ(Ask("Z3,20000040,4"), "OK");
  EXPECT_EQ(Ask("c"), "T05rwatch:20000040;");
  EXPECT_EQ(Ask("z3,20000040,4"), "OK");
  EXPECT_EQ(Ask("Z4,20000010,4"), "OK");
  EXPECT_EQ(Ask("c"), "T05awatch:20000010;");
  EXPECT_EQ(Ask("?"), "T05awatch:20000010;");  // the last stop, again
}

TEST_F(SessionTest, StepsRunOneInstructionAndRangeStepsLeaveTheRange) {
  EXPECT_EQ(Ask("s"), "T05");
  EXPECT_EQ(target.regs[kRegPc], 0x08000002u);
  // s:1 names thread 1, the only one, so the c after it has nothing left to act on and a single
  // instruction runs.
  EXPECT_EQ(Ask("vCont;s:1;c"), "T05");
  EXPECT_EQ(target.regs[kRegPc], 0x08000004u);
  // The address after ';' replaces pc before the step, which then leads from 0x08000040 to
  // 0x08000042.
  EXPECT_EQ(Ask("S05;8000040"), "T05");  // from a given address
  EXPECT_EQ(target.regs[kRegPc], 0x08000042u);
  // The end of the range is outside it: seven steps take pc from 0x08000042 to 0x08000050, where
  // the stepping ends.
  EXPECT_EQ(Ask("vCont;r8000042,8000050"), "T05");
  EXPECT_EQ(target.regs[kRegPc], 0x08000050u);
  // A watchpoint hit inside the range ends the range step there.
  EXPECT_EQ(Ask("Z2,20000010,4"), "OK");
  target.regs[kRegPc] = FakeTarget::kStorePc - 4;
  // This range covers the whole loop, so pc can never leave it and the watchpoint has to end the
  // step. From kStorePc - 4 the third instruction is the store.
  EXPECT_EQ(Ask("vCont;r8000000,8000080"), "T05watch:20000010;");
  EXPECT_EQ(target.regs[kRegPc], FakeTarget::kStorePc + 2);
}

TEST_F(SessionTest, ARunThatReachesItsEndReportsTheExitAndEndsTheSession) {
  // Resume compares the count with the limit before each instruction, so exactly 5000 run; the
  // exit status 0 comes back as W00.
  target.run_limit = 5000;
  EXPECT_EQ(Ask("vCont;c"), "W00");
  EXPECT_EQ(target.executed, 5000u);
}

TEST_F(SessionTest, MonitorCommandsAnswerInHexText) {
  // Command and answer both travel as hex text. An error reply such as E01 has an odd number of
  // characters, so FromHex fails and the message names the command.
  auto monitor = [&](const std::string& command) {
    std::string text;
    EXPECT_TRUE(FromHex(Ask("qRcmd," + ToHex(command)), &text)) << command;
    return text;
  };
  EXPECT_NE(monitor("help").find("monitor catch faults on|off"), std::string::npos);
  // pc is moved off the start so that the reset below has a visible effect.
  target.regs[kRegPc] = 0x08000040;
  target.executed = 77;
  EXPECT_EQ(monitor("cycles"), "executed 77\n");
  // The spaces around the command must not matter.
  EXPECT_EQ(monitor(" reset "), "board reset: halted before the first instruction\n");
  EXPECT_EQ(target.resets, 2);  // construction, then the command
  EXPECT_EQ(target.regs[kRegPc], FakeTarget::kStart);
  EXPECT_EQ(monitor("catch faults on"), "faults stop the debugger\n");
  EXPECT_TRUE(target.catch_faults);
  EXPECT_EQ(monitor("catch faults off"), "faults run their handlers\n");
  EXPECT_FALSE(target.catch_faults);
  EXPECT_EQ(monitor("catch faults maybe"),
            "unknown monitor command 'catch faults maybe'; monitor help lists them\n");
  // Still 2: no command after the reset, the unknown one included, has reset the board again.
  EXPECT_EQ(target.resets, 2);
}

// Fetches each document as a debugger does: a reply starts with 'm' when more follows and with 'l'
// when it is the last. The pieces joined must equal the document made in one go.
TEST_F(SessionTest, DescriptionDocumentsReadInChunksAreWhole) {
  for (const auto& [object, whole] :
       {std::pair{std::string("features:read:target.xml:"), TargetXml()},
        std::pair{std::string("memory-map:read::"), MemoryMapXml()}}) {
    std::string assembled;
    for (size_t offset = 0;;) {
      char range[32];
      // Offset and length are hex in the packet, so 100 goes out as 64.
      std::snprintf(range, sizeof range, "%zx,%x", offset, 100);
      const std::string reply = Ask("qXfer:" + object + range);
      ASSERT_FALSE(reply.empty());
      ASSERT_TRUE(reply[0] == 'm' || reply[0] == 'l') << reply;
      assembled += reply.substr(1);
      // The first character is the marker, so a reply of n characters moves the offset on by n -
      // 1.
      offset += reply.size() - 1;
      if (reply[0] == 'l') break;
      // A piece that is not the last must be full, the marker and 100 bytes. This also ends the
      // loop if a reply carries no data, since the offset would then stand still.
      ASSERT_EQ(reply.size(), 101u);
    }
    EXPECT_EQ(assembled, whole) << object;
  }
}

// These scripts are complete framed packets, so Serve runs with its decoder and acks. Each '+'
// acknowledges a packet; k gets nothing more, while vKill is answered with OK. In the fourth case
// the script just runs out after the reply, and the channel's -1 becomes kDisconnected.
TEST(SessionEnds, DetachKillAndDisconnectEachEndTheSessionTheirWay) {
  struct Case {
    std::string script;
    SessionEnd end;
    std::string sent;
  };
  const Case cases[] = {
      {"$D#44", SessionEnd::kDetached, "+$OK#9a"},
      {"$k#6b", SessionEnd::kKilled, "+"},
      {"$vKill;1#6e", SessionEnd::kKilled, "+$OK#9a"},
      {"$?#3f", SessionEnd::kDisconnected, "+$T05#b9"},
      // Nothing after D is served.
      {"$D#44$?#3f", SessionEnd::kDetached, "+$OK#9a"},
  };
  for (const Case& c : cases) {
    // Each script gets a new target, channel and session, so no case depends on how the one before
    // it ended.
    FakeTarget target;
    ScriptChannel channel(c.script);
    Session session(target, channel);
    EXPECT_EQ(session.Serve(), c.end) << c.script;
    EXPECT_EQ(channel.sent, c.sent) << c.script;
  }
}

// Packets that come while the target runs (a debugger sends none then) are
// queued up to a bound; past it each is answered as not kept, and a break-in
// behind them still stops the run. Those kept are served once it halts.
TEST(SessionQueue, PacketsPastTheBoundWhileRunningAreAnsweredAndTheBreakInStillStops) {
  for (const bool no_ack : {false, true}) {
    SCOPED_TRACE(no_ack ? "no-ack mode" : "ack mode");
    std::string script = no_ack ? "$QStartNoAckMode#b0" : "";
    script += "$c#63";
    for (int i = 0; i < 70; ++i) script += "$?#3f";
    script += "\x03";
    FakeTarget target;
    ScriptChannel channel(script);
    Session session(target, channel);
    EXPECT_EQ(session.Serve(), SessionEnd::kDisconnected);
    const std::string ack = no_ack ? "" : "+";
    std::string want = no_ack ? "+$OK#9a" : "";
    want += ack;  // for c
    // 64 queries find room; the other 6 are refused as they come.
    for (int i = 0; i < 6; ++i) want += no_ack ? "$E03#a8" : "-";
    want += "$T02#b6";
    for (int i = 0; i < 64; ++i) want += ack + "$T02#b6";
    EXPECT_EQ(channel.sent, want);
  }
}

TEST(SessionAcks, NakResendsTheLastReplyAndNoAckModeStopsAcknowledging) {
  FakeTarget target;
  // The checksum of qC is b4, so the copy with 00 is bad on purpose: with acks still on it would
  // draw a '-'. The comparison of all that was sent also proves the silent parts, as the '+' bytes
  // and the late '-' must add nothing.
  ScriptChannel channel("$qC#b4-$g#68+$QStartNoAckMode#b0+$qC#b4$qC#00-$D#44");
  Session session(target, channel);
  EXPECT_EQ(session.Serve(), SessionEnd::kDetached);
  EXPECT_EQ(channel.sent,
            "+$QC1#c5"      // qC answered
            "$QC1#c5"       // '-': sent again
            "-"             // bad checksum: asked again
            "+$OK#9a"       // no-ack mode granted, still acknowledged
            "$QC1#c5"       // from now on no '+'
                            // bad checksum dropped without '-'; '-' ignored
            "$OK#9a");
}

}  // namespace
}  // namespace lockin::debug
