// The built firmware images, checked from their ELF files: vector table,
// memory layout, where the state lives, size, and the instructions that
// must or must not appear.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "disassembly.h"
#include "elf_file.h"
#include "image_paths.h"
#include "loaded_image.h"
#include "fresh_state.h"

namespace lockin::image {
namespace {

constexpr uint32_t kFlashBase = 0x08000000u;
constexpr uint32_t kRamBase = 0x20000000u;
constexpr uint32_t kStackTop = 0x20020000u;
constexpr int kVectorWords = 98;

class ImageTest : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    image_ = &LoadImage(GetParam());
    ASSERT_TRUE(std::filesystem::exists(image_->path))
        << image_->path << " does not exist; " << HowToBuild();
    ASSERT_TRUE(image_->elf.ok()) << image_->elf.error();
  }

  const elf::ElfFile& elf() const { return image_->elf; }

  const Disassembly& code() const { return image_->code; }

  // Fails the test (and returns 0) when the symbol is missing.
  uint32_t Address(const std::string& name) const {
    const auto symbol = elf().FindSymbol(name);
    EXPECT_TRUE(symbol.has_value()) << "no symbol " << name;
    return symbol ? symbol->value : 0;
  }

  const elf::Section& RequireSection(const std::string& name) const {
    static const elf::Section kNone;
    const elf::Section* section = elf().FindSection(name);
    EXPECT_NE(section, nullptr) << "no section " << name;
    return section != nullptr ? *section : kNone;
  }

  const LoadedImage* image_ = nullptr;
};

// ---------------------------------------------------------------------------
// Vector table

const char* const kInterruptHandlers[82] = {
    "WWDG_IRQHandler", "PVD_IRQHandler", "TAMP_STAMP_IRQHandler", "RTC_WKUP_IRQHandler",
    "FLASH_IRQHandler", "RCC_IRQHandler", "EXTI0_IRQHandler", "EXTI1_IRQHandler",
    "EXTI2_IRQHandler", "EXTI3_IRQHandler", "EXTI4_IRQHandler", "DMA1_Stream0_IRQHandler",
    "DMA1_Stream1_IRQHandler", "DMA1_Stream2_IRQHandler", "DMA1_Stream3_IRQHandler",
    "DMA1_Stream4_IRQHandler", "DMA1_Stream5_IRQHandler", "DMA1_Stream6_IRQHandler",
    "ADC_IRQHandler", "CAN1_TX_IRQHandler", "CAN1_RX0_IRQHandler", "CAN1_RX1_IRQHandler",
    "CAN1_SCE_IRQHandler", "EXTI9_5_IRQHandler", "TIM1_BRK_TIM9_IRQHandler",
    "TIM1_UP_TIM10_IRQHandler", "TIM1_TRG_COM_TIM11_IRQHandler", "TIM1_CC_IRQHandler",
    "TIM2_IRQHandler", "TIM3_IRQHandler", "TIM4_IRQHandler", "I2C1_EV_IRQHandler",
    "I2C1_ER_IRQHandler", "I2C2_EV_IRQHandler", "I2C2_ER_IRQHandler", "SPI1_IRQHandler",
    "SPI2_IRQHandler", "USART1_IRQHandler", "USART2_IRQHandler", "USART3_IRQHandler",
    "EXTI15_10_IRQHandler", "RTC_Alarm_IRQHandler", "OTG_FS_WKUP_IRQHandler",
    "TIM8_BRK_TIM12_IRQHandler", "TIM8_UP_TIM13_IRQHandler", "TIM8_TRG_COM_TIM14_IRQHandler",
    "TIM8_CC_IRQHandler", "DMA1_Stream7_IRQHandler", "FSMC_IRQHandler", "SDIO_IRQHandler",
    "TIM5_IRQHandler", "SPI3_IRQHandler", "UART4_IRQHandler", "UART5_IRQHandler",
    "TIM6_DAC_IRQHandler", "TIM7_IRQHandler", "DMA2_Stream0_IRQHandler",
    "DMA2_Stream1_IRQHandler", "DMA2_Stream2_IRQHandler", "DMA2_Stream3_IRQHandler",
    "DMA2_Stream4_IRQHandler", "ETH_IRQHandler", "ETH_WKUP_IRQHandler", "CAN2_TX_IRQHandler",
    "CAN2_RX0_IRQHandler", "CAN2_RX1_IRQHandler", "CAN2_SCE_IRQHandler", "OTG_FS_IRQHandler",
    "DMA2_Stream5_IRQHandler", "DMA2_Stream6_IRQHandler", "DMA2_Stream7_IRQHandler",
    "USART6_IRQHandler", "I2C3_EV_IRQHandler", "I2C3_ER_IRQHandler",
    "OTG_HS_EP1_OUT_IRQHandler", "OTG_HS_EP1_IN_IRQHandler", "OTG_HS_WKUP_IRQHandler",
    "OTG_HS_IRQHandler", "DCMI_IRQHandler", nullptr /* 79 does not exist */,
    "HASH_RNG_IRQHandler", "FPU_IRQHandler"};

// Word n of the table: the symbol whose Thumb address it holds, "" for 0.
std::string ExpectedVectorEntry(int word) {
  static const std::map<int, std::string> kCore = {
      {1, "Reset_Handler"},      {2, "NMI_Handler"},        {3, "HardFault_Handler"},
      {4, "MemManage_Handler"},  {5, "BusFault_Handler"},   {6, "UsageFault_Handler"},
      {7, ""},                   {8, ""},                   {9, ""},
      {10, ""},                  {11, "SVC_Handler"},       {12, "DebugMon_Handler"},
      {13, ""},                  {14, "PendSV_Handler"},    {15, "SysTick_Handler"}};
  if (word < 16) return kCore.at(word);
  if (word == 16 + 18) return "ADC_IRQHandler";
  if (word == 16 + 79) return "";
  return "Default_Handler";
}

TEST_P(ImageTest, VectorTableIsThe98WordsAtTheStartOfFlash) {
  const elf::Section& vectors = RequireSection(".isr_vector");
  EXPECT_EQ(vectors.address, kFlashBase);
  EXPECT_EQ(vectors.size, kVectorWords * 4u);
  const auto table = elf().FindSymbol("g_pfnVectors");
  ASSERT_TRUE(table.has_value());
  EXPECT_EQ(table->value, kFlashBase);
  EXPECT_EQ(table->size, kVectorWords * 4u);
}

TEST_P(ImageTest, VectorTableWordByWord) {
  ASSERT_EQ(elf().WordAt(kFlashBase), kStackTop) << "word 0, the initial stack pointer";
  for (int word = 1; word < kVectorWords; ++word) {
    SCOPED_TRACE("vector word " + std::to_string(word));
    const auto value = elf().WordAt(kFlashBase + 4u * word);
    ASSERT_TRUE(value.has_value());
    const std::string expected = ExpectedVectorEntry(word);
    if (expected.empty()) {
      EXPECT_EQ(*value, 0u);
      continue;
    }
    EXPECT_EQ(*value & 1u, 1u) << "a handler address must have the Thumb bit set";
    EXPECT_EQ(*value, Address(expected) | 1u) << "expected " << expected;
  }
}

// Each interrupt name is bound weakly to Default_Handler, so a handler
// defined under it would take its entry; ADC_IRQHandler is the one defined.
TEST_P(ImageTest, InterruptNamesAreWeakAliasesOfDefaultHandler) {
  const uint32_t fallback = Address("Default_Handler");
  for (int n = 0; n < 82; ++n) {
    if (kInterruptHandlers[n] == nullptr) continue;
    SCOPED_TRACE(kInterruptHandlers[n]);
    const auto symbol = elf().FindSymbol(kInterruptHandlers[n]);
    ASSERT_TRUE(symbol.has_value()) << "missing handler name";
    if (n == 18) {
      EXPECT_TRUE(symbol->global) << "ADC_IRQHandler must be the program's own";
      EXPECT_NE(symbol->value, fallback);
    } else {
      EXPECT_TRUE(symbol->weak);
      EXPECT_EQ(symbol->value, fallback);
    }
  }
  for (const char* core : {"NMI_Handler", "HardFault_Handler", "MemManage_Handler",
                           "BusFault_Handler", "UsageFault_Handler", "SVC_Handler",
                           "DebugMon_Handler", "PendSV_Handler", "SysTick_Handler"}) {
    SCOPED_TRACE(core);
    const auto symbol = elf().FindSymbol(core);
    ASSERT_TRUE(symbol.has_value());
    EXPECT_TRUE(symbol->global) << "the program defines every core handler itself";
    EXPECT_NE(symbol->value, fallback);
  }
}

// ---------------------------------------------------------------------------
// Memory layout

TEST_P(ImageTest, SectionsComeInLayoutOrder) {
  // Empty ones may be dropped by the linker; the others must be there.
  const std::vector<std::pair<std::string, bool>> kOrder = {
      {".isr_vector", true},     {".text", true},        {".rodata", true},
      {".ARM.extab", false},     {".ARM", false},        {".preinit_array", false},
      {".init_array", true},     {".fini_array", true},  {".data", true},
      {".bss", true},            {"._user_heap_stack", true}};
  std::vector<const elf::Section*> allocated;
  for (const elf::Section& section : elf().sections()) {
    if (section.allocated) allocated.push_back(&section);
  }
  size_t next = 0;
  uint32_t flashEnd = kFlashBase;
  uint32_t ramEnd = kRamBase;
  for (const auto& [name, required] : kOrder) {
    if (next < allocated.size() && allocated[next]->name == name) {
      const elf::Section& section = *allocated[next++];
      const bool inRam = section.address >= kRamBase;
      uint32_t& end = inRam ? ramEnd : flashEnd;
      EXPECT_GE(section.address, end) << name << " overlaps what comes before it";
      end = section.address + section.size;
    } else {
      EXPECT_FALSE(required) << name << " missing or out of order";
    }
  }
  EXPECT_EQ(next, allocated.size()) << "unexpected section " << allocated[next]->name;
}

TEST_P(ImageTest, RodataIsEightByteAligned) {
  EXPECT_EQ(RequireSection(".rodata").address % 8u, 0u);
}

TEST_P(ImageTest, UnwindTablesAreEmpty) {
  EXPECT_EQ(Address("__exidx_start"), Address("__exidx_end"));
}

// The reset code copies and clears word by word between these symbols;
// they must exist in every build, so the layout defines them outright.
TEST_P(ImageTest, LayoutSymbolsBoundTheirSections) {
  const elf::Section& data = RequireSection(".data");
  const elf::Section& bss = RequireSection(".bss");
  const elf::Section& reserve = RequireSection("._user_heap_stack");
  struct Case {
    const char* symbol;
    uint32_t expected;
  };
  const Case cases[] = {
      {"_estack", kStackTop},
      {"_sdata", kRamBase},
      {"_sdata", data.address},
      {"_edata", data.address + data.size},
      {"_sidata", data.loadAddress},
      {"_sbss", bss.address},
      {"_sbss", data.address + data.size},
      {"__bss_start__", bss.address},
      {"_ebss", bss.address + bss.size},
      {"__bss_end__", bss.address + bss.size},
      {"_end", bss.address + bss.size},
      {"_end", reserve.address},
      {"_Min_Heap_Size", 0x200u},
      {"_Min_Stack_Size", 0x400u},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.symbol);
    const auto symbol = elf().FindSymbol(c.symbol);
    ASSERT_TRUE(symbol.has_value()) << "the layout must define " << c.symbol;
    EXPECT_TRUE(symbol->global);
    EXPECT_EQ(symbol->value, c.expected);
  }
  EXPECT_EQ(Address("_etext"), RequireSection(".text").address + RequireSection(".text").size);
}

TEST_P(ImageTest, DataAndBssAreWholeAlignedWords) {
  for (const char* name : {".data", ".bss"}) {
    SCOPED_TRACE(name);
    const elf::Section& section = RequireSection(name);
    EXPECT_EQ(section.address % 4u, 0u);
    EXPECT_EQ(section.size % 4u, 0u);
  }
  EXPECT_EQ(RequireSection(".data").loadAddress % 4u, 0u);
}

TEST_P(ImageTest, DataLoadImageFollowsTheLastFlashSection) {
  const elf::Section& fini = RequireSection(".fini_array");
  const elf::Section& data = RequireSection(".data");
  EXPECT_EQ(data.loadAddress, fini.address + fini.size);
}

TEST_P(ImageTest, ReserveOf0x600BytesLiesAboveTheStaticData) {
  const elf::Section& reserve = RequireSection("._user_heap_stack");
  EXPECT_EQ(reserve.size, 0x600u);
  EXPECT_FALSE(reserve.hasContents);
  EXPECT_LE(reserve.address + reserve.size, kStackTop);
  EXPECT_GT(kStackTop - Address("_end"), 100u * 1024u) << "room for the main stack";
}

// ---------------------------------------------------------------------------
// Where the state lives

template <size_t N>
std::vector<uint8_t> BytesOf(const uint32_t (&words)[N]) {
  std::vector<uint8_t> bytes;
  for (uint32_t word : words) {
    for (int shift = 0; shift < 32; shift += 8) bytes.push_back(static_cast<uint8_t>(word >> shift));
  }
  return bytes;
}

TEST_P(ImageTest, DataHoldsCoefficientsAndCoreClockWithInitialValues) {
  const elf::Section& data = RequireSection(".data");
  struct Case {
    const char* symbol;
    std::vector<uint8_t> initial;
  };
  const uint32_t hsi[] = {16000000};
  const Case cases[] = {{"a", BytesOf(test::kCoefficientBitsA)},
                        {"b", BytesOf(test::kCoefficientBitsB)},
                        {"SystemCoreClock", BytesOf(hsi)}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.symbol);
    const auto symbol = elf().FindSymbol(c.symbol);
    ASSERT_TRUE(symbol.has_value());
    EXPECT_EQ(symbol->section, ".data");
    EXPECT_EQ(symbol->size, c.initial.size());
    EXPECT_GE(symbol->value, data.address);
    EXPECT_LE(symbol->value + symbol->size, data.address + data.size);
    EXPECT_EQ(elf().BytesAt(symbol->value, symbol->size), c.initial);
  }
}

TEST_P(ImageTest, BssHoldsTableRingsPhaseAndRingIndex) {
  const elf::Section& bss = RequireSection(".bss");
  struct Case {
    const char* symbol;
    uint32_t size;
  };
  const Case cases[] = {{"Table", 16384}, {"X1", 128},  {"X2", 128},      {"Y0", 256},
                        {"Y90", 256},     {"FY0", 256}, {"FY90", 256},    {"ptrTable", 4},
                        {"k", 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.symbol);
    const auto symbol = elf().FindSymbol(c.symbol);
    ASSERT_TRUE(symbol.has_value());
    EXPECT_EQ(symbol->section, ".bss");
    EXPECT_EQ(symbol->size, c.size);
    EXPECT_GE(symbol->value, bss.address);
    EXPECT_LE(symbol->value + symbol->size, bss.address + bss.size);
  }
}

// Flash holds the sections up to .fini_array and then the .data image.
TEST_P(ImageTest, ImageIsAbout16KB) {
  const elf::Section& data = RequireSection(".data");
  const uint32_t flashBytes = data.loadAddress + data.size - kFlashBase;
  RecordProperty("flash_bytes", static_cast<int>(flashBytes));
  EXPECT_GE(flashBytes, 8u * 1024u);
  EXPECT_LE(flashBytes, 24u * 1024u);
}

// ---------------------------------------------------------------------------
// Code

TEST_P(ImageTest, ResetCallsSystemInitThenStaticInitialisersThenMain) {
  ASSERT_TRUE(code().ok()) << code().error();
  std::vector<std::string> calls;
  for (const Instruction& instruction : code().Function("Reset_Handler")) {
    if (!instruction.IsCall()) continue;
    const auto target = instruction.DirectTarget();
    ASSERT_TRUE(target.has_value()) << instruction.text;
    calls.push_back(code().FunctionAt(*target).value_or("?"));
  }
  EXPECT_EQ(calls, (std::vector<std::string>{"SystemInit", "__libc_init_array", "main"}));
}

// None of the exception handlers does any work: the returning ones are
// empty, the fault handlers and the catch-all stop in a branch to
// themselves, saving and touching nothing.
TEST_P(ImageTest, HandlersReturnAtOnceOrBranchToThemselves) {
  ASSERT_TRUE(code().ok()) << code().error();
  struct Case {
    const char* handler;
    bool returns;
  };
  const Case cases[] = {
      {"NMI_Handler", true},        {"SVC_Handler", true},        {"DebugMon_Handler", true},
      {"PendSV_Handler", true},     {"SysTick_Handler", true},    {"HardFault_Handler", false},
      {"MemManage_Handler", false}, {"BusFault_Handler", false},  {"UsageFault_Handler", false},
      {"Default_Handler", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.handler);
    const std::vector<Instruction> body = code().Function(c.handler);
    ASSERT_EQ(body.size(), 1u) << "a handler of one instruction";
    const Instruction& only = body.front();
    if (c.returns) {
      EXPECT_EQ(only.mnemonic + " " + only.operands, "bx lr") << only.text;
    } else {
      EXPECT_FALSE(only.IsCall()) << only.text;
      EXPECT_EQ(only.DirectTarget(), only.address) << "a branch to itself: " << only.text;
    }
  }
}

// The FPU is closed until SystemInit opens it: any FPU instruction before
// that would fault.
TEST_P(ImageTest, NoFloatingPointInstructionBeforeSystemInit) {
  ASSERT_TRUE(code().ok()) << code().error();
  const uint32_t systemInit = Address("SystemInit") & ~1u;
  const auto reset = code().Function("Reset_Handler");
  ASSERT_FALSE(reset.empty());
  bool reachedSystemInit = false;
  for (const Instruction& instruction : reset) {
    if (instruction.IsCall() && instruction.DirectTarget() == systemInit) {
      reachedSystemInit = true;
      break;
    }
    EXPECT_FALSE(instruction.IsFloatingPoint()) << instruction.text;
    if (instruction.IsCall()) {
      const auto callee = instruction.DirectTarget() ? code().FunctionAt(*instruction.DirectTarget())
                                                     : std::nullopt;
      ASSERT_TRUE(callee.has_value()) << "call to unknown code: " << instruction.text;
      for (const std::string& function : code().Reachable(*callee)) {
        for (const Instruction& inner : code().Function(function)) {
          EXPECT_FALSE(inner.IsFloatingPoint()) << function << ": " << inner.text;
        }
      }
    }
  }
  EXPECT_TRUE(reachedSystemInit) << "Reset_Handler never calls SystemInit";
  // SystemInit itself runs before the FPU is open.
  for (const std::string& function : code().Reachable("SystemInit")) {
    for (const Instruction& inner : code().Function(function)) {
      EXPECT_FALSE(inner.IsFloatingPoint()) << function << ": " << inner.text;
    }
  }
}

bool IsMultiplyAccumulate(const std::string& mnemonic) {
  for (const char* fused : {"vfma", "vfms", "vfnma", "vfnms", "vmla", "vmls", "vnmla", "vnmls"}) {
    if (mnemonic.rfind(fused, 0) == 0) return true;
  }
  return false;
}

// Every product and sum of the chain is rounded on its own; a fused or
// chained multiply-accumulate anywhere would break bit-exactness.
TEST_P(ImageTest, NoMultiplyAccumulateInstructionAnywhere) {
  ASSERT_TRUE(code().ok()) << code().error();
  // The check only means something if the filters are there, in hardware
  // floating point, on the interrupt's path (the step may be inlined).
  int products = 0;
  int sums = 0;
  for (const std::string& name : code().Reachable("ADC_IRQHandler")) {
    for (const Instruction& instruction : code().Function(name)) {
      products += instruction.mnemonic == "vmul.f32";
      sums += instruction.mnemonic == "vadd.f32";
    }
  }
  EXPECT_GT(products, 0) << "the filters' products";
  EXPECT_GT(sums, 0) << "the filters' sums";
  for (const std::string& name : code().Reachable("ADC_IRQHandler")) {
    for (const Instruction& instruction : code().Function(name)) {
      EXPECT_FALSE(IsMultiplyAccumulate(instruction.mnemonic)) << name << ": " << instruction.text;
    }
  }
  for (const std::string& name : code().Reachable("Reset_Handler")) {
    for (const Instruction& instruction : code().Function(name)) {
      EXPECT_FALSE(IsMultiplyAccumulate(instruction.mnemonic)) << name << ": " << instruction.text;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Images, ImageTest, ::testing::Values("lockin.elf", "lockin-literal.elf"),
                         [](const auto& tested) {
                           return tested.param == "lockin.elf" ? std::string("Shipped")
                                                             : std::string("Literal");
                         });

// The files a user flashes.
TEST(FlashFiles, BinaryAndHexExistBesideTheElf) {
  const elf::ElfFile elf = elf::ElfFile::Load(FirmwarePath("lockin.elf"));
  ASSERT_TRUE(elf.ok()) << elf.error() << "; " << HowToBuild();
  const elf::Section* data = elf.FindSection(".data");
  ASSERT_NE(data, nullptr);
  const std::string bin = FirmwarePath("lockin.bin");
  ASSERT_TRUE(std::filesystem::exists(bin)) << bin;
  EXPECT_EQ(std::filesystem::file_size(bin), data->loadAddress + data->size - kFlashBase)
      << "the binary is the flash image from 0x08000000";
  ASSERT_TRUE(std::filesystem::exists(FirmwarePath("lockin.hex")));
  ASSERT_TRUE(std::filesystem::exists(FirmwarePath("lockin.map")));
}

}  // namespace
}  // namespace lockin::image
