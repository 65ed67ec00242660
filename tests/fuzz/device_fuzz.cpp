// The device description parser, and the device it gives driven by the
// fuzzer's steps: a description is parsed or refused in one line; a device
// that parses has a finite response, prediction and output at PA2 for any
// DAC staircase, and a step back in time is refused as documented.
#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "device.h"
#include "device_spec.h"
#include "linear_chain.h"
#include "pins.h"

namespace {

void Check(bool ok) {
  if (!ok) __builtin_trap();
}

bool Finite(std::complex<double> z) { return std::isfinite(z.real()) && std::isfinite(z.imag()); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The description up to the first NUL; the steps after it.
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  const size_t nul = bytes.find('\0');
  const std::string text = bytes.substr(0, nul);
  std::string error;
  const auto description = lockin::dut::ParseDeviceSpec(text, &error);
  if (!description) {
    Check(!error.empty() && error.find('\n') == std::string::npos);
    return 0;
  }
  Check(description->chain.size() + description->hums.size() <= lockin::dut::kMaxElements);
  Check(lockin::dut::DescribeDevice(*description, 3.3).find('\n') == std::string::npos);
  constexpr double kReferenceHz = 1830.84, kRateHz = 9998.81;
  Check(Finite(lockin::dut::ChainResponse(*description, kReferenceHz)));
  try {
    Check(Finite(lockin::dut::HoldResponse(*description, kReferenceHz, kRateHz, 5e-5)));
  } catch (const std::domain_error&) {
    __builtin_trap();  // no description may make the prediction singular
  }
  if (nul == std::string::npos) return 0;

  // Each step: three bytes, the time to it (1e-12 s to minutes), DAC1's
  // code; PA2 is read at each step, as a conversion reads it between them.
  lockin::dut::DeviceUnderTest device(*description, 3.3, 1);
  double now = 0;
  size_t steps = 0;
  for (size_t at = nul + 1; at + 3 <= size && steps < 200; at += 3, ++steps) {
    const uint8_t b0 = data[at], b1 = data[at + 1], b2 = data[at + 2];
    const double dt = std::ldexp(1.0 + b1 / 256.0, b0 % 48 - 40);
    const uint32_t code = (static_cast<uint32_t>(b2) << 4 | b1 >> 4) & 0xFFF;
    if (b0 >= 240 && now > 0) {
      bool refused = false;
      try {
        device.DrivePa4(now - dt - 1e-9, lockin::dut::DacVolts(code, 3.3));
      } catch (const std::invalid_argument&) {
        refused = true;
      }
      Check(refused);
      continue;
    }
    now += dt;
    device.DrivePa4(now, lockin::dut::DacVolts(code, 3.3));
    Check(std::isfinite(device.Pa2(now)));
  }
  return 0;
}
