#include "disassembly.h"

#include <algorithm>
#include <cstdio>
#include <regex>
#include <set>

namespace lockin::image {

namespace {

// Branch-like mnemonics; whether there is a direct target is up to the
// operands (bx and register forms of blx have none).
bool IsDirectBranch(const std::string& mnemonic) {
  if (mnemonic.rfind("cbz", 0) == 0 || mnemonic.rfind("cbnz", 0) == 0) return true;
  for (const char* notBranch : {"bic", "bfc", "bfi", "bkpt", "bx"}) {
    if (mnemonic.rfind(notBranch, 0) == 0) return false;
  }
  return !mnemonic.empty() && mnemonic[0] == 'b';
}

}  // namespace

std::optional<uint32_t> Instruction::DirectTarget() const {
  if (!IsDirectBranch(mnemonic)) return std::nullopt;
  // "8002560 <LockIn_ProcessSample>", or "r3, 80024ae <x+0x2>" for cbz.
  static const std::regex kTarget(R"((?:^|, )([0-9a-f]+) <[^>]+>$)");
  std::smatch match;
  if (!std::regex_search(operands, match, kTarget)) return std::nullopt;
  return static_cast<uint32_t>(std::stoul(match[1].str(), nullptr, 16));
}

Disassembly Disassembly::Of(const std::string& objdump, const std::string& elfPath,
                            const elf::ElfFile& image) {
  Disassembly result;
  if (objdump.empty()) {
    result.error_ = "arm-none-eabi-objdump was not found when the tests were configured";
    return result;
  }
  const std::string command = "'" + objdump + "' -d --no-show-raw-insn '" + elfPath + "' 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) {
    result.error_ = "cannot run " + command;
    return result;
  }
  // " 8002416:\tldr\tr4, [pc, #44]\t@ (8002444 <ADC_IRQHandler+0x30>)"
  static const std::regex kLine(R"(^\s*([0-9a-f]+):\t(\S+)\s*([^@;]*?)\s*(?:[@;].*)?$)");
  std::string output;
  std::string line;
  char buffer[4096];
  while (fgets(buffer, sizeof buffer, pipe) != nullptr) {
    line += buffer;
    if (line.back() != '\n') continue;
    line.pop_back();
    if (output.size() < 4000) output += line + "\n";
    std::smatch match;
    if (std::regex_match(line, match, kLine) && match[2].str()[0] != '.') {
      Instruction instruction;
      instruction.address = static_cast<uint32_t>(std::stoul(match[1].str(), nullptr, 16));
      instruction.mnemonic = match[2].str();
      instruction.operands = match[3].str();
      instruction.text = line;
      result.instructions_.push_back(std::move(instruction));
    }
    line.clear();
  }
  const int status = pclose(pipe);
  if (status != 0 || result.instructions_.empty()) {
    result.error_ = command + " failed:\n" + output;
    return result;
  }
  std::sort(result.instructions_.begin(), result.instructions_.end(),
            [](const Instruction& x, const Instruction& y) { return x.address < y.address; });
  for (const elf::Symbol& symbol : image.symbols()) {
    if (symbol.function && symbol.size > 0) {
      const uint32_t begin = symbol.value & ~1u;
      result.functions_.emplace(symbol.name, Range{begin, begin + symbol.size});
    }
  }
  return result;
}

std::vector<Instruction> Disassembly::Function(const std::string& name) const {
  const auto found = functions_.find(name);
  if (found == functions_.end()) return {};
  const auto first = std::lower_bound(
      instructions_.begin(), instructions_.end(), found->second.begin,
      [](const Instruction& instruction, uint32_t address) { return instruction.address < address; });
  std::vector<Instruction> code;
  for (auto it = first; it != instructions_.end() && it->address < found->second.end; ++it) {
    code.push_back(*it);
  }
  return code;
}

std::optional<std::string> Disassembly::FunctionAt(uint32_t address) const {
  for (const auto& [name, range] : functions_) {
    if (address >= range.begin && address < range.end) return name;
  }
  return std::nullopt;
}

std::vector<std::string> Disassembly::Reachable(const std::string& root) const {
  std::vector<std::string> order;
  std::set<std::string> seen;
  std::vector<std::string> pending{root};
  while (!pending.empty()) {
    const std::string name = pending.back();
    pending.pop_back();
    if (!HasFunction(name) || !seen.insert(name).second) continue;
    order.push_back(name);
    for (const Instruction& instruction : Function(name)) {
      if (const auto target = instruction.DirectTarget()) {
        if (const auto callee = FunctionAt(*target); callee && *callee != name) {
          pending.push_back(*callee);
        }
      }
    }
  }
  return order;
}

}  // namespace lockin::image
