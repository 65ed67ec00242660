// The firmware image measuring devices under test between PA4 and PA2 on the
// virtual board: a pure gain word for word, filters and resonances against
// the staircase the sampler sees and the transfer function, hum rejected,
// noise spread as its RMS, and many devices on one board each equal to one
// at a time.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <string>
#include <vector>

#include "bench.h"
#include "fresh_state.h"
#include "pins.h"
#include "signal_chain.h"

namespace lockin::bench {
namespace {

DeviceJob Job(const std::string& text) {
  std::string error;
  const auto description = dut::ParseDeviceSpec(text, &error);
  EXPECT_TRUE(description) << error;
  return {text, description.value_or(dut::DeviceSpec{})};
}

DeviceRunPlan Plan(uint64_t samples) {
  DeviceRunPlan plan;
  plan.image = LOCKIN_FIRMWARE_IMAGE;
  plan.prepare = [](Board& board) { board.machine().analog_pa[1] = ConstantSource(2048); };
  plan.run = [samples](Board& board, Capture& capture) {
    return RunSamples(board, capture, samples);
  };
  return plan;
}

std::vector<DeviceReading> Measure(const std::vector<std::string>& devices, uint64_t samples,
                                   double vref = dut::kDefaultVref) {
  std::vector<DeviceJob> jobs;
  for (const std::string& d : devices) jobs.push_back(Job(d));
  DeviceRunPlan plan = Plan(samples);
  plan.vref = vref;
  std::vector<DeviceReading> readings = MeasureDevices(jobs, plan, 4);
  for (const DeviceReading& r : readings) EXPECT_EQ(r.stopped, "") << r.description;
  return readings;
}

TEST(DeviceUnderTest, PureGainWordsAreExactAndTheCodesThoseOfTheHostChain) {
  const struct {
    double vref, g;
  } cases[] = {{3.3, 2.0}, {3.3, -0.3}, {2.5, 0.12}};
  for (const auto [vref, g] : cases) {
    Board board(BoardOptions{});
    std::string error;
    ASSERT_TRUE(board.Load(LOCKIN_FIRMWARE_IMAGE, &error)) << error;
    board.machine().analog_pa[1] = ConstantSource(2048);
    DeviceSource source(board, Job("gain=" + std::to_string(g)).description, vref, 1);
    Capture capture(board);
    ASSERT_EQ(RunSamples(board, capture, 2000), StopReason::kPredicate);
    const auto& records = capture.Conversions();
    // DAC1's output at each sampling instant (the trigger plus three ADC
    // clocks): the last change before it, 0 before the first interrupt.
    const auto& dac1 = capture.Dac1();
    size_t next = 0;
    uint32_t d1 = 0;
    test::RestorePowerOnState();
    LockIn_BuildTable();
    for (size_t i = 0; i < 2000; ++i) {
      const uint64_t sampling = records[i].trigger_cycle + 3 * 8;  // 21 MHz of 168
      while (next < dac1.size() && dac1[next].cycle <= sampling) d1 = dac1[next++].value;
      const double v = vref / 2 + g * (vref * (d1 & 0xFFF) / 4095 - vref / 2);
      const double code = std::floor(v * 4096 / vref + 0.5);
      const uint32_t want = code < 0 ? 0 : code > 4095 ? 4095 : static_cast<uint32_t>(code);
      ASSERT_EQ(records[i].pa2_word, want) << "G " << g << " VREF " << vref << " sample " << i;
      const LockIn_Output out = LockIn_ProcessSample(records[i].pa2_word);
      ASSERT_EQ(records[i].dac2_code, out.dac2Code) << "G " << g << " sample " << i;
      ASSERT_EQ(records[i].dac1_code, out.dac1Code) << "G " << g << " sample " << i;
    }
    // A gain of 2 drives PA2 past both rails; the others stay inside.
    EXPECT_EQ(source.Clamped() > 0, g == 2.0) << g;
  }
}

// The detector reads the sampled staircase within 0.2 % (and a few
// millionths of gain: a code's worth of its rounding floor), wherever the
// device puts the gain.
constexpr double kDetectorRelative = 0.002;
constexpr double kDetectorAbsolute = 3e-5;

TEST(DeviceUnderTest, ManyDeviceRunsHoldNoTraceNorRecordsUnlessAsked) {
  // What each board of a two-device run holds at its end, 3000 samples in:
  // by default no trace, no pin history, no interrupt passes and a bounded
  // window of records; each kept when asked for (the positive controls).
  struct Held {
    size_t records = 0, pins = 0, trace = 0, passes = 0;
  };
  struct Case {
    const char* name;
    bool trace, keep;
  };
  constexpr uint64_t kSamples = 3000;
  for (const Case& c : {Case{"by default", false, false}, Case{"trace asked", true, false},
                        Case{"records asked", false, true}}) {
    DeviceRunPlan plan = Plan(kSamples);
    if (c.trace) plan.options.trace = true;
    plan.keep_records = c.keep;
    std::vector<Held> held(2);
    std::atomic<size_t> next{0};
    plan.run = [&](Board& board, Capture& capture) {
      const StopReason reason = RunSamples(board, capture, kSamples);
      held[next++] = {capture.RecordsHeld(), capture.Pe8().size() + capture.Dac1().size(),
                      board.trace().All().size(), board.cpu().ExceptionPasses().size()};
      return reason;
    };
    const auto readings = MeasureDevices({Job("gain=0.05"), Job("gain=0.1")}, plan, 2);
    ASSERT_EQ(next, 2u) << c.name;
    for (size_t i = 0; i < 2; ++i) {
      EXPECT_EQ(readings[i].stopped, "") << c.name;
      EXPECT_EQ(readings[i].samples, kSamples) << c.name;
      const Held& h = held[i];
      EXPECT_EQ(h.trace > 0, c.trace) << c.name << ": " << h.trace << " accesses";
      if (c.keep) {
        EXPECT_GE(h.records, kSamples) << c.name;
        EXPECT_GE(h.passes, kSamples) << c.name;
        EXPECT_GT(h.pins, 2 * kSamples) << c.name;
      } else {
        EXPECT_LE(h.records, 1100u) << c.name;
        EXPECT_LE(h.passes, 1u) << c.name;
        EXPECT_EQ(h.pins, 0u) << c.name;
      }
    }
  }
}

TEST(DeviceUnderTest, FiltersAndResonancesReadAsTheirStaircasePredicts) {
  const std::vector<std::string> devices = {
      "gain=0.13,lowpass=183.084",    "gain=0.13,lowpass=1830.84",  "gain=0.13,lowpass=18308.4",
      "gain=0.13,highpass=183.084",   "gain=0.13,highpass=1830.84", "gain=0.13,highpass=5000",
      "gain=0.13,resonance=1830.84:1", "gain=0.13,resonance=1830.84:10"};
  const auto readings = Measure(devices, 6000);
  for (const DeviceReading& r : readings) {
    const double staircase = std::abs(r.staircase);
    EXPECT_NEAR(r.measured_gain, staircase, kDetectorRelative * staircase + kDetectorAbsolute)
        << r.description;
    EXPECT_EQ(r.clamped, 0u) << r.description;
    const bool highpass = r.description.find("highpass") != std::string::npos;
    if (!highpass) {
      // Against the transfer function, the reading departs by no more than
      // the hold's droop at the reference (5.4 %), either way.
      EXPECT_LE(std::abs(r.ErrorAgainstResponse()), 1 - r.droop + kDetectorRelative)
          << r.description;
    }
  }
  // The sampler looks near the end of each of DAC1's steps (the interrupt
  // writes it just after the conversion): a high-pass has decayed by then,
  // so the hold costs it far more than the droop. At its corner the
  // staircase reads 0.55 of the transfer function's gain.
  const DeviceReading& corner = readings[4];
  EXPECT_GT(corner.sample_after_step, 0.9 / analysis::kSampleRateHz);
  EXPECT_NEAR(corner.measured_gain / std::abs(corner.response), 0.55, 0.01);
  // A resonance at the reference passes the fundamental alone: the droop.
  EXPECT_NEAR(readings[7].measured_gain / std::abs(readings[7].response), readings[7].droop, 0.005);
}

TEST(DeviceUnderTest, HumTenTimesTheSignalLeavesTheReadingAlone) {
  // 0.02 × 1850 codes is 0.0298 V at PA2; 50 Hz hum of 0.298 V peak keeps
  // the pin within 0…3.3 V. The filter's rejection 1780 Hz off the reference
  // leaves the reading within 0.1 %.
  const auto r =
      Measure({"gain=0.02", "gain=0.02,hum=50:0.298", "gain=0.02,hum=1830.84:0.298"}, 8000);
  EXPECT_EQ(r[1].clamped, 0u);
  EXPECT_NEAR(r[1].measured_gain, r[0].measured_gain, 0.001 * r[0].measured_gain);
  // Positive control: the same hum at the reference frequency is read.
  EXPECT_GT(std::abs(r[2].measured_gain - r[0].measured_gain), 0.01);
}

// The spread of the settled codes (standard deviation over the last quarter).
double Spread(const std::string& device) {
  Board board(BoardOptions{});
  std::string error;
  EXPECT_TRUE(board.Load(LOCKIN_FIRMWARE_IMAGE, &error)) << error;
  board.machine().analog_pa[1] = ConstantSource(2048);
  DeviceSource source(board, Job(device).description, dut::kDefaultVref, 3);
  Capture capture(board);
  EXPECT_EQ(RunSamples(board, capture, 12000), StopReason::kPredicate);
  const auto& records = capture.Conversions();
  double sum = 0, squares = 0, n = 0;
  for (size_t i = records.size() * 3 / 4; i < records.size(); ++i) {
    if (!records[i].has_codes) continue;
    sum += records[i].dac2_code;
    squares += static_cast<double>(records[i].dac2_code) * records[i].dac2_code;
    ++n;
  }
  const double mean = sum / n;
  return std::sqrt(squares / n - mean * mean);
}

// The spread white noise of `rms` counts gives the settled code: the first
// difference lifts it by |2 sin(π f/fs)| = 1.08808 at the reference, the
// mixing moves it to DC in each arm at 925 per count (both sidebands: √2),
// the filter keeps Σh² of its power; the magnitude moves with the arm along
// the signal, and the code is that over 64. The ADC's rounding adds 1/12.
double ExpectedSpread(double rms_counts) {
  double x[5] = {}, y[5] = {}, power = 0;
  for (int n = 0; n < 20000; ++n) {
    for (int i = 4; i > 0; --i) x[i] = x[i - 1];
    x[0] = n == 0;
    double out = 0;
    for (int m = 0; m < 5; ++m) out += static_cast<double>(a[m]) * x[m];
    for (int i = 1; i < 5; ++i) out += static_cast<double>(b[i]) * y[i - 1];
    for (int i = 4; i > 0; --i) y[i] = y[i - 1];
    y[0] = out;
    power += out * out;
  }
  const double counts = std::sqrt(rms_counts * rms_counts + 1.0 / 12);
  return 925 * counts * std::sqrt(2.0) * 1.08808 * std::sqrt(power) / 64;
}

TEST(DeviceUnderTest, NoiseSpreadsTheSettledCodeAsTheFilterPredicts) {
  test::RestorePowerOnState();  // the coefficients a and b
  const double quiet = Spread("gain=0.1");
  const double low = Spread("gain=0.1,noise=0.01");
  const double high = Spread("gain=0.1,noise=0.04");
  EXPECT_LT(quiet, 0.1 * low);
  // 3000 settled codes hold some 100 independent ones (the filter's time
  // constant is 26 samples): the spread is estimated to about 10 %.
  const double per_volt = 4096 / dut::kDefaultVref;
  EXPECT_NEAR(low / ExpectedSpread(0.01 * per_volt), 1.0, 0.25) << low;
  EXPECT_NEAR(high / ExpectedSpread(0.04 * per_volt), 1.0, 0.25) << high;
}

}  // namespace
}  // namespace lockin::bench
