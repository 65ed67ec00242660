// lockin-sim sweep: measured settled output against the filter's
// prediction, the published off-frequency ranges, spacing and plots.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "analysis_cli.h"
#include "detector.h"
#include "png.h"
#include "run_tool.h"

namespace lockin::test {
namespace {

const std::string kTool = LOCKIN_SIM_PATH;

double Number(const CsvRow& row, size_t column) { return std::stod(row.at(column)); }

TEST(SweepCommand, DefaultSweepTracksTheFilterAcrossThePassband) {
  const ToolResult result = RunTool({kTool, "sweep"});
  ASSERT_EQ(result.status, 0) << result.err;
  const auto rows = ParseCsv(result.out);
  ASSERT_EQ(rows.size(), 102u);
  const size_t hz = Column(rows, "frequency_hz");
  const size_t difference = Column(rows, "difference_hz");
  const size_t measured = Column(rows, "measured_gain_db");
  const size_t expected = Column(rows, "expected_gain_db");
  const size_t mean = Column(rows, "dac2_mean");
  const size_t expected_code = Column(rows, "expected_dac2");
  EXPECT_NEAR(Number(rows[1], hz), analysis::kReferenceHz - 500, 1e-3);
  EXPECT_NEAR(Number(rows[101], hz), analysis::kReferenceHz + 500, 1e-3);
  EXPECT_NEAR(Number(rows[51], difference), 0.0, 1e-3);
  EXPECT_NEAR(Number(rows[51], expected), -0.0152, 1e-4);
  for (size_t i = 1; i < rows.size(); ++i) {
    EXPECT_NEAR(Number(rows[i], hz) - Number(rows[i - (i > 1)], hz), i > 1 ? 10.0 : 0.0, 1e-3);
    // Down to -30 dB the measured gain stays on the predicted curve.
    EXPECT_NEAR(Number(rows[i], measured), Number(rows[i], expected), 0.05)
        << Number(rows[i], hz) << " Hz";
    EXPECT_NEAR(Number(rows[i], mean) + 0.5, Number(rows[i], expected_code), 2.0);
  }
}

// The output against the same tone at the reference: 0 dB there, and far
// below it the detector's real rejection. The filter's own gain
// (measured_gain_db) is relative to the tone without the filter, which the
// first difference makes small at low frequencies: at 10 Hz it reads some
// 45 dB less rejection than the output shows.
TEST(SweepCommand, OutputIsGivenAgainstTheSameToneAtTheReference) {
  const ToolResult result = RunTool({kTool, "sweep", "--from", "10", "--to",
                                     std::to_string(analysis::kReferenceHz), "--points", "2"});
  ASSERT_EQ(result.status, 0) << result.err;
  const auto rows = ParseCsv(result.out);
  ASSERT_EQ(rows.size(), 3u);
  const size_t output = Column(rows, "output_db");
  const size_t expected = Column(rows, "expected_output_db");
  const size_t filter = Column(rows, "measured_gain_db");
  EXPECT_NEAR(Number(rows[2], output), 0.0, 0.01);
  EXPECT_NEAR(Number(rows[2], expected), 0.0, 1e-4);
  EXPECT_LT(Number(rows[1], output), -55.0);           // the rounding floor near 129
  EXPECT_LT(Number(rows[1], expected), -120.0);        // difference and filter alone
  EXPECT_GT(Number(rows[1], filter), -20.0);           // the filter's gain, not the rejection
  // No output above the idle code: empty, as the filter's gain is.
  const ToolResult silent = RunTool({kTool, "sweep", "--from", "1500", "--to", "1600",
                                     "--points", "2", "--amplitude", "0"});
  ASSERT_EQ(silent.status, 0) << silent.err;
  const auto none = ParseCsv(silent.out);
  EXPECT_EQ(none.at(1).at(Column(none, "output_db")), "");
}

// The published ranges over samples 4096..8191 for the table-form inputs
// 2048 + Table[(256 + step n) mod 4096] / 8, and sine tones beside them.
TEST(SweepCommand, ReproducesThePublishedOffFrequencyRanges) {
  struct Case {
    const char* hz;
    int step;
    int min;
    int max;
  };
  for (const Case c : {Case{"1928.48", 790, 3930, 3940}, Case{"2319.06", 950, 279, 290},
                       Case{"3661.67", 1500, 128, 133}, Case{"1830.84", 750, 3742, 3751}}) {
    for (const std::string waveform : {"table", "sine"}) {
      const ToolResult result = RunTool({kTool, "sweep", "--from", c.hz, "--to", c.hz,
                                         "--points", "1", "--amplitude", "231.25",
                                         "--waveform", waveform});
      ASSERT_EQ(result.status, 0) << result.err;
      const auto rows = ParseCsv(result.out);
      ASSERT_EQ(rows.size(), 2u);
      const int min = std::stoi(rows[1][Column(rows, "dac2_min")]);
      const int max = std::stoi(rows[1][Column(rows, "dac2_max")]);
      if (waveform == "table") {
        EXPECT_NEAR(Number(rows[1], Column(rows, "frequency_hz")),
                    analysis::TableStepFrequency(c.step), 1e-3);
        EXPECT_EQ(min, c.min) << c.hz;
        EXPECT_EQ(max, c.max) << c.hz;
      } else {
        // Rounded rather than truncated, the sine reads a few codes higher;
        // the prediction lies within its range.
        const double expected = Number(rows[1], Column(rows, "expected_dac2"));
        EXPECT_LE(min, expected) << c.hz;
        EXPECT_GE(max + 1, expected) << c.hz;
        EXPECT_NEAR(min, c.min, 12) << c.hz;
        EXPECT_NEAR(max, c.max, 12) << c.hz;
      }
    }
  }
}

TEST(SweepCommand, LogSpacingAndAliasedFrequencies) {
  const ToolResult result = RunTool(
      {kTool, "sweep", "--from", "100", "--to", "10000", "--points", "5", "--log"});
  ASSERT_EQ(result.status, 0) << result.err;
  const auto rows = ParseCsv(result.out);
  ASSERT_EQ(rows.size(), 6u);
  const size_t hz = Column(rows, "frequency_hz");
  const size_t aliased = Column(rows, "aliased_hz");
  const double published[] = {100.0, 316.2278, 1000.0, 3162.2777, 10000.0};
  for (size_t i = 0; i < 5; ++i) EXPECT_NEAR(Number(rows[i + 1], hz), published[i], 1e-3);
  EXPECT_NEAR(Number(rows[5], aliased), 10000.0 - analysis::kSampleRateHz, 1e-3);
  EXPECT_NEAR(Number(rows[3], aliased), 1000.0, 1e-9);
  // Far outside the passband the output stays at the idle code or near it.
  EXPECT_LT(Number(rows[1], Column(rows, "dac2_mean")), 131.0);

  // Ends whose ratio overflows a double still give finite points.
  const ToolResult wide = RunTool({kTool, "sweep", "--from", "1e-300", "--to", "1e9", "--points",
                                   "3", "--log", "--samples", "2000"});
  ASSERT_EQ(wide.status, 0) << wide.err;
  EXPECT_EQ(wide.out.find("inf"), std::string::npos) << wide.out;
  EXPECT_EQ(wide.out.find("nan"), std::string::npos) << wide.out;
  const auto wide_rows = ParseCsv(wide.out);
  ASSERT_EQ(wide_rows.size(), 4u) << wide.out;
  // Near 0 Hz the tone gives less than a code before the filter: no
  // measured gain, where the ratio to it read thousands of dB.
  const size_t measured_db = Column(wide_rows, "measured_gain_db");
  EXPECT_EQ(wide_rows[1][measured_db], "") << wide.out;
  EXPECT_NE(wide_rows[3][measured_db], "") << wide.out;
}

TEST(SweepCommand, PlotIsAPngDrawnFromTheCsvBesideIt) {
  const std::string dir = MakeTempDir("sweep");
  const std::vector<std::string> args = {kTool, "sweep", "--points", "21", "--from", "1500",
                                         "--to", "2200"};
  std::vector<std::string> with_plot = args;
  with_plot.insert(with_plot.end(), {"--plot", dir + "/s.png"});
  const ToolResult result = RunTool(with_plot);
  ASSERT_EQ(result.status, 0) << result.err;
  const PngHeader png = ReadPngHeader(ReadFile(dir + "/s.png"));
  EXPECT_TRUE(png.valid);
  EXPECT_EQ(png.width, 1000u);
  EXPECT_EQ(png.height, 650u);
  EXPECT_EQ(ReadFile(dir + "/s.csv"), result.out);
  EXPECT_EQ(RunTool(args).out, result.out);
}

TEST(SweepCommand, WarnsOnStderrWhenPointsPass4095) {
  // 300 counts passes 4095 near the reference and not 300 Hz away.
  const ToolResult wraps = RunTool(
      {kTool, "sweep", "--amplitude", "300", "--from", "1530.84", "--to", "1830.84", "--points", "3"});
  ASSERT_EQ(wraps.status, 0) << wraps.err;
  const auto rows = ParseCsv(wraps.out);
  ASSERT_EQ(rows.size(), 4u);  // the CSV stays a table
  const int highest = static_cast<int>(Number(rows[3], Column(rows, "dac2_max")));
  EXPECT_LE(Number(rows[1], Column(rows, "dac2_max")), 4095);
  EXPECT_NE(wraps.err.find("lockin-sim sweep: 2 of 3 points settle above code 4095, the highest "
                           "at 1830.8400 Hz; warning: dac2Code " +
                           std::to_string(highest) + " is above 4095 and DAC2's pin shows only "
                           "bits 11:0: code " + std::to_string(highest & 0xFFF)),
            std::string::npos)
      << wraps.err;
  EXPECT_EQ(CountLines(wraps.err), 1u);

  const ToolResult fits = RunTool({kTool, "sweep", "--amplitude", "200", "--points", "3"});
  ASSERT_EQ(fits.status, 0) << fits.err;
  EXPECT_EQ(fits.err, "");
}

}  // namespace
}  // namespace lockin::test
