// lockin-sim tone as a user runs it: the summary against the chain, the
// phase reading, the word file, CSV, plots, and bad arguments.
#include <unistd.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "analysis_cli.h"
#include "detector.h"
#include "png.h"
#include "published_figures.h"
#include "run_tool.h"
#include "signal_chain.h"

namespace lockin::test {
namespace {

using published::kDac2Floor;
using published::kDac2PerCount;
using published::kMagnitudePerCount;

// Runs the lockin-sim executable with real argument lists and judges it by exit status, stdout,
// stderr, peak memory and the files it leaves. Figures in the printed summary are picked out by
// regular expression, while CSV output is split into rows and looked up by column name. Expected
// values come from the analysis library called in this process, from the published constants, or
// from a second run of the tool with the same settings. The ToneCommand tests have a directory for
// output files. The AnalysisCommands tests need none and cover help and refused arguments across
// the commands. The statuses kept apart here are 0 for success, 1 for a run that fails on the way
// and 2 for arguments that are refused.
const std::string kTool = LOCKIN_SIM_PATH;

// GoogleTest builds a new fixture object for each TEST_F, so MakeTempDir runs once per test,
// before the test body, even for tests that write no file.
class ToneCommand : public ::testing::Test {
 protected:
  // There is no TearDown, so what a test writes here stays for inspection unless the test removes
  // it itself, as LongRunsStreamTheirOutput does.
  std::string dir_ = MakeTempDir("tone");
  std::string Path(const std::string& name) const { return dir_ + "/" + name; }
};

// What the summary must say for a tone, from the library run directly.
analysis::Detection Reference(const analysis::ToneSettings& settings, uint64_t samples = 8192) {
  // ResetChain takes no object, so the chain's state is shared across this process. Resetting
  // before the run keeps an earlier Reference call from colouring the start of this one, as each
  // tool run begins in a process of its own.
  analysis::ResetChain();
  analysis::ToneSource source(settings, Table);
  return analysis::Detect(source, samples);
}

// The library run uses default ToneSettings and 8192 samples, so this also ties the tool's
// defaults to the library's. If either side changes a default, the figures part.
TEST_F(ToneCommand, DefaultSummaryIsTheChainsOwnReadingOfTheReferenceTone) {
  const ToolResult result = RunTool({kTool, "tone"});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.err, "");
  const std::string& out = result.out;
  // The label in brackets is part of the match, so the default frequency must also be recognised
  // as the reference one.
  EXPECT_NE(out.find("1830.84 Hz, amplitude 100, offset 2048, phase 0 deg (the reference "
                     "frequency)"),
            std::string::npos)
      << out;
  // 1830.84 Hz lies below half the sample rate, 4999.40 Hz, so nothing may be said about aliasing.
  EXPECT_EQ(out.find("aliases"), std::string::npos);

  const analysis::Detection expected = Reference(analysis::ToneSettings{});
  // The tolerances leave room for rounding in the printed text: 0.005 is half a unit of the second
  // decimal, and the 0.05 used for X, Y and R is half a unit of the first.
  EXPECT_NEAR(Figure(out, R"(samples 4096\.\.8191\): mean ([0-9.]+))"), expected.settled.mean,
              0.005);
  // The extremes are whole codes and the settling point is a whole sample number, so these three
  // are compared exactly.
  EXPECT_EQ(Figure(out, R"(, min ([0-9]+),)"), expected.settled.min);
  EXPECT_EQ(Figure(out, R"(, max ([0-9]+)\n)"), expected.settled.max);
  EXPECT_EQ(Figure(out, R"(within 1 %: ([0-9]+) samples)"), expected.settling.sample);
  EXPECT_NEAR(Figure(out, R"(Arms at the last sample: X ([-0-9.]+))"), expected.x, 0.05);
  EXPECT_NEAR(Figure(out, R"(, Y ([-0-9.]+))"), expected.y, 0.05);
  EXPECT_NEAR(Figure(out, R"(, R ([0-9.]+))"), expected.r, 0.05);
  EXPECT_NEAR(Figure(out, R"(theta ([-0-9.]+) deg)"), expected.theta_degrees, 0.005);
  // The implied amplitude must come back to the 100 counts put in, within 0.3 %, which closes the
  // loop from input through the filter to the printed scale.
  EXPECT_NEAR(Figure(out, R"(implied amplitude ([0-9.]+) counts)"), 100.0, 0.3);
  // A settling time in milliseconds at 9998.81 samples/s.
  EXPECT_NEAR(Figure(out, R"(within 1 %: [0-9]+ samples, ([0-9.]+) ms)"),
              static_cast<double>(expected.settling.sample) * 1000.0 / analysis::kSampleRateHz,
              0.05);
}

// Checks three readings against the published scales at once: mean code and R must grow in
// proportion to amplitude, while theta must follow the phase and not depend on amplitude.
TEST_F(ToneCommand, CodeRAndThetaFollowAmplitudeAndPhase) {
  struct Case {
    double amplitude;
    double phase;
  };
  // The amplitudes stay under the 252.7 counts at which the code reaches 4095. The phases cover
  // both axes and several quadrants, so a theta that lost the sign of X or Y would fail at -120 or
  // 175.
  for (const Case c : {Case{10, 0}, Case{40, -120}, Case{100, 30}, Case{150, 90}, Case{240, 175}}) {
    const ToolResult result =
        RunTool({kTool, "tone", "--amplitude", std::to_string(c.amplitude), "--phase",
                 std::to_string(c.phase)});
    ASSERT_EQ(result.status, 0) << result.err;
    // The pattern wants a digit or point straight after "mean ", so it cannot match the text
    // "(mean - 128)" that the same summary prints.
    const double mean = Figure(result.out, R"(mean ([0-9.]+))");
    // The margin is 0.3 % of the expected rise plus 1.5 codes. At about 15.7 codes per count that
    // is near 2 codes for amplitude 10 and near 13 for amplitude 240, so small tones are not held
    // to less than code rounding.
    EXPECT_NEAR(mean, kDac2Floor + kDac2PerCount * c.amplitude, 0.003 * kDac2PerCount * c.amplitude + 1.5) << c.amplitude;
    // R is the last sample's: the whole-count rounding of the input leaves
    // a ripple of a few parts in 10^3, plus a fixed part of a count.
    EXPECT_NEAR(Figure(result.out, R"(, R ([0-9.]+))"), kMagnitudePerCount * c.amplitude,
                0.002 * kMagnitudePerCount * c.amplitude + 0.15 * kMagnitudePerCount);
    // The scale the summary divides by, to the digits the model gives.
    EXPECT_NEAR(Figure(result.out, R"(at ([0-9.]+) per count)"), kMagnitudePerCount, 0.05);
    // This is the divisor printed beside the implied amplitude, so the explanation shown to the
    // user is held to the same published slope as the mean.
    EXPECT_NEAR(Figure(result.out, R"(\(mean - 128\) / ([0-9.]+)\))"), kDac2PerCount, 0.05);
    double error = Figure(result.out, R"(theta ([-0-9.]+) deg)") - c.phase;
    // Angles that differ by whole turns are equal. If the tool printed 240 for a requested -120,
    // the difference of 360 would become 0 here; without this step it would fail.
    error = std::remainder(error, 360.0);
    EXPECT_NEAR(error, 0.0, 0.3) << "phase " << c.phase;
  }
}

TEST_F(ToneCommand, SummarySaysWhenTheToneAliasesOrClips) {
  // 6000 Hz folds about the 9998.81 Hz sample rate: 9998.81 - 6000 = 3998.81 Hz, the alias
  // expected below.
  const ToolResult high = RunTool({kTool, "tone", "--frequency", "6000"});
  ASSERT_EQ(high.status, 0) << high.err;
  EXPECT_NE(high.out.find("6000.00 Hz is above half the sample rate (4999.40 Hz)"),
            std::string::npos)
      << high.out;
  EXPECT_NE(high.out.find("aliases to 3998.81 Hz"), std::string::npos) << high.out;

  // 4999 Hz is just 0.4 Hz under half the sample rate, so it pins the limit from below.
  const ToolResult below = RunTool({kTool, "tone", "--frequency", "4999"});
  EXPECT_EQ(below.out.find("aliases"), std::string::npos) << below.out;

  // An alias of the reference frequency reads like the reference itself.
  const ToolResult alias = RunTool({kTool, "tone", "--frequency",
                                    std::to_string(analysis::kSampleRateHz - analysis::kReferenceHz)});
  // 9998.81 - 1830.84 = 8167.97 Hz gives the same sample values as the reference apart from the
  // sense of its phase. The mean depends on the magnitude, so that is what is compared and theta
  // is left alone.
  EXPECT_NEAR(Figure(alias.out, R"(mean ([0-9.]+))"), kDac2Floor + kDac2PerCount * 100, 3.0) << alias.out;

  // With the default offset of 2048, a peak of 2500 reaches 4548 and -452, beyond both ends of the
  // 12-bit range. Clamping is reported in the summary and the run still succeeds.
  const ToolResult loud = RunTool({kTool, "tone", "--amplitude", "2500"});
  ASSERT_EQ(loud.status, 0);
  EXPECT_NE(loud.out.find("were clamped to 0..4095"), std::string::npos) << loud.out;
}

TEST_F(ToneCommand, DurationAndSamplesSetTheRunLength) {
  // 0.25 s at 9998.81 samples/s is 2499.7 samples, which must become 2500 and not be cut to 2499.
  const ToolResult quarter = RunTool({kTool, "tone", "--duration", "0.25"});
  ASSERT_EQ(quarter.status, 0) << quarter.err;
  EXPECT_NE(quarter.out.find("2500 samples, 250.0 ms"), std::string::npos) << quarter.out;
  // The settled window is the second half of the run: 2500 / 2 = 1250 here, as 4096 is for the
  // default 8192.
  EXPECT_NE(quarter.out.find("samples 1250..2499"), std::string::npos) << quarter.out;

  const ToolResult counted = RunTool({kTool, "tone", "--samples", "3000"});
  EXPECT_NE(counted.out.find("3000 samples"), std::string::npos) << counted.out;

  // Both options set the run length, so giving the two together is refused as a bad argument even
  // though each value is valid alone.
  const ToolResult both = RunTool({kTool, "tone", "--samples", "10", "--duration", "1"});
  EXPECT_EQ(both.status, 2);

  // A run too short to leave its start-up transient says so; one just long
  // enough does not.
  for (const std::string samples : {"1", "100", "499"}) {
    // The window starts halfway, so 499 samples put its start at 249 and 500 put it at 250. These
    // two lengths pin the limit from both sides, and a single sample checks that the smallest run
    // still gives a summary.
    const ToolResult brief = RunTool({kTool, "tone", "--samples", samples});
    ASSERT_EQ(brief.status, 0) << brief.err;
    EXPECT_NE(brief.out.find("starts inside the start-up transient"), std::string::npos)
        << brief.out;
  }
  // Looks for any "Note:" and not just the transient wording, so a long enough run must print no
  // note at all.
  const ToolResult enough = RunTool({kTool, "tone", "--samples", "500"});
  EXPECT_EQ(enough.out.find("Note:"), std::string::npos) << enough.out;
}

// The word file is what the tone run fed the chain: lockin-sim stream on it
// gives the codes of the tone's own CSV, sample for sample.
TEST_F(ToneCommand, WordFileRunsThroughStreamToTheSameCodes) {
  // Both tone runs get the same list. The seed matters most: with noise switched on, the two runs
  // give the same words because they draw the same noise.
  const std::vector<std::string> options = {"--frequency", "1900", "--amplitude", "180",
                                            "--phase",     "33",   "--noise",     "12",
                                            "--seed",      "7",    "--samples",   "3000"};
  std::vector<std::string> words_args = {kTool, "tone", "--words", Path("w.txt")};
  std::vector<std::string> csv_args = {kTool, "tone", "--csv"};
  words_args.insert(words_args.end(), options.begin(), options.end());
  csv_args.insert(csv_args.end(), options.begin(), options.end());

  const ToolResult words = RunTool(words_args);
  ASSERT_EQ(words.status, 0) << words.err;
  // With --words the output goes to the file, and stdout must stay empty.
  EXPECT_EQ(words.out, "");
  const ToolResult csv = RunTool(csv_args);
  ASSERT_EQ(csv.status, 0) << csv.err;
  const ToolResult streamed = RunTool({kTool, "stream", Path("w.txt")});
  ASSERT_EQ(streamed.status, 0) << streamed.err;

  // 3001 is one header row and 3000 samples. The output of stream has no header, hence the 3000
  // expected below.
  const auto rows = ParseCsv(csv.out);
  ASSERT_EQ(rows.size(), 3001u);
  const auto codes = ParseCsv(streamed.out);  // "dac1 dac2" lines: one field each
  ASSERT_EQ(codes.size(), 3000u);
  const std::string file = ReadFile(Path("w.txt"));
  // rfind with position 0 can match only at the very start, so this is a test for a prefix.
  EXPECT_EQ(file.rfind("# lockin-sim tone: 1900.00 Hz", 0), 0u) << file.substr(0, 80);
  std::vector<std::string> word_lines;
  // ParseCsv serves here as a line splitter. The heading may hold commas, but its first field
  // still begins with '#', so testing that field is enough to skip it.
  for (const auto& line : ParseCsv(file)) {
    if (!line.empty() && line[0][0] != '#') word_lines.push_back(line[0]);
  }
  ASSERT_EQ(word_lines.size(), 3000u);
  const size_t word = Column(rows, "word");
  const size_t dac1 = Column(rows, "dac1Code");
  const size_t dac2 = Column(rows, "dac2Code");
  // Row n + 1 belongs to sample n because of the CSV header. The ASSERTs stop at the first sample
  // that differs, since later ones would probably differ too and bury it.
  for (size_t n = 0; n < 3000; ++n) {
    ASSERT_EQ(word_lines[n], rows[n + 1][word]) << n;
    // The line from stream was kept as a single field, so the two CSV columns are joined with a
    // space to give the same text.
    ASSERT_EQ(codes[n][0], rows[n + 1][dac1] + " " + rows[n + 1][dac2]) << n;
  }
}

TEST_F(ToneCommand, CsvHasOneRowPerSampleEndingAtTheSummarysArms) {
  const ToolResult csv = RunTool({kTool, "tone", "--csv", "--samples", "500", "--phase", "60"});
  ASSERT_EQ(csv.status, 0) << csv.err;
  const auto rows = ParseCsv(csv.out);
  ASSERT_EQ(rows.size(), 501u);
  // The order of the columns is fixed here. Elsewhere they are looked up by name, so a reordering
  // would show only in this check.
  EXPECT_EQ(rows[0], (CsvRow{"n", "t_ms", "word", "dac1Code", "dac2Code", "X", "Y", "R",
                             "theta_deg"}));
  EXPECT_EQ(rows[1][0], "0");
  EXPECT_EQ(rows[500][0], "499");
  // Time is counted from sample 0, so the last of 500 rows stands at 499 * 1000 / 9998.81, about
  // 49.906 ms, and not at 50.
  EXPECT_NEAR(std::stod(rows[500][Column(rows, "t_ms")]), 499 * 1000 / analysis::kSampleRateHz,
              1e-3);
  // The reference output of the first sample, 707 + 2048.
  EXPECT_EQ(rows[1][Column(rows, "dac1Code")], "2755");
  // The summary run must use the same length and phase as the CSV run, because its arms are those
  // of the last sample, number 499.
  const ToolResult summary = RunTool({kTool, "tone", "--samples", "500", "--phase", "60"});
  // Slightly wider than half a unit of the summary's last decimal, as the CSV value is rounded
  // too.
  EXPECT_NEAR(std::stod(rows[500][Column(rows, "X")]),
              Figure(summary.out, R"(Arms at the last sample: X ([-0-9.]+))"), 0.06);
  EXPECT_NEAR(std::stod(rows[500][Column(rows, "theta_deg")]),
              Figure(summary.out, R"(theta ([-0-9.]+) deg)"), 0.006);
}

TEST_F(ToneCommand, PlotIsAPngDrawnFromTheCsvBesideIt) {
  const ToolResult result = RunTool({kTool, "tone", "--samples", "2000", "--plot", Path("t.png")});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_NE(result.out.find("Arms at the last sample"), std::string::npos);
  const PngHeader png = ReadPngHeader(ReadFile(Path("t.png")));
  EXPECT_TRUE(png.valid);
  EXPECT_EQ(png.width, 1000u);
  EXPECT_EQ(png.height, 1100u);
  const ToolResult csv = RunTool({kTool, "tone", "--samples", "2000", "--csv"});
  EXPECT_EQ(ReadFile(Path("t.csv")), csv.out);
}

TEST_F(ToneCommand, PlotWithoutGnuplotFailsClearlyAfterTheSummary) {
  const std::string empty = MakeTempDir("no-gnuplot");
  // env sets PATH for the child alone, so the search for gnuplot finds an empty directory while
  // the test process keeps its own PATH.
  const ToolResult result =
      RunTool({"/usr/bin/env", "PATH=" + empty, kTool, "tone", "--plot", Path("t.png")});
  // Status 1 and not 2: the arguments were good and the run itself failed. The summary must still
  // have reached stdout.
  EXPECT_EQ(result.status, 1);
  EXPECT_NE(result.err.find("gnuplot not found on PATH"), std::string::npos) << result.err;
  EXPECT_EQ(CountLines(result.err), 1u) << result.err;
  EXPECT_NE(result.out.find("Arms at the last sample"), std::string::npos);
}

// Long runs write their words and CSV as they go: the peak memory stays far
// below the size of what they write.
TEST_F(ToneCommand, LongRunsStreamTheirOutput) {
  // 20000000 is also the largest count that --samples accepts, so this is the longest run a user
  // can ask for.
  const ToolResult words =
      RunTool({kTool, "tone", "--samples", "20000000", "--words", Path("long.txt")});
  ASSERT_EQ(words.status, 0) << words.err;
  // One line more than the samples, for the heading that starts with '#'.
  EXPECT_EQ(CountFileLines(Path("long.txt")), 20000001u);
  // The limit is 64 MiB given in KiB. A tool that gathered the whole file in memory before writing
  // would pass it.
  EXPECT_LT(words.peakRssKiB, 64 * 1024) << "the file is about 100 MB";

  // Without gnuplot the run stops after writing the plot's CSV.
  const std::string empty = MakeTempDir("no-gnuplot");
  const ToolResult csv = RunTool({"/usr/bin/env", "PATH=" + empty, kTool, "tone", "--samples",
                                  "2000000", "--plot", Path("long.png")});
  // The failure is expected, since gnuplot cannot be found. What counts is that the complete CSV,
  // header and 2000000 rows, was written first.
  EXPECT_EQ(csv.status, 1);
  EXPECT_EQ(CountFileLines(Path("long.csv")), 2000001u);
  EXPECT_LT(csv.peakRssKiB, 64 * 1024) << "the CSV is about 150 MB";
  // Too big to keep for inspection.
  std::remove(Path("long.txt").c_str());
  std::remove(Path("long.csv").c_str());
}

TEST_F(ToneCommand, HelpSaysHowThetaIsDefined) {
  const ToolResult help = RunTool({kTool, "tone", "--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("theta"), std::string::npos);
  EXPECT_NE(help.out.find("57.04 degrees"), std::string::npos) << help.out;
  EXPECT_NE(help.out.find("--words"), std::string::npos);
}

// --help on the tool and on each command: status 0, its own usage line, and
// the top level lists every command in one line each.
TEST(AnalysisCommands, HelpOnEveryCommand) {
  const ToolResult top = RunTool({kTool, "--help"});
  EXPECT_EQ(top.status, 0);
  // The list is kept by hand, so a new command is covered only once its name is added here.
  for (const std::string name : {"stream", "tone", "sweep", "response"}) {
    const ToolResult help = RunTool({kTool, name, "--help"});
    EXPECT_EQ(help.status, 0) << name;
    EXPECT_EQ(help.err, "") << name;
    EXPECT_NE(help.out.find("Usage: lockin-sim " + name + " [OPTIONS]"), std::string::npos)
        << help.out;
    // The line break, indent and trailing space tie the match to an entry of the command list, so
    // the name inside running text does not count.
    const size_t listed = top.out.find("\n  " + name + " ");
    ASSERT_NE(listed, std::string::npos) << name << "\n" << top.out;
    // The distance runs from the line break before the entry to the one after it, so an entry may
    // have at most 88 characters with its indent. The search starts at listed + 1 because listed
    // is itself a line break.
    EXPECT_LT(top.out.find('\n', listed + 1) - listed, 90u) << name << "\n" << top.out;
  }
}

// Every bad argument: one line on stderr naming it, status 2, nothing on
// stdout.
TEST(AnalysisCommands, BadArgumentsGiveOneLineAndStatusTwo) {
  struct Case {
    std::vector<std::string> args;
    std::string mentions;
  };
  // A plot whose data file is a link to standard output's own file.
  const std::string dir = MakeTempDir("lockin-sim-bad");
  ASSERT_EQ(symlink("/dev/stdout", (dir + "/to-stdout.csv").c_str()), 0);
  const std::string linked = dir + "/to-stdout.png";
  const std::vector<Case> cases = {
      {{"tone", "--amplitude", "-1"}, "--amplitude"},
      {{"tone", "--frequency", "0"}, "--frequency"},
      {{"tone", "--frequency", "-50"}, "--frequency"},
      {{"tone", "--noise", "-0.5"}, "--noise"},
      {{"tone", "--samples", "0"}, "--samples"},
      {{"tone", "--duration", "-2"}, "--duration"},
      {{"tone", "--waveform", "square"}, "--waveform"},
      {{"tone", "--frequency", "abc"}, "--frequency"},
      {{"tone", "--waveform", "table", "--frequency", "1"}, "table index step 0"},
      {{"sweep", "--waveform", "table", "--from", "1"}, "--from"},
      {{"sweep", "--points", "0"}, "--points"},
      {{"sweep", "--from", "2000", "--to", "1000"}, "lies below its start"},
      {{"sweep", "--from", "0"}, "--from"},
      {{"sweep", "--amplitude", "-3"}, "--amplitude"},
      {{"response", "--from", "500", "--to", "100"}, "lies below its start"},
      {{"response", "--points", "0"}, "--points"},
      {{"response", "--at", "-1"}, "--at"},
      {{"response", "--log"}, "--log"},
      // Values that parse but make no sense: not finite, absurdly large,
      // negative counts, an explicit zero duration.
      {{"tone", "--amplitude", "nan"}, "--amplitude"},
      {{"tone", "--amplitude", "2e6"}, "--amplitude"},
      {{"tone", "--offset", "nan"}, "--offset"},
      {{"tone", "--offset", "-1e300"}, "--offset"},
      {{"tone", "--noise", "inf"}, "--noise"},
      {{"tone", "--phase", "inf"}, "--phase"},
      {{"tone", "--frequency", "nan"}, "--frequency"},
      {{"tone", "--frequency", "inf"}, "--frequency"},
      {{"tone", "--frequency", "1e300"}, "--frequency"},
      {{"tone", "--samples", "-1"}, "--samples must be 1 to 20000000, not -1"},
      {{"tone", "--samples", "20000001"}, "--samples"},
      {{"tone", "--duration", "0"}, "--duration"},
      {{"tone", "--duration", "nan"}, "--duration"},
      {{"tone", "--duration", "3000"}, "--duration"},
      {{"tone", "--vref", "0"}, "--vref must be a number of volts from 1 to 5, not 0"},
      {{"tone", "--vref", "5e-324"}, "--vref must be a number of volts from 1 to 5"},
      {{"tone", "--vref", "1e300"}, "--vref must be a number of volts from 1 to 5"},
      {{"sweep", "--vref", "nan"}, "--vref"},
      {{"sweep", "--points", "-1"}, "--points must be 1 to 10000, not -1"},
      {{"sweep", "--points", "10001"}, "--points"},
      {{"sweep", "--to", "nan"}, "--to"},
      {{"sweep", "--waveform", "table", "--from", "5000", "--to", "14997.62", "--points", "3"},
       "sweep point 2 at 9998.81 Hz rounds to table index step 0"},
      {{"sweep", "--waveform", "table", "--from", "5000", "--to", "9998.81", "--points", "2"},
       "--to 9998.81 Hz rounds to table index step 0"},
      {{"response", "--csv", "--points", "1000001"}, "--points"},
      {{"response", "--csv", "--points", "-5"}, "--points"},
      {{"response", "--to", "nan"}, "--to must be a frequency from 0"},
      {{"response", "--at", "nan"}, "--at"},
      // Every frequency option has the same limit, and seeds are whole numbers.
      {{"tone", "--seed", "-1"}, "--seed: must be a whole number"},
      {{"sweep", "--seed", "1.5"}, "--seed: must be a whole number"},
      {{"response", "--at", "1e300"}, "--at must be a frequency from 0 to 1e+09 Hz, not 1e+300"},
      {{"response", "--csv", "--to", "2e9"}, "--to must be a frequency from 0 to 1e+09 Hz"},
      {{"response", "--csv", "--from", "inf"}, "--from must be a frequency"},
      {{"sweep", "--to", "1e10"}, "--to must be a positive frequency in Hz, up to 1e+09"},
      // Outputs that cannot be written are found before the run.
      {{"tone", "--words", "/"}, "--words: / is a directory"},
      {{"tone", "--words", "/no-such-folder/w.txt"}, "--words: cannot write"},
      {{"sweep", "--plot", "/"}, "--plot: / is a directory"},
      // Standard output by another name is standard output.
      {{"tone", "--plot", "/dev/stdout"}, "standard output (/dev/stdout) takes text, not an image"},
      {{"tone", "--plot", linked}, "to-stdout.csv is standard output, which gnuplot cannot read back"},
      {{"sweep", "--plot", linked}, "to-stdout.csv is standard output"},
      {{"response", "--plot", linked}, "to-stdout.csv is standard output"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> argv = {kTool};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const ToolResult result = RunTool(argv);
    std::string shown;
    for (const auto& a : c.args) shown += a + " ";
    EXPECT_EQ(result.status, 2) << shown;
    EXPECT_EQ(result.out, "") << shown;
    EXPECT_EQ(CountLines(result.err), 1u) << shown << result.err;
    EXPECT_EQ(result.err.rfind("lockin-sim: ", 0), 0u) << shown << result.err;
    EXPECT_NE(result.err.find(c.mentions), std::string::npos) << shown << result.err;
  }
}

TEST_F(ToneCommand, SaysWhatDac2sPinShowsWhenTheCodePasses4095) {
  // 400 counts settles near 6405, which the 12-bit pin shows as 2309; 200
  // counts fits.
  const ToolResult wraps = RunTool({kTool, "tone", "--amplitude", "400"});
  ASSERT_EQ(wraps.status, 0) << wraps.err;
  const int highest = static_cast<int>(Figure(wraps.out, R"(, max ([0-9]+)\n)"));
  // Without a code above 4095 the mask below would change nothing and the checks on the pin would
  // prove little, so the test stops here.
  ASSERT_GT(highest, 4095);
  EXPECT_EQ(Figure(wraps.out, R"(DAC2 pin: [0-9.]+ V, 12-bit code ([0-9]+) \(bits 11:0 of )"),
            highest & 0xFFF)
      << wraps.out;
  // For a code of 6405 the pin code is 6405 - 4096 = 2309, and 3.3 * 2309 / 4095 is about 1.861 V.
  // The output scale divides by 4095, while the input scale further down divides by 4096.
  EXPECT_NEAR(Figure(wraps.out, R"(DAC2 pin: ([0-9.]+) V)"), 3.3 * (highest & 0xFFF) / 4095, 1e-4);
  // This is the peak at which the code reaches 4095: (4095 - 128) / 252.7 is about 15.7 codes per
  // count, the same slope that takes 400 counts to about 6405.
  EXPECT_NEAR(Figure(wraps.out, R"(reads correctly is ([0-9.]+) counts peak)"), 252.7, 0.05);
  EXPECT_NEAR(Figure(wraps.out, R"(counts peak at the reference frequency \(([0-9.]+) V at PA2)"),
              252.7 * 3.3 / 4096, 1e-4);
  EXPECT_NE(wraps.out.find("attenuate the input"), std::string::npos);

  // Another VREF scales the pin's voltage and the largest input in volts.
  const ToolResult at_2v5 = RunTool({kTool, "tone", "--amplitude", "400", "--vref", "2.5"});
  ASSERT_EQ(at_2v5.status, 0) << at_2v5.err;
  // Reuses the highest code of the 3.3 V run, so VREF must change the voltages shown and leave the
  // codes as they were.
  EXPECT_NEAR(Figure(at_2v5.out, R"(DAC2 pin: ([0-9.]+) V)"), 2.5 * (highest & 0xFFF) / 4095, 1e-4);
  EXPECT_NE(at_2v5.out.find("(0.1542 V at PA2 with VREF 2.5 V)"), std::string::npos) << at_2v5.out;

  // 200 counts settle near 128 + 200 * 15.7 = 3268, well inside 12 bits, so neither the pin line
  // nor a warning may appear.
  const ToolResult fits = RunTool({kTool, "tone", "--amplitude", "200"});
  ASSERT_EQ(fits.status, 0) << fits.err;
  EXPECT_LE(Figure(fits.out, R"(, max ([0-9]+)\n)"), 4095);
  EXPECT_EQ(fits.out.find("DAC2 pin"), std::string::npos) << fits.out;
  EXPECT_EQ(fits.out.find("warning"), std::string::npos) << fits.out;
}

}  // namespace
}  // namespace lockin::test
