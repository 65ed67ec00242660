// lockin-board run as a user runs it: the summary, the files, the errors.
#include <unistd.h>

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "plot_targets.h"
#include "run_tool.h"

namespace lockin::test {
namespace {

// Both paths are macros that the build has to define, so these tests run the built program on the
// built firmware image and judge it by exit status, output text and files alone.
const std::string kTool = LOCKIN_BOARD_PATH;
const std::string kImage = LOCKIN_FIRMWARE_IMAGE;

// All three file outputs are asked for in one run, so they also have to work side by side. At
// about 9999 samples a second, 0.3 s gives just under 3000 rows less the boot time, which leaves
// the check for more than 1000 lines a wide margin.
TEST(LockinBoard, DefaultRunPrintsTheSummaryAndWritesTheFiles) {
  const std::string dir = MakeTempDir("lockin-board");
  const ToolResult r = RunTool({kTool, "--image", kImage, "--seconds", "0.3", "--csv",
                                dir + "/run.csv", "--vcd", dir + "/run.vcd", "--plot",
                                dir + "/run.png"});
  ASSERT_EQ(r.status, 0) << r.err;
  // Spacing and line ends are part of these texts. "faults" is padded with 17 spaces and "bus
  // faults" with 13, so neither line can stand in for the other. A closing newline pins the whole
  // value, while a text without one, such as 99.9, accepts further digits.
  for (const char* line :
       {"sample rate            9998.8097 Hz", "implied amplitude      99.9",
        "of a budget of 16802 (estimates from the cycle model)", "overruns               0",
        "unmodelled accesses    0\n", "bus faults             0\n", "faults                 0\n",
        "clock-off accesses     2 warnings", "samples per wall-clock second"}) {
    EXPECT_NE(r.out.find(line), std::string::npos) << line << "\n" << r.out;
  }
  const auto csv = Lines(ReadFile(dir + "/run.csv"));
  // This has to be an ASSERT, because the header and the first sample are indexed below and a
  // short file would be read past its end.
  ASSERT_GT(csv.size(), 1000u);
  EXPECT_EQ(csv[0], "time_s,pa2_word,dac1Code,dac2Code,interrupt_cycles,pa4_volts,pa2_volts");
  // The first sample: reference code 2755.
  EXPECT_NE(csv[1].find(",2755,"), std::string::npos) << csv[1];
  const std::string vcd = ReadFile(dir + "/run.vcd");
  for (const char* name : {"PE8", "DAC1", "DAC2", "PD12", "PD15"}) {
    EXPECT_NE(vcd.find(name), std::string::npos) << name;
  }
  // Only the size of the picture is checked, so an empty or stub file fails but the drawing itself
  // is not compared.
  EXPECT_GT(ReadFile(dir + "/run.png").size(), 1000u);
}

// "-" puts one text output on standard output, byte for byte what a file
// gets, and moves the summary to standard error so the data stays clean; a
// path to standard output's own file is "-".
TEST(LockinBoard, ADashWritesThatOutputToStandardOutputAndTheSummaryToStandardError) {
  const std::string dir = MakeTempDir("lockin-board-dash");
  const std::vector<std::string> run = {kTool, "--image", kImage, "--samples", "5"};
  std::vector<std::string> to_files = run;
  for (const char* option : {"--csv", "--vcd", "--trace"}) {
    to_files.insert(to_files.end(), {option, dir + "/" + (option + 2)});
  }
  const ToolResult files = RunTool(to_files);
  ASSERT_EQ(files.status, 0) << files.err;
  EXPECT_EQ(files.err, "");
  EXPECT_NE(files.out.find("samples                5\n"), std::string::npos) << files.out;
  for (const char* spelling : {"-", "/dev/stdout", "/proc/self/fd/1"}) {
    for (const char* option : {"--csv", "--vcd", "--trace"}) {
      SCOPED_TRACE(std::string(option) + " " + spelling);
      std::vector<std::string> argv = run;
      argv.insert(argv.end(), {option, spelling});
      const ToolResult r = RunTool(argv);
      ASSERT_EQ(r.status, 0) << r.err;
      const std::string file = ReadFile(dir + "/" + (option + 2));
      ASSERT_GT(file.size(), 100u);
      EXPECT_EQ(r.out, file);
      EXPECT_NE(r.err.find("samples                5\n"), std::string::npos) << r.err;
      EXPECT_NE(r.err.find("standard output\n"), std::string::npos) << r.err;
    }
  }
}

TEST(LockinBoard, ARunOfOneSampleSaysWhatItCouldNotMeasure) {
  // One trigger gives no rate, but a boot time.
  const ToolResult r = RunTool({kTool, "--image", kImage, "--samples", "1"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("samples                1\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("sample rate            not measured"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("boot to first trigger  0.000 ms"), std::string::npos) << r.out;
  // Only the leading digit is fixed, so a boot time of 1.2 ms or 15 ms would pass, and small
  // changes in start-up code do not break the test.
  EXPECT_NE(r.out.find("boot to first trigger  1"), std::string::npos) << r.out;
}

// The settled figures are the last quarter's: a run whose last quarter
// starts inside the start-up transient says so under them, as lockin-sim
// tone does, and a long enough one does not.
TEST(LockinBoard, ARunTooShortToSettleSaysSo) {
  const std::string note =
      "                       note: the last quarter starts inside the start-up transient "
      "(about 250 samples); run at least 334 samples (--samples) for settled figures\n";
  struct Case {
    const char* samples;
    bool note;
  };
  for (const Case c : {Case{"1", true}, Case{"10", true}, Case{"333", true}, Case{"334", false},
                       Case{"2000", false}}) {
    SCOPED_TRACE(c.samples);
    const ToolResult r = RunTool({kTool, "--image", kImage, "--samples", c.samples});
    ASSERT_EQ(r.status, 0) << r.err;
    const size_t implied = r.out.find("implied amplitude");
    ASSERT_NE(implied, std::string::npos) << r.out;
    const size_t below = r.out.find('\n', implied) + 1;
    EXPECT_EQ(r.out.compare(below, note.size(), note) == 0, c.note) << r.out;
    EXPECT_EQ(r.out.find("note: the last quarter") != std::string::npos, c.note) << r.out;
  }
}

// sigrok (and so PulseView) stops reading a VCD at its first vector or
// real change without a word: the full VCD's first DAC write, 123 ms in.
// The logic VCD holds the digital pins alone and is read to its end: every
// conversion's PE8 pulse is there.
TEST(LockinBoard, SigrokReadsTheLogicVcdOverTheWholeRun) {
  const std::string dir = MakeTempDir("lockin-board-sigrok");
  const ToolResult run = RunTool({kTool, "--image", kImage, "--samples", "40", "--vcd",
                                  dir + "/full.vcd", "--vcd-logic", dir + "/logic.vcd"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("wrote logic VCD        " + dir + "/logic.vcd"), std::string::npos)
      << run.out;
  const std::string logic = ReadFile(dir + "/logic.vcd");
  EXPECT_EQ(logic.find("$var reg"), std::string::npos);
  EXPECT_EQ(logic.find("$var real"), std::string::npos);
  // PE8's rising edges as sigrok reads them, 1 us a sample; and its last time.
  const auto read = [](const std::string& path) {
    const ToolResult r =
        RunTool({LOCKIN_SIGROK, "-I", "vcd:downsample=1000", "-i", path, "-O", "csv"});
    EXPECT_EQ(r.status, 0) << LOCKIN_SIGROK << ": " << r.err;
    int rises = 0;
    size_t rows = 0;
    char last = '0';
    for (const std::string& line : Lines(r.out)) {
      if (line.empty() || line[0] == ';' || line.find(',') == std::string::npos ||
          !(line[0] == '0' || line[0] == '1')) {
        continue;
      }
      ++rows;
      if (line[0] == '1' && last == '0') ++rises;
      last = line[0];
    }
    return std::pair{rises, rows};
  };
  const auto [logic_rises, logic_rows] = read(dir + "/logic.vcd");
  EXPECT_EQ(logic_rises, 40);
  // The run ends 4 ms after its first sample (123.1 ms after reset): read to there.
  EXPECT_GE(logic_rows, 126'900u);
  const auto [full_rises, full_rows] = read(dir + "/full.vcd");
  EXPECT_LT(full_rises, 40);
  EXPECT_LT(full_rows, logic_rows);
}

// Feeds a file of words in place of the default input and reads them back from the CSV, next to
// the two DAC codes that the firmware made from them.
TEST(LockinBoard, WordFileDrivesPa2WordForWord) {
  const std::string dir = MakeTempDir("lockin-board-words");
  // The line starting with # must not count as a word. If it did, the first sample would not show
  // 4095.
  std::string words = "# a constant 4095\n";
  for (int i = 0; i < 300; ++i) words += "4095\n";
  WriteFile(dir + "/w.txt", words);
  const ToolResult r = RunTool({kTool, "--image", kImage, "--words", dir + "/w.txt",
                                "--samples", "300", "--csv", dir + "/w.csv"});
  ASSERT_EQ(r.status, 0) << r.err;
  const auto csv = Lines(ReadFile(dir + "/w.csv"));
  // One header and one row for each of the 300 samples, so csv[n] below is the nth sample.
  ASSERT_EQ(csv.size(), 301u);
  // Published figures for a constant 4095: 129, 141, 180, 265, …
  EXPECT_NE(csv[1].find(",4095,2755,129,"), std::string::npos) << csv[1];
  // The fourth sample, matching the fourth published figure, 265. The fields run in header order:
  // pa2_word, dac1Code, dac2Code.
  EXPECT_NE(csv[4].find(",4095,853,265,"), std::string::npos) << csv[4];
}

TEST(LockinBoard, TraceListsTheStartUpAccessesByFunction) {
  const std::string dir = MakeTempDir("lockin-board-trace");
  const ToolResult r = RunTool({kTool, "--image", kImage, "--samples", "5", "--trace",
                                dir + "/trace.csv"});
  ASSERT_EQ(r.status, 0) << r.err;
  const auto rows = Lines(ReadFile(dir + "/trace.csv"));
  ASSERT_GT(rows.size(), 100u);
  EXPECT_EQ(rows[0], "cycle,pc,function,register,access,value");
  // SystemInit's first access: it reads CPACR to open the FPU.
  EXPECT_NE(rows[1].find(",SystemInit,SCS.CPACR,R,"), std::string::npos) << rows[1];
  // The position of this write depends on how many accesses the start-up makes, so the rows are
  // searched rather than indexed. The value is the reference code in hex: 0xAC3 is 10 * 256 + 12 *
  // 16 + 3 = 2755.
  bool dac_write = false;
  for (const auto& row : rows) {
    if (row.find(",ADC_IRQHandler,DAC.DHR12R1,W,0x00000AC3") != std::string::npos) dac_write = true;
  }
  EXPECT_TRUE(dac_write) << "the first sample's reference code 2755";
  // The common set-up reads the other converters' CR2 before their clocks
  // are on: warnings, shown as such.
  EXPECT_NE(ReadFile(dir + "/trace.csv").find(",MX_ADC1_Init,ADC2.CR2,R clock off,0x00000000\n"),
            std::string::npos);
}

// Runs that end before what was asked exit 1 and say why and where; the
// same requests met exit 0 and say so.
struct RunEnd {
  const char* name;
  // Must not be empty, since the test looks at the first element to choose the image.
  std::vector<std::string> args;  // after --image; TINY/ names a tiny test image
  // Also decides whether the "run ended after" message is expected: any status but 0 requires it,
  // and 0 forbids it.
  int status;
  // Each of these texts has to appear, on either output stream.
  std::vector<const char*> says;
};
// Test names and failure messages show the case by its name.
inline void PrintTo(const RunEnd& c, std::ostream* os) { *os << c.name; }

class LockinBoardRunEnds : public ::testing::TestWithParam<RunEnd> {};

// Builds the command line from the case, runs it, then checks status and texts. The arguments are
// copied first because the image marker is taken out of them and the test parameter is const.
TEST_P(LockinBoardRunEnds, StatusAndReason) {
  std::vector<std::string> argv = {kTool, "--image"};
  std::vector<std::string> args = GetParam().args;
  // Searching backwards from position 0 can match only at the start, so this asks whether the
  // argument begins with TINY/. TINY/even_reset then loses its first five characters and becomes
  // even_reset.elf in the folder of tiny images.
  if (args[0].rfind("TINY/", 0) == 0) {
    argv.push_back(std::string(LOCKIN_TINY_IMAGES) + "/" + args[0].substr(5) + ".elf");
    // The marker has been turned into the image path, and left in place it would reach the tool as
    // a stray argument.
    args.erase(args.begin());
  } else {
    argv.push_back(kImage);
  }
  argv.insert(argv.end(), args.begin(), args.end());
  const ToolResult r = RunTool(argv);
  EXPECT_EQ(r.status, GetParam().status) << r.out << r.err;
  for (const char* text : GetParam().says) {
    EXPECT_NE((r.out + r.err).find(text), std::string::npos) << text << "\n" << r.out << r.err;
  }
  // Checked in both directions: a run cut short must print the line, and a run that got what it
  // asked for must not.
  const bool short_run = GetParam().status != 0;
  EXPECT_EQ(r.err.find("lockin-board: the run ended after") != std::string::npos, short_run)
      << r.err;
}

// The pairs matter here. The first two cases meet a request in samples and one in seconds, and the
// rest miss one or the other through a hang, a fault, a lockup and a fault storm. Each failing
// case also names the function in which the run ended, so these images need their symbols.
INSTANTIATE_TEST_SUITE_P(
    Cases, LockinBoardRunEnds,
    ::testing::Values(
        RunEnd{"SamplesReached", {"--samples", "5"}, 0, {"stopped: reached the 5 samples asked for"}},
        RunEnd{"SecondsReached", {"--seconds", "0.2"}, 0, {"stopped: reached the 0.2 s asked for"}},
        RunEnd{"HangInAClockWait",
               {"--no-crystal", "--samples", "5"},
               1,
               {"the run ended after 0 samples: no more time",
                "in SystemClock_Config, before the 5 samples asked for"}},
        RunEnd{"FaultBeforeTheFirstSample",
               {"TINY/even_reset", "--samples", "3"},
               1,
               {"in HardFault_Handler, before the 3 samples asked for"}},
        RunEnd{"Lockup",
               {"TINY/even_hardfault_vector", "--seconds", "1"},
               1,
               {"stopped: core lockup", "in HardFault_Handler, before the 1 s asked for"}},
        RunEnd{"FaultStorm",
               {"TINY/handler_returns", "--seconds", "1"},
               1,
               {"stopped: fault storm", "in Reset_Handler, before the 1 s asked for"}}),
    [](const auto& tested) { return std::string(tested.param.name); });

// The same hang as in HangInAClockWait, but here time is asked for instead of samples. The 3 s do
// pass, so the request is met and the status is 0, and only the summary tells that no sample was
// taken.
TEST(LockinBoard, WithoutACrystalTheImageWaitsInTheClockSetUp) {
  const ToolResult r = RunTool({kTool, "--image", kImage, "--no-crystal", "--seconds", "3"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("samples                0\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("no sample was taken: the run ended in SystemClock_Config"),
            std::string::npos)
      << r.out;
}

struct BadUse {
  const char* name;
  // Must not be empty. A case that brings its own image has to put --image first, because only the
  // first element is checked before the firmware image is added.
  std::vector<std::string> args;
  // Part of the expected error line. DIR is replaced here too, so a complaint can quote a path
  // from the arguments.
  const char* complaint;
};
// Test names and failure messages show the case by its name.
inline void PrintTo(const BadUse& c, std::ostream* os) { *os << c.name; }

class LockinBoardErrors : public ::testing::TestWithParam<BadUse> {};

TEST_P(LockinBoardErrors, ExitTwoWithOneLine) {
  const std::string dir = MakeTempDir("lockin-board-bad");
  WriteFile(dir + "/bad.txt", "100\n200\nabc\n");
  WriteFile(dir + "/big.txt", "# the line, not the word's index, is named\n100\n6144\n");
  // A plot whose data file is standard output's file, by a link.
  ASSERT_EQ(symlink("/dev/stdout", (dir + "/to-stdout.csv").c_str()), 0);
  std::vector<std::string> argv = {kTool};
  if (GetParam().args[0] != "--image") argv.insert(argv.end(), {"--image", kImage});
  // DIR stands for the test's folder.
  auto in_dir = [&dir](std::string text) {
    for (size_t at = text.find("DIR"); at != std::string::npos; at = text.find("DIR", at)) {
      text.replace(at, 3, dir);
      at += dir.size();
    }
    return text;
  };
  for (const std::string& a : GetParam().args) argv.push_back(in_dir(a));
  const ToolResult r = RunTool(argv);
  EXPECT_EQ(r.status, 2) << r.out << r.err;
  EXPECT_NE(r.err.find(in_dir(GetParam().complaint)), std::string::npos) << r.err;
  EXPECT_EQ(Lines(r.err).size(), 1u) << r.err;
  EXPECT_EQ(r.out, "") << "refused before the run";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LockinBoardErrors,
    ::testing::Values(
        BadUse{"BadWordLine", {"--words", "DIR/bad.txt"}, "line 3"},
        BadUse{"WordAbove4095", {"--words", "DIR/big.txt"},
               "DIR/big.txt: line 3: word 6144 is above 4095; --raw-adc2-words"},
        BadUse{"ToneAbove1GHz", {"--tone-hz", "2e9"}, "--tone-hz must be 0 to 1e9 Hz"},
        BadUse{"Pa1ToneNotANumber", {"--pa1-tone-hz", "nan"}, "--pa1-tone-hz"},
        BadUse{"MissingImage", {"--image", "DIR/none.elf"}, "cannot open"},
        BadUse{"HostProgramAsImage", {"--image", "/bin/ls"},
               "/bin/ls is a 64-bit ELF file, not a 32-bit Arm image"},
        BadUse{"NegativeSeconds", {"--seconds", "-1"}, "--seconds"},
        BadUse{"NegativeConstant", {"--constant", "-5"}, "--constant"},
        BadUse{"NegativeSamples", {"--samples", "-1"},
               "--samples: must be a whole number of at least 1"},
        BadUse{"NegativeSeed", {"--seed", "-1"}, "--seed: must be a whole number"},
        BadUse{"ConstantAbove4095", {"--constant", "4096"}, "--constant"},
        BadUse{"NegativePa1Tone", {"--pa1-tone-hz", "-5"}, "--pa1-tone-hz"},
        BadUse{"AmplitudeNotANumber", {"--amplitude", "nan"}, "--amplitude"},
        BadUse{"InfiniteOffset", {"--offset", "inf"}, "--offset"},
        // Sizes past the board's arithmetic are refused before the run.
        BadUse{"SecondsPastTheirBound", {"--seconds", "2e12"},
               "--seconds must be a number > 0 and at most 100000"},
        BadUse{"SamplesPastTheirBound", {"--samples", "1097889779413732"},
               "--samples must be at most 1000000000"},
        BadUse{"AmplitudePastItsBound", {"--amplitude", "1e7"}, "--amplitude must be 0 to 1e6"},
        BadUse{"PhasePastItsBound", {"--phase", "-1e300"}, "--phase must be -1e6 to 1e6"},
        BadUse{"UnknownOption", {"--frobnicate"}, "frobnicate"},
        // Outputs are checked before the run.
        BadUse{"CsvInAMissingFolder", {"--csv", "DIR/none/run.csv"},
               "--csv: cannot write DIR/none/run.csv: No such file or directory"},
        BadUse{"VcdIsAFolder", {"--vcd", "DIR"}, "--vcd: DIR is a directory"},
        BadUse{"TraceBelowAFile", {"--trace", "DIR/bad.txt/t.csv"},
               "--trace: cannot write DIR/bad.txt/t.csv: Not a directory"},
        BadUse{"PlotOverAFolder", {"--plot", "DIR"}, "--plot: DIR is a directory"},
        BadUse{"PlotDataAsTrace", {"--plot", "DIR/p.png", "--trace", "DIR/p.csv"},
               "--trace and --plot's data file would both write DIR/p.csv"},
        BadUse{"TwoOutputsOneFile", {"--csv", "DIR/out", "--vcd", "DIR/out"},
               "--csv and --vcd would both write DIR/out"},
        BadUse{"TwoOutputsOnADash", {"--csv", "-", "--trace", "-"},
               "--csv and --trace would both write standard output"},
        BadUse{"DashUnderADebugger", {"--gdb", "0", "--vcd", "-"},
               "--vcd -: standard output cannot start over when the debugger resets the board"},
        BadUse{"DashAndDevStdout", {"--csv", "-", "--vcd", "/dev/stdout"},
               "--csv and --vcd would both write standard output"},
        BadUse{"DevStdoutUnderADebugger", {"--gdb", "0", "--csv", "/dev/stdout"},
               "--csv /dev/stdout: standard output cannot start over"},
        BadUse{"PlotOnDevStdout", {"--plot", "/dev/stdout"},
               "--plot: standard output (/dev/stdout) takes text, not an image"},
        BadUse{"PlotDataOnStandardOutput", {"--plot", "DIR/to-stdout.png"},
               "--plot's data file: DIR/to-stdout.csv is standard output, which gnuplot cannot "
               "read back"},
        BadUse{"OneNewFileByTwoNames", {"--csv", "DIR/n.csv", "--vcd", "DIR//n.csv"},
               "--csv and --vcd would both write"},
        BadUse{"OneFileByTwoNames", {"--vcd", "DIR/bad.txt", "--trace", "DIR/./bad.txt"},
               "--vcd and --trace would both write DIR/./bad.txt"}),
    [](const auto& tested) { return std::string(tested.param.name); });

class LockinBoardPlotTarget : public ::testing::TestWithParam<PlotTarget> {};

TEST_P(LockinBoardPlotTarget, IsRefusedUntouchedOrDrawnWithoutRunningAnything) {
  const PlotTarget& t = GetParam();
  const std::string dir = MakePlotTarget(t);
  // Has to be taken before the tool runs, so that the check at the end can compare the target with
  // what it was.
  const mode_t before = FileType(dir + "/" + t.file);
  // env -C starts the tool inside the prepared folder, so the bare file name given to --plot is
  // resolved there and not where the tests were started.
  const ToolResult r = RunTool(
      {"/usr/bin/env", "-C", dir, kTool, "--image", kImage, "--samples", "20", "--plot", t.file});
  ExpectPlotOutcome(t, dir, before, r, 1200);
}

INSTANTIATE_TEST_SUITE_P(Cases, LockinBoardPlotTarget, ::testing::ValuesIn(kPlotTargets),
                         [](const auto& tested) { return std::string(tested.param.name); });

// The hint to build the firmware is for the default image only, when it is
// missing; any other image that will not load is told what is wrong.
TEST(LockinBoard, OnlyAMissingDefaultImageGetsTheBuildHint) {
  // The default image is a relative path, so running from a folder without a build tree makes it
  // missing, whatever has been built elsewhere.
  const std::string empty = MakeTempDir("lockin-board-no-image");
  const ToolResult unbuilt = RunTool({"/usr/bin/env", "-C", empty, kTool, "--samples", "1"});
  EXPECT_EQ(unbuilt.status, 2);
  EXPECT_NE(unbuilt.err.find("cannot open build/firmware/lockin.elf: No such file or directory "
                             "(build it: cmake --preset firmware"),
            std::string::npos)
      << unbuilt.err;
  // One image that does not exist and one that exists but is no Arm image. Both are named on the
  // command line, so neither may get the hint.
  for (const std::string& image : {empty + "/none.elf", std::string("/bin/ls")}) {
    const ToolResult r = RunTool({kTool, "--image", image, "--samples", "1"});
    EXPECT_EQ(r.status, 2) << image;
    EXPECT_EQ(r.err.find("build it"), std::string::npos) << r.err;
  }
}

// Symbols only name functions: a stripped image runs as the full one does,
// and the run says that names are missing.
TEST(LockinBoard, StrippedImageRunsWithANote) {
  const std::string dir = MakeTempDir("lockin-board-stripped");
  const std::string stripped = dir + "/stripped.elf";
  // With -o the stripped copy goes to a new file and the firmware image that the other tests use
  // stays as it is.
  ASSERT_EQ(RunTool({LOCKIN_ARM_STRIP, "-o", stripped, kImage}).status, 0);
  const ToolResult full = RunTool({kTool, "--image", kImage, "--samples", "50", "--csv",
                                   dir + "/full.csv"});
  const ToolResult r = RunTool({kTool, "--image", stripped, "--samples", "50", "--csv",
                                dir + "/stripped.csv"});
  ASSERT_EQ(r.status, 0) << r.err;
  // Compares the whole of standard error, so the note must be the only thing said there.
  EXPECT_EQ(r.err, "lockin-board: note: " + stripped +
                       " has no symbol table; it runs, but the trace and messages name no "
                       "functions\n");
  EXPECT_EQ(full.err, "");
  // The files can be equal to the byte because the CSV has no column for function names. A trace
  // would differ.
  EXPECT_EQ(ReadFile(dir + "/stripped.csv"), ReadFile(dir + "/full.csv"));
}

// The summary itself is output: a failed write of it is an error.
TEST(LockinBoard, SummaryThatCannotBeWrittenIsAnError) {
  // The shell is needed for the redirection. The words after the script become $0 and $1, so the
  // paths need no quoting of their own, and exec replaces the shell so that the status is the
  // tool's. On Linux, writes to /dev/full fail for lack of space.
  const ToolResult r = RunTool(
      {"/bin/sh", "-c", "exec \"$0\" --image \"$1\" --samples 2 > /dev/full", kTool, kImage});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("cannot write standard output: No space left on device"),
            std::string::npos)
      << r.err;
}

// gnuplot missing is the machine's fault, not the user's: status 1, as in
// lockin-sim, with every other output written and the summary printed.
TEST(LockinBoard, PlotWithoutGnuplotFailsAfterTheSummary) {
  const std::string dir = MakeTempDir("lockin-board-no-gnuplot");
  // PATH holds only the new folder, so gnuplot cannot be found even where it is installed. env is
  // given by its full path, and the tool's path must contain a slash too, or it would be looked up
  // in that same folder.
  const ToolResult r = RunTool({"/usr/bin/env", "PATH=" + dir, kTool, "--image", kImage,
                                "--samples", "5", "--plot", dir + "/p.png", "--vcd",
                                dir + "/p.vcd"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("gnuplot not found on PATH"), std::string::npos) << r.err;
  EXPECT_EQ(Lines(r.err).size(), 1u) << r.err;
  EXPECT_NE(r.out.find("samples                5\n"), std::string::npos) << r.out;
  // The VCD must have been written although the plot in the same run failed.
  EXPECT_NE(ReadFile(dir + "/p.vcd").find("DAC2"), std::string::npos);
}

TEST(LockinBoard, HelpExitsZero) {
  // No image is given, so help has to work without one, and its text belongs on standard output.
  const ToolResult r = RunTool({kTool, "--help"});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("--raw-adc2-words"), std::string::npos);
}

}  // namespace
}  // namespace lockin::test
