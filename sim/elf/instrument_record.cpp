#include "instrument_record.h"

#include <cstring>

namespace lockin::elf {

bool ReadInstrument(const ElfFile& image, design::Design& out, std::string& error) {
  const Section* section = image.FindSection(kInstrumentSection);
  if (section == nullptr) {
    out = design::kDefaultDesign;
    return true;
  }
  design::Record record;
  if (section->bytes.size() != sizeof record.words) {
    error = std::string("the instrument record ") + kInstrumentSection + " holds " +
            std::to_string(section->bytes.size()) + " bytes, not " +
            std::to_string(sizeof record.words);
    return false;
  }
  std::memcpy(record.words, section->bytes.data(), sizeof record.words);
  const design::Design design = design::DesignFromRecord(record);
  if (!design.ok) {
    error = std::string(design.refusal.setting) + " " + design.refusal.text;
    return false;
  }
  out = design;
  return true;
}

}  // namespace lockin::elf
