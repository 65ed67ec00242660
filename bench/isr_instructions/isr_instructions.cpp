// Counts the instructions that one pass of ADC_IRQHandler executes in the
// shipped image and in the literal-steps image, over 4096 samples each of a
// reference-frequency tone and of seeded random words, and checks that both
// images write the same DAC codes. The handler is called as a function
// (exception entry and return are the board's business), with the
// peripheral blocks as plain memory: ADC2 DR holds the sample, and the DAC
// holding registers are read back after each pass.
//
//   bench_isr_instructions [FIRMWARE_DIR]
#include <unicorn/unicorn.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "elf_image.h"
#include "image_paths.h"

namespace {

using lockin::image::ElfImage;
using lockin::image::Section;

constexpr uint32_t kAdc2Data = 0x4001214C;
constexpr uint32_t kDacHolding1 = 0x40007408;
constexpr uint32_t kDacHolding2 = 0x40007414;
constexpr uint32_t kReturnTrap = 0x080F0000;  // an unused flash word: b .
constexpr int kSamples = 4096;

class Runner {
 public:
  explicit Runner(const ElfImage& elf) : elf_(elf) {
    ok_ = uc_open(UC_ARCH_ARM, static_cast<uc_mode>(UC_MODE_THUMB | UC_MODE_MCLASS), &uc_) == UC_ERR_OK;
    if (!ok_) return;
    int model = UC_CPU_ARM_CORTEX_M4;
    uc_ctl_set_cpu_model(uc_, model);
    uc_mem_map(uc_, 0x08000000, 1u << 20, UC_PROT_ALL);
    uc_mem_map(uc_, 0x20000000, 128u << 10, UC_PROT_ALL);
    uc_mem_map(uc_, 0x40000000, 0x80000, UC_PROT_READ | UC_PROT_WRITE);
    for (const Section& section : elf.sections()) {
      if (!section.allocated || section.bytes.empty()) continue;
      uc_mem_write(uc_, section.loadAddress, section.bytes.data(), section.bytes.size());
      uc_mem_write(uc_, section.address, section.bytes.data(), section.bytes.size());
    }
    const uint16_t branchToSelf = 0xE7FE;
    uc_mem_write(uc_, kReturnTrap, &branchToSelf, sizeof branchToSelf);
    uc_hook hook;
    uc_hook_add(uc_, &hook, UC_HOOK_CODE, reinterpret_cast<void*>(&Runner::Count), this, 1, 0);
  }
  ~Runner() {
    if (uc_ != nullptr) uc_close(uc_);
  }
  bool ok() const { return ok_; }

  // Calls a function of the image; the instructions it executed, or -1.
  long Call(const std::string& name) {
    const auto symbol = elf_.FindSymbol(name);
    if (!symbol) {
      std::fprintf(stderr, "bench_isr_instructions: no function %s in the image\n", name.c_str());
      return -1;
    }
    uint32_t stack = 0x20020000;
    uint32_t link = kReturnTrap | 1u;
    uc_reg_write(uc_, UC_ARM_REG_SP, &stack);
    uc_reg_write(uc_, UC_ARM_REG_LR, &link);
    executed_ = 0;
    const uc_err error = uc_emu_start(uc_, symbol->value | 1u, kReturnTrap, 0, 0);
    if (error != UC_ERR_OK) {
      std::fprintf(stderr, "bench_isr_instructions: %s: %s\n", name.c_str(), uc_strerror(error));
      return -1;
    }
    return static_cast<long>(executed_);
  }
  void Write(uint32_t address, uint32_t word) { uc_mem_write(uc_, address, &word, sizeof word); }
  uint32_t Read(uint32_t address) {
    uint32_t word = 0;
    uc_mem_read(uc_, address, &word, sizeof word);
    return word;
  }

 private:
  static void Count(uc_engine*, uint64_t, uint32_t, void* self) { ++static_cast<Runner*>(self)->executed_; }
  const ElfImage& elf_;
  uc_engine* uc_ = nullptr;
  bool ok_ = false;
  uint64_t executed_ = 0;
};

struct Pass {
  long instructions;
  uint32_t dac1;
  uint32_t dac2;
};

std::vector<uint32_t> Input(bool tone) {
  std::vector<uint32_t> words;
  std::mt19937 random(20251220);
  for (int n = 0; n < kSamples; ++n) {
    const double phase = 2.0 * std::numbers::pi * 12000.0 * n / 65536.0;
    words.push_back(tone ? static_cast<uint32_t>(std::lround(2048.0 + 1500.0 * std::sin(phase)))
                         : static_cast<uint32_t>(random()));
  }
  return words;
}

// Table build, then one pass per word of the tone and then of the random
// input, continuing the same run as the board would.
bool Run(const std::string& path, std::vector<Pass>& passes) {
  const ElfImage elf = ElfImage::Load(path);
  if (!elf.ok()) {
    std::fprintf(stderr, "bench_isr_instructions: %s\n", elf.error().c_str());
    return false;
  }
  Runner runner(elf);
  if (!runner.ok() || runner.Call("LockIn_BuildTable") < 0) return false;
  for (bool tone : {true, false}) {
    for (uint32_t word : Input(tone)) {
      runner.Write(kAdc2Data, word);
      const long executed = runner.Call("ADC_IRQHandler");
      if (executed < 0) return false;
      passes.push_back({executed, runner.Read(kDacHolding1), runner.Read(kDacHolding2)});
    }
  }
  return true;
}

void PrintRow(const char* image, const char* input, std::vector<long> counts) {
  std::sort(counts.begin(), counts.end());
  std::printf("%-16s %-8s %8ld %8ld %8ld\n", image, input, counts.front(), counts[counts.size() / 2],
              counts.back());
}

}  // namespace

int main(int argc, char** argv) {
  const std::string dir = argc > 1 ? argv[1] : lockin::image::FirmwareDir();
  std::vector<Pass> shipped;
  std::vector<Pass> literal;
  if (!Run(dir + "/lockin.elf", shipped) || !Run(dir + "/lockin-literal.elf", literal)) {
    std::fprintf(stderr, "bench_isr_instructions: %s\n", lockin::image::HowToBuild().c_str());
    return 2;
  }
  std::printf("instructions per pass of ADC_IRQHandler, %d samples per input\n", kSamples);
  std::printf("%-16s %-8s %8s %8s %8s\n", "image", "input", "min", "median", "max");
  for (const auto& [name, passes] : {std::pair{"lockin", &shipped}, std::pair{"lockin-literal", &literal}}) {
    for (int half = 0; half < 2; ++half) {
      std::vector<long> counts;
      for (int n = 0; n < kSamples; ++n) counts.push_back((*passes)[half * kSamples + n].instructions);
      PrintRow(name, half == 0 ? "tone" : "random", counts);
    }
  }
  long differing = 0;
  for (size_t n = 0; n < shipped.size(); ++n) {
    differing += shipped[n].dac1 != literal[n].dac1 || shipped[n].dac2 != literal[n].dac2;
  }
  std::printf("passes whose DAC codes differ between the images: %ld of %zu\n", differing, shipped.size());
  return differing == 0 ? 0 : 1;
}
