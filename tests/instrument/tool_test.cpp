// lockin-board on configured images, run as a user runs it: the summary
// takes the image's reference, scale and budget from its record, and sets
// what the board measured beside what the designer decided.
#include <gtest/gtest.h>

#include <cmath>
#include <regex>
#include <string>

#include "run_tool.h"

namespace lockin::test {
namespace {

double Figure(const std::string& text, const std::string& pattern) {
  std::smatch m;
  if (!std::regex_search(text, m, std::regex(pattern))) {
    ADD_FAILURE() << "no match for " << pattern << " in\n" << text;
    return NAN;
  }
  return std::stod(m[1].str());
}

TEST(ConfiguredBoard, SummaryIsTheImagesInstrument) {
  struct Case {
    const char* image;
    double reference_hz, scale, budget, estimate;
  } cases[] = {
      {"rc24-1k", 1000.0, 8.93048, 16802, 450},
      {"bw2-20k", 3662.109375, 15.7207, 8400, 392},
  };
  for (const auto& c : cases) {
    const ToolResult r = RunTool({LOCKIN_BOARD_PATH, "--image",
                                  std::string(LOCKIN_INSTRUMENT_DIR) + "/" + c.image + "/lockin.elf",
                                  "--samples", "8000", "--amplitude", "200"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string& out = r.out;
    // The tone is at the image's reference unless --tone-hz says otherwise.
    EXPECT_NEAR(Figure(out, R"(tone ([0-9.]+) Hz)"), c.reference_hz, 0.005) << c.image;
    const double measured = Figure(out, R"(reference on PA4 +([0-9.]+) Hz measured from the DAC1 codes)");
    EXPECT_NEAR(Figure(out, R"(Hz measured from the DAC1 codes, ([0-9.]+) Hz realised)"), c.reference_hz,
                1e-6);
    EXPECT_NEAR(measured, c.reference_hz, 2e-4 * c.reference_hz) << c.image;
    EXPECT_NEAR(Figure(out, R"(\(code - 128\) / ([0-9.]+), the designed scale)"), c.scale, 1e-4);
    EXPECT_NEAR(Figure(out, R"(implied amplitude +([0-9.]+) counts)"), 200.0, 0.3) << c.image;
    EXPECT_EQ(Figure(out, R"(of a budget of ([0-9]+))"), c.budget);
    EXPECT_EQ(Figure(out, R"(the designer's estimate ([0-9]+))"), c.estimate);
  }
  // The control: the default image's summary keeps its published lines.
  const ToolResult fixed =
      RunTool({LOCKIN_BOARD_PATH, "--image", LOCKIN_FIRMWARE_IMAGE, "--samples", "3000"});
  ASSERT_EQ(fixed.status, 0) << fixed.err;
  EXPECT_EQ(fixed.out.find("reference on PA4"), std::string::npos);
  EXPECT_NE(fixed.out.find("((code - 128) / 15.7)\n"), std::string::npos);
  EXPECT_NE(fixed.out.find("of a budget of 16802 (estimates from the cycle model)\n"), std::string::npos);
}

}  // namespace
}  // namespace lockin::test
