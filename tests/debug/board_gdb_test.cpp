// The firmware image on lockin-board --gdb, debugged by Debian's
// gdb-multiarch in batch mode as a user would: the reset state, the
// interrupt's breakpoint and its frames, watchpoints, the FPU registers, a
// changed coefficient against the host chain, flash refused, the monitor
// commands, a break-in, a run that a continuing debugger leaves as it is,
// one that a reset starts over with its inputs and captures, and one that
// fails.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "clock_figures.h"
#include "fresh_state.h"
#include "gdb_driver.h"
#include "packet.h"
#include "raw_client.h"
#include "tcp.h"
#include "signal_chain.h"

namespace lockin::test {
namespace {

bool Has(const std::string& text, const std::string& what) {
  return text.find(what) != std::string::npos;
}

// The first hex or decimal number after `marker`.
uint64_t NumberAfter(const std::string& text, const std::string& marker) {
  const size_t at = text.find(marker);
  if (at == std::string::npos) {
    ADD_FAILURE() << "no '" << marker << "' in\n" << text;
    return 0;
  }
  return std::stoull(text.substr(at + marker.size()), nullptr, 0);
}

// A summary but for the wall-clock speed, with `tag` in file names as X.
std::string Summary(const std::string& text, const std::string& tag) {
  std::string kept;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (Has(line, "simulation speed")) continue;
    for (size_t at; (at = line.find(tag)) != std::string::npos;) line.replace(at, tag.size(), "X");
    kept += line + "\n";
  }
  return kept;
}

std::vector<std::string> CsvColumn(const std::string& csv, size_t column) {
  std::vector<std::string> values;
  std::istringstream in(csv);
  std::string line;
  std::getline(in, line);  // header
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string field;
    for (size_t c = 0; c <= column && std::getline(fields, field, ','); ++c) {
    }
    values.push_back(field);
  }
  return values;
}

TEST(BoardUnderGdb, HaltsAtResetAndStepiRunsTheFirstInstruction) {
  BoardUnderGdb board({"--samples", "1"});
  EXPECT_TRUE(std::regex_search(board.PortLine(),
                                std::regex("127\\.0\\.0\\.1:" + std::to_string(board.Port()) + "$")))
      << board.PortLine();
  const ToolResult gdb = RunGdb(board.Port(), R"(
printf "pc=%#x sp=%#x vector0=%#x vector1=%#x\n", $pc, $sp, *(unsigned *)0x08000000, *(unsigned *)0x08000004
info symbol $pc
x/2i $pc
monitor cycles
stepi
printf "stepped pc=%#x\n", $pc
monitor cycles
detach
)");
  ASSERT_EQ(gdb.status, 0) << gdb.out << gdb.err;
  const std::string& o = gdb.out;
  EXPECT_EQ(NumberAfter(o, "pc="), NumberAfter(o, "vector1=") & ~1ull) << o;
  EXPECT_EQ(NumberAfter(o, " sp="), NumberAfter(o, "vector0=")) << o;
  EXPECT_TRUE(Has(o, "Reset_Handler in section .text")) << o;
  // x/2i lists the first two instructions: the step lands on the second.
  std::smatch m;
  const std::regex second(R"(\n\s+(0x[0-9a-f]+) <Reset_Handler\+\d+>:)");
  ASSERT_TRUE(std::regex_search(o, m, second)) << o;
  EXPECT_EQ(NumberAfter(o, "stepped pc="), std::stoull(m[1].str(), nullptr, 16)) << o;
  const size_t first = o.find("cycles ");
  ASSERT_NE(first, std::string::npos) << o;
  const uint64_t before = NumberAfter(o, "cycles ");
  const uint64_t after = NumberAfter(o.substr(first + 7), "cycles ");
  EXPECT_EQ(before, 0u);
  EXPECT_GE(after, 1u);
  EXPECT_LE(after, 10u);  // one instruction and its flash wait states
  const ToolResult run = board.Finish();
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(Has(run.out, "samples                1\n")) << run.out;
}

TEST(BoardUnderGdb, InterruptBreakpointShowsEachSampleAndUnwindsToMain) {
  BoardUnderGdb board({"--seconds", "1"});
  const ToolResult gdb = RunGdb(board.Port(), R"(
break *ADC_IRQHandler
continue
info symbol $pc
printf "first ptrTable=%d k=%d exception=%d\n", ptrTable, k, $xpsr & 0x1ff
printf "adc2 dr=%#x sr=%#x\n", *(unsigned *)0x4001214C, *(unsigned *)0x40012100
bt
monitor cycles
continue
printf "second ptrTable=%d k=%d\n", ptrTable, k
monitor cycles
delete
while ($xpsr & 0x1ff) != 0
  stepi
end
printf "out exception=%d\n", $xpsr & 0x1ff
info symbol $pc
kill
)");
  const std::string& o = gdb.out;
  EXPECT_TRUE(Has(o, "ADC_IRQHandler in section .text")) << o;
  EXPECT_TRUE(Has(o, "first ptrTable=4096 k=0 exception=34")) << o;
  EXPECT_TRUE(Has(o, "second ptrTable=16096 k=1")) << o;
  // Reading ADC2's data register through the debugger leaves its
  // end-of-conversion flag set (a read by the core clears it): the
  // interrupt reads it next.
  EXPECT_GT(NumberAfter(o, "adc2 dr="), 1900u) << o;  // the tone around 2048
  EXPECT_EQ(NumberAfter(o, " sr=") & 0x2, 0x2u) << o;
  // The backtrace crosses the exception frame into the main loop.
  const size_t frame = o.find("<signal handler called>");
  ASSERT_NE(frame, std::string::npos) << o;
  EXPECT_NE(o.find(" main () at ", frame), std::string::npos) << o;
  // One sample period (16802 cycles) between the two stops, less the
  // jitter of taking the interrupt at a block boundary.
  const uint64_t first = NumberAfter(o, "cycles ");
  const uint64_t second = NumberAfter(o.substr(o.find("second ptrTable")), "cycles ");
  EXPECT_NEAR(static_cast<double>(second - first), clocks::kCyclesPerSample, 20.0) << o;
  // Stepping out of the handler returns to thread mode, in main's loop.
  EXPECT_TRUE(Has(o, "out exception=0")) << o;
  EXPECT_TRUE(std::regex_search(o, std::regex(R"(\nmain( \+ \d+)? in section \.text)"))) << o;
  const ToolResult run = board.Finish();
  EXPECT_EQ(run.status, 1);
  EXPECT_TRUE(Has(run.err, "lockin-board: run killed by the debugger at 0.123")) << run.err;
  EXPECT_FALSE(Has(run.out, "samples ")) << run.out;
}

TEST(BoardUnderGdb, WatchpointsStopOnTheWriteAndOnTheRegisterAccesses) {
  BoardUnderGdb board({"--samples", "3"});
  const ToolResult gdb = RunGdb(board.Port(), R"(
watch k
continue
continue
printf "after the write k=%d\n", k
info symbol $pc
delete
rwatch *(unsigned *)0x4001214C
continue
info symbol $pc
delete
awatch *(unsigned *)0x40007414
continue
info symbol $pc
delete
detach
)");
  ASSERT_EQ(gdb.status, 0) << gdb.out << gdb.err;
  const std::string& o = gdb.out;
  // The reset routine's zeroing of .bss writes k first (the board paints
  // SRAM at power-on), then the first sample; GDB shows each new value at
  // the stop right after the store.
  const size_t zeroed = o.find("\nNew value = 0\nReset_Handler ()");
  ASSERT_NE(zeroed, std::string::npos) << o;
  EXPECT_NE(o.find("Old value = 0\nNew value = 1", zeroed), std::string::npos) << o;
  EXPECT_TRUE(Has(o, "after the write k=1")) << o;
  EXPECT_TRUE(Has(o, "Hardware read watchpoint 2: *(unsigned *)0x4001214C")) << o;
  EXPECT_TRUE(Has(o, "Hardware access (read/write) watchpoint 3: *(unsigned *)0x40007414")) << o;
  // All three stops are in the interrupt (inlined code keeps its name).
  size_t at = 0, in_handler = 0;
  while ((at = o.find("ADC_IRQHandler", at)) != std::string::npos) ++in_handler, ++at;
  EXPECT_GE(in_handler, 3u) << o;
  const ToolResult run = board.Finish();
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(Has(run.out, "samples                3\n")) << run.out;
}

// The first sample of a constant input on the host chain.
struct FirstSample {
  float sum_of_squares;
  float magnitude;
};

FirstSample HostFirstSample(uint32_t word) {
  RestorePowerOnState();
  LockIn_BuildTable();
  LockIn_ProcessSample(word);
  const float sum = FY0[0] * FY0[0] + FY90[0] * FY90[0];
  return {sum, std::sqrt(sum)};
}

TEST(BoardUnderGdb, FpuRegistersHoldWhatTheChainComputes) {
  // The square root of the interrupt's pass: its operands from gdb's own
  // disassembly, e.g. "vsqrt.f32 s13, s15".
  const std::string listing = Disassemble("ADC_IRQHandler");
  std::smatch m;
  ASSERT_TRUE(std::regex_search(listing, m,
                                std::regex(R"((0x[0-9a-f]+) <\+\d+>:\s+vsqrt\.f32\s+(s\d+), (s\d+))")))
      << listing;
  const std::string address = m[1], result = m[2], operand = m[3];
  BoardUnderGdb board({"--constant", "3000", "--samples", "2"});
  const ToolResult gdb = RunGdb(board.Port(), "break *" + address + "\ncontinue\n"
      "printf \"operand=\"\noutput/x $" + operand + "\nprintf \"\\n\"\n"
      "stepi\n"
      "printf \"\\nresult=\"\noutput/x $" + result + "\nprintf \"\\n\"\n"
      "info registers " + result + " fpscr\n"
      "p $d" + std::to_string(std::stoi(result.substr(1)) / 2) + "\n"
      "delete\ndetach\n");
  ASSERT_EQ(gdb.status, 0) << gdb.out << gdb.err;
  const FirstSample host = HostFirstSample(3000);
  ASSERT_GT(host.magnitude, 0.0f);
  EXPECT_EQ(NumberAfter(gdb.out, "operand="), std::bit_cast<uint32_t>(host.sum_of_squares)) << gdb.out;
  EXPECT_EQ(NumberAfter(gdb.out, "result="), std::bit_cast<uint32_t>(host.magnitude)) << gdb.out;
  EXPECT_TRUE(Has(gdb.out, "fpscr ")) << gdb.out;
  EXPECT_EQ(board.Finish().status, 0);
}

TEST(BoardUnderGdb, SetVarOnACoefficientChangesTheCodesAsTheHostChainPredicts) {
  constexpr int kSamples = 40;
  const std::string dir = MakeTempDir("gdb-set-var");
  BoardUnderGdb board({"--constant", "3000", "--samples", std::to_string(kSamples), "--csv",
                       dir + "/run.csv"});
  const ToolResult gdb = RunGdb(board.Port(), R"(
break *ADC_IRQHandler
continue
set var a[0] = a[0] * 2
delete
detach
)");
  ASSERT_EQ(gdb.status, 0) << gdb.out << gdb.err;
  ASSERT_EQ(board.Finish().status, 0);
  const std::vector<std::string> dac2 = CsvColumn(ReadFile(dir + "/run.csv"), 3);
  ASSERT_EQ(dac2.size(), static_cast<size_t>(kSamples));

  std::vector<std::string> changed, unchanged;
  for (const bool change : {true, false}) {
    RestorePowerOnState();
    LockIn_BuildTable();
    if (change) a[0] *= 2.0f;
    for (int n = 0; n < kSamples; ++n) {
      (change ? changed : unchanged).push_back(std::to_string(LockIn_ProcessSample(3000).dac2Code));
    }
  }
  EXPECT_EQ(dac2, changed);
  EXPECT_NE(changed, unchanged);  // the change shows in the codes at all
}

TEST(BoardUnderGdb, MonitorResetStartsOverAndFlashWritesAreRefused) {
  BoardUnderGdb board({"--seconds", "1"});
  // The refused write is an error, which ends gdb's batch script; gdb
  // detaches as it leaves, and the run goes on to its end.
  const ToolResult gdb = RunGdb(board.Port(), R"(
monitor help
break *ADC_IRQHandler
continue
continue
printf "before reset ptrTable=%d k=%d\n", ptrTable, k
monitor cycles
monitor reset
maintenance flush register-cache
printf "reset pc=%#x vector1=%#x\n", $pc, *(unsigned *)0x08000004
monitor cycles
continue
printf "again ptrTable=%d k=%d\n", ptrTable, k
monitor catch faults on
monitor catch faults off
monitor frobnicate
delete
printf "odr before=%#x\n", *(unsigned *)0x40021014
set var *(unsigned *)0x40021018 = 0x100
printf "odr after=%#x\n", *(unsigned *)0x40021014
printf "flash before=%#x\n", *(unsigned *)0x08000100
set var *(unsigned *)0x08000100 = 0x12345678
detach
)");
  const std::string& o = gdb.out;
  EXPECT_TRUE(Has(o, "monitor catch faults on|off")) << o;  // from monitor help
  EXPECT_TRUE(Has(o, "before reset ptrTable=16096 k=1")) << o;
  EXPECT_TRUE(Has(o, "board reset: halted before the first instruction")) << o;
  EXPECT_EQ(NumberAfter(o, "reset pc="), NumberAfter(o, "vector1=") & ~1ull) << o;
  EXPECT_TRUE(Has(o, "cycles 0 (estimated)")) << o;
  EXPECT_TRUE(Has(o, "again ptrTable=4096 k=0")) << o;
  EXPECT_TRUE(Has(o, "faults stop the debugger")) << o;
  EXPECT_TRUE(Has(o, "faults run their handlers")) << o;
  EXPECT_TRUE(Has(o, "unknown monitor command 'frobnicate'")) << o;
  // BSRR reads as 0; its write sets PE8 in ODR: the register's write path.
  EXPECT_EQ(NumberAfter(o, "odr before=") & 0x100, 0u) << o;
  EXPECT_EQ(NumberAfter(o, "odr after=") & 0x100, 0x100u) << o;
  EXPECT_TRUE(Has(o, "Writing to flash memory forbidden")) << o;
  const ToolResult run = board.Finish(150);  // a second of sampling, slow under the sanitizers
  EXPECT_EQ(run.status, 0) << run.err;
  // The capture starts over with the board: one second from the reset.
  EXPECT_TRUE(Has(run.out, "run                    1.000000 s simulated")) << run.out;
  EXPECT_TRUE(Has(run.out, "boot to first trigger  123.105 ms")) << run.out;
  EXPECT_TRUE(Has(run.out, "samples                8768\n")) << run.out;  // as without a debugger
}

TEST(BoardUnderGdb, CtrlCHaltsTheRunningBoard) {
  // A run far longer than the test: only the break-in stops it.
  BoardUnderGdb board({"--seconds", "3600"});
  const ToolResult gdb = RunGdb(board.Port(), R"(
printf "continuing\n"
continue
printf "halted\n"
monitor cycles
shell sleep 0.2
monitor cycles
kill
)", /*interrupt_after=*/"continuing");
  ASSERT_EQ(gdb.status, 0) << gdb.out << gdb.err;
  const std::string& o = gdb.out;
  EXPECT_TRUE(Has(o, "Program received signal SIGINT")) << o;
  // Halted: time stands still while the debugger looks.
  const size_t halted = o.find("halted");
  ASSERT_NE(halted, std::string::npos) << o;
  const uint64_t first = NumberAfter(o.substr(halted), "cycles ");
  const uint64_t second = NumberAfter(o.substr(o.find("cycles ", halted) + 7), "cycles ");
  EXPECT_GT(first, 0u);
  EXPECT_EQ(first, second) << o;
  const ToolResult run = board.Finish();
  EXPECT_EQ(run.status, 1) << run.err;
  EXPECT_TRUE(Has(run.err, "lockin-board: run killed by the debugger at ")) << run.err;
}

TEST(BoardUnderGdb, AContinuingDebuggerLeavesCapturesAndSummaryByteForByte) {
  const std::string dir = MakeTempDir("gdb-identical");
  auto args = [&](const std::string& tag) {
    return std::vector<std::string>{"--samples", "300", "--noise", "3", "--csv", dir + "/" + tag + ".csv",
                                    "--vcd", dir + "/" + tag + ".vcd", "--trace", dir + "/" + tag + ".trace"};
  };
  std::vector<std::string> plain = {LOCKIN_BOARD_PATH, "--image", LOCKIN_FIRMWARE_IMAGE};
  for (const std::string& a : args("plain")) plain.push_back(a);
  const ToolResult without = RunTool(plain);
  ASSERT_EQ(without.status, 0) << without.err;

  BoardUnderGdb board(args("debugged"));
  const ToolResult gdb = RunGdb(board.Port(), "continue\n");
  EXPECT_TRUE(Has(gdb.out, "exited normally")) << gdb.out << gdb.err;
  const ToolResult with = board.Finish();
  ASSERT_EQ(with.status, 0) << with.err;
  for (const char* ext : {".csv", ".vcd", ".trace"}) {
    const std::string a = ReadFile(dir + "/plain" + ext), b = ReadFile(dir + "/debugged" + ext);
    EXPECT_GT(a.size(), 1000u) << ext;
    EXPECT_TRUE(a == b) << ext << " differs";
  }
  EXPECT_EQ(Summary(without.out, "plain"), Summary(with.out, "debugged"));
}

// After `monitor reset` the board and all it feeds start over: the device
// under test, the noise of a source, the captures. The run from the reset
// is then the run without a debugger, file for file.
TEST(BoardUnderGdb, MonitorResetMidRunStartsInputsAndCapturesOverWithTheBoard) {
  const std::string dir = MakeTempDir("gdb-reset-inputs");
  const std::vector<std::string> inputs[] = {
      {"--dut", "gain=0.1,lowpass=2000,noise=0.01"},
      {"--noise", "3"},
  };
  int n = 0;
  for (const std::vector<std::string>& input : inputs) {
    SCOPED_TRACE(input[1]);
    const std::string tag = dir + "/" + std::to_string(n++);
    auto args = [&](const std::string& run) {
      std::vector<std::string> a = {"--seconds", "0.3", "--csv", tag + run + ".csv",
                                    "--vcd", tag + run + ".vcd"};
      a.insert(a.end(), input.begin(), input.end());
      return a;
    };
    std::vector<std::string> plain = {LOCKIN_BOARD_PATH, "--image", LOCKIN_FIRMWARE_IMAGE};
    for (const std::string& a : args("plain")) plain.push_back(a);
    const ToolResult without = RunTool(plain);
    ASSERT_EQ(without.status, 0) << without.err;

    BoardUnderGdb board(args("debugged"));
    const ToolResult gdb = RunGdb(board.Port(), R"(
break ADC_IRQHandler
continue
continue
monitor reset
delete
continue
)");
    EXPECT_TRUE(Has(gdb.out, "board reset: halted before the first instruction")) << gdb.out;
    EXPECT_TRUE(Has(gdb.out, "exited normally")) << gdb.out << gdb.err;
    const ToolResult with = board.Finish();
    ASSERT_EQ(with.status, 0) << with.err;
    for (const char* ext : {".csv", ".vcd"}) {
      const std::string a = ReadFile(tag + "plain" + ext), b = ReadFile(tag + "debugged" + ext);
      EXPECT_GT(a.size(), 1000u) << ext;
      EXPECT_TRUE(a == b) << ext << " differs";
    }
    EXPECT_EQ(Summary(without.out, "plain"), Summary(with.out, "debugged"));
  }
}

// A run that takes a fault fails (status 1): the debugger is told so, by
// the exit status, or by the fault's signal when it catches faults.
TEST(BoardUnderGdb, AFaultingRunTellsTheDebuggerItFailed) {
  struct Case {
    const char* script;
    const char* gdb_says;
  };
  const Case cases[] = {
      {"set var $pc = 0x50000000\ncontinue\n", "exited with code 01]"},
      {"monitor catch faults on\nset var $pc = 0x50000000\ncontinue\ninfo symbol $pc\nkill\n",
       "Program received signal SIGSEGV"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    BoardUnderGdb board({"--seconds", "0.05"});
    const ToolResult gdb = RunGdb(board.Port(), c.script);
    EXPECT_TRUE(Has(gdb.out, c.gdb_says)) << gdb.out << gdb.err;
    EXPECT_FALSE(Has(gdb.out, "exited normally")) << gdb.out;
    const ToolResult run = board.Finish();
    EXPECT_EQ(run.status, 1) << run.err;
  }
}

TEST(BoardUnderGdb, BadGdbOptionsAreUsageErrorsWithOneLine) {
  debug::TcpListener taken;
  std::string error;
  ASSERT_TRUE(taken.Listen(0, &error)) << error;
  const std::string port = std::to_string(taken.Port());
  struct Case {
    std::vector<std::string> args;
    std::string says;
  };
  const Case cases[] = {
      {{"--gdb", "65536"}, "--gdb: Value 65536 not in range 0 to 65535"},
      {{"--gdb", "x"}, "--gdb: Value x not in range"},
      {{"--gdb", "0", "--dut", "gain=1", "--dut", "gain=2"}, "--gdb serves one board: give one --dut"},
      {{"--gdb", "0", "--dut-sweep", "gain=1:2:3"}, "--dut-sweep excludes --gdb"},
      {{"--gdb", port}, "cannot listen on 127.0.0.1:" + port + ": Address already in use"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> argv = {LOCKIN_BOARD_PATH, "--image", LOCKIN_FIRMWARE_IMAGE, "--samples", "1"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const ToolResult r = RunTool(argv);
    EXPECT_EQ(r.status, 2) << c.says;
    EXPECT_TRUE(Has(r.err, c.says)) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_TRUE(r.out.empty()) << r.out;
  }
}

struct RawCase {
  const char* name;
  std::string bytes;
  std::string answer;
};

TEST(BoardUnderGdb, RawMalformedPacketsAreAnsweredAndADroppedConnectionLetsTheRunGoOn) {
  BoardUnderGdb board({"--samples", "2"});
  const int fd = ConnectLoopback(board.Port());
  ASSERT_GE(fd, 0);
  // Halted at reset: nothing is in DHR12R2 yet, flash holds the vectors.
  const RawCase cases[] = {
      {"BadChecksum", "$g#00", "-"},
      {"Oversized", debug::EncodePacket(std::string(debug::kMaxPayload + 1, 'g')), "+$E02#a7"},
      {"Unknown", debug::EncodePacket("qNoSuchThing"), "+$#00"},
      {"BadArguments", debug::EncodePacket("m08000000"), "+$E01#a6"},
      {"RegisterPastTheTable", debug::EncodePacket("p99"), "+$E01#a6"},
      {"FlashWriteRefused", debug::EncodePacket("M08000000,4:00000000"), "+$E0E#ba"},
      {"NothingThere", debug::EncodePacket("m30000000,4"), "+$E0E#ba"},
      {"UnmodelledRegister", debug::EncodePacket("m40007800,4"), "+$E0E#ba"},
      {"InitialStackPointer", debug::EncodePacket("m08000000,4"), "+" + debug::EncodePacket("00000220")},
      {"DacRegisterPeek", debug::EncodePacket("m40007414,4"), "+" + debug::EncodePacket("00000000")},
      {"Noise", "junk\r\n", ""},
  };
  for (const RawCase& c : cases) {
    ASSERT_EQ(send(fd, c.bytes.data(), c.bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(c.bytes.size()));
    const std::string next = debug::EncodePacket("qC");
    send(fd, next.data(), next.size(), MSG_NOSIGNAL);
    const std::string want = c.answer + "+$QC1#c5";
    EXPECT_EQ(ReadUntil(fd, [&](const std::string& got) { return got.size() >= want.size(); }), want)
        << c.name;
  }
  // Gone without D or k: the run goes on to its end, and says why.
  close(fd);
  const ToolResult run = board.Finish();
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(Has(run.err, "the debugger disconnected without detaching; the run goes on to its end"))
      << run.err;
  EXPECT_TRUE(Has(run.out, "samples                2\n")) << run.out;
}

}  // namespace
}  // namespace lockin::test
