/*
 * Runs one chain's state through either the single-sample step or the block kernel; both continue
 * from the same state, so calls may be mixed.
 */
#include "chain_state.h"

#include <stdexcept>

#include "chain_block.h"
#include "signal_chain_math.h"
#include "signal_chain_step.h"

namespace lockin::chain {

void Chain::Reset() {
  // The assignment also zeroes the table, so BuildTable has to follow it.
  state_ = ChainState{};
  BuildTable(state_);
}

LockIn_Output Chain::Process(uint32_t word) { return ProcessSample<ShippedForms>(state_, word); }

void Chain::ProcessBlock(std::span<const uint32_t> words, std::span<LockIn_Output> out,
                         std::span<Arms> arms) {
  if (out.size() < words.size() || (!arms.empty() && arms.size() < words.size())) {
    throw std::length_error("Chain::ProcessBlock: output shorter than the words");
  }
  chain::ProcessBlock<ShippedForms>(state_, words.data(), words.size(), out.data(),
                                    arms.empty() ? nullptr : arms.data());
}

Arms Chain::LastArms() const {
  // k is the next slot to write; at k = 0 the mask wraps to the ring's last slot.
  const int last = (state_.k - 1) & kRingMask;
  return Arms{state_.FY0[last], state_.FY90[last]};
}

}  // namespace lockin::chain
