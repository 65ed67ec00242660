#include "chain_state.h"

#include <stdexcept>

#include "chain_block.h"
#include "signal_chain_math.h"
#include "signal_chain_plan.h"
#include "signal_chain_step.h"

namespace lockin::chain {

namespace {
const design::Figures kDefaultFigures{};
}  // namespace

void Chain::Reset() {
  const design::Figures figures = state_.figures;
  state_ = ChainState{};
  state_.figures = figures;
  BuildTable(state_);
}

LockIn_Output Chain::Process(uint32_t word) {
  if (state_.figures == kDefaultFigures) return ProcessSample<ShippedForms>(state_, word);
  return ProcessSample<ShippedForms>(state_, word, ConfiguredPlan{state_.figures});
}

void Chain::ProcessBlock(std::span<const uint32_t> words, std::span<LockIn_Output> out,
                         std::span<Arms> arms) {
  if (out.size() < words.size() || (!arms.empty() && arms.size() < words.size())) {
    throw std::length_error("Chain::ProcessBlock: output shorter than the words");
  }
  if (!(state_.figures == kDefaultFigures)) {
    // The block kernel is the default filter's; a configured chain steps.
    for (size_t n = 0; n < words.size(); ++n) {
      out[n] = Process(words[n]);
      if (!arms.empty()) arms[n] = LastArms();
    }
    return;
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
