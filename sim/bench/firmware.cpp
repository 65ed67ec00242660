#include "firmware.h"

#include "elf_file.h"
#include "instrument_record.h"

namespace lockin::bench {

bool ReadFirmware(const std::string& path, Firmware* out, std::string* error) {
  const elf::ElfFile image = elf::ElfFile::Load(path);
  if (!image.ok()) {
    *error = image.error();
    return false;
  }
  Firmware firmware;
  if (!elf::ReadInstrument(image, firmware.design, *error)) return false;
  firmware.configured = image.FindSection(elf::kInstrumentSection) != nullptr;
  *out = firmware;
  return true;
}

}  // namespace lockin::bench
