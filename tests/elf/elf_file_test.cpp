// The ELF reader on small images: a sound one, a stripped one, and damaged
// copies, each refused with a message that says what is wrong with it, and
// the function names the board gives program counters.
#include <elf.h>
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <ostream>
#include <string>

#include "elf_file.h"
#include "elf_image.h"
#include "run_tool.h"

namespace lockin::test {
namespace {

const std::string kTiny = LOCKIN_TINY_IMAGE;
const std::string kTinyBe8 = LOCKIN_TINY_BE8_IMAGE;
const std::string kTinyStripped = LOCKIN_TINY_STRIPPED_IMAGE;

Elf32_Ehdr HeaderOf(const std::string& bytes) {
  Elf32_Ehdr h{};
  std::memcpy(&h, bytes.data(), sizeof h);
  return h;
}

std::string WithHeader(std::string bytes, const Elf32_Ehdr& h) {
  std::memcpy(bytes.data(), &h, sizeof h);
  return bytes;
}

// A header that claims 3000 program headers, each loading the whole file:
// copied naively, 3000 copies of it.
std::string ThousandsOfProgramHeaders(const std::string& tiny) {
  constexpr uint16_t kCount = 3000;
  Elf32_Ehdr h = HeaderOf(tiny);
  h.e_phoff = static_cast<Elf32_Off>(tiny.size());
  h.e_phnum = kCount;
  std::string bytes = WithHeader(tiny, h);
  const auto total = static_cast<Elf32_Word>(tiny.size() + kCount * sizeof(Elf32_Phdr));
  for (int i = 0; i < kCount; ++i) {
    Elf32_Phdr p{};
    p.p_type = PT_LOAD;
    p.p_vaddr = p.p_paddr = 0x20000000;
    p.p_filesz = p.p_memsz = total;
    bytes.append(reinterpret_cast<const char*>(&p), sizeof p);
  }
  return bytes;
}

// An allocated section whose bytes lie past the end of the file, and whose
// name holds a newline and another control character: the refusal names
// it, escaped, on one line.
std::string SectionOutsideWithAControlInItsName(const std::string& tiny) {
  std::string bytes = tiny;
  const Elf32_Ehdr h = HeaderOf(bytes);
  auto header_at = [&](size_t i) {
    Elf32_Shdr s{};
    std::memcpy(&s, bytes.data() + h.e_shoff + i * sizeof s, sizeof s);
    return s;
  };
  const Elf32_Shdr names = header_at(h.e_shstrndx);
  for (size_t i = 1; i < h.e_shnum; ++i) {
    Elf32_Shdr s = header_at(i);
    char* name = bytes.data() + names.sh_offset + s.sh_name;
    if (std::strcmp(name, ".text") != 0) continue;
    name[2] = '\n';
    name[3] = '\x1b';
    s.sh_offset = 0x7FFFFF00;
    std::memcpy(bytes.data() + h.e_shoff + i * sizeof s, &s, sizeof s);
    return bytes;
  }
  return "the tiny image has no .text section";
}

struct Damaged {
  const char* name;
  std::function<std::string(const std::string& tiny)> make;
  const char* complaint;
};
void PrintTo(const Damaged& d, std::ostream* os) { *os << d.name; }

const Damaged kDamaged[] = {
    {"NotElf", [](const std::string&) { return std::string("hello\n"); }, "is not an ELF file"},
    {"SixtyFourBit",
     [](const std::string& t) {
       std::string b = t;
       b[EI_CLASS] = ELFCLASS64;
       return b;
     },
     "is a 64-bit ELF file, not a 32-bit Arm image"},
    {"HeaderCutShort", [](const std::string& t) { return t.substr(0, 40); },
     "the ELF header is cut short (40 of 52 bytes)"},
    {"ProgramHeadersCutShort",
     [](const std::string& t) { return t.substr(0, HeaderOf(t).e_phoff + 16); },
     "the program header table ("},
    {"SectionHeadersCutShort",
     [](const std::string& t) { return t.substr(0, HeaderOf(t).e_shoff + 10); },
     "the section header table ("},
    {"ByteOrderFlipped",
     [](const std::string& t) {
       std::string b = t;
       b[EI_DATA] = ELFDATA2MSB;
       return b;
     },
     "the byte-order field says big-endian, but the header reads as a little-endian Arm "
     "image: the field is damaged"},
    {"BigEndianBe8", [](const std::string&) { return ReadFile(kTinyBe8); },
     "is a big-endian Arm image (BE8); the Cortex-M4 board runs little-endian images"},
    {"AnotherMachine",
     [](const std::string& t) {
       Elf32_Ehdr h = HeaderOf(t);
       h.e_machine = EM_386;
       return WithHeader(t, h);
     },
     "is a 32-bit ELF file for machine 3, not Arm"},
    {"ThousandsOfProgramHeaders", ThousandsOfProgramHeaders,
     "the loadable segments hold more bytes than the file"},
    {"SectionOutsideTheFileWithAControlInItsName", SectionOutsideWithAControlInItsName,
     "section .t\\n\\x1Bt lies outside the file"},
};

class DamagedImage : public ::testing::TestWithParam<Damaged> {};

TEST_P(DamagedImage, IsRefusedSayingWhatIsWrong) {
  const std::string path = MakeTempDir("elf") + "/damaged.elf";
  WriteFile(path, GetParam().make(ReadFile(kTiny)));
  const elf::ElfFile file = elf::ElfFile::Load(path);
  EXPECT_FALSE(file.ok());
  EXPECT_NE(file.error().find(GetParam().complaint), std::string::npos) << file.error();
  EXPECT_EQ(file.error().find('\n'), std::string::npos) << file.error();
  board::ElfImage image;
  std::string error;
  EXPECT_FALSE(image.Load(path, &error));
  EXPECT_EQ(error, file.error());
}

INSTANTIATE_TEST_SUITE_P(Cases, DamagedImage, ::testing::ValuesIn(kDamaged),
                         [](const auto& tested) { return std::string(tested.param.name); });

// The positive control of the table: the undamaged image loads.
TEST(ElfFile, SoundImageLoadsWithItsSymbols) {
  const elf::ElfFile file = elf::ElfFile::Load(kTiny);
  ASSERT_TRUE(file.ok()) << file.error();
  EXPECT_TRUE(file.hasSymbolTable());
  EXPECT_TRUE(file.FindSymbol("reset").has_value());
  EXPECT_FALSE(file.segments().empty());
}

// Symbols only name things: a stripped image loads the same bytes.
TEST(ElfFile, StrippedImageLoadsTheSameSegmentsWithoutNames) {
  const elf::ElfFile full = elf::ElfFile::Load(kTiny);
  const elf::ElfFile stripped = elf::ElfFile::Load(kTinyStripped);
  ASSERT_TRUE(stripped.ok()) << stripped.error();
  EXPECT_FALSE(stripped.hasSymbolTable());
  EXPECT_TRUE(stripped.symbols().empty());
  ASSERT_EQ(stripped.segments().size(), full.segments().size());
  for (size_t i = 0; i < full.segments().size(); ++i) {
    EXPECT_EQ(stripped.segments()[i].loadAddress, full.segments()[i].loadAddress);
    EXPECT_EQ(stripped.segments()[i].bytes, full.segments()[i].bytes);
  }
  board::ElfImage image;
  std::string error;
  ASSERT_TRUE(image.Load(kTinyStripped, &error)) << error;
  EXPECT_FALSE(image.HasSymbols());
  EXPECT_STREQ(image.FunctionAt(image.Entry() & ~1u), "?");
}

// A function's name holds over its size; a label without a size holds up
// to the next function or its section's end, never over code far away.
TEST(ElfImage, FunctionNamesCoverTheirCodeOnly) {
  board::ElfImage image;
  std::string error;
  ASSERT_TRUE(image.Load(kTiny, &error)) << error;
  ASSERT_TRUE(image.HasSymbols());
  const uint32_t sized = *image.Address("sized");
  const uint32_t reset = *image.Address("reset");
  ASSERT_EQ(image.Find("reset")->size, 0u) << "the label must have no size";
  struct Case {
    uint32_t pc;
    const char* name;
  };
  for (const Case& c : {Case{sized, "sized"}, Case{sized + 2, "sized"}, Case{reset, "reset"},
                        Case{reset + 2, "reset"}, Case{0x08000000, "?"},
                        Case{0x08010000, "?"}, Case{0x08010002, "?"}}) {
    EXPECT_STREQ(image.FunctionAt(c.pc), c.name) << std::hex << c.pc;
  }
}

}  // namespace
}  // namespace lockin::test
