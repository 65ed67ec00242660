#include "device_source.h"

namespace lockin::bench {

DeviceSource::DeviceSource(board::Board& board, const dut::DeviceSpec& description, double vref,
                           uint64_t seed, uint32_t pa4_code)
    : board_(board),
      description_(description),
      seed_(seed),
      device_(description, vref, seed, dut::DacVolts(pa4_code, vref)),
      adc_(vref),
      vref_(vref),
      pa4_code_(pa4_code) {
  board::Machine& m = board.machine();
  dac_id_ = m.on_dac_output.Add([this](uint64_t cycle, int channel, uint32_t code) {
    if (channel != 1) return;
    pa4_code_ = code;
    last_step_ = board_.SecondsAt(cycle);
    device_.DrivePa4(last_step_, dut::DacVolts(code, vref_));
  });
  m.analog_pa[2] = [this](uint64_t, double seconds) {
    last_pa2_ = device_.Pa2(seconds);
    if (last_step_ >= 0 && seconds >= last_step_) sample_after_step_ = seconds - last_step_;
    return adc_.Convert(last_pa2_);
  };
}

void DeviceSource::Restart() {
  device_ = dut::DeviceUnderTest(description_, vref_, seed_);
  adc_ = dut::AdcInput(vref_);
  last_step_ = -1;
  last_pa2_ = 0;
  sample_after_step_ = 0;
  pa4_code_ = 0;
}

void DeviceSource::Replace(const dut::DeviceSpec& description) {
  description_ = description;
  device_ = dut::DeviceUnderTest(description, vref_, seed_, dut::DacVolts(pa4_code_, vref_));
}

DeviceSource::~DeviceSource() {
  board_.machine().on_dac_output.Remove(dac_id_);
  board_.machine().analog_pa[2] = nullptr;
}

}  // namespace lockin::bench
