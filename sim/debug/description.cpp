/*
 * Serves two fixed tables, one of registers and one of memory regions, as spans and as the XML
 * documents GDB loads when it connects. A register's place in its table is its number in the
 * protocol, so the session's register packets and the declared numbers agree as long as both go
 * through the table. The size helpers read the same rows, and widths follow from one place.
 * Nothing here changes at run time, so each call for a document builds the same text, which lets
 * the session send it in pieces over several requests.
 */
#include "description.h"

#include <array>
#include <cstdio>

#include "memory_map.h"

namespace lockin::debug {

namespace {

// The index of a row is the register number that GDB uses: 0 to 16 core, 17 to 22 system, 23 to 39
// floating point. Rows of one feature must stay together, because TargetXml opens a new feature
// element whenever the feature changes from one row to the next. Widths must be multiples of 8,
// since sizes are taken as bits / 8.
constexpr std::array<RegisterInfo, kRegisterCount> kRegisters = {{
    {"r0", 32, "int", kCoreFeature},        {"r1", 32, "int", kCoreFeature},
    {"r2", 32, "int", kCoreFeature},        {"r3", 32, "int", kCoreFeature},
    {"r4", 32, "int", kCoreFeature},        {"r5", 32, "int", kCoreFeature},
    {"r6", 32, "int", kCoreFeature},        {"r7", 32, "int", kCoreFeature},
    {"r8", 32, "int", kCoreFeature},        {"r9", 32, "int", kCoreFeature},
    {"r10", 32, "int", kCoreFeature},       {"r11", 32, "int", kCoreFeature},
    {"r12", 32, "int", kCoreFeature},       {"sp", 32, "data_ptr", kCoreFeature},
    {"lr", 32, "int", kCoreFeature},        {"pc", 32, "code_ptr", kCoreFeature},
    {"xpsr", 32, "int", kCoreFeature},
    {"msp", 32, "data_ptr", kSystemFeature}, {"psp", 32, "data_ptr", kSystemFeature},
    {"primask", 32, "int", kSystemFeature}, {"basepri", 32, "int", kSystemFeature},
    {"faultmask", 32, "int", kSystemFeature}, {"control", 32, "int", kSystemFeature},
    {"d0", 64, "ieee_double", kFpFeature},  {"d1", 64, "ieee_double", kFpFeature},
    {"d2", 64, "ieee_double", kFpFeature},  {"d3", 64, "ieee_double", kFpFeature},
    {"d4", 64, "ieee_double", kFpFeature},  {"d5", 64, "ieee_double", kFpFeature},
    {"d6", 64, "ieee_double", kFpFeature},  {"d7", 64, "ieee_double", kFpFeature},
    {"d8", 64, "ieee_double", kFpFeature},  {"d9", 64, "ieee_double", kFpFeature},
    {"d10", 64, "ieee_double", kFpFeature}, {"d11", 64, "ieee_double", kFpFeature},
    {"d12", 64, "ieee_double", kFpFeature}, {"d13", 64, "ieee_double", kFpFeature},
    {"d14", 64, "ieee_double", kFpFeature}, {"d15", 64, "ieee_double", kFpFeature},
    {"fpscr", 32, "int", kFpFeature},
}};

// These checks tie the numbered constants to their rows. A row inserted or moved above one of them
// would otherwise make the server read one register and label it as another.
static_assert(std::string_view(kRegisters[kRegSp].name) == "sp");
static_assert(std::string_view(kRegisters[kRegPc].name) == "pc");
static_assert(std::string_view(kRegisters[kRegXpsr].name) == "xpsr");
static_assert(std::string_view(kRegisters[kRegMsp].name) == "msp");
static_assert(std::string_view(kRegisters[kRegControl].name) == "control");
static_assert(std::string_view(kRegisters[kRegD0].name) == "d0");
static_assert(std::string_view(kRegisters[kRegFpscr].name) == "fpscr");

// The chip's map is the board's; only the flash sectors, which GDB needs
// for its erase blocks, are known here alone.
using board::kFlashBase;
using board::kFlashSize;
constexpr uint32_t kSmallSector = 0x4000;    // sectors 0-3
constexpr uint32_t kMiddleSector = 0x10000;  // sector 4
constexpr uint32_t kLargeSector = 0x20000;   // sectors 5-11
// Four sectors of 0x4000 and one of 0x10000 put the first large sector 0x20000 above the flash
// base.
constexpr uint32_t kLargeSectorsBase = kFlashBase + 4 * kSmallSector + kMiddleSector;
// Seven sectors of 0x20000 are 0xE0000 bytes, so this holds only for a flash of 0x100000 bytes.
// Another flash size needs a new sector table.
static_assert((kFlashBase + kFlashSize - kLargeSectorsBase) == 7 * kLargeSector);

// The seven large sectors share one entry, as the block size alone tells GDB where the erase
// blocks lie. Peripherals are declared as RAM so that GDB reads and writes them: by default it
// refuses addresses that a supplied map leaves out.
constexpr std::array<MemoryRegion, 11> kRegions = {{
    {MemoryRegion::Type::kFlash, kFlashBase, kSmallSector, kSmallSector},
    {MemoryRegion::Type::kFlash, kFlashBase + kSmallSector, kSmallSector, kSmallSector},
    {MemoryRegion::Type::kFlash, kFlashBase + 2 * kSmallSector, kSmallSector, kSmallSector},
    {MemoryRegion::Type::kFlash, kFlashBase + 3 * kSmallSector, kSmallSector, kSmallSector},
    {MemoryRegion::Type::kFlash, kFlashBase + 4 * kSmallSector, kMiddleSector, kMiddleSector},
    {MemoryRegion::Type::kFlash, kLargeSectorsBase, kFlashBase + kFlashSize - kLargeSectorsBase,
     kLargeSector},
    {MemoryRegion::Type::kRom, 0x00000000, kFlashSize, 0},  // flash seen at 0 (boot from flash)
    {MemoryRegion::Type::kRam, board::kCcmBase, board::kCcmSize, 0},    // CCM data RAM
    {MemoryRegion::Type::kRam, board::kSramBase, board::kSramSize, 0},  // SRAM1 and SRAM2
    {MemoryRegion::Type::kRam, board::kPeripheralBase, board::kPeripheralSize, 0},
    {MemoryRegion::Type::kRam, board::kPrivatePeripheralBase, board::kPrivatePeripheralSize, 0},
}};

}  // namespace

std::span<const RegisterInfo> Registers() { return kRegisters; }

// The range is checked before the index is used, so numbers from a packet can be passed in
// directly. The session takes the 0 as its sign of an unknown register.
unsigned RegisterBytes(int number) {
  if (number < 0 || number >= kRegisterCount) return 0;
  return kRegisters[static_cast<size_t>(number)].bits / 8;
}

// With the present table this is 24 registers of 4 bytes and 16 of 8, 224 bytes in all, or 448 hex
// digits in a packet.
unsigned RegisterBlockBytes() {
  unsigned total = 0;
  for (const RegisterInfo& r : kRegisters) total += r.bits / 8;
  return total;
}

std::string TargetXml() {
  std::string xml =
      "<?xml version=\"1.0\"?>\n"
      "<!DOCTYPE target SYSTEM \"gdb-target.dtd\">\n"
      "<target version=\"1.0\">\n"
      "  <architecture>arm</architecture>\n";
  // Null until the first feature element is opened, so that no closing tag comes before it.
  const char* open = nullptr;
  char line[160];
  for (int n = 0; n < kRegisterCount; ++n) {
    const RegisterInfo& r = kRegisters[static_cast<size_t>(n)];
    // Compares pointers, not text. This works because the rows take their feature from the shared
    // constants; a row with its own string literal could start a second element of the same name.
    if (open != r.feature) {
      if (open) xml += "  </feature>\n";
      xml += std::string("  <feature name=\"") + r.feature + "\">\n";
      open = r.feature;
    }
    // The longest row, a double with its group attribute, takes about 80 characters. A row too
    // long for the buffer would be cut short and leave broken XML.
    std::snprintf(line, sizeof line,
                  "    <reg name=\"%s\" bitsize=\"%u\" regnum=\"%d\" type=\"%s\"%s/>\n", r.name,
                  r.bits, n, r.type, r.feature == kFpFeature ? " group=\"float\"" : "");
    xml += line;
  }
  // The loop closes a feature only when the next one starts, so the last is closed here.
  xml += "  </feature>\n</target>\n";
  return xml;
}

std::span<const MemoryRegion> MemoryRegions() { return kRegions; }

std::string MemoryMapXml() {
  std::string xml =
      "<?xml version=\"1.0\"?>\n"
      "<!DOCTYPE memory-map PUBLIC \"+//IDN gnu.org//DTD GDB Memory Map V1.0//EN\" "
      "\"http://sourceware.org/gdb/gdb-memory-map.dtd\">\n"
      "<memory-map>\n";
  char line[200];
  for (const MemoryRegion& r : kRegions) {
    const char* type = r.type == MemoryRegion::Type::kFlash ? "flash"
                       : r.type == MemoryRegion::Type::kRom ? "rom"
                                                            : "ram";
    // Flash needs the block size as a child element, for GDB to erase whole blocks when it loads
    // an image. The large sectors come out with length 0xe0000 and blocksize 0x20000.
    if (r.type == MemoryRegion::Type::kFlash) {
      std::snprintf(line, sizeof line,
                    "  <memory type=\"flash\" start=\"0x%08x\" length=\"0x%x\">"
                    "<property name=\"blocksize\">0x%x</property></memory>\n",
                    r.start, r.length, r.block_size);
    } else {
      std::snprintf(line, sizeof line, "  <memory type=\"%s\" start=\"0x%08x\" length=\"0x%x\"/>\n",
                    type, r.start, r.length);
    }
    xml += line;
  }
  xml += "</memory-map>\n";
  return xml;
}

}  // namespace lockin::debug
