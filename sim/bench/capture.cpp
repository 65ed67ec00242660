/*
 * Follows each conversion through observers on the board's machine. A trigger appends a record,
 * the conversion's end fills in word and voltages, the DAC2 write adds the codes, and the sample
 * interrupt's return adds its cost, after which the record can go to the sinks. The counters hold
 * conversion numbers that run on through the whole capture, in the order base_ <= delivered_ <=
 * next_cost_ <= next_code_, and conversion n sits at records_[n - base_]. EndRun closes off what
 * is still open.
 */
#include "capture.h"

#include <algorithm>
#include <cstdio>

#include "firmware.h"
#include "output_file.h"
#include "output_pin.h"
#include "plot.h"
#include "vcd.h"

namespace lockin::bench {

namespace {

using board::Problem;

// Records completed and sent that a streamed capture holds before it
// forgets them; and records without codes it keeps while the interrupt
// writes none (a faulted image's converters go on triggering).
constexpr size_t kForgetAfter = 1024;
constexpr uint64_t kOpenLimit = 4096;
// Changes a VCD stream holds to put them in time order before writing.
constexpr size_t kVcdWindow = 1024;

}  // namespace

CsvStream::~CsvStream() {
  if (file_) capture::CloseOutput(file_);
}

// PlotCsv picks columns 1, 3 and 4 by number, so a change of order here must be made there and in
// WriteRow too.
void CsvStream::WriteHeader(std::FILE* f) {
  std::fprintf(f, "time_s,pa2_word,dac1Code,dac2Code,interrupt_cycles,pa4_volts,pa2_volts\n");
}

void CsvStream::WriteRow(std::FILE* f, const ConversionRecord& r) {
  std::fprintf(f, "%.9f,%u,%d,%d,%llu,%.6f,%.6f\n", r.time_s, r.pa2_word, r.dac1_code,
               r.dac2_code, static_cast<unsigned long long>(r.isr_cycles), r.pa4_volts,
               r.pa2_volts);
}

std::string CsvStream::Open(const std::string& path) {
  if (file_) capture::CloseOutput(file_);  // opened again: the file starts over
  rows_ = 0;
  path_ = capture::OutputName(path);
  file_ = capture::OpenOutput(path);
  if (!file_) return "cannot write " + path;
  WriteHeader(file_);
  return {};
}

void CsvStream::OnConversion(const ConversionRecord& r) {
  // Without an open file records are dropped quietly, so a sink may stay attached after Close.
  if (!file_ || !r.has_codes) return;
  WriteRow(file_, r);
  ++rows_;
}

std::string CsvStream::Close() {
  // Also reached when Open failed; path_ was set before the attempt, so the message still names
  // the file.
  if (!file_) return "cannot write " + path_;
  const bool ok = capture::CloseOutput(file_);
  file_ = nullptr;
  return ok ? std::string() : "write error on " + path_;
}

// Holds changes until they can be written in time order. An item's kind names its signal: 0 is
// PE8, 1 and 2 are the DAC channels, 3 the LEDs and 4 the PA2 voltage.
struct Capture::VcdStream {
  capture::VcdWriter writer;
  capture::VcdWriter::SignalId pe8 = 0, dac1 = 0, dac2 = 0, leds[4] = {}, pa4 = 0, pa2 = 0,
                               pa5 = 0;
  std::vector<VcdItem> pending;
  std::string path;

  VcdStream() {
    pe8 = writer.AddSignal("PE8", 1);
    dac1 = writer.AddSignal("DAC1", 12);
    dac2 = writer.AddSignal("DAC2", 12);
    for (int i = 0; i < 4; ++i) leds[i] = writer.AddSignal("PD" + std::to_string(12 + i), 1);
    // The pins in volts beside the codes, for GTKWave's analog view; PA2
    // changes at each conversion's trigger, to the voltage it sampled.
    pa4 = writer.AddRealSignal("PA4_volts");
    pa2 = writer.AddRealSignal("PA2_volts");
    pa5 = writer.AddRealSignal("PA5_volts");
  }
  // Writes the oldest `count` pending changes in order.
  void Write(const Board& board, size_t count, double vref) {
    // Within one cycle the kind decides, then the sequence number. As sequence numbers differ, the
    // order is fully determined although std::sort is not stable, and two changes of one signal in
    // the same cycle keep their order.
    std::sort(pending.begin(), pending.end(), [](const VcdItem& a, const VcdItem& b) {
      if (a.cycle != b.cycle) return a.cycle < b.cycle;
      if (a.kind != b.kind) return a.kind < b.kind;
      return a.sequence < b.sequence;
    });
    for (size_t n = 0; n < count && n < pending.size(); ++n) {
      const VcdItem& it = pending[n];
      const uint64_t t = Ns(board, it.cycle);
      switch (it.kind) {
        case 0: writer.Change(t, pe8, it.value); break;
        case 1:
          writer.Change(t, dac1, it.value);
          writer.ChangeReal(t, pa4, dut::DacVolts(it.value, vref));
          break;
        case 2:
          writer.Change(t, dac2, it.value);
          writer.ChangeReal(t, pa5, dut::DacVolts(it.value, vref));
          break;
        case 4: writer.ChangeReal(t, pa2, it.volts); break;
        default:
          for (int i = 0; i < 4; ++i) writer.Change(t, leds[i], (it.value >> i) & 1);
      }
    }
    pending.erase(pending.begin(),
                  pending.begin() + static_cast<std::ptrdiff_t>(std::min(count, pending.size())));
  }
  static uint64_t Ns(const Board& board, uint64_t cycle) {
    // The cast truncates, so adding 0.5 rounds to the nearest nanosecond.
    return static_cast<uint64_t>(board.SecondsAt(cycle) * 1e9 + 0.5);
  }
};

// The observers capture this, so the object must stay at its address, and the board must outlive
// it, until the destructor has removed them by the ids kept here.
Capture::Capture(Board& board) : board_(board) {
  board::Machine& m = board.machine();
  trigger_id_ = m.on_adc_trigger.Add([this](uint64_t cycle) {
    ConversionRecord r;
    r.trigger_cycle = cycle;
    r.time_s = board_.SecondsAt(cycle);
    if (triggers_ == 0) first_trigger_s_ = r.time_s;
    last_trigger_s_ = r.time_s;
    ++triggers_;
    records_.push_back(r);
    // The settled figure is the median from three quarters of the triggers
    // on; earlier values are never asked for again.
    settled_.Drop(triggers_ * 3 / 4);
    // The counters must be equal before they skip a record together; otherwise a record that has
    // its codes but still waits for its cost or its sinks would be lost. The skipped record is
    // never sent, and codes written later go to the conversions after it.
    if (!keep_ && triggers_ - next_code_ > kOpenLimit && delivered_ == next_code_ &&
        next_cost_ == next_code_) {
      // The interrupt has stopped writing codes: forget the oldest record.
      ++next_code_;
      ++next_cost_;
      ++delivered_;
    }
    Deliver();
  });
  conversion_id_ = m.on_conversion.Add([this](uint64_t, int adc, uint32_t word) {
    // The word goes to the newest record, which relies on the trigger having added it first.
    // Conversions of the other ADC are passed over.
    if (adc != 2 || records_.empty()) return;
    ConversionRecord& r = records_.back();
    r.pa2_word = word;
    r.pa4_volts = dut::DacVolts(dac1_output_, vref_);
    // Without a voltage source set by SetPins, the voltage is worked back from the word: 2048 at a
    // 3.3 V reference gives 1.65 V.
    r.pa2_volts = pa2_volts_ ? pa2_volts_()
                             : vref_ * std::min<uint32_t>(word, dut::kFullScaleCode) / 4096.0;
    Pa2ToVcd(base_ + records_.size());
  });
  gpio_id_ = m.on_gpio_output.Add([this](uint64_t cycle, int port, uint32_t odr) {
    if (port == 'E') {
      // PE8 is bit 8 of the port. Comparing with the last level keeps writes that only change
      // other pins from adding an edge.
      const bool high = (odr >> 8) & 1;
      if (high != pe8_high_) {
        pe8_high_ = high;
        Pin(pe8_, cycle, 0, high ? 1u : 0u);
        if (keep_) marks_.push_back({cycle, high ? Mark::kPe8High : Mark::kPe8Low});
      }
    } else if (port == 'D') {
      // PD12 to PD15 become bits 0 to 3, so 0x5000 gives 5: PD12 and PD14 high.
      const uint32_t leds = (odr >> 12) & 0xF;
      if (leds != leds_state_) {
        leds_state_ = leds;
        Pin(leds_, cycle, 3, leds);
      }
    }
  });
  dac_output_id_ = m.on_dac_output.Add([this](uint64_t cycle, int channel, uint32_t code) {
    // Channels count from 1 and the array from 0; the channel number also serves as the VCD kind,
    // 1 or 2.
    Pin(dac_[channel - 1], cycle, channel, code);
    if (channel == 1) dac1_output_ = code;
  });
  dac_write_id_ = m.on_dac_write.Add([this](uint64_t cycle, int channel, uint32_t word) {
    if (keep_) marks_.push_back({cycle, channel == 1 ? Mark::kDac1Write : Mark::kDac2Write});
    if (!pe8_high_) ++writes_outside_marker_;
    // A DAC1 code only waits here; the DAC2 write that follows stores both in one record.
    if (channel == 1) {
      pending_dac1_ = static_cast<int32_t>(word);
      have_dac1_ = true;
      return;
    }
    // DHR12R2 completes a sample: the codes belong to the oldest conversion
    // without codes.
    if (next_code_ < base_ + records_.size()) {
      ConversionRecord& r = records_[next_code_ - base_];
      r.dac1_code = have_dac1_ ? pending_dac1_ : 0;
      r.dac2_code = static_cast<int32_t>(word);
      r.has_codes = true;
      settled_.Add(next_code_, r.dac2_code);
      ++next_code_;
      ++samples_;
    }
    // Cleared even if no record took the code, so it cannot be paired with a later DAC2 write.
    have_dac1_ = false;
  });
  return_id_ = m.on_exception_return.Add([this](int exception, uint64_t entry, uint64_t ret) {
    if (exception == kSampleException) OnSampleReturn(entry, ret);
  });
}

Capture::~Capture() {
  board::Machine& m = board_.machine();
  m.on_adc_trigger.Remove(trigger_id_);
  m.on_conversion.Remove(conversion_id_);
  m.on_gpio_output.Remove(gpio_id_);
  m.on_dac_output.Remove(dac_output_id_);
  m.on_dac_write.Remove(dac_write_id_);
  m.on_exception_return.Remove(return_id_);
}

// Needs an open stream in vcd_. PA2 changes carry their trigger's cycle but arrive only after the
// conversion has ended, so a full window writes just its older half: of 1024 changes 512 stay
// back, and late ones can still be sorted in among them.
void Capture::PinToVcd(uint64_t cycle, int kind, uint32_t value, double volts) {
  vcd_->pending.push_back({cycle, kind, vcd_sequence_++, value, volts});
  if (vcd_->pending.size() >= kVcdWindow) vcd_->Write(board_, kVcdWindow / 2, vref_);
}

// Sends the voltage of each conversion once, up to but not including number end. Starting no lower
// than base_ skips records already forgotten, whose index would otherwise wrap below zero.
void Capture::Pa2Stream(uint64_t end) {
  // A trigger whose conversion never ended shows the voltage it had, 0.
  for (next_pa2_ = std::max(next_pa2_, base_); next_pa2_ < end; ++next_pa2_) {
    const ConversionRecord& r = records_[next_pa2_ - base_];
    PinToVcd(r.trigger_cycle, 4, 0, r.pa2_volts);
  }
}

void Capture::SetPins(double vref, std::function<double()> pa2_volts) {
  vref_ = vref;
  pa2_volts_ = std::move(pa2_volts);
}

void Capture::OnSampleReturn(uint64_t entry_cycle, uint64_t return_cycle) {
  // Interrupt costs, in order, to the conversions that got codes; a pass
  // that wrote none has no record to go to.
  if (unclaimed_returns_ > 0) {
    --unclaimed_returns_;
    return;
  }
  // Each conversion with codes already has its cost, so this pass wrote none.
  if (next_cost_ >= next_code_) return;
  const uint64_t cycles = return_cycle - entry_cycle;
  records_[next_cost_ - base_].isr_cycles = cycles;
  ++next_cost_;
  // A cost of 0 stays out of the histogram and so out of the minimum and median.
  if (cycles) {
    // last_isr_ remembers the entry used last, so a repeat of the same cost needs no lookup. For a
    // cost seen before, try_emplace returns the existing entry with its count untouched.
    if (last_isr_ == isr_cycles_.end() || last_isr_->first != cycles) {
      last_isr_ = isr_cycles_.try_emplace(cycles, 0).first;
    }
    ++last_isr_->second;
  }
  Deliver();
}

void Capture::DeliverAndForget() {
  if (sinks_.empty()) {
    // Counting these as delivered lets them be forgotten below; a sink added later starts with the
    // records after them.
    delivered_ = std::max(delivered_, next_cost_);  // nobody to send them to
  } else if (delivered_ < next_cost_) {
    SendToSinks();
  }
  if (!keep_ && delivered_ - base_ >= kForgetAfter) {
    records_.erase(records_.begin(),
                   records_.begin() + static_cast<std::ptrdiff_t>(delivered_ - base_));
    // Has to move together with the erase, or the index n - base_ would reach the wrong record:
    // after the first 1024 are dropped, conversion 1030 sits at index 6.
    base_ = delivered_;
  }
}

void Capture::SendToSinks() {
  // Each sink gets a record before any of them gets the next one.
  for (; delivered_ < next_cost_; ++delivered_) {
    const ConversionRecord& r = records_[delivered_ - base_];
    for (ConversionSink* sink : sinks_) sink->OnConversion(r);
  }
}

std::string Capture::StreamVcd(const std::string& path) {
  vcd_ = std::make_unique<VcdStream>();
  vcd_->path = capture::OutputName(path);
  if (!vcd_->writer.Open(path)) {
    // An empty vcd_ means that no stream is open, and EndRun then skips the VCD work.
    vcd_.reset();
    return "cannot write " + path;
  }
  return {};
}

std::string Capture::EndRun() {
  // Codes written, interrupt still open or never returned: 0 cycles, and
  // its return, should the run go on, goes to no later record.
  unclaimed_returns_ += next_code_ - next_cost_;
  // Moves up only after the difference was added above. With next_code_ at 100 and next_cost_ at
  // 99, one later return is ignored and conversion 99 is delivered with 0 cycles.
  next_cost_ = next_code_;
  Deliver();
  if (!vcd_) return {};
  // Includes conversions that were triggered but have not ended, so this comes before the final
  // write of all pending changes.
  Pa2ToVcd(base_ + records_.size());
  vcd_->Write(board_, vcd_->pending.size(), vref_);
  const bool ok = vcd_->writer.Close(VcdStream::Ns(board_, board_.Cycles()));
  // Copied because the reset destroys the stream that holds the path.
  const std::string path = vcd_->path;
  vcd_.reset();
  return ok ? std::string() : "write error on " + path;
}

RunSummary Capture::Summarize() {
  RunSummary s;
  s.samples = samples_;
  if (triggers_ > 0) s.boot_ms = 1e3 * first_trigger_s_;
  if (triggers_ >= 2) {
    // N triggers enclose N - 1 periods: 1001 triggers over 0.1 s give 10000 Hz.
    s.sample_rate_hz = static_cast<double>(triggers_ - 1) / (last_trigger_s_ - first_trigger_s_);
  }
  s.settled_dac2 = settled_.Median(triggers_ * 3 / 4);
  s.settled_mean = settled_.Mean(triggers_ * 3 / 4);
  // With the floor of 128 and the 15.7 per count that Print shows, code 1698 gives 100 counts; a
  // code below the floor gives a negative amplitude.
  s.implied_amplitude = (s.settled_dac2 - kDac2Floor) / kDac2PerCount;
  uint64_t passes = 0;
  for (const auto& [cycles, count] : isr_cycles_) passes += count;
  if (passes > 0) {
    s.isr_min = isr_cycles_.begin()->first;
    s.isr_max = isr_cycles_.rbegin()->first;
    // Walks the histogram in order of cost to the pass in the middle. With two passes of 300
    // cycles and three of 310, position starts at 2, drops to 0 past the first entry and stops at
    // 310. An even number of passes gives the upper of the two middle values.
    uint64_t position = passes / 2;
    for (const auto& [cycles, count] : isr_cycles_) {
      if (position < count) {
        s.isr_median = cycles;
        break;
      }
      position -= count;
    }
  }
  s.overruns = board_.adc1().Overruns() + board_.adc2().Overruns();
  s.faults = board_.cpu().FaultsTaken();
  const board::Machine& m = board_.machine();
  s.unmodelled = m.Count(Problem::Kind::kUnmodelledAccess);
  s.bus_faults = m.Count(Problem::Kind::kInvalidAccess);
  s.clock_off = m.Count(Problem::Kind::kClockOff);
  // Clock-off accesses stay out of this sum, as PrintProblems reports them as warnings.
  s.problems = s.unmodelled + s.bus_faults;
  return s;
}

void Capture::Print(const RunSummary& s, std::FILE* out) const {
  std::fprintf(out, "samples                %llu\n", static_cast<unsigned long long>(s.samples));
  // Without samples the figures below would have nothing behind them, so the place where the core
  // stands is printed instead, along with the problem counts.
  if (s.samples == 0) {
    const uint32_t pc = board_.cpu().Pc();
    std::fprintf(out, "no sample was taken: the run ended in %s (pc 0x%08X)\n",
                 board_.FunctionAt(pc), pc);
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
  std::fprintf(out, "settled dac2Code       %d (median of the last quarter)\n", s.settled_dac2);
  std::fprintf(out, "implied amplitude      %.2f counts ((code - 128) / 15.7)\n",
               s.implied_amplitude);
  const analysis::Dac2Pin pin = analysis::ReadDac2Pin(s.settled_dac2, vref_);
  std::fprintf(out, "DAC2 pin               %s at VREF %g V\n", analysis::DescribeDac2Pin(pin).c_str(),
               vref_);
  if (pin.wraps) std::fprintf(out, "                       %s\n", analysis::WrapWarning(pin, vref_).c_str());
  std::fprintf(out,
               "interrupt cycles       min %llu  median %llu  max %llu of a budget of %llu "
               "(estimates from the cycle model)\n",
               static_cast<unsigned long long>(s.isr_min),
               static_cast<unsigned long long>(s.isr_median),
               static_cast<unsigned long long>(s.isr_max),
               static_cast<unsigned long long>(kSamplePeriodCycles));
  std::fprintf(out, "overruns               %llu\n", static_cast<unsigned long long>(s.overruns));
  PrintProblems(s, out);
}

void Capture::PrintProblems(const RunSummary& s, std::FILE* out) {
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

std::string Capture::WriteCsv(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "w");
  if (!f) return "cannot write " + path;
  CsvStream::WriteHeader(f);
  // Covers only the records still held: once a run has forgotten some, their rows are missing
  // here, and a CsvStream is the way to get them all.
  for (const auto& r : records_) {
    if (r.has_codes) CsvStream::WriteRow(f, r);
  }
  const bool ok = !std::ferror(f);
  return std::fclose(f) == 0 && ok ? std::string() : "write error on " + path;
}

std::string Capture::WriteVcd(const std::string& path) {
  VcdStream vcd;
  if (!vcd.writer.Open(path)) return "cannot write " + path;
  uint64_t sequence = 0;
  // One sequence runs through all the lists, so changes within a list keep their recorded order
  // after the sort. The kinds passed below must match the cases in VcdStream::Write.
  auto add = [&](const std::vector<Change>& changes, int kind) {
    for (const Change& c : changes) vcd.pending.push_back({c.cycle, kind, sequence++, c.value, 0});
  };
  add(pe8_, 0);
  add(dac_[0], 1);
  add(dac_[1], 2);
  add(leds_, 3);
  for (const ConversionRecord& r : records_) {
    vcd.pending.push_back({r.trigger_cycle, 4, sequence++, 0, r.pa2_volts});
  }
  // Everything is pending at once, so a single sort orders the whole run and no window is needed.
  vcd.Write(board_, vcd.pending.size(), vref_);
  return vcd.writer.Close(VcdStream::Ns(board_, board_.Cycles())) ? std::string()
                                                                   : "write error on " + path;
}

std::string Capture::PlotCsv(const std::string& csv, const std::string& png_path) const {
  if (triggers_ == 0) return "no sample to plot in " + png_path;
  // The whole run for DAC2; the first 10 ms of sampling for both, where the
  // reference's staircase and the magnitude's settling show.
  const double t0 = first_trigger_s_;
  char zoom[96];
  std::snprintf(zoom, sizeof zoom, "set xrange [%.6f:%.6f]\n", t0, t0 + 0.010);
  const std::string data = analysis::kPlotData;
  // The zoom range is set between the two plot commands, so it narrows only the second; placed
  // earlier it would cut the whole-run plot to 10 ms as well.
  const std::string script =
      "set terminal pngcairo size 1200,900\n"
      "set output " + std::string(analysis::kPlotImage) + "\n"
      "set datafile separator ','\n"
      "set key autotitle columnhead top right\n"
      "set multiplot layout 2,1\n"
      "set xlabel 'time since reset (s)'\n"
      "set ylabel 'DAC code'\n"
      "set title 'Virtual board: DAC2 (detected magnitude) over the run'\n"
      "plot " + data + " using 1:4 with steps lw 2 lc rgb '#1b9e77' title 'DAC2'\n"
      "set title 'First 10 ms of sampling: DAC1 (reference) and DAC2'\n" + zoom +
      "plot " + data + " using 1:3 with steps lc rgb '#7570b3' title 'DAC1', " + data +
      " using 1:4 with steps lw 2 lc rgb '#1b9e77' title 'DAC2'\n"
      "unset multiplot\n";
  return analysis::RunGnuplot(script, png_path, csv);
}

}  // namespace lockin::bench
