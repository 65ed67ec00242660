#include "elf_image.h"

#include <elf.h>

#include <algorithm>

namespace lockin::board {

namespace {

uint32_t AddressOf(const Symbol& s) { return s.value & (s.function ? ~1u : ~0u); }

}  // namespace

bool ElfImage::Load(const std::string& path, std::string* error) {
  segments_.clear();
  symbols_.clear();
  functions_.clear();
  has_symbols_ = false;
  const elf::ElfFile file = elf::ElfFile::Load(path);
  if (!file.ok()) {
    *error = file.error();
    return false;
  }
  if (file.machine() != EM_ARM) {
    *error = path + " is not a 32-bit Arm image";
    return false;
  }
  entry_ = file.entry();
  for (const Segment& loaded : file.segments()) {
    if (!loaded.bytes.empty()) segments_.push_back(loaded);
  }
  if (segments_.empty()) {
    *error = path + " has no loadable segment";
    return false;
  }
  KeepSymbols(file);
  SpanFunctions(file);
  return true;
}

// Functions, objects and labels name places in traces; mapping symbols
// ($t, $d) and file or section symbols do not.
void ElfImage::KeepSymbols(const elf::ElfFile& file) {
  for (const Symbol& symbol : file.symbols()) {
    if (!symbol.function && !symbol.object && !symbol.untyped) continue;
    if (symbol.name[0] == '$') continue;
    symbols_.push_back(symbol);
  }
  has_symbols_ = file.hasSymbolTable();
}

void ElfImage::SpanFunctions(const elf::ElfFile& file) {
  for (const auto& s : symbols_) {
    if (s.function) functions_.push_back({AddressOf(s), AddressOf(s) + s.size, s.name.c_str()});
  }
  std::sort(functions_.begin(), functions_.end(),
            [](const Span& a, const Span& b) { return a.begin < b.begin; });
  for (size_t i = 0; i < functions_.size(); ++i) {
    Span& f = functions_[i];
    if (f.end > f.begin) continue;
    f.end = f.begin;
    for (const elf::Section& section : file.sections()) {
      if (section.allocated && f.begin >= section.address &&
          f.begin - section.address < section.size) {
        f.end = section.address + section.size;
      }
    }
    for (size_t j = i + 1; j < functions_.size(); ++j) {
      if (functions_[j].begin > f.begin) {
        f.end = std::min(f.end, functions_[j].begin);
        break;
      }
    }
  }
}

// Duplicate names yield the first in table order. The pointer lasts until the next Load.
const Symbol* ElfImage::Find(const std::string& name) const {
  for (const auto& s : symbols_) {
    if (s.name == name) return &s;
  }
  return nullptr;
}

std::optional<uint32_t> ElfImage::Address(const std::string& name) const {
  const Symbol* s = Find(name);
  if (!s) return std::nullopt;
  return AddressOf(*s);
}

const char* ElfImage::FunctionAt(uint32_t pc) const {
  auto it = std::upper_bound(functions_.begin(), functions_.end(), pc,
                             [](uint32_t a, const Span& s) { return a < s.begin; });
  // Names that share the nearest start: the first whose span holds pc.
  const uint32_t nearest = it != functions_.begin() ? std::prev(it)->begin : 0;
  // With a function spanning 0x100 to 0x110 and the next starting at 0x120, pc 0x114 steps back to
  // 0x100, fails the end test and gives "?".
  while (it != functions_.begin()) {
    --it;
    if (it->begin != nearest) break;
    if (pc < it->end) return it->name;
  }
  return "?";
}

}  // namespace lockin::board
