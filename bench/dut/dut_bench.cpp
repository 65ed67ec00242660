// Host cost of the device under test per sample, as the board drives it: one
// step of DAC1's staircase and one reading of PA2 a little later, for chains
// of rising order. The board repeats its intervals, so the propagators come
// from the cache; the last case changes the interval every sample, paying a
// matrix exponential for each.
#include <benchmark/benchmark.h>

#include <cmath>
#include <string>

#include "clock_figures.h"
#include "device.h"
#include "device_spec.h"

namespace {

constexpr double kPeriod =
    static_cast<double>(lockin::clocks::kTimerTicksPerSample) / lockin::clocks::kApb1TimerHz;

const char* const kDevices[] = {
    "gain=0.1",
    "gain=0.1,lowpass=2000",
    "gain=0.1,resonance=1830.84:10",
    "gain=0.1,highpass=50,resonance=1830.84:10,lowpass=5000,resonance=1000:2",
    "gain=0.1,lowpass=2000,delay=2.5e-4,noise=0.001,hum=50:0.1",
};

void Sample(benchmark::State& state) {
  const std::string text = kDevices[state.range(0)];
  const bool irregular = state.range(1) != 0;
  std::string error;
  const auto description = lockin::dut::ParseDeviceSpec(text, &error);
  lockin::dut::DeviceUnderTest device(*description, 3.3, 1);
  double t = 0;
  uint64_t n = 0;
  for (auto _ : state) {
    // An irregular board: the sampling instant moves by a few nanoseconds.
    const double jitter = irregular ? 1e-9 * static_cast<double>(n % 97) : 0.0;
    device.DrivePa4(t + 3e-6, 1.65 + 1.49 * std::sin(0.115 * static_cast<double>(n)));
    benchmark::DoNotOptimize(device.Pa2(t + kPeriod + jitter));
    t += kPeriod;
    ++n;
  }
  state.SetItemsProcessed(state.iterations());
  state.SetLabel(text + (irregular ? ", a new interval every sample" : ""));
}
BENCHMARK(Sample)->Args({0, 0})->Args({1, 0})->Args({2, 0})->Args({3, 0})->Args({4, 0})->Args({3, 1});

}  // namespace

BENCHMARK_MAIN();
