// lockin-board with devices under test, run as a user runs it: what the DAC2
// pin shows and its wrap warning, bad devices refused, the pins in volts in
// the CSV and the VCD, and many devices at once equal to one at a time.
#include <gtest/gtest.h>

#include <cmath>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "png.h"
#include "run_tool.h"

namespace lockin::test {
namespace {

const std::string kTool = LOCKIN_BOARD_PATH;
const std::string kImage = LOCKIN_FIRMWARE_IMAGE;

// Puts the tool's path and the image ahead of the caller's options, so each test lists only what
// it varies. It leaves the exit status unchecked, because some tests expect a failing one.
ToolResult Board(std::vector<std::string> args) {
  args.insert(args.begin(), {kTool, "--image", kImage});
  return RunTool(args);
}

// Group 1 of the first match, or "" (and a failure).
std::string Find(const std::string& text, const std::string& pattern) {
  // The match holds iterators into `text`, and `str()` copies the group out, so the result
  // outlives both. After a miss the "" reaches `std::stoi` or `std::stod` in some callers, which
  // throw on it and end that test there.
  std::smatch m;
  if (!std::regex_search(text, m, std::regex(pattern))) {
    ADD_FAILURE() << "no '" << pattern << "' in:\n" << text;
    return "";
  }
  return m[1].str();
}

// Reads the full code from the summary first, then derives from it what the pin line and the
// warning must say. For example, a code of 6405 leaves 6405 - 4096 = 2309 in the low 12 bits,
// which is 3.3 * 2309 / 4095 = 1.861 V.
TEST(DeviceTool, TheDac2PinLineAndItsWrapWarning) {
  const struct {
    std::vector<std::string> args;
    bool wraps;
  } cases[] = {
      {{"--dut", "gain=1"}, true},       // a direct wire: dac2Code near 29,170
      {{"--amplitude", "400"}, true},    // a tone of 400 counts: near 6405
      {{"--amplitude", "200"}, false},   // fits the 12 bits
      {{"--dut", "gain=0.13"}, false},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"--seconds", "0.3"});
    const ToolResult r = Board(args);
    ASSERT_EQ(r.status, 0) << r.err;
    const int code = std::stoi(Find(r.out, R"(settled dac2Code +([0-9]+))"));
    EXPECT_EQ(code > 4095, c.wraps) << code;
    const int pin = std::stoi(Find(r.out, R"(\nDAC2 pin +[0-9.]+ V, 12-bit code ([0-9]+))"));
    EXPECT_EQ(pin, code & 0xFFF) << r.out;
    // One DAC code is 3.3 / 4095, about 0.0008 V, so this tolerance allows for the printed
    // rounding but not for a pin code that is off by one.
    EXPECT_NEAR(std::stod(Find(r.out, R"(\nDAC2 pin +([0-9.]+) V)")), 3.3 * pin / 4095, 1e-4);
    // The text is built from the code parsed above, so the warning has to quote the same number as
    // the settled line.
    const bool warned = r.out.find("warning: dac2Code " + std::to_string(code) +
                                   " is above 4095 and DAC2's pin shows only bits 11:0") !=
                        std::string::npos;
    EXPECT_EQ(warned, c.wraps) << r.out;
    // The limit is the same for both wrapping cases, whether a device or a tone drives PA2. In
    // volts it is 252.7 * 3.3 / 4096 = 0.2036.
    if (c.wraps) {
      EXPECT_NE(r.out.find("the largest input that reads correctly is 252.7 counts peak at the "
                           "reference frequency (0.2036 V at PA2 with VREF 3.3 V): attenuate the "
                           "input"),
                std::string::npos)
          << r.out;
    }
  }
}

// A chain of n low-passes.
std::string Chain(int n) {
  std::string text = "lowpass=5000";
  for (int i = 1; i < n; ++i) text += ",lowpass=5000";
  return text;
}

TEST(DeviceTool, BadDevicesAreUsageErrorsNamingTheElement) {
  const struct {
    std::vector<std::string> args;
    const char* error;
  } cases[] = {
      {{"--dut", "gian=1"}, "--dut gian=1: unknown element"},
      {{"--dut", "gain=0.1,lowpass=-5"}, "--dut lowpass=-5: the corner frequency must be above 0 Hz"},
      {{"--dut", "gain=nan"}, "--dut gain=nan: a gain in V/V must be a finite number"},
      {{"--dut", "resonance=1830"}, "--dut resonance=1830: needs HZ:Q"},
      {{"--dut", "resonance=1830:0"}, "--dut resonance=1830:0: Q must be above 0"},
      {{"--dut", "gain=0.1", "--dut", "hum=50"}, "--dut hum=50: needs HZ:VPEAK"},
      {{"--dut", ""}, "--dut empty device"},
      {{"--dut-sweep", "gain=0.1:0.2"}, "--dut-sweep gain=0.1:0.2: needs NAME=FROM:TO:POINTS"},
      {{"--dut-sweep", "gain=0.1:0.2:0"}, "--dut-sweep gain=0.1:0.2:0: POINTS must be a whole"},
      {{"--dut-sweep", "resonance=1:2:3"}, "--dut-sweep resonance=1:2:3: sweeps one of gain"},
      {{"--dut-sweep", "lowpass=0:100:3"},
       "--dut-sweep lowpass=0:100:3: lowpass=0: the corner frequency must be above 0 Hz"},
      {{"--dut", "gain=1", "--dut", "gain=2", "--dut-sweep", "gain=0:1:2"},
       "--dut-sweep takes at most one --dut"},
      {{"--dut", "gain=1", "--dut", "gain=2", "--csv", "x.csv"}, "--csv, --vcd and --trace record one board"},
      {{"--dut", "gain=1", "--amplitude", "100"}, "--amplitude excludes --dut"},
      {{"--dut", "gain=1", "--words", "w.txt"}, "excludes"},
      // Bounds on what a device may ask of the run.
      {{"--dut", "delay=1e300", "--seconds", "800"},
       "--dut delay=1e300: the delays add up to more than 10 s"},
      {{"--dut", "gain=1e308,gain=1e308"}, "--dut gain=1e308: the gain must be within +-1e6"},
      {{"--dut", "gain=1000,gain=1000,gain=10"}, "--dut the gains multiply to more than 1e6"},
      {{"--dut", "resonance=1e-9:1e300"}, "--dut resonance=1e-9:1e300: Q must be at most 1e+06"},
      {{"--dut", Chain(400)}, "--dut a device has at most 32 elements, not 400"},
      {{"--vref", "0"}, "--vref must be a number of volts from 1 to 5, not 0"},
      {{"--vref", "inf"}, "--vref must be a number of volts from 1 to 5"},
      // Far outside a board's VREF+ the readings were NaN or hundreds of digits.
      {{"--dut", "gain=0.1", "--vref", "5e-324"}, "--vref must be a number of volts from 1 to 5"},
      {{"--vref", "1.7e308"}, "--vref must be a number of volts from 1 to 5"},
      {{"--vref", "0.99"}, "--vref must be a number of volts from 1 to 5"},
      {{"--vref", "5.01"}, "--vref must be a number of volts from 1 to 5"},
  };
  for (const auto& c : cases) {
    const ToolResult r = Board(c.args);
    EXPECT_EQ(r.status, 2) << c.error;
    EXPECT_NE(r.err.find(c.error), std::string::npos) << r.err;
    EXPECT_EQ(Lines(r.err).size(), 1u) << r.err;
    EXPECT_EQ(r.out, "") << c.error;
  }
}

TEST(DeviceTool, CsvAndVcdCarryThePinsInVolts) {
  const std::string dir = MakeTempDir("device-tool");
  // A VREF other than the default 3.3 V shows up any conversion that ignores the option. With a
  // gain of 0.5, PA2 stays within 0.625 to 1.875 V, so no word is clamped and the formulas below
  // hold for each row.
  const ToolResult r = Board({"--dut", "gain=0.5", "--vref", "2.5", "--samples", "300", "--csv",
                              dir + "/d.csv", "--vcd", dir + "/d.vcd"});
  ASSERT_EQ(r.status, 0) << r.err;
  const auto csv = Lines(ReadFile(dir + "/d.csv"));
  ASSERT_EQ(csv.size(), 301u);
  EXPECT_EQ(csv[0], "time_s,pa2_word,dac1Code,dac2Code,interrupt_cycles,pa4_volts,pa2_volts");
  // Each row's PA4 is the previous sample's reference code in volts, and PA2
  // half of it around VREF/2, which the word is the ADC's reading of.
  for (size_t i = 2; i < csv.size(); ++i) {
    std::vector<std::string> row, previous;
    std::istringstream a(csv[i]), b(csv[i - 1]);
    for (std::string f; std::getline(a, f, ',');) row.push_back(f);
    for (std::string f; std::getline(b, f, ',');) previous.push_back(f);
    ASSERT_EQ(row.size(), 7u);
    const double pa4 = std::stod(row[5]), pa2 = std::stod(row[6]);
    // The DAC side divides by 4095 and the ADC side multiplies by 4096. A previous dac1Code of
    // 3000 gives PA4 = 1.831502 V, PA2 = 1.540751 V and the word floor(2524.37 + 0.5) = 2524.
    EXPECT_NEAR(pa4, 2.5 * std::stoi(previous[2]) / 4095, 1e-6) << csv[i];
    EXPECT_NEAR(pa2, 1.25 + 0.5 * (pa4 - 1.25), 2e-6) << csv[i];
    EXPECT_EQ(std::stoi(row[1]), static_cast<int>(std::floor(pa2 * 4096 / 2.5 + 0.5))) << csv[i];
  }
  const std::string vcd = ReadFile(dir + "/d.vcd");
  for (const char* name : {"PA4_volts", "PA2_volts", "PA5_volts"}) {
    EXPECT_NE(vcd.find(std::string("$var real 64 ")), std::string::npos);
    // The `\S+` stands for the identifier the VCD writer gives the signal, which the test leaves
    // open.
    EXPECT_TRUE(std::regex_search(vcd, std::regex(std::string(R"(\$var real 64 \S+ )") + name)))
        << name;
  }
  EXPECT_TRUE(std::regex_search(vcd, std::regex(R"(\nr1\.[0-9]+ )"))) << "a PA2 value near 1.25 V";
}

// The table row of `device` (its figures after the name).
std::string Row(const std::string& table, const std::string& device) {
  for (const std::string& line : Lines(table)) {
    // `rfind` from position 0 is a prefix test. The added space keeps "lowpass=5000,gain=0.1" from
    // matching the row of "lowpass=5000,gain=0.15".
    if (line.rfind(device + " ", 0) == 0) return line.substr(device.size());
  }
  ADD_FAILURE() << "no row for " << device << " in:\n" << table;
  return "";
}

TEST(DeviceTool, ManyDevicesAtOnceEqualOneAtATime) {
  // The third device carries noise, so its figures agree only if its noise sequence does not
  // depend on how many devices run or on its place in the list.
  const std::vector<std::string> devices = {"gain=0.05", "lowpass=1000,gain=0.1",
                                            "resonance=1830.84:10,gain=0.2,noise=0.003"};
  std::vector<std::string> args = {"--seconds", "0.4"};
  for (const std::string& d : devices) args.insert(args.end(), {"--dut", d});
  const ToolResult many = Board(args);
  ASSERT_EQ(many.status, 0) << many.err;
  EXPECT_NE(many.out.find("3 devices from PA4 to PA2 (VREF 3.3 V), one board each"),
            std::string::npos)
      << many.out;
  for (const std::string& d : devices) {
    // The run length must equal that of the combined run above, or the settled figures could
    // differ for that reason alone.
    const ToolResult one = Board({"--seconds", "0.4", "--dut", d});
    ASSERT_EQ(one.status, 0) << one.err;
    std::istringstream row(Row(many.out, d));
    std::string response, staircase, detector, vs_stair, vs_resp, code, pin, pin_gain;
    // Extraction follows the table's column order, so a new or moved column must be matched here.
    // The figures are compared as text, which means both reports must also print the same number
    // of decimals.
    row >> response >> staircase >> detector >> vs_stair >> vs_resp >> code >> pin >> pin_gain;
    EXPECT_EQ(Find(one.out, R"(device response +gain ([0-9.]+))"), response) << d;
    EXPECT_EQ(Find(one.out, R"(staircase prediction +gain ([0-9.]+))"), staircase) << d;
    EXPECT_EQ(Find(one.out, R"(detector reads +gain ([0-9.]+))"), detector) << d;
    EXPECT_EQ(Find(one.out, R"(settled dac2Code +([0-9]+))"), code) << d;
    EXPECT_EQ(Find(one.out, R"(\nDAC2 pin +[0-9.]+ V, 12-bit code ([0-9]+))"), pin) << d;
    // The single-device report puts a space before the percent sign and the table does not, hence
    // the sign added back here.
    EXPECT_EQ(Find(one.out, R"(reading error +([-+0-9.]+) %)") + "%", vs_stair) << d;
  }
  // The one past the wrap point is marked.
  EXPECT_NE(Row(many.out, devices[2]).find("wraps"), std::string::npos) << many.out;
  EXPECT_EQ(Row(many.out, devices[0]).find("wraps"), std::string::npos) << many.out;
}

TEST(DeviceTool, ASweepOfGainsDrawsTheCalibrationCurve) {
  const std::string dir = MakeTempDir("device-sweep");
  // The sweep includes both ends, so three points from 0.05 to 0.15 are 0.05, 0.1 and 0.15. Each
  // is appended to the `--dut` device, which gives the names looked up below.
  const ToolResult r =
      Board({"--seconds", "0.3", "--dut", "lowpass=5000", "--dut-sweep", "gain=0.05:0.15:3",
             "--plot", dir + "/cal.png"});
  ASSERT_EQ(r.status, 0) << r.err;
  for (const char* device : {"lowpass=5000,gain=0.05", "lowpass=5000,gain=0.1",
                             "lowpass=5000,gain=0.15"}) {
    // Called only for its check: a missing row is recorded as a failure.
    Row(r.out, device);
  }
  EXPECT_NE(r.out.find("wrap point             gain 0.1365"), std::string::npos) << r.out;
  // No `--csv` is passed; the curve's data file comes with `--plot`, under the same name with the
  // extension csv.
  const auto csv = Lines(ReadFile(dir + "/cal.csv"));
  ASSERT_EQ(csv.size(), 4u);
  EXPECT_EQ(csv[0], "response_gain,staircase_gain,detector_gain,pin_gain,settled_dac2,pin_code,device");
  // The device name contains a comma, so it has to be quoted to remain one CSV field.
  EXPECT_NE(csv[3].find(",\"lowpass=5000,gain=0.15\""), std::string::npos) << csv[3];
  EXPECT_TRUE(ReadPngHeader(ReadFile(dir + "/cal.png")).valid);
}

// Swept values stay numbers: values closer than six digits are devices of
// their own and named apart, and the spacing is no NaN of its own making.
TEST(DeviceTool, SweptValuesAreTheValuesAndAreNamedApart) {
  const ToolResult close = Board({"--seconds", "0.2", "--dut-sweep", "gain=1.0000001:1.0000009:3"});
  ASSERT_EQ(close.status, 0) << close.err;
  std::vector<std::string> responses;
  for (const char* device : {"gain=1.0000001", "gain=1.0000005", "gain=1.0000009"}) {
    std::istringstream row(Row(close.out, device));
    std::string response;
    row >> response;
    responses.push_back(response);
  }
  EXPECT_EQ(responses, (std::vector<std::string>{"1.000000", "1.000001", "1.000001"}));
  // Ends far apart: the value refused is the user's own end, not a NaN.
  const ToolResult wide = Board({"--seconds", "0.2", "--dut-sweep", "gain=-1e308:1e308:3"});
  EXPECT_EQ(wide.status, 2);
  EXPECT_NE(wide.err.find("gain=-1e+308: the gain must be within +-1e6"), std::string::npos)
      << wide.err;
  EXPECT_EQ(wide.err.find("nan"), std::string::npos) << wide.err;
  // Between ends of opposite sign the middle is exactly 0: a gain of 0
  // reads as no error rather than an infinite one.
  const ToolResult zero = Board({"--seconds", "0.2", "--dut-sweep", "gain=-1e6:1e6:3"});
  ASSERT_EQ(zero.status, 0) << zero.err;
  EXPECT_NE(Row(zero.out, "gain=0").find("n/a        n/a"), std::string::npos) << zero.out;
  for (const char* bad : {"nan", "inf"}) EXPECT_EQ(zero.out.find(bad), std::string::npos) << zero.out;
}

// A device of gain 0 has no dB and no relative error: the summary says so
// rather than printing infinities.
TEST(DeviceTool, AGainOfZeroPrintsNoInfinity) {
  const ToolResult r = Board({"--seconds", "0.2", "--dut", "gain=0"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("device response        gain 0.000000 (no dB)"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("reading error          n/a against the staircase, n/a against the "
                       "transfer function"),
            std::string::npos)
      << r.out;
  for (const char* bad : {"nan", "inf"}) EXPECT_EQ(r.out.find(bad), std::string::npos) << r.out;
}

TEST(DeviceTool, ADeviceWhoseRunTakesNoSampleFailsTheCommand) {
  // Without a crystal the image never leaves its clock set-up.
  const ToolResult r = Board({"--no-crystal", "--seconds", "0.05", "--dut", "gain=0.1", "--dut",
                              "gain=0.2"});
  // A run that fails exits with 1, unlike the 2 of a usage error. The device still gets its table
  // row, with the reason in it.
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(Row(r.out, "gain=0.2").find("run failed: no sample was taken (stopped: cycle limit)"),
            std::string::npos)
      << r.out;
}

}  // namespace
}  // namespace lockin::test
