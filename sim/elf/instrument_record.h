// The instrument an image was built as, from the record a configured image
// carries in its section .lockin_config. An image without the record is
// the default instrument.
#pragma once

#include <string>

#include "elf_file.h"
#include "instrument_design.h"

namespace lockin::elf {

inline constexpr const char* kInstrumentSection = ".lockin_config";

// The design of the image: the record's, checked against the designer, or
// the default one when there is no record. False, with error saying what is
// wrong, when the record is there but unsound.
bool ReadInstrument(const ElfFile& image, design::Design& out, std::string& error);

}  // namespace lockin::elf
