// The configured instrument of this image: the settings chosen when the
// build was configured (instrument_settings.h, written by the configure
// step after the designer accepted them) through the designer. Included by
// configured builds only; the default image knows nothing of it.
#pragma once

#include "instrument_design.h"
#include "instrument_settings.h"

namespace lockin::instrument {

inline constexpr design::Design kDesign = design::Designer(kSettings);
static_assert(kDesign.ok, "the designer refuses these settings (the configure step says why)");
inline constexpr design::Record kRecord = design::MakeRecord(kDesign);
static_assert(design::DesignFromRecord(kRecord).ok, "the record reads back as its design");

}  // namespace lockin::instrument
