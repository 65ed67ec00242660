#include "flash.h"

namespace lockin::board {

// LATENCY, PRFTEN, ICEN, DCEN; the reset bits ICRST and DCRST read as 0.
// The cycle model has flash with neither prefetch nor caches.
Flash::Flash(Machine& machine)
    : Peripheral(machine, "FLASH", kFlashInterfaceBase, kFlashInterfaceSize, {},
                      {{.offset = 0x00, .name = "ACR", .writable = 0x0000070Fu,
                        .unmodelled = 0x00000700u}}),
      acr_(Stored(0)) {}

}  // namespace lockin::board
