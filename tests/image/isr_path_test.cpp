// The interrupt path of the shipped image (ADC_IRQHandler and everything it
// reaches) runs on the single-precision FPU alone: no double-precision
// operation and no call into the compiler's runtime or the C library.
// The literal-steps image is the control: there the same checks must find
// its software double precision.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "loaded_image.h"

namespace lockin::image {
namespace {

// Double-precision FPU operations (.f64) or any use of a d register; the
// Cortex-M4F has no double-precision arithmetic, so these only appear to
// move doubles to and from software routines.
bool IsDoublePrecision(const Instruction& instruction) {
  static const std::regex kDoubleRegister(R"(\bd[0-9]+\b)");
  if (!instruction.IsFloatingPoint()) return false;
  return instruction.mnemonic.find(".f64") != std::string::npos ||
         std::regex_search(instruction.operands, kDoubleRegister);
}

// Run-time library code: whatever the link map places from the toolchain's
// libraries (a call to memcpy counts as much as one to __aeabi_dadd), and
// by name the compiler's helpers (__aeabi_*, __adddf3, ...) and the C
// library's mathematics, should the map ever miss them.
bool IsLibraryFunction(const LoadedImage& image, const std::string& name) {
  if (name.rfind("__", 0) == 0) return true;
  static const std::regex kMath(
      R"(^(sqrtf?|sinf?|cosf?|floorf?|fabsf?|scalbnf?|truncf?|lroundf?|roundf?|__errno|errno)$)");
  if (std::regex_match(name, kMath)) return true;
  const auto symbol = image.elf.FindSymbol(name);
  return symbol.has_value() && image.map.IsLibrary(symbol->value & ~1u);
}

struct PathFindings {
  std::vector<std::string> functions;
  std::vector<std::string> doublePrecision;  // offending instructions
  std::vector<std::string> libraryCalls;     // callees
};

PathFindings ExamineInterruptPath(const LoadedImage& image) {
  const Disassembly& code = image.code;
  PathFindings findings;
  findings.functions = code.Reachable("ADC_IRQHandler");
  for (const std::string& function : findings.functions) {
    if (IsLibraryFunction(image, function)) findings.libraryCalls.push_back(function);
    for (const Instruction& instruction : code.Function(function)) {
      if (IsDoublePrecision(instruction)) {
        findings.doublePrecision.push_back(function + ": " + instruction.text);
      }
      // Calls through a register would hide their target from this check,
      // and so would a branch into code that no function symbol covers.
      if (instruction.mnemonic == "blx" && !instruction.DirectTarget()) {
        findings.libraryCalls.push_back(function + ": indirect call " + instruction.text);
      }
      if (const auto target = instruction.DirectTarget(); target && !code.FunctionAt(*target)) {
        findings.libraryCalls.push_back(function + ": branch to unknown code " + instruction.text);
      }
    }
  }
  return findings;
}

const LoadedImage& Require(const std::string& file) {
  const LoadedImage& image = LoadImage(file);
  EXPECT_TRUE(std::filesystem::exists(image.path)) << image.path << " does not exist; " << HowToBuild();
  EXPECT_TRUE(image.elf.ok()) << image.elf.error();
  EXPECT_TRUE(image.code.ok()) << image.code.error();
  EXPECT_TRUE(image.map.ok()) << image.map.error();
  return image;
}

std::string Join(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += "\n  " + line;
  return text;
}

TEST(InterruptPath, ShippedImageHasNoDoublePrecisionAndNoLibraryCall) {
  const LoadedImage& image = Require("lockin.elf");
  ASSERT_TRUE(image.code.ok() && image.map.ok());
  ASSERT_TRUE(image.code.HasFunction("ADC_IRQHandler"));
  const PathFindings findings = ExamineInterruptPath(image);
  EXPECT_TRUE(findings.doublePrecision.empty()) << Join(findings.doublePrecision);
  EXPECT_TRUE(findings.libraryCalls.empty()) << Join(findings.libraryCalls);
  // The magnitude is the FPU's own square root.
  int roots = 0;
  for (const std::string& function : findings.functions) {
    for (const Instruction& instruction : image.code.Function(function)) {
      roots += instruction.mnemonic == "vsqrt.f32";
    }
  }
  EXPECT_EQ(roots, 1) << "functions on the path:" << Join(findings.functions);
}

TEST(InterruptPath, ChecksFindTheLiteralImagesSoftwareDoublePrecision) {
  const LoadedImage& image = Require("lockin-literal.elf");
  ASSERT_TRUE(image.code.ok() && image.map.ok());
  const PathFindings findings = ExamineInterruptPath(image);
  EXPECT_FALSE(findings.libraryCalls.empty()) << "the literal form calls sqrt and __aeabi_dadd";
  EXPECT_FALSE(findings.doublePrecision.empty()) << "doubles move through d registers";
}

// The map tells library code from the project's by where it was linked
// from, whatever its name: the C library's and the compiler runtime's
// routines on one side; the start-up code, the handlers and the signal
// chain (an archive of the project's, and link-time optimised) on the other.
TEST(InterruptPath, LinkMapTellsLibraryCodeFromTheProjects) {
  const LoadedImage& image = Require("lockin-literal.elf");
  ASSERT_TRUE(image.map.ok());
  struct Case {
    const char* symbol;
    bool library;
  };
  for (const Case c : {Case{"sqrt", true}, Case{"__aeabi_dadd", true}, Case{"sin", true},
                       Case{"__libc_init_array", true}, Case{"ADC_IRQHandler", false},
                       Case{"Reset_Handler", false}, Case{"SystemInit", false},
                       Case{"LockIn_BuildTable", false}, Case{"main", false},
                       Case{"Table", false}}) {
    SCOPED_TRACE(c.symbol);
    const auto symbol = image.elf.FindSymbol(c.symbol);
    ASSERT_TRUE(symbol.has_value());
    ASSERT_NE(image.map.SectionAt(symbol->value & ~1u), nullptr) << "not in the map";
    EXPECT_EQ(image.map.IsLibrary(symbol->value & ~1u), c.library)
        << image.map.SectionAt(symbol->value & ~1u)->object;
  }
}

}  // namespace
}  // namespace lockin::image
