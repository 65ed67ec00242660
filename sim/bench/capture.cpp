#include "capture.h"

#include <algorithm>

#include "firmware.h"

namespace lockin::bench {

namespace {

// Records completed and sent that a streamed capture holds before it
// forgets them; and records without codes it keeps while the interrupt
// writes none (a faulted image's converters go on triggering).
constexpr size_t kForgetAfter = 1024;
constexpr uint64_t kOpenLimit = 4096;

}  // namespace

Capture::Capture(Board& board) : board_(board) {
  board::Machine& m = board.machine();
  trigger_id_ = m.on_adc_trigger.Add([this](uint64_t cycle) { OnTrigger(cycle); });
  conversion_id_ = m.on_conversion.Add([this](uint64_t, int adc, uint32_t word) {
    if (adc != 2 || records_.empty()) return;
    ConversionRecord& r = records_.back();
    r.pa2_word = word;
    r.pa4_volts = dut::DacVolts(dac1_output_, vref_);
    r.pa2_volts = pa2_volts_ ? pa2_volts_()
                             : vref_ * std::min<uint32_t>(word, dut::kFullScaleCode) / 4096.0;
    Pa2ToVcd(base_ + records_.size());
  });
  gpio_id_ = m.on_gpio_output.Add([this](uint64_t cycle, int port, uint32_t odr) {
    if (port == 'E') {
      const bool high = (odr >> 8) & 1;
      if (high != pe8_high_) {
        pe8_high_ = high;
        Pin(pins_.pe8, cycle, PinKind::kPe8, high ? 1u : 0u);
        if (keep_) pins_.marks.push_back({cycle, high ? Mark::kPe8High : Mark::kPe8Low});
      }
    } else if (port == 'D') {
      const uint32_t leds = (odr >> 12) & 0xF;
      if (leds != leds_state_) {
        leds_state_ = leds;
        Pin(pins_.leds, cycle, PinKind::kLeds, leds);
      }
    }
  });
  dac_output_id_ = m.on_dac_output.Add([this](uint64_t cycle, int channel, uint32_t code) {
    Pin(pins_.dac[channel - 1], cycle, channel == 1 ? PinKind::kDac1 : PinKind::kDac2, code);
    if (channel == 1) dac1_output_ = code;
  });
  dac_write_id_ = m.on_dac_write.Add(
      [this](uint64_t cycle, int channel, uint32_t word) { OnDacWrite(cycle, channel, word); });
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

void Capture::OnTrigger(uint64_t cycle) {
  ConversionRecord r;
  r.trigger_cycle = cycle;
  r.time_s = board_.SecondsAt(cycle);
  figures_.Trigger(r.time_s);
  records_.push_back(r);
  const uint64_t triggers = figures_.Triggers();
  if (!keep_ && triggers - next_code_ > kOpenLimit && delivered_ == next_code_ &&
      next_cost_ == next_code_) {
    // The interrupt has stopped writing codes: forget the oldest record.
    ++next_code_;
    ++next_cost_;
    ++delivered_;
  }
  Deliver();
}

void Capture::OnDacWrite(uint64_t cycle, int channel, uint32_t word) {
  if (keep_) pins_.marks.push_back({cycle, channel == 1 ? Mark::kDac1Write : Mark::kDac2Write});
  if (!pe8_high_) ++writes_outside_marker_;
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
    figures_.Codes(next_code_, r.dac2_code);
    figures_.Dac1(r.time_s, r.dac1_code);
    ++next_code_;
  }
  have_dac1_ = false;
}

void Capture::Pa2Stream(uint64_t end) {
  // A trigger whose conversion never ended shows the voltage it had, 0.
  for (next_pa2_ = std::max(next_pa2_, base_); next_pa2_ < end; ++next_pa2_) {
    const ConversionRecord& r = records_[next_pa2_ - base_];
    vcd_->Add(r.trigger_cycle, PinKind::kPa2, 0, r.pa2_volts);
  }
}

void Capture::SetPins(double vref, std::function<double()> pa2_volts) {
  vref_ = vref;
  pa2_volts_ = std::move(pa2_volts);
  if (vcd_) vcd_->SetVref(vref);
}

void Capture::OnSampleReturn(uint64_t entry_cycle, uint64_t return_cycle) {
  // Interrupt costs, in order, to the conversions that got codes; a pass
  // that wrote none has no record to go to.
  if (unclaimed_returns_ > 0) {
    --unclaimed_returns_;
    return;
  }
  if (next_cost_ >= next_code_) return;
  const uint64_t cycles = return_cycle - entry_cycle;
  records_[next_cost_ - base_].isr_cycles = cycles;
  ++next_cost_;
  figures_.InterruptCost(cycles);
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

std::string Capture::StreamVcd(const std::string& path, bool logic) {
  const bool had = vcd_ != nullptr;
  if (!vcd_) vcd_ = std::make_unique<VcdStream>(board_, vref_);
  if (std::string e = vcd_->Open(path, logic); !e.empty()) {
    if (!had) vcd_.reset();
    return e;
  }
  return {};
}

std::string Capture::EndRun() {
  // Codes written, interrupt still open or never returned: 0 cycles, and
  // its return, should the run go on, goes to no later record.
  unclaimed_returns_ += next_code_ - next_cost_;
  next_cost_ = next_code_;
  Deliver();
  if (!vcd_) return {};
  Pa2ToVcd(base_ + records_.size());
  const std::string e = vcd_->Close(board_.Cycles());
  vcd_.reset();
  return e;
}

}  // namespace lockin::bench
