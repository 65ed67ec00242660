#include "flash.h"

#include "chip.h"

namespace lockin::board {

using namespace flash_reg;

// LATENCY, PRFTEN, ICEN, DCEN; the reset bits ICRST and DCRST read as 0.
// The cycle model has flash with neither prefetch nor caches.
Flash::Flash(Machine& machine, const ChipRow& row)
    : Peripheral(machine, row,
                      {{.offset = 0x00, .name = "ACR",
                        .writable = MaskOf({acr::kLatency, acr::kPrften, acr::kIcen, acr::kDcen}),
                        .unmodelled = MaskOf({acr::kPrften, acr::kIcen, acr::kDcen}),
                        .fields = acr::kAll}}),
      acr_(Stored(0)) {}

}  // namespace lockin::board
