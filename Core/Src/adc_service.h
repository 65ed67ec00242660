// The ADC conversion interrupt's work, written once for the target and the
// host: a template over the six hardware accesses it makes. On the target
// they are single-word register accesses; host tests pass a recorder.
#pragma once

#include <concepts>
#include <cstdint>

#include "signal_chain.h"

namespace lockin {

template <class Io>
concept AdcServiceIo = requires(Io io, uint32_t word) {
  io.SetMarker();                                   // PE8 high
  { io.ReadAdc1Data() } -> std::same_as<uint32_t>;  // ADC1 DR
  { io.ReadAdc2Data() } -> std::same_as<uint32_t>;  // ADC2 DR
  io.WriteDac1(word);                               // DAC DHR12R1
  io.WriteDac2(word);                               // DAC DHR12R2
  io.ClearMarker();                                 // PE8 low
};

// Both data registers are read before any computation: the read of ADC1's
// clears the request that entered the interrupt. The codes go out whole;
// the converter keeps bits 11:0.
template <AdcServiceIo Io>
inline void ServeAdcConversion(Io& io) {
  io.SetMarker();
  const int32_t Spare = static_cast<int32_t>(io.ReadAdc1Data());
  static_cast<void>(Spare);  // ADC1's result has no use; the read is what counts
  const uint32_t sample = io.ReadAdc2Data();
  const LockIn_Output out = LockIn_ProcessSample(sample);
  io.WriteDac1(static_cast<uint32_t>(out.dac1Code));
  io.WriteDac2(static_cast<uint32_t>(out.dac2Code));
  io.ClearMarker();
}

}  // namespace lockin
