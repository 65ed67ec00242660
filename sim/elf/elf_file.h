// Read-only view of a firmware ELF through libelf: its loadable segments,
// sections, symbols and the words at given addresses. The virtual board
// loads images from it; the image tests check their layout with it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace lockin::elf {

struct Section {
  std::string name;
  uint32_t address = 0;      // run address (VMA)
  uint32_t loadAddress = 0;  // where its bytes lie in flash (LMA)
  uint32_t size = 0;
  uint32_t alignment = 0;
  bool allocated = false;  // takes memory on the target
  bool hasContents = false;  // not SHT_NOBITS
  std::vector<uint8_t> bytes;  // file contents (empty for NOBITS)
};

struct Segment {
  uint32_t loadAddress = 0;  // physical address: where the bytes lie in flash
  uint32_t memorySize = 0;
  std::vector<uint8_t> bytes;  // the file contents, p_filesz bytes
};

struct Symbol {
  std::string name;
  uint32_t value = 0;
  uint32_t size = 0;
  bool global = false;
  bool weak = false;
  bool absolute = false;  // defined outside every section
  bool function = false;  // STT_FUNC; a Thumb function's value has bit 0 set
  bool object = false;    // STT_OBJECT
  bool untyped = false;   // STT_NOTYPE, e.g. labels and layout symbols
  std::string section;    // the section it is defined in, if any
};

class ElfFile {
 public:
  // Empty with error() set when the file is not a sound 32-bit
  // little-endian Arm ELF; the error says what is wrong with it.
  static ElfFile Load(const std::string& path);

  bool ok() const { return error_.empty(); }
  const std::string& error() const { return error_; }

  uint16_t machine() const { return machine_; }  // e_machine, EM_ARM for the images
  // False for a stripped image: it loads, but symbols() is empty.
  bool hasSymbolTable() const { return hasSymbolTable_; }
  uint32_t entry() const { return entry_; }
  // PT_LOAD segments, in file order.
  const std::vector<Segment>& segments() const { return segments_; }

  const std::vector<Section>& sections() const { return sections_; }
  const Section* FindSection(const std::string& name) const;

  // The first defined symbol of that name.
  std::optional<Symbol> FindSymbol(const std::string& name) const;
  const std::vector<Symbol>& symbols() const { return symbols_; }

  // Bytes and little-endian words at a run address, from the contents of
  // the section that holds them; for .data that is the load image, the
  // initial values.
  std::optional<std::vector<uint8_t>> BytesAt(uint32_t address, uint32_t length) const;
  std::optional<uint32_t> WordAt(uint32_t address) const;

 private:
  std::string error_;
  uint16_t machine_ = 0;
  bool hasSymbolTable_ = false;
  uint32_t entry_ = 0;
  std::vector<Segment> segments_;
  std::vector<Section> sections_;
  std::vector<Symbol> symbols_;
};

}  // namespace lockin::elf
