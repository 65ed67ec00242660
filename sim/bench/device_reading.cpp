#include "device_reading.h"

#include <atomic>
#include <cmath>
#include <cstdio>
#include <exception>
#include <thread>

#include "detector.h"
#include "linear_chain.h"
#include "tone.h"

namespace lockin::bench {

namespace {

double Degrees(std::complex<double> h) { return std::arg(h) * 180 / analysis::kPi; }

}  // namespace

std::string ErrorPercent(double error) {
  char text[48];
  const double percent = 100 * error;
  if (!std::isfinite(percent)) return "n/a";
  std::snprintf(text, sizeof text, std::fabs(percent) < 1e6 ? "%+.4f %%" : "%+.3e %%", percent);
  return text;
}

std::string GainDb(double gain) {
  if (gain == 0) return "no dB";
  char text[32];
  std::snprintf(text, sizeof text, "%.3f dB", 20 * std::log10(std::abs(gain)));
  return text;
}

bool RanAsAsked(StopReason reason) {
  return reason == StopReason::kCycleLimit || reason == StopReason::kPredicate;
}

// vref cancels in the ratio, which leaves counts * 4095 / (4096 * 1850): 925 counts at PA2 give
// 0.499878.
double GainFromCode(double settled_code, double vref) {
  // Codes truncate: the continuous value lies half a code above the mean.
  const double counts = (settled_code + 0.5 - analysis::kIdleCode) / analysis::CodePerCount();
  // A count at PA2 is a 4096th of vref, while DAC1 reaches vref at code 4095, so the two lines
  // need different divisors.
  const double pa2_volts = counts * vref / 4096.0;
  const double dac1_volts = kReferenceAmplitudeCodes * vref / 4095.0;
  return pa2_volts / dac1_volts;
}

// GainFromCode's ratio with the largest readable amplitude in place of the counts; vref has
// cancelled, so none is asked for.
double WrapGain() {
  return analysis::LargestReadableAmplitude() * 4095.0 / (4096.0 * kReferenceAmplitudeCodes);
}

DeviceReading ReadDevice(Capture& capture, const DeviceSource& source, const std::string& text,
                         const dut::DeviceSpec& description, double vref) {
  DeviceReading r;
  r.description = text;
  r.chain = dut::DescribeDevice(description, vref);
  r.vref = vref;
  r.response = dut::ChainResponse(description, analysis::kReferenceHz);
  // Read before HoldResponse, which needs the delay to evaluate the staircase at the point where
  // the sampler looked. It is 0 if no conversion followed a step.
  r.sample_after_step = source.SampleAfterStep();
  r.staircase = dut::HoldResponse(description, analysis::kReferenceHz, analysis::kSampleRateHz,
                                  r.sample_after_step);
  r.droop = dut::HoldDroop(analysis::kReferenceHz, analysis::kSampleRateHz);
  const RunSummary summary = capture.Summarize();
  r.samples = summary.samples;
  r.settled_dac2 = summary.settled_dac2;
  // The mean over the part the summary's median is taken from.
  r.settled_mean = summary.settled_mean;
  // The mean keeps fractions of a code that the integer median loses, so the gain is taken from it
  // and the median serves only the pin's reading.
  r.measured_gain = GainFromCode(r.settled_mean, vref);
  r.pa2_amplitude_volts = r.measured_gain * kReferenceAmplitudeCodes * vref / 4095.0;
  r.pin = analysis::ReadDac2Pin(r.settled_dac2, vref);
  r.pin_gain = GainFromCode(r.pin.pin_code, vref);
  r.clamped = source.Clamped();
  r.conversions = source.Conversions();
  return r;
}

void PrintDeviceReading(const DeviceReading& r, std::FILE* out) {
  std::fprintf(out, "device                 %s\n", r.chain.c_str());
  std::fprintf(out,
               "device response        gain %.6f (%s), phase %.2f deg at %.2f Hz (transfer "
               "function)\n",
               std::abs(r.response), GainDb(std::abs(r.response)).c_str(), Degrees(r.response),
               analysis::kReferenceHz);
  std::fprintf(out,
               "staircase prediction   gain %.6f (%s): DAC1's steps held, sampled %.3f us "
               "after each (the hold's droop alone is %.6f)\n",
               std::abs(r.staircase), GainDb(std::abs(r.staircase)).c_str(),
               r.sample_after_step * 1e6, r.droop);
  std::fprintf(out,
               "detector reads         gain %.6f (%s): %.6f V at PA2 over DAC1's 1850 codes "
               "(%.6f V), from the settled mean %.2f\n",
               r.measured_gain, GainDb(r.measured_gain).c_str(), r.pa2_amplitude_volts,
               kReferenceAmplitudeCodes * r.vref / 4095.0, r.settled_mean);
  std::fprintf(out, "reading error          %s against the staircase, %s against the transfer "
               "function\n",
               ErrorPercent(r.ErrorAgainstStaircase()).c_str(),
               ErrorPercent(r.ErrorAgainstResponse()).c_str());
  std::fprintf(out, "PA2 clamped            %llu of %llu conversions outside 0..%g V\n",
               static_cast<unsigned long long>(r.clamped),
               static_cast<unsigned long long>(r.conversions), r.vref);
}

std::vector<DeviceReading> MeasureDevices(const std::vector<DeviceJob>& jobs,
                                          const DeviceRunPlan& plan, unsigned threads) {
  std::vector<DeviceReading> readings(jobs.size());
  std::atomic<size_t> next{0};
  auto measure = [&](size_t i) {
    readings[i].description = jobs[i].text;
    Board board(plan.options);
    std::string error;
    if (!board.Load(plan.image, &error)) {
      readings[i].stopped = error;
      return;
    }
    if (plan.prepare) plan.prepare(board);
    DeviceSource source(board, jobs[i].description, plan.vref, plan.seed);
    Capture capture(board);
    capture.KeepInMemory(plan.keep_records);
    board.cpu().SetKeepExceptionPasses(plan.keep_records);
    const StopReason reason = plan.run(board, capture);
    readings[i] = ReadDevice(capture, source, jobs[i].text, jobs[i].description, plan.vref);
    if (readings[i].samples == 0) {
      readings[i].stopped = std::string("no sample was taken (stopped: ") + Describe(reason) + ")";
    } else if (!RanAsAsked(reason)) {
      readings[i].stopped = std::string("stopped: ") + Describe(reason);
    }
  };
  auto work = [&] {
    for (size_t i = next++; i < jobs.size(); i = next++) {
      try {
        measure(i);
      } catch (const std::exception& e) {  // one device's failure is not the others'
        readings[i].stopped = e.what();
      }
    }
  };
  std::vector<std::thread> pool;
  const size_t count = std::max<size_t>(1, std::min<size_t>(threads, jobs.size()));
  for (size_t t = 0; t < count; ++t) pool.emplace_back(work);
  for (std::thread& t : pool) t.join();
  return readings;
}

}  // namespace lockin::bench
