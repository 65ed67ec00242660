#include "capture.h"

#include <algorithm>
#include <cstdio>

#include "firmware.h"
#include "output_pin.h"
#include "plot.h"
#include "vcd.h"

namespace lockin::bench {

namespace {

using board::ExceptionPass;
using board::Problem;

template <typename T>
T Median(std::vector<T> v) {
  if (v.empty()) return T{};
  std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
  return v[v.size() / 2];
}

}  // namespace

Capture::Capture(Board& board) : board_(board) {
  board::Machine& m = board.machine();
  trigger_id_ = m.on_adc_trigger.Add([this](uint64_t cycle) {
    ConversionRecord r;
    r.trigger_cycle = cycle;
    r.time_s = board_.SecondsAt(cycle);
    conversions_.push_back(r);
  });
  conversion_id_ = m.on_conversion.Add([this](uint64_t, int adc, uint32_t word) {
    if (adc != 2 || conversions_.empty()) return;
    ConversionRecord& r = conversions_.back();
    r.pa2_word = word;
    r.pa4_volts = dut::DacVolts(dac1_output_, vref_);
    r.pa2_volts = pa2_volts_ ? pa2_volts_()
                             : vref_ * std::min<uint32_t>(word, dut::kFullScaleCode) / 4096.0;
  });
  gpio_id_ = m.on_gpio_output.Add([this](uint64_t cycle, int port, uint32_t odr) {
    if (port == 'E') {
      const bool high = (odr >> 8) & 1;
      if (high != pe8_high_) {
        pe8_high_ = high;
        pe8_.push_back({cycle, high ? 1u : 0u});
        marks_.push_back({cycle, high ? Mark::kPe8High : Mark::kPe8Low});
      }
    } else if (port == 'D') {
      const uint32_t leds = (odr >> 12) & 0xF;
      if (leds != leds_state_) {
        leds_state_ = leds;
        leds_.push_back({cycle, leds});
      }
    }
  });
  dac_output_id_ = m.on_dac_output.Add([this](uint64_t cycle, int channel, uint32_t code) {
    dac_[channel - 1].push_back({cycle, code});
    if (channel == 1) dac1_output_ = code;
  });
  dac_write_id_ = m.on_dac_write.Add([this](uint64_t cycle, int channel, uint32_t word) {
    marks_.push_back({cycle, channel == 1 ? Mark::kDac1Write : Mark::kDac2Write});
    if (!pe8_high_) ++writes_outside_marker_;
    if (channel == 1) {
      pending_dac1_ = static_cast<int32_t>(word);
      have_dac1_ = true;
      return;
    }
    // DHR12R2 completes a sample: the codes belong to the oldest conversion
    // without codes.
    while (next_code_slot_ < conversions_.size() && conversions_[next_code_slot_].has_codes) {
      ++next_code_slot_;
    }
    if (next_code_slot_ < conversions_.size()) {
      ConversionRecord& r = conversions_[next_code_slot_++];
      r.dac1_code = have_dac1_ ? pending_dac1_ : 0;
      r.dac2_code = static_cast<int32_t>(word);
      r.has_codes = true;
      ++samples_;
    }
    have_dac1_ = false;
  });
}

Capture::~Capture() {
  board::Machine& m = board_.machine();
  m.on_adc_trigger.Remove(trigger_id_);
  m.on_conversion.Remove(conversion_id_);
  m.on_gpio_output.Remove(gpio_id_);
  m.on_dac_output.Remove(dac_output_id_);
  m.on_dac_write.Remove(dac_write_id_);
}

void Capture::Finish() {
  // Interrupt costs, in order, to the conversions that got codes.
  size_t c = 0;
  for (const ExceptionPass& p : board_.cpu().ExceptionPasses()) {
    if (p.exception != kSampleException || p.return_cycle == 0) continue;
    while (c < conversions_.size() && !conversions_[c].has_codes) ++c;
    if (c >= conversions_.size()) break;
    conversions_[c++].isr_cycles = p.return_cycle - p.entry_cycle;
  }
}

const std::vector<ConversionRecord>& Capture::Conversions() {
  Finish();
  return conversions_;
}

RunSummary Capture::Summarize() {
  Finish();
  RunSummary s;
  s.samples = static_cast<uint64_t>(std::count_if(
      conversions_.begin(), conversions_.end(), [](const auto& r) { return r.has_codes; }));
  if (!conversions_.empty()) s.boot_ms = 1e3 * conversions_.front().time_s;
  if (conversions_.size() >= 2) {
    const double span = conversions_.back().time_s - conversions_.front().time_s;
    s.sample_rate_hz = static_cast<double>(conversions_.size() - 1) / span;
  }
  std::vector<int32_t> settled;
  const size_t from = conversions_.size() * 3 / 4;
  for (size_t i = from; i < conversions_.size(); ++i) {
    if (conversions_[i].has_codes) settled.push_back(conversions_[i].dac2_code);
  }
  s.settled_dac2 = Median(settled);
  s.implied_amplitude = (s.settled_dac2 - kDac2Floor) / kDac2PerCount;
  std::vector<uint64_t> isr;
  for (const auto& r : conversions_) {
    if (r.isr_cycles) isr.push_back(r.isr_cycles);
  }
  if (!isr.empty()) {
    s.isr_min = *std::min_element(isr.begin(), isr.end());
    s.isr_max = *std::max_element(isr.begin(), isr.end());
    s.isr_median = Median(isr);
  }
  s.overruns = board_.adc1().Overruns() + board_.adc2().Overruns();
  s.faults = board_.cpu().FaultsTaken();
  for (const Problem& p : board_.Problems()) {
    if (p.kind == Problem::Kind::kUnmodelledAccess || p.kind == Problem::Kind::kInvalidAccess) {
      ++s.problems;
    }
  }
  return s;
}

void Capture::SetPins(double vref, std::function<double()> pa2_volts) {
  vref_ = vref;
  pa2_volts_ = std::move(pa2_volts);
}

void Capture::Print(const RunSummary& s, std::FILE* out) const {
  std::fprintf(out, "samples                %llu\n", static_cast<unsigned long long>(s.samples));
  if (s.samples == 0) {
    const uint32_t pc = board_.cpu().Pc();
    std::fprintf(out, "no sample was taken: the run ended in %s (pc 0x%08X)\n",
                 board_.FunctionAt(pc), pc);
    std::fprintf(out, "unmodelled accesses    %llu\n", static_cast<unsigned long long>(s.problems));
    std::fprintf(out, "faults                 %llu\n", static_cast<unsigned long long>(s.faults));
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
  std::fprintf(out, "unmodelled accesses    %llu\n", static_cast<unsigned long long>(s.problems));
  std::fprintf(out, "faults                 %llu\n", static_cast<unsigned long long>(s.faults));
}

std::string Capture::WriteCsv(const std::string& path) {
  Finish();
  std::FILE* f = std::fopen(path.c_str(), "w");
  if (!f) return "cannot write " + path;
  std::fprintf(f, "time_s,pa2_word,dac1Code,dac2Code,interrupt_cycles,pa4_volts,pa2_volts\n");
  for (const auto& r : conversions_) {
    if (!r.has_codes) continue;
    std::fprintf(f, "%.9f,%u,%d,%d,%llu,%.6f,%.6f\n", r.time_s, r.pa2_word, r.dac1_code,
                 r.dac2_code, static_cast<unsigned long long>(r.isr_cycles), r.pa4_volts,
                 r.pa2_volts);
  }
  const bool ok = std::fclose(f) == 0;
  return ok ? std::string() : "write error on " + path;
}

std::string Capture::WriteVcd(const std::string& path) {
  capture::VcdWriter vcd;
  const auto pe8 = vcd.AddSignal("PE8", 1);
  const auto dac1 = vcd.AddSignal("DAC1", 12);
  const auto dac2 = vcd.AddSignal("DAC2", 12);
  capture::VcdWriter::SignalId leds[4];
  for (int i = 0; i < 4; ++i) leds[i] = vcd.AddSignal("PD" + std::to_string(12 + i), 1);
  // The pins in volts beside the codes, for GTKWave's analog view; PA2
  // changes at each conversion's trigger, to the voltage it sampled.
  const auto pa4 = vcd.AddRealSignal("PA4_volts");
  const auto pa2 = vcd.AddRealSignal("PA2_volts");
  const auto pa5 = vcd.AddRealSignal("PA5_volts");
  if (!vcd.Open(path)) return "cannot write " + path;
  // Merge the streams in time order.
  struct Item {
    uint64_t cycle;
    int kind;
    uint32_t value;
    double volts;
  };
  std::vector<Item> items;
  for (const auto& c : pe8_) items.push_back({c.cycle, 0, c.value, 0});
  for (const auto& c : dac_[0]) items.push_back({c.cycle, 1, c.value, 0});
  for (const auto& c : dac_[1]) items.push_back({c.cycle, 2, c.value, 0});
  for (const auto& c : leds_) items.push_back({c.cycle, 3, c.value, 0});
  for (const auto& r : conversions_) items.push_back({r.trigger_cycle, 4, 0, r.pa2_volts});
  std::stable_sort(items.begin(), items.end(),
                   [](const Item& a, const Item& b) { return a.cycle < b.cycle; });
  auto ns = [&](uint64_t cycle) {
    return static_cast<uint64_t>(board_.SecondsAt(cycle) * 1e9 + 0.5);
  };
  for (const Item& it : items) {
    const uint64_t t = ns(it.cycle);
    switch (it.kind) {
      case 0: vcd.Change(t, pe8, it.value); break;
      case 1:
        vcd.Change(t, dac1, it.value);
        vcd.ChangeReal(t, pa4, dut::DacVolts(it.value, vref_));
        break;
      case 2:
        vcd.Change(t, dac2, it.value);
        vcd.ChangeReal(t, pa5, dut::DacVolts(it.value, vref_));
        break;
      case 4: vcd.ChangeReal(t, pa2, it.volts); break;
      default:
        for (int i = 0; i < 4; ++i) vcd.Change(t, leds[i], (it.value >> i) & 1);
    }
  }
  return vcd.Close(ns(board_.Cycles())) ? std::string() : "write error on " + path;
}

std::string Capture::Plot(const std::string& png_path) {
  const std::string csv = analysis::CsvPathFor(png_path);
  if (std::string e = WriteCsv(csv); !e.empty()) return e;
  if (conversions_.empty()) return "no sample to plot in " + png_path;
  // The whole run for DAC2; the first 10 ms of sampling for both, where the
  // reference's staircase and the magnitude's settling show.
  const double t0 = conversions_.front().time_s;
  char zoom[96];
  std::snprintf(zoom, sizeof zoom, "set xrange [%.6f:%.6f]\n", t0, t0 + 0.010);
  const std::string data = analysis::kPlotData;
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
