// The summary of a run: its figures, kept as running figures while the run
// goes so that a streamed capture gives what one in memory gives, and the
// lines lockin-board prints of them.
#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>

#include "board.h"
#include "firmware.h"
#include "tail_median.h"

namespace lockin::bench {

using board::Board;

struct RunSummary {
  uint64_t samples = 0;
  double sample_rate_hz = 0;       // from the trigger times
  int32_t settled_dac2 = 0;        // median over the last quarter of the run
  double settled_mean = 0;         // mean over the same samples
  double implied_amplitude = 0;    // (code - kDac2Floor) / kDac2PerCount
  uint64_t isr_min = 0, isr_median = 0, isr_max = 0;  // estimated cycles
  uint64_t overruns = 0;
  uint64_t problems = 0;           // unmodelled accesses and bus faults: the run failed
  uint64_t unmodelled = 0;         // addresses or registers the board has no model for
  uint64_t bus_faults = 0;         // accesses to no memory, writes to flash
  uint64_t clock_off = 0;          // warnings: accesses ignored with the clock off
  uint64_t faults = 0;             // fault exceptions the core took
  double boot_ms = 0;              // reset to the first trigger, estimated
  // The last quarter starts after the start-up transient: the settled
  // figures mean what they say.
  bool settled = false;
  double dac1_hz = 0;              // PA4's frequency from DAC1's rising mid-scale crossings
};

// The first sample of a run's last quarter from which its settled figures
// hold; shorter runs get a note.
inline constexpr uint64_t kSettledFrom = 250;
// The fewest samples whose last quarter starts there.
inline constexpr uint64_t kSamplesToSettle = (kSettledFrom * 4 + 2) / 3;

// Whether the run reached what was asked for (`samples`, or else `seconds`),
// and the words that say so, or why it ended short and where the core was.
bool DescribeStop(Board& board, board::StopReason reason, uint64_t samples, double seconds,
                  std::string* stopped);

// The figures a summary is made from, fed as the run goes: a bounded amount
// whatever its length.
class SummaryFigures {
 public:
  SummaryFigures() = default;
  // Not copied: last_isr_ points into the map.
  SummaryFigures(const SummaryFigures&) = delete;
  SummaryFigures& operator=(const SummaryFigures&) = delete;

  // A conversion started at `time_s`.
  void Trigger(double time_s) {
    if (triggers_ == 0) first_trigger_s_ = time_s;
    last_trigger_s_ = time_s;
    ++triggers_;
    // The settled figure is the median from three quarters of the triggers
    // on; earlier values are never asked for again.
    settled_.Drop(triggers_ * 3 / 4);
  }
  // Conversion number `index` got its codes.
  void Codes(uint64_t index, int32_t dac2_code) {
    settled_.Add(index, dac2_code);
    ++samples_;
  }
  // The DAC1 code of the conversion triggered at `time_s`: its rising
  // crossings of mid-scale, interpolated, measure the reference.
  void Dac1(double time_s, int32_t code) {
    const double level = code - kDacMidScale;
    if (have_dac1_ && last_dac1_ < 0.0 && level >= 0.0) {
      const double at = last_dac1_s_ + (time_s - last_dac1_s_) * (-last_dac1_) / (level - last_dac1_);
      if (crossings_++ == 0) first_crossing_s_ = at;
      last_crossing_s_ = at;
    }
    have_dac1_ = true;
    last_dac1_ = level;
    last_dac1_s_ = time_s;
  }
  // An interrupt pass that answered a conversion took `cycles`.
  void InterruptCost(uint64_t cycles) {
    if (cycles == 0) return;
    if (last_isr_ == isr_cycles_.end() || last_isr_->first != cycles) {
      last_isr_ = isr_cycles_.try_emplace(cycles, 0).first;
    }
    ++last_isr_->second;
  }

  uint64_t Triggers() const { return triggers_; }
  // Conversions whose codes the interrupt has written.
  uint64_t Samples() const { return samples_; }
  // Trigger time of the first conversion since reset, or -1.
  double FirstTriggerSeconds() const { return triggers_ ? first_trigger_s_ : -1; }

  // These figures with the board's counts of overruns, faults and problems.
  RunSummary Summarize(Board& board, const Firmware& firmware = Firmware{}) const;

 private:
  uint64_t triggers_ = 0, samples_ = 0;
  bool have_dac1_ = false;
  double last_dac1_ = 0, last_dac1_s_ = 0, first_crossing_s_ = 0, last_crossing_s_ = 0;
  uint64_t crossings_ = 0;
  double first_trigger_s_ = 0, last_trigger_s_ = 0;
  TailMedian settled_;
  std::map<uint64_t, uint64_t> isr_cycles_;  // interrupt cost -> passes
  // The entry the last pass counted in: passes mostly cost what the one
  // before did, and a map's entries stay where they are.
  std::map<uint64_t, uint64_t>::iterator last_isr_ = isr_cycles_.end();
};

// lockin-board's summary lines; `vref` scales what the DAC2 pin shows. A
// configured image's summary also sets its measured reference, its
// settled reading and its interrupt beside what the designer decided.
void PrintSummary(Board& board, const RunSummary& s, double vref, std::FILE* out,
                  const Firmware& firmware = Firmware{});
// The lines of what went wrong: unmodelled accesses, bus faults, faults,
// and the clock-off accesses as warnings.
void PrintProblems(const RunSummary& s, std::FILE* out);

}  // namespace lockin::bench
