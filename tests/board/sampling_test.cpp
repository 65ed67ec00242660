// The firmware image sampling on the virtual board: TIM5 triggers the ADC
// pair, the interrupt runs the image's own signal chain, the DACs move. The
// codes must equal the host signal chain's for the same words, bit for bit;
// the timing must be the timer's; the main loop must keep OVR clear.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "bench.h"
#include "fresh_state.h"
#include "published_figures.h"
#include "signal_chain.h"

namespace lockin::board {
namespace {

using namespace lockin::bench;

// In core cycles this is 16802, as one 84 MHz timer tick lasts two cycles of the 168 MHz core. The
// trigger times below are all compared in core cycles.
constexpr uint64_t kPeriodCycles = kSamplePeriodCycles;  // 8401 ticks of 84 MHz at 168 MHz
// The bench's summaries use the documented figures.
static_assert(kSamplePeriodCycles == published::kCyclesPerSample);
static_assert(kDac2Floor == published::kDac2Floor && kDac2PerCount == published::kDac2PerCount);
// Also the length of RandomWord's table, so a sample number passed there must stay below it.
constexpr size_t kSamples = 10000;

// Returns void because the ASSERT macros need it. A failed load marks the test as failed but
// returns only from this helper, so the caller's next statement still runs.
void LoadImage(Board& board) {
  std::string error;
  ASSERT_TRUE(board.Load(LOCKIN_FIRMWARE_IMAGE, &error)) << error;
}


// Joins the descriptions of the board's problems, one per line, leaving out the kClockOff kind. An
// empty result therefore means no problem of another kind, and callers use the same text as check
// and as failure message.
std::string ProblemsText(const Board& board) {
  std::string text;
  for (const Problem& p : board.Problems()) {
    if (p.kind != Problem::Kind::kClockOff) text += Describe(p) + "\n";
  }
  return text;
}

struct InputClass {
  const char* name;
  std::function<uint32_t(int n)> word;  // called after the host table is built
  bool raw;                             // fault injection: ADC2 DR takes the word whole
};
// Test names and failure messages show the case by its name.
inline void PrintTo(const InputClass& c, std::ostream* os) { *os << c.name; }

// The table is filled once, on the first call, and then indexed by n, so a word depends on neither
// the order of calls nor the mask. Two input classes thus draw on the same engine words, one cut
// to 12 bits and one whole. The seed is fixed and std::mt19937's sequence is set by the standard,
// so a failure can be repeated.
uint32_t RandomWord(int n, uint32_t mask) {
  static std::vector<uint32_t> words;
  if (words.empty()) {
    std::mt19937 engine(20261220);
    for (size_t i = 0; i < kSamples; ++i) words.push_back(static_cast<uint32_t>(engine()));
  }
  return words[static_cast<size_t>(n)] & mask;
}

class BitExact : public ::testing::TestWithParam<InputClass> {};

// The host chain runs over all the words first, then a fresh board is fed the same vector and its
// recorded codes are compared by sample index. A single lost or doubled sample on the board would
// shift the comparison from there on.
TEST_P(BitExact, DacCodesOfTheRunningImageEqualTheHostChains) {
  const InputClass& input = GetParam();
  // LockIn_ProcessSample takes only the word, so its history lives outside the call. Without the
  // reset, a case would start from the state the previous one left and its expected codes would
  // depend on the test order.
  test::RestorePowerOnState();
  LockIn_BuildTable();
  auto words = std::make_shared<std::vector<uint32_t>>();
  for (size_t n = 0; n < kSamples; ++n) words->push_back(input.word(static_cast<int>(n)));
  std::vector<LockIn_Output> expected;
  for (uint32_t w : *words) expected.push_back(LockIn_ProcessSample(w));

  BoardOptions options;
  options.trace = false;
  options.adc2_raw_words = input.raw;
  Board board(options);
  LoadImage(board);
  // Both inputs are in place before the first cycle runs, so sample 0 already gets word 0.
  board.machine().analog_pa[2] = WordSource(words);
  board.machine().analog_pa[1] = ConstantSource(3000);
  Capture capture(board);
  // kPredicate says the run ended because its stop condition was met, not because of a limit or an
  // error.
  ASSERT_EQ(RunSamples(board, capture, kSamples), StopReason::kPredicate) << ProblemsText(board);

  const auto& records = capture.Conversions();
  // There may be one record more than asked for, of a conversion begun after the last processed
  // sample; only the first kSamples are compared.
  ASSERT_GE(records.size(), kSamples);
  size_t mismatches = 0;
  for (size_t n = 0; n < kSamples; ++n) {
    ASSERT_TRUE(records[n].has_codes) << n;
    // An ordinary input is limited to 12 bits on its way in, so a word of 5000 would arrive as
    // 4095. In a raw case 0xFFFFF800 must arrive unchanged.
    const uint32_t fed = input.raw ? (*words)[n] : std::min<uint32_t>((*words)[n], 4095);
    EXPECT_EQ(records[n].pa2_word, fed) << "sample " << n;
    if (records[n].dac1_code != expected[n].dac1Code ||
        records[n].dac2_code != expected[n].dac2Code) {
      // All mismatches are counted but only five are printed: once the two chains' states part,
      // thousands of samples may differ.
      if (++mismatches <= 5) {
        ADD_FAILURE() << "sample " << n << ": board " << records[n].dac1_code << " "
                      << records[n].dac2_code << ", host " << expected[n].dac1Code << " "
                      << expected[n].dac2Code;
      }
    }
  }
  EXPECT_EQ(mismatches, 0u);
  EXPECT_EQ(board.adc1().Overruns() + board.adc2().Overruns(), 0u);
  EXPECT_TRUE(ProblemsText(board).empty()) << ProblemsText(board);
}

INSTANTIATE_TEST_SUITE_P(
    Firmware, BitExact,
    ::testing::Values(
        InputClass{"ReferenceTone", [](int n) { return test::TableTone(256, 750, n); }, false},
        InputClass{"ReferenceToneQuarterPeriodAhead",
                   [](int n) { return test::TableTone(1280, 750, n); }, false},
        InputClass{"Step790", [](int n) { return test::TableTone(256, 790, n); }, false},
        InputClass{"Step950", [](int n) { return test::TableTone(256, 950, n); }, false},
        InputClass{"TwiceTheReference", [](int n) { return test::TableTone(256, 1500, n); },
                   false},
        InputClass{"Constant0", [](int) { return 0u; }, false},
        InputClass{"Constant2048", [](int) { return 2048u; }, false},
        InputClass{"Constant4095", [](int) { return 4095u; }, false},
        InputClass{"SeededRandomWords", [](int n) { return RandomWord(n, 0xFFF); }, false},
        InputClass{"RawWordsWithUpperBits",
                   [](int n) {
                     // The first two edges have the same low 12 bits, 0x800, with bit 12 alone or
                     // all the upper bits set above them; the third sets every bit.
                     static const uint32_t kEdges[] = {0x1800, 0xFFFFF800, 0xFFFFFFFF};
                     // The OR binds tighter than the conditional, so it applies to the random
                     // words only. It puts each of them above 4095, as the three edges already
                     // are, so no word of this case would fit a 12-bit result.
                     return n < 3 ? kEdges[n] : RandomWord(n, 0xFFFFFFFF) | 0x1000;
                   },
                   true}),
    [](const auto& tested) { return std::string(tested.param.name); });

class Sampling : public ::testing::Test {
 protected:
  // Nothing has run yet when this returns, so a test that needs another signal can replace the PA2
  // source before its first RunSamples.
  void SetUp() override {
    LoadImage(board_);
    board_.machine().analog_pa[2] = ToneSource(ToneInput{});
    board_.machine().analog_pa[1] = ConstantSource(1000);
  }
  // Must be declared before capture_, which is constructed from it and must be destroyed first.
  Board board_;
  Capture capture_{board_};
};

TEST_F(Sampling, TriggersComeEvery8401TimerTicksFromTheFirstOverflow) {
  ASSERT_EQ(RunSamples(board_, capture_, 1000), StopReason::kPredicate);
  const auto& r = capture_.Conversions();
  const uint64_t cen = board_.tim5().CounterStartCycle();
  ASSERT_GT(cen, 0u);
  // The first trigger: one whole period after CEN, not at CEN.
  EXPECT_EQ(r[0].trigger_cycle - cen, kPeriodCycles);
  EXPECT_EQ((r[0].trigger_cycle - cen) * board_.machine().clocks.TimerHz(Bus::kApb1) /
                board_.machine().clocks.HclkHz(),
            clocks::kTimerTicksPerSample);
  for (size_t i = 1; i < r.size(); ++i) {
    ASSERT_EQ(r[i].trigger_cycle - r[i - 1].trigger_cycle, kPeriodCycles) << i;
  }
  const RunSummary s = capture_.Summarize();
  EXPECT_NEAR(s.sample_rate_hz, clocks::kSampleRateHz, 1e-6);
  std::printf("measured sample rate %.6f Hz\n", s.sample_rate_hz);
}

TEST_F(Sampling, OneInterruptPerPeriodWithTheMarkerAroundBothDacWrites) {
  ASSERT_EQ(RunSamples(board_, capture_, 1000), StopReason::kPredicate);
  const auto& r = capture_.Conversions();
  std::vector<const ExceptionPass*> adc;
  for (const ExceptionPass& p : board_.cpu().ExceptionPasses()) {
    // Exception numbers below 16 belong to the Cortex-M core itself, so interrupt n is exception
    // 16 + n.
    ASSERT_EQ(p.exception, 16 + kAdcIrq) << "no other exception is taken";
    adc.push_back(&p);
  }
  ASSERT_GE(adc.size(), 1000u);
  // As many entries as triggers; the last trigger's may still be to come.
  EXPECT_LE(adc.size(), r.size());
  // With the check before it, this allows as many passes as conversions or one fewer. Adding 1 on
  // the left avoids an unsigned subtraction that would wrap at zero.
  EXPECT_GE(adc.size() + 1, r.size());
  // Pass i is paired with trigger i, and its return is compared with trigger i + 1, so both lists
  // need a following entry. A missed or extra pass would break the pairing and fail one of the two
  // bounds.
  for (size_t i = 0; i + 1 < adc.size() && i + 1 < r.size(); ++i) {
    EXPECT_GT(adc[i]->entry_cycle, r[i].trigger_cycle);
    EXPECT_LT(adc[i]->return_cycle, r[i + 1].trigger_cycle) << "one pass per period";
  }
  // Per interrupt: PE8 up, DHR12R1, DHR12R2, PE8 down; nothing else.
  const auto& marks = capture_.Marks();
  ASSERT_GE(marks.size(), 4 * 1000u);
  // Steps through whole groups of four and leaves out a group cut off by the end of the run. The
  // checks inside are ASSERTs because one missing mark would put every later group out of step.
  for (size_t i = 0; i + 4 <= marks.size(); i += 4) {
    ASSERT_EQ(marks[i].second, Mark::kPe8High) << i;
    ASSERT_EQ(marks[i + 1].second, Mark::kDac1Write) << i;
    ASSERT_EQ(marks[i + 2].second, Mark::kDac2Write) << i;
    ASSERT_EQ(marks[i + 3].second, Mark::kPe8Low) << i;
  }
  EXPECT_EQ(capture_.WritesOutsideMarker(), 0u);
}

TEST_F(Sampling, FirstInterruptProcessesPhase4096AndDacsStayAtZeroUntilThen) {
  ASSERT_EQ(RunSamples(board_, capture_, 3), StopReason::kPredicate);
  const auto& r = capture_.Conversions();
  // These two codes fix where the reference starts: had it begun one step later, 3897 would have
  // come first.
  EXPECT_EQ(r[0].dac1_code, 2755);
  EXPECT_EQ(r[1].dac1_code, 3897);
  ASSERT_FALSE(capture_.Pe8().empty());
  // The first PE8 change is the rise at the start of the first interrupt's work, so any earlier
  // output change comes from the set-up code.
  const uint64_t first_marker = capture_.Pe8().front().cycle;
  for (const auto* outputs : {&capture_.Dac1(), &capture_.Dac2()}) {
    ASSERT_FALSE(outputs->empty());
    for (const Change& c : *outputs) {
      if (c.cycle < first_marker) {
        EXPECT_EQ(c.value, 0u) << "before the first sample";
      }
    }
  }
  EXPECT_EQ(capture_.Dac1()[0].value, 0u) << "code 0 from the enable";
}

TEST_F(Sampling, EachDacWriteReachesItsOutputOneApb1ClockLater) {
  ASSERT_EQ(RunSamples(board_, capture_, 500), StopReason::kPredicate);
  // Four core cycles: a write at cycle 1000 must show at the output at cycle 1004.
  const uint64_t apb1_clock = 168 / 42;  // core cycles
  const uint64_t first_marker = capture_.Pe8().front().cycle;
  for (const Mark kind : {Mark::kDac1Write, Mark::kDac2Write}) {
    const auto& changes = kind == Mark::kDac1Write ? capture_.Dac1() : capture_.Dac2();
    size_t after_writes = 0;
    for (const Change& c : changes) {
      if (c.cycle < first_marker) continue;  // the enables
      // Looks for a write to the same channel exactly one APB1 clock earlier. A match on time
      // alone could take the other channel's write for this one's.
      const bool written = std::any_of(capture_.Marks().begin(), capture_.Marks().end(),
                                       [&](const auto& m) {
                                         return m.second == kind &&
                                                m.first + apb1_clock == c.cycle;
                                       });
      EXPECT_TRUE(written) << "output change at cycle " << c.cycle;
      ++after_writes;
    }
    // The reference changes every sample; the magnitude settles, so it may not.
    if (kind == Mark::kDac1Write) {
      // Also shows that the loop had changes to check, as an empty list would pass it without a
      // single comparison.
      EXPECT_GT(after_writes, 450u);
    }
  }
}

// The tone source's noise is seeded, Gaussian of the given RMS, and every
// word is clamped to the converter's range.
TEST(Sources, ToneNoiseIsSeededAndEveryWordLiesIn0To4095) {
  // Builds a new source on each call, so the noise starts again from its seed; reusing one source
  // would continue its sequence and the equality below would fail.
  auto words = [](const ToneInput& tone, int count) {
    AnalogSource source = ToneSource(tone);
    std::vector<uint32_t> v;
    for (int n = 0; n < count; ++n) v.push_back(source(static_cast<uint64_t>(n), n * 1e-4));
    return v;
  };
  // With no amplitude, a word is the offset plus noise, so the statistics below are those of the
  // noise alone.
  const ToneInput noisy{.amplitude = 0, .offset = 2048, .noise_rms = 10, .seed = 7};
  const auto a = words(noisy, 20000);
  EXPECT_EQ(a, words(noisy, 20000)) << "the same seed, the same words";
  ToneInput other = noisy;
  other.seed = 8;
  EXPECT_NE(a, words(other, 20000));
  double sum = 0, squares = 0;
  for (uint32_t w : a) {
    const double d = static_cast<double>(w) - 2048.0;
    sum += d;
    squares += d * d;
  }
  const double mean = sum / static_cast<double>(a.size());
  // The mean of 20000 values with an RMS of 10 scatters by about 10 / sqrt(20000) = 0.07, so 0.3
  // is a wide margin. The RMS scatters even less, and rounding to whole counts raises it by only
  // some 0.004.
  EXPECT_NEAR(mean, 0.0, 0.3);
  EXPECT_NEAR(std::sqrt(squares / static_cast<double>(a.size()) - mean * mean), 10.0, 0.3);
  // A tone beyond both rails: clamped, not wrapped.
  const auto clipped = words(ToneInput{.frequency_hz = 50, .amplitude = 3000, .offset = 2048}, 400);
  // The tone would swing from -952 to 5048, and 400 words at 0.1 ms cover two periods of 50 Hz, so
  // both ends of the range are reached.
  EXPECT_EQ(*std::min_element(clipped.begin(), clipped.end()), 0u);
  EXPECT_EQ(*std::max_element(clipped.begin(), clipped.end()), 4095u);
}

TEST(DacModel, HoldingRegisterReachesTheOutputWithoutTriggerOrOnTheSoftwareTrigger) {
  Board board;  // reset clocks: PCLK1 = HCLK, one cycle to the output
  Machine& m = board.machine();
  Dac& dac = board.dac();
  constexpr uint32_t kCr = 0x00, kSwtrigr = 0x04, kDhr12r1 = 0x08;
  // No CPU runs here, so the test moves the time by hand: now stamps the writes, and RunUntil
  // carries out what has fallen due.
  m.now = 100;
  dac.Write(kCr, 0x3D);  // EN1, TEN1, TSEL1 software
  // The leading 0xA lies above bit 11 and must not reach the output.
  dac.Write(kDhr12r1, 0xABC5);
  m.events.RunUntil(1000);
  EXPECT_EQ(dac.Output(1), 0u) << "a triggered channel waits for its trigger";
  m.now = 1000;
  dac.Write(kSwtrigr, 1);
  // The transfer is due at cycle 1001. Running the events only to 1000 first shows that the output
  // does not move in the cycle of the trigger itself.
  m.events.RunUntil(1000);
  EXPECT_EQ(dac.Output(1), 0u);
  m.events.RunUntil(1001);
  EXPECT_EQ(dac.Output(1), 0xBC5u) << "bits 11:0 of the holding register";
  dac.Write(kCr, 0x01);  // EN1, no trigger
  m.now = 2000;
  dac.Write(kDhr12r1, 0x123);
  m.events.RunUntil(2000);
  EXPECT_EQ(dac.Output(1), 0xBC5u);
  m.events.RunUntil(2001);
  EXPECT_EQ(dac.Output(1), 0x123u) << "moved by itself";
  // The output is checked without running any events, so the disable must act at once.
  dac.Write(kCr, 0x00);
  EXPECT_EQ(dac.Output(1), 0u) << "a disabled channel drives nothing";
}

TEST(SamplingTiming, BothConvertersFinishFifteenAdcClocksAfterEachTrigger) {
  Board board(BoardOptions{.trace = false});
  LoadImage(board);
  board.machine().analog_pa[2] = ConstantSource(1234);
  board.machine().analog_pa[1] = ConstantSource(567);
  std::vector<uint64_t> triggers;
  std::vector<std::pair<uint64_t, int>> ends;  // cycle, converter
  board.machine().on_adc_trigger.Add([&](uint64_t cycle) { triggers.push_back(cycle); });
  board.machine().on_conversion.Add([&](uint64_t cycle, int adc, uint32_t) {
    ends.push_back({cycle, adc});
  });
  RunLimits limits;
  // Ends the run if triggers fail to come. Twenty periods are only 336040 cycles; the rest of the
  // limit leaves room for the image's start-up.
  limits.max_cycle = 40'000'000;
  limits.stop = [&] { return triggers.size() >= 20; };
  ASSERT_EQ(board.Run(limits), StopReason::kPredicate);
  // The run stops on a trigger, with that pair still converting. 1000 cycles are more than the 120
  // it needs and far fewer than the 16802 to the next trigger, so no new pair begins.
  board.RunForCycles(1000);  // the last pair finishes
  // 3 sampling + 12 conversion clocks of 21 MHz: 120 core cycles.
  ASSERT_EQ(ends.size(), 2 * triggers.size()) << "one pair per trigger, none of ADC2's own";
  for (size_t i = 0; i < triggers.size(); ++i) {
    // Both ends of a pair fall in the same cycle, so the order within the pair is left open; only
    // the converters must differ.
    for (size_t k = 0; k < 2; ++k) {
      EXPECT_EQ(ends[2 * i + k].first, triggers[i] + 120) << "trigger " << i;
    }
    EXPECT_NE(ends[2 * i].second, ends[2 * i + 1].second) << "ADC1 and ADC2 both";
  }
}

TEST_F(Sampling, ACodeAbove4095IsWrittenWholeAndTheDacKeepsBits11To0) {
  board_.machine().analog_pa[2] = ConstantSource(4095);
  ASSERT_EQ(RunSamples(board_, capture_, 30), StopReason::kPredicate);
  const auto& r = capture_.Conversions();
  // The published peak of a constant 4095: 6871 at sample 22.
  EXPECT_EQ(r[22].dac2_code, 6871);
  bool seen = false;
  for (const Change& c : capture_.Dac2()) {
    EXPECT_LE(c.value, 4095u);
    // 6871 - 4096 = 2775 is what the output shows, while the conversion record keeps the whole
    // code that was written.
    if (c.value == (6871u & 0xFFF)) seen = true;
  }
  EXPECT_TRUE(seen) << "DAC2 shows 6871 & 0xFFF";
}

TEST_F(Sampling, ToneIsEvaluatedAtEachConversionsSamplingInstant) {
  const ToneInput tone{.frequency_hz = 997.0, .amplitude = 1500.0, .offset = 2000.0,
                       .phase_degrees = 30.0};
  board_.machine().analog_pa[2] = ToneSource(tone);
  ASSERT_EQ(RunSamples(board_, capture_, 200), StopReason::kPredicate);
  // The input is held at the end of the 3-cycle sampling window: 3 ADC
  // clocks of 21 MHz, 24 core cycles after the trigger.
  for (const ConversionRecord& r : capture_.Conversions()) {
    // The instant matters at this amplitude: the tone moves by up to about 1.3 counts in 24
    // cycles, so evaluating it at the trigger would give wrong words.
    const double t = board_.SecondsAt(r.trigger_cycle + 24);
    const double v = tone.offset + tone.amplitude * std::sin(2 * std::numbers::pi * tone.frequency_hz * t +
                                                             tone.phase_degrees * std::numbers::pi / 180);
    // No clamp is needed in the expected value, since the tone stays between 500 and 3500.
    EXPECT_EQ(r.pa2_word, static_cast<uint32_t>(std::nearbyint(v))) << r.trigger_cycle;
  }
}

TEST_F(Sampling, LedPinsStayLow) {
  ASSERT_EQ(RunSamples(board_, capture_, 500), StopReason::kPredicate);
  EXPECT_TRUE(capture_.Leds().empty());
  // 0xF000 covers pins 12 to 15. The recorded changes, the output register and the pin levels are
  // checked separately.
  EXPECT_EQ(board_.gpio('D').Odr() & 0xF000u, 0u);
  for (int pin = 12; pin < 16; ++pin) EXPECT_FALSE(board_.gpio('D').OutputHigh(pin));
}

TEST_F(Sampling, AnOverrunTheBoardCausesIsClearedWithinAPassOfTheMainLoop) {
  ASSERT_EQ(RunSamples(board_, capture_, 5), StopReason::kPredicate);
  // Hold the interrupt off, so that ADC1's and ADC2's results go unread.
  board_.cpu().SetReg(UC_ARM_REG_PRIMASK, 1);
  // The first conversion with the interrupt held off only fills the data registers. The one a
  // period later finds them unread and causes the overrun.
  const uint64_t next_trigger = capture_.Conversions().back().trigger_cycle + kPeriodCycles;
  // Drops the earlier accesses, so the search below sees only what follows the masking.
  board_.trace().Clear();
  // Ends 2000 cycles after the second trigger: late enough for the 120-cycle conversion and the
  // clearing write, and well before a third trigger could add another overrun.
  board_.RunUntilCycle(next_trigger + kPeriodCycles + 2000);
  EXPECT_EQ(board_.adc1().Overruns(), 1u);
  EXPECT_EQ(board_.adc2().Overruns(), 1u);
  for (Adc* adc : {&board_.adc1(), &board_.adc2()}) {
    // 0x20 is OVR; 0x12 is EOC (0x02) and STRT (0x10) together.
    EXPECT_EQ(adc->Sr() & 0x20u, 0u) << adc->Name() << " OVR cleared";
    EXPECT_EQ(adc->Sr() & 0x12u, 0x12u) << adc->Name() << " EOC and STRT survive";
  }
  // The clearing write came within a pass of the overrun.
  const uint64_t overrun_cycle = next_trigger + kPeriodCycles + 120;
  for (const char* name : {"ADC1", "ADC2"}) {
    const long i = board_.trace().Find([&](const Access& a) {
      return a.write && a.cycle >= overrun_cycle && std::string(a.peripheral) == name;
    });
    ASSERT_GE(i, 0) << name;
    const Access& w = board_.trace().All()[static_cast<size_t>(i)];
    // A status flag is cleared by writing 0 to it, and a 1 leaves it alone, so the write must
    // carry a 0 in the OVR bit.
    EXPECT_EQ(w.value & 0x20u, 0u);
    EXPECT_LT(w.cycle - overrun_cycle, 60u) << name << " (estimated cycles)";
  }
  board_.cpu().SetReg(UC_ARM_REG_PRIMASK, 0);
  const uint64_t before = capture_.Samples();
  board_.RunForCycles(10 * kPeriodCycles);
  // Ten periods may yield only nine finished samples, as the window need not begin at a trigger.
  EXPECT_GE(capture_.Samples(), before + 9) << "sampling resumes";
}

TEST_F(Sampling, OtherStatusFlagsSurviveTheWriteBack) {
  ASSERT_EQ(RunSamples(board_, capture_, 5), StopReason::kPredicate);
  // AWD, JEOC, JSTRT and OVR on ADC2; only OVR may go.
  board_.adc2().ForceFlags(0x01 | 0x04 | 0x08 | 0x20);
  board_.RunForCycles(500);
  // The mask 0x2D holds just the four forced flags, and 0x0D is the same set without OVR. EOC and
  // STRT are left out because conversions go on changing them.
  EXPECT_EQ(board_.adc2().Sr() & 0x2Du, 0x0Du);
}

TEST(IdleSkipping, CountingIdlePassesChangesNothingThatCanBeSeen) {
  struct Seen {
    uint64_t cycles, instructions, skipped;
    std::vector<ExceptionPass> passes;
    std::vector<ConversionRecord> conversions;
    std::vector<Access> interrupt_accesses;
  };
  auto run = [](bool skipping, bool trace = true) {
    Board board(BoardOptions{.trace = trace, .idle_skipping = skipping});
    LoadImage(board);
    board.machine().analog_pa[2] = ToneSource(ToneInput{});
    board.machine().analog_pa[1] = ConstantSource(1000);
    Capture capture(board);
    board.RunUntilCycle(19'900'000 + 300 * kPeriodCycles);  // boot and some 300 samples
    Seen seen{board.Cycles(), board.cpu().Instructions(), board.cpu().IdlePassesSkipped(),
              board.cpu().ExceptionPasses(), capture.Conversions(), {}};
    // Every access but those of the passes that can be skipped: the main
    // loop's status accesses and the clock waits' reads.
    for (const Access& a : board.trace().All()) {
      const std::string function = board.FunctionOf(a);
      const bool loop = function == "main" && std::string(a.name) == "SR";
      const bool wait = function == "SystemClock_Config" && !a.write;
      if (!loop && !wait) seen.interrupt_accesses.push_back(a);
    }
    return seen;
  };
  const Seen slow = run(false);
  EXPECT_EQ(slow.skipped, 0u);
  // With a listing trace and without: one proof, the same passes
  // counted, the same figures.
  const Seen fast = run(true);
  const Seen untraced = run(true, false);
  EXPECT_GT(fast.skipped, 100000u);
  EXPECT_EQ(untraced.skipped, fast.skipped);
  for (const Seen* seen : {&fast, &untraced}) {
    const Seen& f = *seen;
    EXPECT_EQ(f.cycles, slow.cycles);
    EXPECT_EQ(f.instructions, slow.instructions);
    ASSERT_EQ(f.passes.size(), slow.passes.size());
    ASSERT_GT(f.passes.size(), 250u);
    for (size_t i = 0; i < f.passes.size(); ++i) {
      EXPECT_EQ(f.passes[i].entry_cycle, slow.passes[i].entry_cycle) << i;
      EXPECT_EQ(f.passes[i].return_cycle, slow.passes[i].return_cycle) << i;
      EXPECT_EQ(f.passes[i].instructions, slow.passes[i].instructions) << i;
    }
    ASSERT_EQ(f.conversions.size(), slow.conversions.size());
    for (size_t i = 0; i < f.conversions.size(); ++i) {
      EXPECT_EQ(f.conversions[i].trigger_cycle, slow.conversions[i].trigger_cycle) << i;
      EXPECT_EQ(f.conversions[i].dac2_code, slow.conversions[i].dac2_code) << i;
    }
  }
  ASSERT_EQ(fast.interrupt_accesses.size(), slow.interrupt_accesses.size());
  for (size_t i = 0; i < fast.interrupt_accesses.size(); ++i) {
    const Access &f = fast.interrupt_accesses[i], &s = slow.interrupt_accesses[i];
    EXPECT_EQ(f.cycle, s.cycle) << i;
    EXPECT_EQ(f.pc, s.pc) << i;
    EXPECT_EQ(f.value, s.value) << i;
  }
}

TEST_F(Sampling, AChangeOfThePa1SignalChangesNoOutput) {
  // Uses boards of its own, not the fixture's, because each PA1 signal must be present from the
  // first sample of a fresh run.
  auto run = [](AnalogSource pa1) {
    Board board(BoardOptions{.trace = false});
    LoadImage(board);
    board.machine().analog_pa[2] = ToneSource(ToneInput{});
    board.machine().analog_pa[1] = std::move(pa1);
    Capture capture(board);
    RunSamples(board, capture, 2000);
    std::vector<std::pair<int32_t, int32_t>> codes;
    for (const auto& r : capture.Conversions()) codes.push_back({r.dac1_code, r.dac2_code});
    return codes;
  };
  const auto quiet = run(ConstantSource(0));
  const auto busy = run(ToneSource(ToneInput{.frequency_hz = 1000, .amplitude = 2000}));
  ASSERT_GE(quiet.size(), 2000u);
  // Compares length, order and both codes of every conversion, so a single differing code or one
  // extra sample fails.
  EXPECT_EQ(quiet, busy);
}

}  // namespace
}  // namespace lockin::board
