// lockin-sim response: the printed table reproduces the published response
// figures; CSV and plot carry the same curve.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "analysis_cli.h"
#include "detector.h"
#include "plot_targets.h"
#include "png.h"
#include "run_tool.h"

namespace lockin::test {
namespace {

// Compiled in from the build, so the tests run one fixed binary. The plot test changes folder
// before starting it, which a relative path would not survive.
const std::string kTool = LOCKIN_SIM_PATH;

TEST(ResponseCommand, TablePrintsThePublishedFigures) {
  const ToolResult result = RunTool({kTool, "response"});
  ASSERT_EQ(result.status, 0) << result.err;
  const std::string& out = result.out;
  struct Row {
    const char* name;
    const char* value;
  };
  for (const Row row : {
           Row{"Gain at DC", "0.998257 (-0.0152 dB)"},
           Row{"Highest gain", "1.00633 (+0.055 dB), near 179.5 Hz"},
           Row{"Back to the DC gain", "196.9 Hz"},
           Row{"-3 dB point (half power)", "250.4 Hz (250.6 Hz relative to the DC gain)"},
           Row{"Gain at 300 Hz", "-9.5 dB"},
           Row{"Gain at 400 Hz", "-21.2 dB"},
           Row{"Gain at 500 Hz", "-29.9 dB"},
           Row{"Gain at 1000 Hz", "-55.9 dB"},
           Row{"Gain at the reference frequency, 1830.84 Hz", "-80.2 dB"},
           Row{"Gain at twice the reference frequency, 3661.67 Hz", "-123.3 dB"},
           Row{"Poles (two complex-conjugate pairs)",
               "radius 0.911783 at +-0.060584 rad; radius 0.962723 at +-0.145275 rad"},
           Row{"Slowest decay", "time constant 26.3 samples"},
           Row{"Numerator, relative to a[0]", "1 : 3.9999993 : 5.9999988 : 3.9999993 : 1"},
           Row{"Sum of |impulse response|", "1.4743"},
       }) {
    // The added space makes the label end there, so a longer label that merely starts the same
    // does not match.
    const size_t at = out.find(std::string(row.name) + " ");
    // Must stop the test here: substr throws when the start is npos.
    ASSERT_NE(at, std::string::npos) << row.name << "\n" << out;
    // Cuts from the label to the line's end, so a value printed in another row cannot satisfy this
    // one. Without a final newline the count is huge and substr stops at the end of the text.
    const std::string line = out.substr(at, out.find('\n', at) - at);
    EXPECT_NE(line.find(row.value), std::string::npos) << line;
  }
  // The numerator is close to 1:4:6:4:1, that is (1+z)^4, which vanishes at half the sample rate.
  // What remains is a tiny residue, so only an upper bound is checked. A missing figure fails too,
  // since Figure then returns 0.
  EXPECT_LT(Figure(out, R"(half the sample rate, 4999.40 Hz +([-0-9.]+) dB)"), -250.0);
}

TEST(ResponseCommand, ChosenFrequenciesInTheTableAndTheCsv) {
  const ToolResult table = RunTool({kTool, "response", "--at", "250.4", "--at", "60"});
  ASSERT_EQ(table.status, 0) << table.err;
  EXPECT_NE(table.out.find("Gain at 250.4 Hz"), std::string::npos) << table.out;
  EXPECT_NEAR(Figure(table.out, R"(Gain at 250.4 Hz +([-0-9.]+) dB)"), -3.0, 0.05);

  const ToolResult csv = RunTool({kTool, "response", "--csv", "--at", "0", "--at", "300"});
  ASSERT_EQ(csv.status, 0) << csv.err;
  const auto rows = ParseCsv(csv.out);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0], (CsvRow{"frequency_hz", "gain", "gain_db", "phase_deg"}));
  EXPECT_NEAR(std::stod(rows[1][1]), 0.998257, 5e-7);
  EXPECT_NEAR(std::stod(rows[2][2]), -9.5, 0.05);

  // A comma-separated list is the same as the option repeated.
  const ToolResult listed = RunTool({kTool, "response", "--csv", "--at", "0,300"});
  ASSERT_EQ(listed.status, 0) << listed.err;
  EXPECT_EQ(listed.out, csv.out);
  const ToolResult bad = RunTool({kTool, "response", "--at", "50,x"});
  EXPECT_EQ(bad.status, 2);
  EXPECT_NE(bad.err.find("--at"), std::string::npos) << bad.err;
}

TEST(ResponseCommand, CsvCurveMatchesTheLibraryAcrossTheRange) {
  const ToolResult csv = RunTool({kTool, "response", "--csv"});
  ASSERT_EQ(csv.status, 0) << csv.err;
  const auto rows = ParseCsv(csv.out);
  ASSERT_EQ(rows.size(), 1002u);
  const auto filter = analysis::ChainFilter();
  EXPECT_NEAR(std::stod(rows[1][0]), 0.0, 1e-9);
  EXPECT_NEAR(std::stod(rows[1001][0]), analysis::kSampleRateHz / 2, 1e-5);
  // Rows 1, 51, ... 1001: 21 samples that include both ends.
  for (size_t i = 1; i < rows.size(); i += 50) {
    const double hz = std::stod(rows[i][0]);
    // The tolerance is relative because the gain falls by more than twelve decades over the range;
    // a fixed one would accept anything near the top.
    EXPECT_NEAR(std::stod(rows[i][1]), filter.Gain(hz), 1e-8 * filter.Gain(hz)) << hz;
  }
}

// A logarithmic range over 309 decades: the ratio of its ends overflows a
// double, the steps must not. Every row is finite, in order, end to end.
TEST(ResponseCommand, WideLogRangeGivesFiniteRowsFromEndToEnd) {
  const ToolResult csv = RunTool(
      {kTool, "response", "--csv", "--from", "1e-300", "--to", "1e9", "--log", "--points", "7"});
  ASSERT_EQ(csv.status, 0) << csv.err;
  const auto rows = ParseCsv(csv.out);
  ASSERT_EQ(rows.size(), 8u);
  // Below any frequency, so the first row passes even when it prints as zero.
  double previous = -1.0;
  for (size_t i = 1; i < rows.size(); ++i) {
    // stod accepts "inf" and "nan" without complaint, hence the explicit check.
    for (const std::string& field : rows[i]) EXPECT_TRUE(std::isfinite(std::stod(field))) << field;
    const double hz = std::stod(rows[i][0]);
    // Ties are allowed: the first six points all print as 0.000000.
    EXPECT_GE(hz, previous);
    previous = hz;
  }
  EXPECT_EQ(rows[7][0], "1000000000.000000");
  // 10^-300 * 10^(309 * 5/6) = 10^-42.5, shown as 0 Hz; the 6th is 10^9 / 10^51.5.
  EXPECT_EQ(rows[6][0], "0.000000");
}

TEST(ResponseCommand, LogPlotIsAPngDrawnFromTheCsvBesideIt) {
  const std::string dir = MakeTempDir("response");
  const ToolResult result = RunTool({kTool, "response", "--plot", dir + "/r.png", "--log",
                                     "--from", "1", "--points", "301"});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_NE(result.out.find("Gain at DC"), std::string::npos);
  const PngHeader png = ReadPngHeader(ReadFile(dir + "/r.png"));
  EXPECT_TRUE(png.valid);
  EXPECT_EQ(png.width, 1000u);
  EXPECT_EQ(png.height, 800u);
  const auto rows = ParseCsv(ReadFile(dir + "/r.csv"));
  ASSERT_EQ(rows.size(), 302u);
  EXPECT_NEAR(std::stod(rows[1][0]), 1.0, 1e-9);
  EXPECT_NEAR(std::stod(rows[151][0]), std::sqrt(analysis::kSampleRateHz / 2), 1e-3);

  // Without --log the plot is drawn on a logarithmic axis too, from 1 Hz:
  // on a linear one the passband would be a sliver at the left.
  const ToolResult linear = RunTool({kTool, "response", "--plot", dir + "/l.png"});
  ASSERT_EQ(linear.status, 0) << linear.err;
  const auto curve = ParseCsv(ReadFile(dir + "/l.csv"));
  ASSERT_EQ(curve.size(), 1002u);
  EXPECT_NEAR(std::stod(curve[1][0]), 1.0, 1e-9);
  EXPECT_NEAR(std::stod(curve[1001][0]), analysis::kSampleRateHz / 2, 1e-5);
  EXPECT_NEAR(std::stod(curve[501][0]), std::sqrt(analysis::kSampleRateHz / 2), 1e-3);
}

// The plot is drawn by the code every command shares: what holds for one
// holds for all three.
class ResponsePlotTarget : public ::testing::TestWithParam<PlotTarget> {};

TEST_P(ResponsePlotTarget, IsRefusedUntouchedOrDrawnWithoutRunningAnything) {
  const PlotTarget& t = GetParam();
  const std::string dir = MakePlotTarget(t);
  // Taken before the run, because the tool may create or replace the target.
  const mode_t before = FileType(dir + "/" + t.file);
  const ToolResult r =
      RunTool({"/usr/bin/env", "-C", dir, kTool, "response", "--points", "51", "--plot", t.file});
  ExpectPlotOutcome(t, dir, before, r, 1000);
}

// The name becomes part of the test's name, so each must be unique and hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, ResponsePlotTarget, ::testing::ValuesIn(kPlotTargets),
                         [](const auto& tested) { return std::string(tested.param.name); });

}  // namespace
}  // namespace lockin::test
