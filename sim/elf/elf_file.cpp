/*
 * Reads a 32-bit little-endian Arm ELF into memory once, then answers lookups by name or run
 * address from those copies. Load has CheckHeader judge the raw header bytes before libelf opens
 * the same descriptor. It then takes sections, program headers and symbols in that order: segments
 * set the load addresses of sections already collected, and symbols need the section names by
 * index. A failed step sets error_ and returns at once, so callers test ok() first. The finders
 * and BytesAt work on the copied vectors and need neither the file nor libelf.
 */
#include "elf_file.h"

#include <fcntl.h>
#include <gelf.h>
#include <libelf.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>

#include "shown.h"

namespace lockin::elf {

namespace {

// Closes what libelf and open() handed out, however the load ends.
struct ElfHandle {
  // The initial values mark what was not acquired, so the destructor is right after a return at
  // any stage of the load.
  int fd = -1;
  Elf* elf = nullptr;
  ~ElfHandle() {
    // The libelf handle goes first because it was opened on this descriptor.
    if (elf != nullptr) elf_end(elf);
    if (fd >= 0) close(fd);
  }
};

// What libelf would read past or misread, said plainly: the identification,
// the byte order, the machine and the bounds of both header tables, from the
// file's own bytes. Empty when the header is sound.
std::string CheckHeader(int fd, const std::string& path, uint64_t* file_size) {
  struct stat info {};
  if (fstat(fd, &info) != 0) return "cannot read " + path + ": " + std::strerror(errno);
  // A pipe or device has no fixed size to hold the header tables against.
  if (!S_ISREG(info.st_mode)) return path + " is not a regular file";
  *file_size = static_cast<uint64_t>(info.st_size);
  // Zeroed, so bytes beyond a short read have a defined value; the length checks below still
  // decide which of them count.
  unsigned char h[sizeof(Elf32_Ehdr)] = {};
  // pread leaves the descriptor's offset at the start of the file, where elf_begin will find it.
  const ssize_t got = pread(fd, h, sizeof h, 0);
  if (got < 0) return "cannot read " + path + ": " + std::strerror(errno);
  const auto have = static_cast<size_t>(got);
  if (have < SELFMAG || std::memcmp(h, ELFMAG, SELFMAG) != 0) return path + " is not an ELF file";
  // Tested before the full header length, so a truncated 64-bit file is reported by its class and
  // not as a short header.
  if (have <= EI_CLASS || h[EI_CLASS] != ELFCLASS32) {
    const bool wide = have > EI_CLASS && h[EI_CLASS] == ELFCLASS64;
    return path + (wide ? " is a 64-bit ELF file" : " is an ELF file of no known class") +
           ", not a 32-bit Arm image";
  }
  if (have < sizeof h) {
    return path + ": the ELF header is cut short (" + std::to_string(have) + " of " +
           std::to_string(sizeof h) + " bytes)";
  }
  // Two header bytes as a number in the given order: 28 00 (hex) is 0x0028 = 40, EM_ARM, read as
  // little-endian and 0x2800 as big-endian.
  auto half = [&h](size_t at, bool big) {
    return static_cast<uint32_t>(big ? h[at] << 8 | h[at + 1] : h[at + 1] << 8 | h[at]);
  };
  auto word = [&h](size_t at, bool big) {
    uint32_t v = 0;
    // Widened to 32 bits before the shift, since a top byte of 0x80 or more shifted by 24 would
    // not fit a signed int.
    for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(h[at + i]) << (big ? 24 - 8 * i : 8 * i);
    return v;
  };
  constexpr size_t kMachine = offsetof(Elf32_Ehdr, e_machine);
  constexpr size_t kFlags = offsetof(Elf32_Ehdr, e_flags);
  if (h[EI_DATA] == ELFDATA2MSB) {
    // The machine field is read in both orders: big-endian agreement means a real big-endian Arm
    // image, little-endian agreement means that only the order byte is off.
    if (half(kMachine, true) == EM_ARM) {
      return path + " is a big-endian Arm image (" +
             ((word(kFlags, true) & EF_ARM_BE8) != 0 ? "BE8" : "BE32") +
             "); the Cortex-M4 board runs little-endian images";
    }
    if (half(kMachine, false) == EM_ARM) {
      return path + ": the byte-order field says big-endian, but the header reads as a "
                    "little-endian Arm image: the field is damaged";
    }
    return path + " is a big-endian ELF file, not a little-endian Arm image";
  }
  if (h[EI_DATA] != ELFDATA2LSB) {
    return path + ": the byte-order field holds " + std::to_string(h[EI_DATA]) +
           ", neither little- nor big-endian";
  }
  // From here the order byte is known to be little-endian, so the fields below are read with big =
  // false.
  if (half(kMachine, false) != EM_ARM) {
    return path + " is a 32-bit ELF file for machine " + std::to_string(half(kMachine, false)) +
           ", not Arm";
  }
  // Each table must lie inside the file: then its entries are bounded by the
  // file's size, however many the header claims.
  struct Table {
    const char* name;
    size_t offset, count, entry;
    size_t entry_size;
  };
  for (const Table& t : {Table{"program header", offsetof(Elf32_Ehdr, e_phoff),
                               offsetof(Elf32_Ehdr, e_phnum), offsetof(Elf32_Ehdr, e_phentsize),
                               sizeof(Elf32_Phdr)},
                         Table{"section header", offsetof(Elf32_Ehdr, e_shoff),
                               offsetof(Elf32_Ehdr, e_shnum), offsetof(Elf32_Ehdr, e_shentsize),
                               sizeof(Elf32_Shdr)}}) {
    const uint64_t count = half(t.count, false);
    // An absent table has no entries to bound, so its offset and entry size are not looked at.
    if (count == 0) continue;
    if (half(t.entry, false) != t.entry_size) {
      return path + ": " + t.name + " entries of " + std::to_string(half(t.entry, false)) +
             " bytes, not " + std::to_string(t.entry_size);
    }
    // Summed in 64 bits, as an offset near 2^32 plus the table would wrap in 32 and seem to fit.
    // Two 32-byte program headers at offset 52 end at byte 116.
    const uint64_t end = uint64_t{word(t.offset, false)} + count * t.entry_size;
    if (end > *file_size) {
      return path + ": the " + t.name + " table (" + std::to_string(count) + " entries) ends at byte " +
             std::to_string(end) + ", past the end of the " + std::to_string(*file_size) +
             "-byte file";
    }
  }
  return {};
}

}  // namespace

ElfFile ElfFile::Load(const std::string& path) {
  ElfFile image;
  // libelf requires this version handshake before its other calls.
  if (elf_version(EV_CURRENT) == EV_NONE) {
    image.error_ = "libelf could not be initialised";
    return image;
  }
  // Declared ahead of the first failure that follows open(), so each later return releases the
  // descriptor and the libelf handle.
  ElfHandle handle;
  handle.fd = open(path.c_str(), O_RDONLY);
  if (handle.fd < 0) {
    image.error_ = "cannot open " + path + ": " + std::strerror(errno);
    return image;
  }
  uint64_t checkedSize = 0;
  if (std::string e = CheckHeader(handle.fd, path, &checkedSize); !e.empty()) {
    image.error_ = e;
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
  // Finds the string table that holds the section names; the index is used for each name in the
  // loop below.
  if (elf_getshdrstrndx(handle.elf, &nameIndex) != 0) {
    image.error_ = path + ": no section name table";
    return image;
  }

  // Section index -> position in sections_, for the symbols' sections.
  std::vector<std::string> namesByIndex;
  // Slot 0 stands for the reserved null section, which elf_nextscn skips; each name pushed in the
  // loop then lands at its own section index.
  namesByIndex.resize(1);
  Elf_Scn* symbolTable = nullptr;
  uint64_t copied = 0;  // section bytes taken so far
  GElf_Shdr symbolHeader{};
  for (Elf_Scn* scn = elf_nextscn(handle.elf, nullptr); scn != nullptr;
       scn = elf_nextscn(handle.elf, scn)) {
    GElf_Shdr header{};
    if (gelf_getshdr(scn, &header) == nullptr) {
      image.error_ = path + ": a section header cannot be read (" + elf_errmsg(-1) + ")";
      return image;
    }
    const char* name = elf_strptr(handle.elf, nameIndex, header.sh_name);
    Section section;
    section.name = name != nullptr ? name : "";
    section.address = static_cast<uint32_t>(header.sh_addr);
    // Provisional: a section that no loadable segment covers keeps its run address as its load
    // address.
    section.loadAddress = section.address;
    section.size = static_cast<uint32_t>(header.sh_size);
    section.alignment = static_cast<uint32_t>(header.sh_addralign);
    section.allocated = (header.sh_flags & SHF_ALLOC) != 0;
    section.hasContents = header.sh_type != SHT_NOBITS;
    // Contents are copied just for sections that occupy target memory, so debug data and string
    // tables are listed with empty bytes.
    if (section.hasContents && section.allocated) {
      Elf_Data* data = elf_getdata(scn, nullptr);
      if (data == nullptr) {
        image.error_ = path + ": section " + text::Shown(section.name) + " lies outside the file";
        return image;
      }
      // Sections that overlap in the file could make a small file copy
      // itself many times over.
      copied += data->d_size;
      // Checked before the copy below, which keeps the total taken within the file's size.
      if (copied > fileSize) {
        image.error_ = path + ": the sections hold more bytes than the file";
        return image;
      }
      // An empty section can come with a null buffer; its bytes then stay empty.
      if (data->d_buf != nullptr) {
        const auto* begin = static_cast<const uint8_t*>(data->d_buf);
        section.bytes.assign(begin, begin + data->d_size);
      }
    }
    // Only remembered here: the symbols are read after the loop, when the names of all sections
    // are known.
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
  if (elf_getphdrnum(handle.elf, &segmentCount) != 0) {
    image.error_ = path + ": the program headers cannot be read (" + elf_errmsg(-1) + ")";
    return image;
  }
  uint64_t loaded_bytes = 0;
  for (size_t i = 0; i < segmentCount; ++i) {
    GElf_Phdr segment{};
    if (gelf_getphdr(handle.elf, static_cast<int>(i), &segment) == nullptr) {
      image.error_ = path + ": program header " + std::to_string(i) + " cannot be read";
      return image;
    }
    if (segment.p_type != PT_LOAD) continue;
    // Must hold before the copy from fileBytes below. Both fields are 32 bits wide in the file and
    // 64 here, so the sum cannot wrap.
    if (segment.p_offset + segment.p_filesz > fileSize) {
      image.error_ = path + ": a segment lies past the end of the file";
      return image;
    }
    // Thousands of headers over one small file must not copy it thousands
    // of times: loadable segments do not overlap in the file.
    loaded_bytes += segment.p_filesz;
    if (loaded_bytes > fileSize) {
      image.error_ = path + ": the loadable segments hold more bytes than the file";
      return image;
    }
    Segment loaded;
    loaded.loadAddress = static_cast<uint32_t>(segment.p_paddr);
    // May exceed bytes.size(): the file supplies p_filesz bytes, and the remainder, such as .bss,
    // has none.
    loaded.memorySize = static_cast<uint32_t>(segment.p_memsz);
    loaded.bytes.assign(fileBytes + segment.p_offset, fileBytes + segment.p_offset + segment.p_filesz);
    image.segments_.push_back(std::move(loaded));
    for (Section& section : image.sections_) {
      // Sections without file contents have nothing lying in flash, so they keep the run address
      // set above.
      if (!section.allocated || !section.hasContents || section.size == 0) continue;
      if (section.address >= segment.p_vaddr &&
          section.address + section.size <= segment.p_vaddr + segment.p_memsz) {
        // Keeps the section's distance from the segment's start: with p_vaddr 0x20000000 and
        // p_paddr 0x08004000, a section at 0x20000010 loads from 0x08004010. If several segments
        // hold the section, the last one decides.
        section.loadAddress =
            static_cast<uint32_t>(segment.p_paddr + (section.address - segment.p_vaddr));
      }
    }
  }

  // A stripped image runs as well; only the names are missing.
  if (symbolTable == nullptr) return image;
  Elf_Data* data = elf_getdata(symbolTable, nullptr);
  if (data == nullptr) {
    image.error_ = path + ": the symbol table lies outside the file";
    return image;
  }
  image.hasSymbolTable_ = true;
  const size_t count = data->d_size / sizeof(Elf32_Sym);
  // Entry 0 is the reserved undefined symbol of the ELF format.
  for (size_t i = 1; i < count; ++i) {
    GElf_Sym raw{};
    if (gelf_getsym(data, static_cast<int>(i), &raw) == nullptr) break;
    // Undefined symbols are left out, so FindSymbol cannot return a mere reference in place of a
    // definition.
    if (raw.st_shndx == SHN_UNDEF) continue;
    // A symbol table's sh_link is the index of its own string table, which is separate from the
    // section names.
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
    // Reserved indices such as SHN_COMMON lie beyond the table and name no section, so the
    // symbol's section stays empty.
    if (!symbol.absolute && raw.st_shndx < namesByIndex.size()) {
      symbol.section = namesByIndex[raw.st_shndx];
    }
    image.symbols_.push_back(std::move(symbol));
  }
  return image;
}

// With duplicate names the first in file order wins. The pointer refers into sections_, so it must
// not outlive this ElfFile.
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

// The range must lie within one section's copied bytes; a range that runs from one section into
// its neighbour yields nullopt, as does an address in .bss.
std::optional<std::vector<uint8_t>> ElfFile::BytesAt(uint32_t address, uint32_t length) const {
  for (const Section& section : sections_) {
    if (!section.allocated || section.bytes.empty()) continue;
    // The address test comes first so that the subtraction cannot go below zero, and the 64-bit
    // length keeps the sum from wrapping. In a 256-byte section, 4 bytes at offset 252 fit and at
    // offset 253 do not.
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
  // Assembled byte by byte, so neither the host's byte order nor the address's alignment matters:
  // 78 56 34 12 (hex) gives 0x12345678.
  return static_cast<uint32_t>((*bytes)[0]) | static_cast<uint32_t>((*bytes)[1]) << 8 |
         static_cast<uint32_t>((*bytes)[2]) << 16 | static_cast<uint32_t>((*bytes)[3]) << 24;
}

}  // namespace lockin::elf
