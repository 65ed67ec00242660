// The seams the bench offers for sources that respond to the outputs: a PA2
// source that sees DAC1's output changes with their times, beside a capture
// watching the same output; and what a source or observer that throws does
// to the run.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "bench.h"

namespace lockin::bench {
namespace {

TEST(Seams, Pa2SourceSeesEveryDac1ChangeBeforeItsSamplingInstant) {
  Board board(BoardOptions{.trace = false});
  std::string error;
  ASSERT_TRUE(board.Load(LOCKIN_FIRMWARE_IMAGE, &error)) << error;
  // A loopback from PA4 to PA2: each conversion takes the DAC1 code that was
  // on the pin at its sampling instant.
  std::vector<std::pair<double, uint32_t>> dac1;  // seconds, code
  const auto id = board.machine().on_dac_output.Add([&](uint64_t cycle, int channel, uint32_t code) {
    if (channel == 1) dac1.push_back({board.SecondsAt(cycle), code});
  });
  double last_instant = 0;
  board.machine().analog_pa[2] = [&](uint64_t, double seconds) {
    EXPECT_GE(seconds, last_instant);
    last_instant = seconds;
    uint32_t code = 0;
    for (const auto& [at, c] : dac1) {
      if (at <= seconds) code = c;
    }
    return code;
  };
  std::optional<Capture> capture(board);
  ASSERT_EQ(RunSamples(board, *capture, 40), StopReason::kPredicate);
  const auto& records = capture->Conversions();
  ASSERT_GE(records.size(), 40u);
  EXPECT_EQ(records[0].pa2_word, 0u) << "DAC1 held 0 before the first sample";
  for (size_t i = 1; i < 40; ++i) {
    ASSERT_TRUE(records[i - 1].has_codes);
    EXPECT_EQ(records[i].pa2_word, static_cast<uint32_t>(records[i - 1].dac1_code)) << i;
  }
  // Both observers saw every change.
  ASSERT_GE(dac1.size(), 40u);
  EXPECT_EQ(capture->Dac1().size(), dac1.size());

  // The capture's observers leave with it; the source's stays, until removed.
  capture.reset();
  const size_t seen = dac1.size();
  board.RunForCycles(5 * kSamplePeriodCycles);
  EXPECT_GE(dac1.size(), seen + 4);
  board.machine().on_dac_output.Remove(id);
  EXPECT_TRUE(board.machine().on_dac_output.Empty());
  const size_t before_removal = dac1.size();
  board.RunForCycles(2 * kSamplePeriodCycles);
  EXPECT_EQ(dac1.size(), before_removal);
}


// A source or observer that throws is called from inside the engine: the
// run must stop there with the complaint, and keep what it had recorded,
// rather than end the process.
TEST(Seams, ASourceOrObserverThatThrowsStopsTheRunWithItsComplaint) {
  constexpr uint64_t kGood = 5;  // samples before the fault
  struct Case {
    const char* name;
    // Installs the faulty part on the board; `samples` counts the capture's.
    std::function<void(Board&, const Capture&)> install;
  };
  const Case cases[] = {
      {"Pa2SourceAtAConversion",
       [](Board& board, const Capture& capture) {
         board.machine().analog_pa[2] = [&capture](uint64_t, double) -> uint32_t {
           if (capture.Samples() >= kGood) throw std::invalid_argument("pa2 gave up");
           return 2048;
         };
       }},
      {"Dac1ObserverAtAWrite",
       [](Board& board, const Capture& capture) {
         board.machine().on_dac_output.Add([&capture](uint64_t, int, uint32_t) {
           if (capture.Samples() >= kGood) throw std::runtime_error("dac observer gave up");
         });
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Board board(BoardOptions{.trace = false});
    std::string error;
    ASSERT_TRUE(board.Load(LOCKIN_FIRMWARE_IMAGE, &error)) << error;
    Capture capture(board);
    c.install(board, capture);
    EXPECT_EQ(RunSamples(board, capture, 100), StopReason::kEngineError);
    EXPECT_GE(capture.Samples(), kGood);
    EXPECT_LT(capture.Samples(), kGood + 2);
    std::string said;
    for (const board::Problem& p : board.Problems()) said += board::Describe(p) + "\n";
    EXPECT_NE(said.find("a callback failed: "), std::string::npos) << said;
    EXPECT_NE(said.find("gave up"), std::string::npos) << said;
  }
  // The control: the same run without the fault reaches its samples.
  Board board(BoardOptions{.trace = false});
  std::string error;
  ASSERT_TRUE(board.Load(LOCKIN_FIRMWARE_IMAGE, &error)) << error;
  Capture capture(board);
  board.machine().analog_pa[2] = [](uint64_t, double) -> uint32_t { return 2048; };
  EXPECT_EQ(RunSamples(board, capture, 100), StopReason::kPredicate);
}

}  // namespace
}  // namespace lockin::bench
