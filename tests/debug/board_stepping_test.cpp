// Run control as the debugger sees it, on lockin-board --gdb: a table of
// protocol cases over a raw socket (steps and range steps that meet
// breakpoints and watched accesses, a watch range past 2^32, the bound on
// Z packets, xPSR's T bit), a stepped run that ends as the free run ends,
// and gdb-multiarch sessions with `watch` + `next` and a breakpoint inside
// a range step.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <ostream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "elf_image.h"
#include "gdb_driver.h"
#include "packet.h"
#include "raw_client.h"
#include "thumb.h"

namespace lockin::test {
namespace {

bool Has(const std::string& text, const std::string& what) {
  return text.find(what) != std::string::npos;
}

std::string Hex(uint32_t v) {
  char text[16];
  std::snprintf(text, sizeof text, "%x", v);
  return text;
}

const board::ElfImage& Image() {
  static const board::ElfImage image = [] {
    board::ElfImage i;
    std::string error;
    if (!i.Load(LOCKIN_FIRMWARE_IMAGE, &error)) ADD_FAILURE() << error;
    return i;
  }();
  return image;
}

uint32_t Symbol(const std::string& name) {
  const auto a = Image().Address(name);
  EXPECT_TRUE(a) << name;
  return a.value_or(0) & ~1u;
}

// A client of the server in no-ack mode: one packet out, one reply back.
class Rsp {
 public:
  explicit Rsp(uint16_t port) : fd_(ConnectLoopback(port)) {
    EXPECT_GE(fd_, 0);
    Send("qSupported:swbreak+;hwbreak+");
    const std::string bytes = debug::EncodePacket("QStartNoAckMode");
    send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    EXPECT_EQ(ReadReply(), "OK");
    no_ack_ = true;
  }
  ~Rsp() {
    Send("k");
    close(fd_);
  }
  std::string Send(const std::string& payload) {
    const std::string bytes = debug::EncodePacket(payload);
    send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    return payload == "k" ? std::string() : ReadReply();
  }
  uint32_t Pc() {
    const std::string le = Send("p0f");
    uint32_t v = 0;
    for (int i = 3; i >= 0 && le.size() >= 8; --i) v = v << 8 | static_cast<uint32_t>(std::stoul(le.substr(2 * i, 2), nullptr, 16));
    return v;
  }
  // The halfwords at `address`, through the server.
  board::Op Instruction(uint32_t address) {
    const std::string hex = Send("m" + Hex(address) + ",4");
    auto byte = [&](int i) { return static_cast<uint16_t>(std::stoul(hex.substr(2 * i, 2), nullptr, 16)); };
    if (hex.size() < 8) return {};
    return board::Decode(address, static_cast<uint16_t>(byte(0) | byte(1) << 8),
                         static_cast<uint16_t>(byte(2) | byte(3) << 8));
  }

 private:
  std::string ReadReply() {
    const std::string got = ReadUntil(fd_, [](const std::string& s) { return HasPacket(s); });
    const size_t dollar = got.find('$'), hash = got.find('#', dollar);
    if (dollar == std::string::npos || hash == std::string::npos) return "<no reply: " + got + ">";
    if (!no_ack_) send(fd_, "+", 1, MSG_NOSIGNAL);
    return got.substr(dollar + 1, hash - dollar - 1);
  }
  int fd_;
  bool no_ack_ = false;
};

// One protocol case: from the board halted at reset, what `run` sends; its
// last reply must match `reply`.
struct RspCase {
  const char* name;
  std::function<std::string(Rsp&)> run;
  std::string reply;
};

const RspCase kCases[] = {
    {"AStepOntoABreakpointStopsAtIt",
     [](Rsp& c) {
       const uint32_t second = Symbol("Reset_Handler") + c.Instruction(Symbol("Reset_Handler")).size;
       c.Send("Z0," + Hex(second) + ",2");
       return c.Send("vCont;s:1");
     },
     "T05swbreak:;"},
    {"ARangeStepStopsAtABreakpointInsideIt",
     [](Rsp& c) {
       uint32_t at = Symbol("Reset_Handler");
       for (int i = 0; i < 3; ++i) at += c.Instruction(at).size;
       c.Send("Z0," + Hex(at) + ",2");
       const std::string stop = c.Send("vCont;r" + Hex(Symbol("Reset_Handler")) + "," + Hex(at + 0x40));
       return stop + (c.Pc() == at ? " at it" : " elsewhere");
     },
     "T05swbreak:; at it"},
    {"ARangeStepReportsAWatchedWrite",
     [](Rsp& c) {
       c.Send("Z2," + Hex(Symbol("ptrTable")) + ",4");
       const uint32_t from = Symbol("Reset_Handler");
       return c.Send("vCont;r" + Hex(from) + "," + Hex(from + Image().Find("Reset_Handler")->size));
     },
     "T05watch:" + Hex(Symbol("ptrTable")) + ";"},
    {"AStepThatMakesAWatchedWriteReportsIt",
     [](Rsp& c) {
       // Stopped before the zeroing of .bss's last but one word, that
       // watch gone and the last word watched: the steps through the loop
       // reach the store again, and the step that makes it is the watch's.
       const uint32_t last = Symbol("_ebss") - 4;
       c.Send("Z2," + Hex(last - 4) + ",4");
       if (c.Send("c").rfind("T05watch:", 0) != 0) return std::string("no first stop");
       const uint32_t store = c.Pc();
       c.Send("z2," + Hex(last - 4) + ",4");
       c.Send("Z2," + Hex(last) + ",4");
       std::string stop = c.Send("s");  // the store it stopped before
       for (int i = 0; i < 8 && c.Pc() != store; ++i) stop = c.Send("s");
       return c.Pc() == store ? c.Send("s") : "never back at the store: " + stop;
     },
     "T05watch:" + Hex(Symbol("_ebss") - 4) + ";"},
    {"RangeStepsReportReadAndAccessWatchesOnARegister",
     [](Rsp& c) {
       const uint32_t handler = Symbol("ADC_IRQHandler");
       const std::string range = "vCont;r" + Hex(handler) + "," + Hex(handler + Image().Find("ADC_IRQHandler")->size);
       c.Send("Z0," + Hex(handler) + ",2");
       c.Send("c");
       c.Send("z0," + Hex(handler) + ",2");
       c.Send("Z3,4001214c,4");  // ADC2 DR
       const std::string read = c.Send(range);
       c.Send("z3,4001214c,4");
       c.Send("Z0," + Hex(handler) + ",2");
       c.Send("c");  // the next sample
       c.Send("z0," + Hex(handler) + ",2");
       c.Send("Z4,4001214c,4");
       return read + " " + c.Send(range);
     },
     "T05rwatch:4001214c; T05awatch:4001214c;"},
    {"AWatchRangePastTheTopEndsThere",
     [](Rsp& c) {
       const std::string set = c.Send("Z2,20000000,ffffffff");
       return set + " " + c.Send("c");
     },
     "OK T05watch:2[0-9a-f]{7};"},
    {"BreakpointsAndWatchpointsAreBounded",
     [](Rsp& c) {
       std::string replies;
       for (uint32_t i = 0; i <= 256; ++i) {
         const std::string r = c.Send("Z0," + Hex(0x08010000 + 2 * i) + ",2");
         if (i == 255 || i == 256) replies += r + " ";
       }
       replies += c.Send("Z0,08010000,2") + " ";  // set already
       c.Send("z0,08010000,2");
       replies += c.Send("Z0," + Hex(0x08010000 + 2 * 256) + ",2") + " ";
       for (uint32_t i = 0; i <= 32; ++i) {
         const std::string r = c.Send("Z2," + Hex(0x2001f000 + 4 * i) + ",4");
         if (i == 31 || i == 32) replies += r + " ";
       }
       return replies;
     },
     "OK E0E OK OK OK E0E "},
    {"XpsrWrittenWithTClearFaultsAtTheNextInstruction",
     [](Rsp& c) {
       c.Send("qRcmd," + debug::ToHex("catch faults on"));
       const std::string set = c.Send("P10=00000000");
       const std::string read = c.Send("p10");
       return set + " " + read + " " + c.Send("c");
     },
     "OK 00000000 T04"},
};

void PrintTo(const RspCase& c, std::ostream* os) { *os << c.name; }

class RspCases : public testing::TestWithParam<RspCase> {};

TEST_P(RspCases, AnswerAsTheProtocolDocuments) {
  BoardUnderGdb board({"--samples", "2"});
  std::string reply;
  {
    Rsp client(board.Port());
    reply = GetParam().run(client);
  }
  EXPECT_TRUE(std::regex_match(reply, std::regex(GetParam().reply))) << reply;
  board.Finish();
}

INSTANTIATE_TEST_SUITE_P(Board, RspCases, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<RspCase>& c) { return std::string(c.param.name); });

std::string WithoutSpeed(const std::string& summary, const std::string& tag) {
  std::string kept;
  std::istringstream in(summary);
  for (std::string line; std::getline(in, line);) {
    if (Has(line, "simulation speed")) continue;
    for (size_t at; (at = line.find(tag)) != std::string::npos;) line.replace(at, tag.size(), "X");
    kept += line + "\n";
  }
  return kept;
}

// Stepping charges what running charges: N steps from reset (the boot's
// clock and flash set-up among them), then a continue, give the run the
// tool makes without a debugger, sample for sample.
TEST(SteppedRun, EndsAsTheFreeRunEnds) {
  const std::string dir = MakeTempDir("rsp-run");
  auto args = [&](const std::string& tag) {
    return std::vector<std::string>{"--samples", "40", "--csv", dir + "/" + tag + ".csv"};
  };
  std::vector<std::string> plain = {LOCKIN_BOARD_PATH, "--image", LOCKIN_FIRMWARE_IMAGE};
  for (const std::string& a : args("free")) plain.push_back(a);
  const ToolResult free = RunTool(plain);
  ASSERT_EQ(free.status, 0) << free.err;

  BoardUnderGdb board(args("stepped"));
  {
    Rsp client(board.Port());
    for (int i = 0; i < 25000; ++i) ASSERT_EQ(client.Send("s"), "T05") << "step " << i;
    EXPECT_EQ(client.Send("c"), "W00");
  }
  const ToolResult stepped = board.Finish();
  ASSERT_EQ(stepped.status, 0) << stepped.err;
  const std::string a = ReadFile(dir + "/free.csv"), b = ReadFile(dir + "/stepped.csv");
  ASSERT_GT(a.size(), 1000u);
  // The first sample's row (its time is its cycle), then every row.
  EXPECT_EQ(a.substr(0, a.find('\n', a.find('\n') + 1)), b.substr(0, b.find('\n', b.find('\n') + 1)));
  EXPECT_TRUE(a == b) << "the CSV differs";
  EXPECT_EQ(WithoutSpeed(free.out, "free"), WithoutSpeed(stepped.out, "stepped"));
}

// gdb's `next` through the interrupt's lines, one of which writes k,
// reports the watchpoint where it fires; a breakpoint on an instruction
// inside a line stops the next there.
TEST(SteppingUnderGdb, NextReportsAWatchpointAndStopsAtABreakpointInsideTheLine) {
  BoardUnderGdb board({"--samples", "4"});
  const ToolResult gdb = RunGdb(board.Port(), R"(
break *ADC_IRQHandler
continue
watch k
set $nexts = 0
while k == 0 && $nexts < 100
  next
  set $nexts = $nexts + 1
end
printf "after %d next k=%d\n", $nexts, k
delete
break *ADC_IRQHandler
continue
delete
x/3i $pc
break *$_
printf "inside=%#x\n", $_
next
printf "stopped pc=%#x\n", $pc
kill
)");
  const std::string& o = gdb.out;
  EXPECT_TRUE(Has(o, "Hardware watchpoint 2: k\n\nOld value = 0\nNew value = 1")) << o;
  EXPECT_TRUE(std::regex_search(o, std::regex("after [0-9]+ next k=1"))) << o;
  const size_t inside = o.find("inside=");
  ASSERT_NE(inside, std::string::npos) << o;
  const std::string address = o.substr(inside + 7, o.find('\n', inside) - inside - 7);
  EXPECT_TRUE(Has(o, "Breakpoint 4, 0x0" + address.substr(2) + " in ADC_IRQHandler")) << o;
  EXPECT_TRUE(Has(o, "stopped pc=" + address)) << o;
  board.Finish();
}

}  // namespace
}  // namespace lockin::test
