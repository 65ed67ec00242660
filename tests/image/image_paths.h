// Where the image tests find the firmware build and the Arm binutils.
#pragma once

#include <string>

namespace lockin::image {

inline std::string FirmwareDir() { return LOCKIN_FIRMWARE_DIR; }
inline std::string FirmwarePath(const std::string& name) { return FirmwareDir() + "/" + name; }
inline std::string Objdump() { return LOCKIN_ARM_OBJDUMP; }

// What to tell the reader when the image is missing.
inline std::string HowToBuild() {
  return "build the firmware first: cmake --preset firmware && cmake --build --preset firmware "
         "(scripts/test does this)";
}

}  // namespace lockin::image
