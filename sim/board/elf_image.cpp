#include "elf_image.h"

#include <elf.h>

#include <algorithm>

#include "elf_file.h"

namespace lockin::board {

bool ElfImage::Load(const std::string& path, std::string* error) {
  segments_.clear();
  symbols_.clear();
  functions_.clear();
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

  for (const elf::Segment& loaded : file.segments()) {
    if (loaded.bytes.empty()) continue;
    segments_.push_back({loaded.loadAddress, loaded.bytes, loaded.memorySize});
  }
  if (segments_.empty()) {
    *error = path + " has no loadable segment";
    return false;
  }

  // Functions, objects and labels name places in traces; mapping symbols
  // ($t, $d) and file or section symbols do not.
  for (const elf::Symbol& symbol : file.symbols()) {
    if (!symbol.function && !symbol.object && !symbol.untyped) continue;
    if (symbol.name[0] == '$') continue;
    Symbol s;
    s.name = symbol.name;
    s.function = symbol.function;
    s.address = symbol.value & (s.function ? ~1u : ~0u);
    s.size = symbol.size;
    symbols_.push_back(std::move(s));
  }
  for (const auto& s : symbols_) {
    if (s.function) functions_.push_back(&s);
  }
  std::sort(functions_.begin(), functions_.end(),
            [](const Symbol* a, const Symbol* b) { return a->address < b->address; });
  return true;
}

const Symbol* ElfImage::Find(const std::string& name) const {
  for (const auto& s : symbols_) {
    if (s.name == name) return &s;
  }
  return nullptr;
}

std::optional<uint32_t> ElfImage::Address(const std::string& name) const {
  const Symbol* s = Find(name);
  if (!s) return std::nullopt;
  return s->address;
}

const char* ElfImage::FunctionAt(uint32_t pc) const {
  auto it = std::upper_bound(functions_.begin(), functions_.end(), pc,
                             [](uint32_t a, const Symbol* s) { return a < s->address; });
  while (it != functions_.begin()) {
    --it;
    const Symbol* s = *it;
    if (pc >= s->address && (pc < s->address + s->size || s->size == 0)) return s->name.c_str();
    if (pc >= s->address + s->size) break;
  }
  return "?";
}

}  // namespace lockin::board
