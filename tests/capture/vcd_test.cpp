/*
 * Drives the VCD writer through whole files and compares the text read back from disk, so layout,
 * ordering and number formatting are pinned down exactly. Each test adds its signals before
 * opening, since the header declares them and dumps their initial values. Changes follow in time
 * order, and the closing call supplies the end time.
 */
#include <gtest/gtest.h>

#include "run_tool.h"
#include "vcd.h"

namespace lockin::test {
namespace {

TEST(VcdWriter, WritesHeaderInitialValuesAndOnlyRealChanges) {
  const std::string path = MakeTempDir("vcd") + "/t.vcd";
  capture::VcdWriter vcd;
  const auto pe8 = vcd.AddSignal("PE8", 1);
  const auto dac = vcd.AddSignal("dac1Code", 12, 5);
  ASSERT_TRUE(vcd.Open(path));
  vcd.Change(100, pe8, 1);
  vcd.Change(100, dac, 0x1FFF);  // masked to 12 bits
  vcd.Change(150, pe8, 1);       // no change: nothing written
  vcd.Change(200, pe8, 0);
  ASSERT_TRUE(vcd.Close(1000));

  // Signals are identified by consecutive characters from '!' on, so the second one is a double
  // quote. Both changes at 100 share one time stamp, and 150 gets none because nothing changed
  // there.
  EXPECT_EQ(ReadFile(path),
            "$timescale 1ns $end\n$scope module board $end\n"
            "$var wire 1 ! PE8 $end\n$var reg 12 \" dac1Code $end\n"
            "$upscope $end\n$enddefinitions $end\n$dumpvars\n0!\nb101 \"\n$end\n"
            "#100\n1!\nb111111111111 \"\n#200\n0!\n#1000\n");
}

TEST(VcdWriter, WidthsOutsideOneTo64BitsAreClampedToThem) {
  const std::string path = MakeTempDir("vcd") + "/w.vcd";
  capture::VcdWriter vcd;
  vcd.AddSignal("none", 0, 3);
  vcd.AddSignal("wide", 100, ~uint64_t{0});
  ASSERT_TRUE(vcd.Open(path));
  ASSERT_TRUE(vcd.Close(0));
  const std::string text = ReadFile(path);
  EXPECT_NE(text.find("$var wire 1 ! none $end\n"), std::string::npos) << text;
  EXPECT_NE(text.find("$var reg 64 \" wide $end\n"), std::string::npos) << text;
  // The initial value is cut to the clamped width: 3 is binary 11, and its low bit leaves 1.
  EXPECT_NE(text.find("\n1!\nb" + std::string(64, '1') + " \"\n"), std::string::npos) << text;
}

TEST(VcdWriter, ReportsAFileThatCannotBeOpened) {
  capture::VcdWriter vcd;
  vcd.AddSignal("x", 1);
  EXPECT_FALSE(vcd.Open("/nonexistent-dir/x.vcd"));
  // After a failed open, closing must report failure too.
  EXPECT_FALSE(vcd.Close(0));
}

TEST(VcdWriter, RealSignalsCarryVoltsBesideTheCodes) {
  const std::string path = MakeTempDir("vcd") + "/r.vcd";
  capture::VcdWriter vcd;
  const auto code = vcd.AddSignal("DAC1", 12);
  const auto volts = vcd.AddRealSignal("PA4", 0.0);
  ASSERT_TRUE(vcd.Open(path));
  vcd.Change(10, code, 2048);
  vcd.ChangeReal(10, volts, 3.3 * 2048 / 4095);
  vcd.ChangeReal(20, volts, 3.3 * 2048 / 4095);  // no change: nothing written
  vcd.ChangeReal(30, volts, -0.1);
  vcd.Change(40, volts, 7);  // a real signal takes no bit vector
  vcd.ChangeReal(40, code, 1.5);  // nor a code a real value
  ASSERT_TRUE(vcd.Close(50));
  // The stamps go from 30 straight to 50: the two mismatched changes at 40 leave not even a time
  // stamp. Volts are printed with up to 17 significant digits, enough to restore the exact double,
  // hence the long form of -0.1.
  EXPECT_EQ(ReadFile(path),
            "$timescale 1ns $end\n$scope module board $end\n"
            "$var reg 12 ! DAC1 $end\n$var real 64 \" PA4 $end\n"
            "$upscope $end\n$enddefinitions $end\n$dumpvars\nb0 !\nr0 \"\n$end\n"
            "#10\nb100000000000 !\nr1.6504029304029304 \"\n#30\nr-0.10000000000000001 \"\n#50\n");
}

}  // namespace
}  // namespace lockin::test
