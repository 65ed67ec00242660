#include "vcd_sink.h"

#include <algorithm>

#include "output_file.h"
#include "pins.h"

namespace lockin::bench {

namespace {

// Changes a stream holds to put them in time order before writing.
constexpr size_t kVcdWindow = 1024;

}  // namespace

VcdStream::VcdStream(const Board& board, double vref) : board_(board), vref_(vref) {
  pe8_ = writer_.AddSignal("PE8", 1);
  dac1_ = writer_.AddSignal("DAC1", 12);
  dac2_ = writer_.AddSignal("DAC2", 12);
  for (int i = 0; i < 4; ++i) leds_[i] = writer_.AddSignal("PD" + std::to_string(12 + i), 1);
  // The pins in volts beside the codes, for GTKWave's analog view; PA2
  // changes at each conversion's trigger, to the voltage it sampled.
  pa4_ = writer_.AddRealSignal("PA4_volts");
  pa2_ = writer_.AddRealSignal("PA2_volts");
  pa5_ = writer_.AddRealSignal("PA5_volts");
  logic_pe8_ = logic_.AddSignal("PE8", 1);
  for (int i = 0; i < 4; ++i) logic_leds_[i] = logic_.AddSignal("PD" + std::to_string(12 + i), 1);
}

std::string VcdStream::Open(const std::string& path, bool logic) {
  (logic ? logic_path_ : path_) = capture::OutputName(path);
  if (!(logic ? logic_ : writer_).Open(path)) return "cannot write " + path;
  (logic ? logic_open_ : full_open_) = true;
  return {};
}

void VcdStream::Add(uint64_t cycle, PinKind pin, uint32_t value, double volts) {
  Hold(cycle, pin, value, volts);
  if (pending_.size() >= kVcdWindow) Write(kVcdWindow / 2);
}

std::string VcdStream::Close(uint64_t end_cycle) {
  Write(pending_.size());
  std::string e;
  if (full_open_ && !writer_.Close(Ns(end_cycle))) e = "write error on " + path_;
  if (logic_open_ && !logic_.Close(Ns(end_cycle)) && e.empty()) e = "write error on " + logic_path_;
  full_open_ = logic_open_ = false;
  return e;
}

uint64_t VcdStream::Ns(uint64_t cycle) const {
  return static_cast<uint64_t>(board_.SecondsAt(cycle) * 1e9 + 0.5);
}

void VcdStream::Write(size_t count) {
  std::sort(pending_.begin(), pending_.end(), [](const Item& a, const Item& b) {
    if (a.cycle != b.cycle) return a.cycle < b.cycle;
    if (a.pin != b.pin) return a.pin < b.pin;
    return a.sequence < b.sequence;
  });
  for (size_t n = 0; n < count && n < pending_.size(); ++n) {
    const Item& it = pending_[n];
    const uint64_t t = Ns(it.cycle);
    if (logic_open_ && it.pin == PinKind::kPe8) logic_.Change(t, logic_pe8_, it.value);
    if (logic_open_ && it.pin == PinKind::kLeds) {
      for (int i = 0; i < 4; ++i) logic_.Change(t, logic_leds_[i], (it.value >> i) & 1);
    }
    if (!full_open_) continue;
    switch (it.pin) {
      case PinKind::kPe8: writer_.Change(t, pe8_, it.value); break;
      case PinKind::kDac1:
        writer_.Change(t, dac1_, it.value);
        writer_.ChangeReal(t, pa4_, dut::DacVolts(it.value, vref_));
        break;
      case PinKind::kDac2:
        writer_.Change(t, dac2_, it.value);
        writer_.ChangeReal(t, pa5_, dut::DacVolts(it.value, vref_));
        break;
      case PinKind::kPa2: writer_.ChangeReal(t, pa2_, it.volts); break;
      case PinKind::kLeds:
        for (int i = 0; i < 4; ++i) writer_.Change(t, leds_[i], (it.value >> i) & 1);
    }
  }
  pending_.erase(pending_.begin(),
                 pending_.begin() + static_cast<std::ptrdiff_t>(std::min(count, pending_.size())));
}

std::string WriteVcd(const Board& board, const PinHistory& pins,
                     const std::vector<ConversionRecord>& records, double vref,
                     const std::string& path) {
  VcdStream vcd(board, vref);
  if (!vcd.Open(path).empty()) return "cannot write " + path;
  // Each list in turn: all are held and put in order at Close.
  std::vector<std::pair<const std::vector<Change>*, PinKind>> lists = {
      {&pins.pe8, PinKind::kPe8}, {&pins.dac[0], PinKind::kDac1}, {&pins.dac[1], PinKind::kDac2},
      {&pins.leds, PinKind::kLeds}};
  for (const auto& [changes, pin] : lists) {
    for (const Change& c : *changes) vcd.Hold(c.cycle, pin, c.value, 0);
  }
  for (const ConversionRecord& r : records) vcd.Hold(r.trigger_cycle, PinKind::kPa2, 0, r.pa2_volts);
  const std::string e = vcd.Close(board.Cycles());
  return e.empty() ? e : "write error on " + path;
}

}  // namespace lockin::bench
