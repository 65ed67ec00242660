// A firmware image read from its ELF file with libelf: the loadable
// segments at their load (physical) addresses, and the symbols, so that
// traces and tests can name functions and variables.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "elf_file.h"

namespace lockin::board {

// The file's own records: a segment at its load address, a symbol with
// its value as the file has it (a Thumb function's bit 0 set).
using elf::Segment;
using elf::Symbol;

class ElfImage {
 public:
  // Reads `path`; on failure returns false and says why in *error.
  bool Load(const std::string& path, std::string* error);

  const std::vector<Segment>& Segments() const { return segments_; }
  const std::vector<Symbol>& Symbols() const { return symbols_; }
  uint32_t Entry() const { return entry_; }

  // False for a stripped image: it runs, but no function has a name.
  bool HasSymbols() const { return has_symbols_; }

  // A symbol's address, a function's without its Thumb bit.
  std::optional<uint32_t> Address(const std::string& name) const;
  const Symbol* Find(const std::string& name) const;
  // The function containing `pc`, or "?" when none does.
  const char* FunctionAt(uint32_t pc) const;

 private:
  std::vector<Segment> segments_;
  std::vector<Symbol> symbols_;
  // Where each function's name holds: its size, or for one without a size
  // (an assembly label) up to the next function or its section's end.
  struct Span {
    uint32_t begin = 0;
    uint32_t end = 0;
    const char* name = nullptr;
  };
  std::vector<Span> functions_;  // sorted by begin
  void KeepSymbols(const elf::ElfFile& file);
  void SpanFunctions(const elf::ElfFile& file);
  uint32_t entry_ = 0;
  bool has_symbols_ = false;
};

}  // namespace lockin::board
