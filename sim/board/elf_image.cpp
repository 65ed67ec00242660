#include "elf_image.h"

#include <fcntl.h>
#include <gelf.h>
#include <libelf.h>
#include <unistd.h>

#include <algorithm>

namespace lockin::board {

namespace {

struct ElfHandle {
  int fd = -1;
  Elf* elf = nullptr;
  ~ElfHandle() {
    if (elf) elf_end(elf);
    if (fd >= 0) close(fd);
  }
};

}  // namespace

bool ElfImage::Load(const std::string& path, std::string* error) {
  segments_.clear();
  symbols_.clear();
  functions_.clear();
  if (elf_version(EV_CURRENT) == EV_NONE) {
    *error = "libelf is unusable";
    return false;
  }
  ElfHandle h;
  h.fd = open(path.c_str(), O_RDONLY);
  if (h.fd < 0) {
    *error = "cannot open " + path;
    return false;
  }
  h.elf = elf_begin(h.fd, ELF_C_READ, nullptr);
  GElf_Ehdr ehdr;
  if (!h.elf || elf_kind(h.elf) != ELF_K_ELF || !gelf_getehdr(h.elf, &ehdr)) {
    *error = path + " is not an ELF file";
    return false;
  }
  if (ehdr.e_machine != EM_ARM || gelf_getclass(h.elf) != ELFCLASS32) {
    *error = path + " is not a 32-bit Arm image";
    return false;
  }
  entry_ = static_cast<uint32_t>(ehdr.e_entry);

  size_t phnum = 0;
  elf_getphdrnum(h.elf, &phnum);
  size_t file_size = 0;
  char* raw = elf_rawfile(h.elf, &file_size);
  for (size_t i = 0; i < phnum; ++i) {
    GElf_Phdr ph;
    if (!gelf_getphdr(h.elf, static_cast<int>(i), &ph) || ph.p_type != PT_LOAD) continue;
    if (ph.p_filesz == 0) continue;
    if (ph.p_offset + ph.p_filesz > file_size) {
      *error = path + ": a segment lies past the end of the file";
      return false;
    }
    Segment s;
    s.address = static_cast<uint32_t>(ph.p_paddr);
    s.memory_size = static_cast<uint32_t>(ph.p_memsz);
    s.bytes.assign(raw + ph.p_offset, raw + ph.p_offset + ph.p_filesz);
    segments_.push_back(std::move(s));
  }

  Elf_Scn* scn = nullptr;
  while ((scn = elf_nextscn(h.elf, scn)) != nullptr) {
    GElf_Shdr sh;
    if (!gelf_getshdr(scn, &sh) || sh.sh_type != SHT_SYMTAB) continue;
    Elf_Data* data = elf_getdata(scn, nullptr);
    const size_t count = sh.sh_entsize ? sh.sh_size / sh.sh_entsize : 0;
    for (size_t i = 0; i < count; ++i) {
      GElf_Sym sym;
      if (!gelf_getsym(data, static_cast<int>(i), &sym)) continue;
      const int type = GELF_ST_TYPE(sym.st_info);
      if (type != STT_FUNC && type != STT_OBJECT && type != STT_NOTYPE) continue;
      const char* name = elf_strptr(h.elf, sh.sh_link, sym.st_name);
      if (!name || !*name || name[0] == '$') continue;
      Symbol s;
      s.name = name;
      s.function = type == STT_FUNC;
      s.address = static_cast<uint32_t>(sym.st_value) & (s.function ? ~1u : ~0u);
      s.size = static_cast<uint32_t>(sym.st_size);
      symbols_.push_back(std::move(s));
    }
  }
  for (const auto& s : symbols_) {
    if (s.function) functions_.push_back(&s);
  }
  std::sort(functions_.begin(), functions_.end(),
            [](const Symbol* a, const Symbol* b) { return a->address < b->address; });
  if (segments_.empty()) {
    *error = path + " has no loadable segment";
    return false;
  }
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
