// The signal chain's state as one object, for host programs that run several
// chains at once (the image keeps the same variables as named globals). The
// members have the globals' names, types, lengths and start values, so the
// step and the table build of signal_chain_step.h run over either.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "chain_block.h"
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
};

// A chain of its own, with the shipped forms of the steps: after
// construction or Reset its state is the one sampling starts from (rings 0,
// table built, phase 4096).
class Chain {
 public:
  Chain() { Reset(); }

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

 private:
  ChainState state_;
};

}  // namespace lockin::chain
