#include "elf_file.h"

#include <fcntl.h>
#include <gelf.h>
#include <libelf.h>
#include <unistd.h>

#include <cstring>

namespace lockin::elf {

namespace {

// Closes what libelf and open() handed out, however the load ends.
struct ElfHandle {
  int fd = -1;
  Elf* elf = nullptr;
  ~ElfHandle() {
    if (elf != nullptr) elf_end(elf);
    if (fd >= 0) close(fd);
  }
};

}  // namespace

ElfFile ElfFile::Load(const std::string& path) {
  ElfFile image;
  if (elf_version(EV_CURRENT) == EV_NONE) {
    image.error_ = "libelf could not be initialised";
    return image;
  }
  ElfHandle handle;
  handle.fd = open(path.c_str(), O_RDONLY);
  if (handle.fd < 0) {
    image.error_ = "cannot open " + path + ": " + std::strerror(errno);
    return image;
  }
  handle.elf = elf_begin(handle.fd, ELF_C_READ, nullptr);
  if (handle.elf == nullptr || elf_kind(handle.elf) != ELF_K_ELF ||
      gelf_getclass(handle.elf) != ELFCLASS32) {
    image.error_ = path + " is not a 32-bit ELF file";
    return image;
  }
  GElf_Ehdr fileHeader{};
  if (gelf_getehdr(handle.elf, &fileHeader) == nullptr) {
    image.error_ = path + ": no ELF header";
    return image;
  }
  // The whole file, fetched before any section's data: fetched after it,
  // libelf's elf_end no longer frees those buffers (LeakSanitizer shows it).
  size_t fileSize = 0;
  const char* fileBytes = elf_rawfile(handle.elf, &fileSize);
  image.machine_ = fileHeader.e_machine;
  image.entry_ = static_cast<uint32_t>(fileHeader.e_entry);
  size_t nameIndex = 0;
  if (elf_getshdrstrndx(handle.elf, &nameIndex) != 0) {
    image.error_ = path + ": no section name table";
    return image;
  }

  // Section index -> position in sections_, for the symbols' sections.
  std::vector<std::string> namesByIndex;
  namesByIndex.resize(1);
  Elf_Scn* symbolTable = nullptr;
  GElf_Shdr symbolHeader{};
  for (Elf_Scn* scn = elf_nextscn(handle.elf, nullptr); scn != nullptr;
       scn = elf_nextscn(handle.elf, scn)) {
    GElf_Shdr header{};
    gelf_getshdr(scn, &header);
    const char* name = elf_strptr(handle.elf, nameIndex, header.sh_name);
    Section section;
    section.name = name != nullptr ? name : "";
    section.address = static_cast<uint32_t>(header.sh_addr);
    section.loadAddress = section.address;
    section.size = static_cast<uint32_t>(header.sh_size);
    section.alignment = static_cast<uint32_t>(header.sh_addralign);
    section.allocated = (header.sh_flags & SHF_ALLOC) != 0;
    section.hasContents = header.sh_type != SHT_NOBITS;
    if (section.hasContents && section.allocated) {
      Elf_Data* data = elf_getdata(scn, nullptr);
      if (data != nullptr && data->d_buf != nullptr) {
        const auto* begin = static_cast<const uint8_t*>(data->d_buf);
        section.bytes.assign(begin, begin + data->d_size);
      }
    }
    if (header.sh_type == SHT_SYMTAB) {
      symbolTable = scn;
      symbolHeader = header;
    }
    namesByIndex.push_back(section.name);
    image.sections_.push_back(std::move(section));
  }

  // Load addresses come from the program headers: a segment whose run
  // address range holds the section gives its flash address.
  size_t segmentCount = 0;
  elf_getphdrnum(handle.elf, &segmentCount);
  for (size_t i = 0; i < segmentCount; ++i) {
    GElf_Phdr segment{};
    gelf_getphdr(handle.elf, static_cast<int>(i), &segment);
    if (segment.p_type != PT_LOAD) continue;
    if (segment.p_offset + segment.p_filesz > fileSize) {
      image.error_ = path + ": a segment lies past the end of the file";
      return image;
    }
    Segment loaded;
    loaded.loadAddress = static_cast<uint32_t>(segment.p_paddr);
    loaded.memorySize = static_cast<uint32_t>(segment.p_memsz);
    loaded.bytes.assign(fileBytes + segment.p_offset, fileBytes + segment.p_offset + segment.p_filesz);
    image.segments_.push_back(std::move(loaded));
    for (Section& section : image.sections_) {
      if (!section.allocated || !section.hasContents || section.size == 0) continue;
      if (section.address >= segment.p_vaddr &&
          section.address + section.size <= segment.p_vaddr + segment.p_memsz) {
        section.loadAddress =
            static_cast<uint32_t>(segment.p_paddr + (section.address - segment.p_vaddr));
      }
    }
  }

  if (symbolTable == nullptr) {
    image.error_ = path + ": no symbol table";
    return image;
  }
  Elf_Data* data = elf_getdata(symbolTable, nullptr);
  const size_t count = symbolHeader.sh_entsize == 0 ? 0 : symbolHeader.sh_size / symbolHeader.sh_entsize;
  for (size_t i = 1; i < count; ++i) {
    GElf_Sym raw{};
    gelf_getsym(data, static_cast<int>(i), &raw);
    if (raw.st_shndx == SHN_UNDEF) continue;
    const char* name = elf_strptr(handle.elf, symbolHeader.sh_link, raw.st_name);
    if (name == nullptr || *name == '\0') continue;
    Symbol symbol;
    symbol.name = name;
    symbol.value = static_cast<uint32_t>(raw.st_value);
    symbol.size = static_cast<uint32_t>(raw.st_size);
    symbol.global = GELF_ST_BIND(raw.st_info) == STB_GLOBAL;
    symbol.weak = GELF_ST_BIND(raw.st_info) == STB_WEAK;
    symbol.absolute = raw.st_shndx == SHN_ABS;
    symbol.function = GELF_ST_TYPE(raw.st_info) == STT_FUNC;
    symbol.object = GELF_ST_TYPE(raw.st_info) == STT_OBJECT;
    symbol.untyped = GELF_ST_TYPE(raw.st_info) == STT_NOTYPE;
    if (!symbol.absolute && raw.st_shndx < namesByIndex.size()) {
      symbol.section = namesByIndex[raw.st_shndx];
    }
    image.symbols_.push_back(std::move(symbol));
  }
  return image;
}

const Section* ElfFile::FindSection(const std::string& name) const {
  for (const Section& section : sections_) {
    if (section.name == name) return &section;
  }
  return nullptr;
}

std::optional<Symbol> ElfFile::FindSymbol(const std::string& name) const {
  for (const Symbol& symbol : symbols_) {
    if (symbol.name == name) return symbol;
  }
  return std::nullopt;
}

std::optional<std::vector<uint8_t>> ElfFile::BytesAt(uint32_t address, uint32_t length) const {
  for (const Section& section : sections_) {
    if (!section.allocated || section.bytes.empty()) continue;
    if (address >= section.address && address - section.address + uint64_t{length} <= section.bytes.size()) {
      const auto first = section.bytes.begin() + (address - section.address);
      return std::vector<uint8_t>(first, first + length);
    }
  }
  return std::nullopt;
}

std::optional<uint32_t> ElfFile::WordAt(uint32_t address) const {
  const auto bytes = BytesAt(address, 4);
  if (!bytes) return std::nullopt;
  return static_cast<uint32_t>((*bytes)[0]) | static_cast<uint32_t>((*bytes)[1]) << 8 |
         static_cast<uint32_t>((*bytes)[2]) << 16 | static_cast<uint32_t>((*bytes)[3]) << 24;
}

}  // namespace lockin::elf
