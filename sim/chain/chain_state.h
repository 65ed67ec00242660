// The signal chain's state as one object, for host programs that run several
// chains at once (the image keeps the same variables as named globals). The
// members have the globals' names, types, lengths and start values, so the
// step and the table build of signal_chain_step.h run over either.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "chain_block.h"
#include "instrument_design.h"
#include "signal_chain.h"

namespace lockin::chain {

struct ChainState {
  int32_t Table[kTableLength] = {};
  int32_t ptrTable = 0;
  int16_t X1[kRingLength] = {};
  int16_t X2[kRingLength] = {};
  int16_t k = 0;
  float Y0[kRingLength] = {};
  float Y90[kRingLength] = {};
  float FY0[kRingLength] = {};
  float FY90[kRingLength] = {};
  float a[kFilterTaps] = {kCoefficientsA[0], kCoefficientsA[1], kCoefficientsA[2],
                          kCoefficientsA[3], kCoefficientsA[4]};
  float b[kFilterTaps] = {kCoefficientsB[0], kCoefficientsB[1], kCoefficientsB[2],
                          kCoefficientsB[3], kCoefficientsB[4]};
  // A configured instrument's section states (unused by the default one).
  float Z0[design::kStateFloats] = {};
  float Z90[design::kStateFloats] = {};
  // The constants of the chain: the phase step and the filter, as the
  // image's record gives them (the default image's without one).
  design::Figures figures = {};
};

// A chain of its own, with the shipped forms of the steps: after
// construction or Reset its state is the one sampling starts from (rings 0,
// table built, phase 4096); Reset keeps the chain's figures.
class Chain {
 public:
  Chain() { Reset(); }
  // A chain of a configured instrument (figures from the designer or an
  // image's record), bit-exact with that image.
  explicit Chain(const design::Figures& figures) {
    state_.figures = figures;
    Reset();
  }

  void Reset();
  // One word through the per-sample step.
  LockIn_Output Process(uint32_t word);
  // words.size() words through the block kernel, bit-exact with Process
  // word by word; out (and arms, when not empty) must hold as many entries.
  void ProcessBlock(std::span<const uint32_t> words, std::span<LockIn_Output> out,
                    std::span<Arms> arms = {});
  // The arms of the last sample processed (0 before the first).
  Arms LastArms() const;

  const ChainState& State() const { return state_; }
  ChainState& MutableState() { return state_; }
  const design::Figures& Figures() const { return state_.figures; }

 private:
  ChainState state_;
};

}  // namespace lockin::chain
