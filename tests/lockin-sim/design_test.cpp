// lockin-sim design, run as a user runs it: the default instrument's
// response figures are lockin-sim response's, a configuration's figures
// are the designer's, an image's are its record's, and what the firmware
// build refuses is refused here with the same line.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "chain_state.h"
#include "elf_file.h"
#include "instrument_record.h"
#include "png.h"
#include "run_tool.h"

namespace lockin::test {
namespace {

const std::string kTool = LOCKIN_SIM_PATH;

TEST(DesignCommand, DefaultCarriesTheResponseFigures) {
  const ToolResult design = RunTool({kTool, "design"});
  const ToolResult response = RunTool({kTool, "response"});
  ASSERT_EQ(design.status, 0) << design.err;
  ASSERT_EQ(response.status, 0) << response.err;
  EXPECT_NE(design.out.find(response.out), std::string::npos) << design.out;
  for (const char* row : {"Reference                          1830.836731 Hz (phase step 12000 of 2^16",
                          "TIM5 ARR 8400", "Settling of a step to 1 %", "Equivalent noise bandwidth",
                          "Largest amplitude before the pin wraps               252.8 counts"}) {
    EXPECT_NE(design.out.find(row), std::string::npos) << row << "\n" << design.out;
  }
  EXPECT_EQ(design.err, "");
}

TEST(DesignCommand, ConfigurationsGiveTheirFiguresOrTheirRefusal) {
  struct Case {
    std::vector<std::string> options;
    int status;
    const char* out;  // a line the output holds
    const char* err;  // the whole of standard error
  } cases[] = {
      {{"--reference-hz", "1000", "--time-constant-s", "0.01", "--slope-db-oct", "24"}, 0,
       "Slowest decay                                        time constant 100.0 samples (0.01 s)", ""},
      {{"--filter", "butterworth", "--cutoff-hz", "50", "--filter-order", "2", "--sample-hz",
        "20000"},
       0, "-3 dB point (half power)                             50 Hz", ""},
      {{"--time-constant-s", "0.0002"}, 0, "exponential section",
       "warning: the filter leaves 1058 codes of ripple at twice the reference (3661.67 Hz) at "
       "the largest amplitude; a longer time constant or a steeper slope reduces it\n"},
      {{"--reference-hz", "6000"}, 2, "",
       "lockin-sim: LOCKIN_REFERENCE_HZ = 6000 Hz must be below half the sample rate 4999.4 Hz\n"},
      {{"--filter-order", "9", "--cutoff-hz", "50"}, 2, "",
       "lockin-sim: LOCKIN_FILTER_ORDER must be 1 to 8, not 9\n"},
      {{"--reference-hz", "1k"}, 2, "",
       "lockin-sim: --reference-hz: LOCKIN_REFERENCE_HZ must be a plain decimal number, not '1k'\n"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> argv = {kTool, "design"};
    argv.insert(argv.end(), c.options.begin(), c.options.end());
    const ToolResult r = RunTool(argv);
    EXPECT_EQ(r.status, c.status) << c.options[0] << "\n" << r.err;
    EXPECT_NE(r.out.find(c.out), std::string::npos) << c.out << "\n" << r.out;
    EXPECT_EQ(r.err, c.err) << c.options[0];
    if (c.status != 0) {
      EXPECT_EQ(r.out, "");
    }
  }
}

TEST(DesignCommand, PlotDrawsTheResponse) {
  const std::string dir = MakeTempDir("design-plot");
  const ToolResult r =
      RunTool({kTool, "design", "--time-constant-s", "0.01", "--plot", dir + "/gain.png"});
  ASSERT_EQ(r.status, 0) << r.err;
  const PngHeader png = ReadPngHeader(ReadFile(dir + "/gain.png"));
  EXPECT_TRUE(png.valid);
  EXPECT_EQ(png.width, 1000u);
  EXPECT_NE(ReadFile(dir + "/gain.csv").find("frequency_hz,gain,gain_db\n0.000000,1,0.000000\n"),
            std::string::npos);
}

// An image's figures are its record's: the same text as its settings give,
// and the default image's the default's.
TEST(DesignCommand, ImageGivesTheFiguresItCarries) {
  const ToolResult image =
      RunTool({kTool, "design", "--image", std::string(LOCKIN_INSTRUMENT_DIR) + "/rc24-1k/lockin.elf"});
  const ToolResult settings = RunTool({kTool, "design", "--reference-hz", "1000",
                                       "--time-constant-s", "0.01", "--slope-db-oct", "24"});
  ASSERT_EQ(image.status, 0) << image.err;
  EXPECT_EQ(image.out, settings.out);
  const ToolResult fixed =
      RunTool({kTool, "design", "--image", std::string(LOCKIN_FIRMWARE_DIR) + "/lockin.elf"});
  ASSERT_EQ(fixed.status, 0) << fixed.err;
  EXPECT_EQ(fixed.out, RunTool({kTool, "design"}).out);
  const ToolResult both = RunTool({kTool, "design", "--image",
                                   std::string(LOCKIN_FIRMWARE_DIR) + "/lockin.elf",
                                   "--reference-hz", "1000"});
  EXPECT_EQ(both.status, 2);
  EXPECT_EQ(both.err, "lockin-sim: --image takes its settings from the image: give no others\n");
}

// stream --image runs the image's chain: the twin the board tests prove
// against the image, word for word.
TEST(StreamCommand, ImageGivesItsChain) {
  const std::string image = std::string(LOCKIN_INSTRUMENT_DIR) + "/rc24-1k/lockin.elf";
  design::Design d;
  std::string error;
  ASSERT_TRUE(elf::ReadInstrument(elf::ElfFile::Load(image), d, error)) << error;
  const std::string dir = MakeTempDir("stream-image");
  std::string words;
  chain::Chain twin(d.figures), fixed;
  std::string expected, default_codes;
  for (int n = 0; n < 3000; ++n) {
    const uint32_t word = static_cast<uint32_t>(2048 + std::lround(300 * std::sin(0.6283 * n)));
    words += std::to_string(word) + "\n";
    const LockIn_Output out = twin.Process(word);
    expected += std::to_string(out.dac1Code) + " " + std::to_string(out.dac2Code) + "\n";
    const LockIn_Output f = fixed.Process(word);
    default_codes += std::to_string(f.dac1Code) + " " + std::to_string(f.dac2Code) + "\n";
  }
  WriteFile(dir + "/words.txt", words);
  const ToolResult r = RunTool({kTool, "stream", "--image", image, dir + "/words.txt"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, expected);
  EXPECT_NE(r.out, default_codes);
  const ToolResult bad = RunTool({kTool, "stream", "--image", dir + "/words.txt", dir + "/words.txt"});
  EXPECT_EQ(bad.status, 2);
  EXPECT_EQ(bad.out, "");
}

}  // namespace
}  // namespace lockin::test
