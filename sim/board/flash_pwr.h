// The flash interface's access control register (wait states, which the
// cycle model charges per flash line) and the power controller's regulator
// scaling. The PWR registers are clocked by RCC APB1ENR.PWREN.
#pragma once

#include <cstdint>

#include "peripheral.h"

namespace lockin::board {

class Flash : public Peripheral {
 public:
  explicit Flash(Machine& machine);
  const char* RegisterName(uint32_t offset) const override;
  uint32_t Read(uint32_t offset) override { return Peek(offset); }
  uint32_t Peek(uint32_t offset) const override;
  void Write(uint32_t offset, uint32_t value) override;
  void Reset() override;
  uint32_t Acr() const { return acr_; }

 private:
  uint32_t acr_ = 0;
};

class Pwr : public Peripheral {
 public:
  explicit Pwr(Machine& machine);
  const char* RegisterName(uint32_t offset) const override;
  uint32_t Read(uint32_t offset) override { return Peek(offset); }
  uint32_t Peek(uint32_t offset) const override;
  void Write(uint32_t offset, uint32_t value) override;
  void Reset() override;
  uint32_t Cr() const { return cr_; }

 private:
  uint32_t cr_ = 0;
  uint32_t csr_ = 0;
};

}  // namespace lockin::board
