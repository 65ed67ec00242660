#include "clocks.h"

#include <algorithm>

#include "rcc.h"

namespace lockin::board {

namespace {

uint64_t AhbDivider(uint32_t hpre) {
  if (hpre < 8) return 1;
  static constexpr uint64_t kDividers[8] = {2, 4, 8, 16, 64, 128, 256, 512};
  return kDividers[hpre - 8];
}

// Values below 4 do not divide; 5 gives 1 << 2 = 4.
uint64_t ApbDivider(uint32_t ppre) { return ppre < 4 ? 1 : (1ull << (ppre - 3)); }

}  // namespace

Clocks::Clocks() = default;

uint64_t Clocks::PllOutputHz(const ClockRegisters& regs) const {
  using namespace rcc_reg;
  const uint32_t m = pllcfgr::kPllm.Of(regs.pllcfgr);
  const uint32_t n = pllcfgr::kPlln.Of(regs.pllcfgr);
  const uint32_t p = 2 * (pllcfgr::kPllp.Of(regs.pllcfgr) + 1);
  const uint64_t input = pllcfgr::kPllsrc.Set(regs.pllcfgr) ? kHseHz : kHsiHz;
  if (m == 0) return 0;
  return input / m * n / p;
}

const Clocks::Span& Clocks::Earlier(uint64_t cycle) const {
  // The last span that began at or before `cycle`; the first began at 0.
  auto after = std::upper_bound(earlier_.begin(), earlier_.end(), cycle,
                                [](uint64_t c, const Span& s) { return c < s.cycle; });
  return after == earlier_.begin() ? earlier_.front() : *(after - 1);
}

void Clocks::Update(const ClockRegisters& regs, uint64_t cycle) {
  const double seconds = SecondsAt(cycle);
  if (cycle > base_cycle_) earlier_.push_back({base_cycle_, base_seconds_, hclk_});
  base_seconds_ = seconds;
  base_cycle_ = cycle;
  using namespace rcc_reg;
  switch (cfgr::kSws.Of(regs.cfgr)) {
    case 1: sysclk_ = kHseHz; break;
    case 2: sysclk_ = PllOutputHz(regs); break;
    default: sysclk_ = kHsiHz; break;
  }
  if (sysclk_ == 0) sysclk_ = kHsiHz;
  hclk_ = sysclk_ / AhbDivider(cfgr::kHpre.Of(regs.cfgr));
  const uint64_t apb1 = ApbDivider(cfgr::kPpre1.Of(regs.cfgr));
  const uint64_t apb2 = ApbDivider(cfgr::kPpre2.Of(regs.cfgr));
  pclk1_ = hclk_ / apb1;
  pclk2_ = hclk_ / apb2;
  apb1_timer_ = apb1 == 1 ? pclk1_ : 2 * pclk1_;
  apb2_timer_ = apb2 == 1 ? pclk2_ : 2 * pclk2_;
  adc_ = pclk2_ / (2 * (regs.adc_prescaler_bits + 1));
}

}  // namespace lockin::board
