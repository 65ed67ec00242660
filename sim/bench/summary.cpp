#include "summary.h"

#include "firmware.h"
#include "output_pin.h"

namespace lockin::bench {

using board::Problem;

RunSummary SummaryFigures::Summarize(Board& board, const Firmware& firmware) const {
  RunSummary s;
  s.samples = samples_;
  if (triggers_ > 0) s.boot_ms = 1e3 * first_trigger_s_;
  if (triggers_ >= 2) {
    s.sample_rate_hz = static_cast<double>(triggers_ - 1) / (last_trigger_s_ - first_trigger_s_);
  }
  s.settled_dac2 = settled_.Median(triggers_ * 3 / 4);
  s.settled_mean = settled_.Mean(triggers_ * 3 / 4);
  s.implied_amplitude = (s.settled_dac2 - kDac2Floor) / firmware.Dac2PerCount();
  s.settled = triggers_ * 3 / 4 >= kSettledFrom;
  if (crossings_ >= 2) {
    s.dac1_hz = static_cast<double>(crossings_ - 1) / (last_crossing_s_ - first_crossing_s_);
  }
  uint64_t passes = 0;
  for (const auto& [cycles, count] : isr_cycles_) passes += count;
  if (passes > 0) {
    s.isr_min = isr_cycles_.begin()->first;
    s.isr_max = isr_cycles_.rbegin()->first;
    uint64_t position = passes / 2;
    for (const auto& [cycles, count] : isr_cycles_) {
      if (position < count) {
        s.isr_median = cycles;
        break;
      }
      position -= count;
    }
  }
  s.overruns = board.adc1().Overruns() + board.adc2().Overruns();
  s.faults = board.cpu().FaultsTaken();
  const board::Machine& m = board.machine();
  s.unmodelled = m.Count(Problem::Kind::kUnmodelledAccess);
  s.bus_faults = m.Count(Problem::Kind::kInvalidAccess);
  s.clock_off = m.Count(Problem::Kind::kClockOff);
  s.problems = s.unmodelled + s.bus_faults;
  return s;
}

bool DescribeStop(Board& board, board::StopReason reason, uint64_t samples, double seconds,
                  std::string* stopped) {
  const bool complete = samples > 0 ? reason == board::StopReason::kPredicate
                                    : reason == board::StopReason::kCycleLimit;
  char asked[64];
  if (samples > 0) {
    std::snprintf(asked, sizeof asked, "the %llu samples asked for",
                  static_cast<unsigned long long>(samples));
  } else {
    std::snprintf(asked, sizeof asked, "the %g s asked for", seconds);
  }
  if (complete) {
    *stopped = std::string("reached ") + asked;
    return true;
  }
  const uint32_t pc = board.cpu().Pc();
  char where[200];
  std::snprintf(where, sizeof where, "pc 0x%08X in %s", pc, board.FunctionAt(pc));
  *stopped = std::string(reason == board::StopReason::kCycleLimit
                             ? "no more time: the cycle allowance for the boot and the samples "
                               "ran out"
                             : Describe(reason)) +
             ", at " + where + ", before " + asked;
  return false;
}

void PrintSummary(Board& board, const RunSummary& s, double vref, std::FILE* out,
                  const Firmware& firmware) {
  const design::Design& d = firmware.design;
  std::fprintf(out, "samples                %llu\n", static_cast<unsigned long long>(s.samples));
  if (s.samples == 0) {
    const uint32_t pc = board.cpu().Pc();
    std::fprintf(out, "no sample was taken: the run ended in %s (pc 0x%08X)\n",
                 board.FunctionAt(pc), pc);
    PrintProblems(s, out);
    return;
  }
  if (s.sample_rate_hz > 0) {
    std::fprintf(out, "sample rate            %.4f Hz (from the trigger times)\n",
                 s.sample_rate_hz);
  } else {
    std::fprintf(out, "sample rate            not measured (it takes two triggers)\n");
  }
  std::fprintf(out, "boot to first trigger  %.3f ms (estimate)\n", s.boot_ms);
  if (firmware.configured) {
    std::fprintf(out, "reference on PA4       %.4f Hz measured from the DAC1 codes, %.6f Hz "
                      "realised (the image's record)\n",
                 s.dac1_hz, d.reference_hz);
  }
  std::fprintf(out, "settled dac2Code       %d (median of the last quarter)\n", s.settled_dac2);
  if (firmware.configured) {
    std::fprintf(out, "implied amplitude      %.2f counts ((code - 128) / %.6g, the designed scale)\n",
                 s.implied_amplitude, firmware.Dac2PerCount());
  } else {
    std::fprintf(out, "implied amplitude      %.2f counts ((code - 128) / 15.7)\n",
                 s.implied_amplitude);
  }
  if (!s.settled) {
    std::fprintf(out,
                 "                       note: the last quarter starts inside the start-up "
                 "transient (about %llu samples); run at least %llu samples (--samples) for "
                 "settled figures\n",
                 static_cast<unsigned long long>(kSettledFrom),
                 static_cast<unsigned long long>(kSamplesToSettle));
  }
  const analysis::Dac2Pin pin = analysis::ReadDac2Pin(s.settled_dac2, vref);
  std::fprintf(out, "DAC2 pin               %s at VREF %g V\n", analysis::DescribeDac2Pin(pin).c_str(),
               vref);
  if (pin.wraps) std::fprintf(out, "                       %s\n", analysis::WrapWarning(pin, vref).c_str());
  std::fprintf(out,
               "interrupt cycles       min %llu  median %llu  max %llu of a budget of %llu "
               "(estimates from the cycle model)\n",
               static_cast<unsigned long long>(s.isr_min),
               static_cast<unsigned long long>(s.isr_median),
               static_cast<unsigned long long>(s.isr_max),
               static_cast<unsigned long long>(firmware.SamplePeriodCycles()));
  if (firmware.configured) {
    std::fprintf(out, "                       the designer's estimate %u, %.1f %% of the budget\n",
                 d.isr_cycles,
                 100.0 * static_cast<double>(s.isr_max) / static_cast<double>(firmware.SamplePeriodCycles()));
  }
  std::fprintf(out, "overruns               %llu\n", static_cast<unsigned long long>(s.overruns));
  PrintProblems(s, out);
}

void PrintProblems(const RunSummary& s, std::FILE* out) {
  auto line = [out](const char* label, uint64_t n, const char* note) {
    std::fprintf(out, "%-22s %llu%s\n", label, static_cast<unsigned long long>(n),
                 n ? note : "");
  };
  line("unmodelled accesses", s.unmodelled, " (an address or register the board has no model for)");
  line("bus faults", s.bus_faults, " (an access to no memory, or a write to flash)");
  line("faults", s.faults, " (fault exceptions the core took)");
  line("clock-off accesses", s.clock_off,
       " warnings: the peripheral's clock was off, so writes were ignored and reads gave 0 "
       "(each is in --trace)");
}

}  // namespace lockin::bench
