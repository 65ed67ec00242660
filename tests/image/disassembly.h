// The firmware's code as arm-none-eabi-objdump lists it, cut into functions
// by the ELF's function symbols, for tests that look at instructions.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "elf_file.h"

namespace lockin::image {

struct Instruction {
  uint32_t address = 0;
  std::string mnemonic;  // e.g. "vadd.f32", "bl", "ldr.w"
  std::string operands;  // as printed, without objdump's comments
  std::string text;      // the whole line, for failure messages

  // Any FPU instruction: in UAL they all begin with 'v'.
  bool IsFloatingPoint() const { return !mnemonic.empty() && mnemonic[0] == 'v'; }
  bool IsCall() const { return mnemonic == "bl" || mnemonic == "blx"; }
  // Address of a direct branch or call (b, bcc, cbz, bl, ...); none for
  // register branches.
  std::optional<uint32_t> DirectTarget() const;
};

class Disassembly {
 public:
  // Runs `objdump -d` on the ELF. error() tells what went wrong.
  static Disassembly Of(const std::string& objdump, const std::string& elfPath,
                        const elf::ElfFile& image);

  bool ok() const { return error_.empty(); }
  const std::string& error() const { return error_; }

  // Instructions of one function in address order, literal-pool words left
  // out; empty when the function is not in the image.
  std::vector<Instruction> Function(const std::string& name) const;
  bool HasFunction(const std::string& name) const { return functions_.count(name) != 0; }
  // The function whose code holds the address, if any.
  std::optional<std::string> FunctionAt(uint32_t address) const;

  // The function and every function it reaches by direct calls and
  // branches, found from the code itself.
  std::vector<std::string> Reachable(const std::string& root) const;

 private:
  struct Range {
    uint32_t begin = 0;
    uint32_t end = 0;
  };
  std::string error_;
  std::vector<Instruction> instructions_;  // the whole image, by address
  std::map<std::string, Range> functions_;
};

}  // namespace lockin::image
