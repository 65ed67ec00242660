// lockin-sim stream as a user runs it: files, standard input, bad lines.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "../signal_chain/fresh_state.h"
#include "run_tool.h"
#include "signal_chain.h"

namespace lockin::test {
namespace {

const std::string kTool = LOCKIN_SIM_PATH;

// What the tool must print for these words, from the chain itself.
std::string ExpectedCodes(const std::vector<uint32_t>& words) {
  RestorePowerOnState();
  LockIn_BuildTable();
  std::string text;
  for (uint32_t w : words) {
    const LockIn_Output out = LockIn_ProcessSample(w);
    text += std::to_string(out.dac1Code) + " " + std::to_string(out.dac2Code) + "\n";
  }
  return text;
}

class StreamCommand : public ::testing::Test {
 protected:
  std::string dir_ = MakeTempDir("stream");
  std::string Path(const std::string& name) const { return dir_ + "/" + name; }
};

TEST_F(StreamCommand, FileAndStandardInputGiveTheSameCodes) {
  // Decimal and hex, padding, a CRLF line, comments, blank lines, upper bits.
  const std::string input =
      "# a comment\n2048\n  0x800\t\n\n0X1800\r\n4095\n0xFFFFFFFF\n4294967295\n0\n"
      "   # indented comment\n00017\n0xabcDEF\n \t\r\n#\n0x0\n0x00000000ffffffff\n"
      "000004294967295\n";
  // Leading zeros do not count against the 32 bits: the value does.
  const std::vector<uint32_t> words = {2048, 0x800, 0x1800, 4095, 0xFFFFFFFF, 4294967295u,
                                       0, 17, 0xABCDEF, 0, 0xFFFFFFFF, 4294967295u};
  WriteFile(Path("in.txt"), input);

  const ToolResult fromFile = RunTool({kTool, "stream", Path("in.txt")});
  const ToolResult fromStdin = RunTool({kTool, "stream"}, Path("in.txt"));
  const ToolResult fromDash = RunTool({kTool, "stream", "-"}, Path("in.txt"));

  EXPECT_EQ(fromFile.status, 0) << fromFile.err;
  EXPECT_EQ(fromFile.out, ExpectedCodes(words));
  EXPECT_EQ(fromStdin.out, fromFile.out);
  EXPECT_EQ(fromDash.out, fromFile.out);
  EXPECT_EQ(fromStdin.status, 0);
  EXPECT_EQ(fromFile.err, "");
}

TEST_F(StreamCommand, ALastLineWithoutNewlineCounts) {
  WriteFile(Path("in.txt"), "1\n2");
  const ToolResult result = RunTool({kTool, "stream", Path("in.txt")});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out, ExpectedCodes({1, 2}));
}

TEST_F(StreamCommand, BadLineStopsWithItsNumberAndTextAfterWritingTheLinesBefore) {
  for (const std::string bad : {"hello", "-1", "4294967296", "0x100000000", "12 34", "12abc",
                                "0x", "+5", "1.5", "0x12g"}) {
    WriteFile(Path("in.txt"), "# header\n100\n\n0x200\n" + bad + "\n300\n");
    const ToolResult result = RunTool({kTool, "stream", Path("in.txt")});
    EXPECT_EQ(result.status, 2) << bad;
    EXPECT_EQ(result.out, ExpectedCodes({100, 0x200})) << bad;
    EXPECT_NE(result.err.find("line 5"), std::string::npos) << result.err;
    EXPECT_NE(result.err.find("'" + bad + "'"), std::string::npos) << result.err;
    EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
  }
}

// The message stays one line whatever the bad text holds: control
// characters are escaped (a NUL must not cut it short) and a long line is
// shortened.
TEST_F(StreamCommand, BadTextIsShownEscapedAndShortened) {
  struct Case {
    std::string line;
    std::string shown;
  };
  for (const Case& c : {Case{std::string("12\0" "34", 5), "'12\\x0034'"},
                        Case{"12\r34", "'12\\r34'"},
                        Case{"5\t6", "'5\\t6'"},
                        Case{"7\x1b[2J", "'7\\x1B[2J'"},
                        Case{std::string(100, '9'), "'" + std::string(60, '9') + "...'"}}) {
    WriteFile(Path("in.txt"), "1\n" + c.line + "\n");
    const ToolResult result = RunTool({kTool, "stream", Path("in.txt")});
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.out, ExpectedCodes({1}));
    EXPECT_NE(result.err.find("line 2: "), std::string::npos) << result.err;
    EXPECT_NE(result.err.find(c.shown + "\n"), std::string::npos) << result.err;
    EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
  }
}

// A run whose codes cannot be written fails instead of reporting success.
TEST_F(StreamCommand, OutputThatCannotBeWrittenIsAnError) {
  WriteFile(Path("in.txt"), "1\n2\n3\n");
  const ToolResult result = RunTool(
      {"/bin/sh", "-c", "exec \"$0\" stream \"$1\" > /dev/full", kTool, Path("in.txt")});
  EXPECT_EQ(result.status, 2);
  EXPECT_NE(result.err.find("cannot write standard output: No space left on device"),
            std::string::npos)
      << result.err;
}

TEST_F(StreamCommand, MissingFileAndBadUsageExitWithStatusTwo) {
  const ToolResult missing = RunTool({kTool, "stream", Path("absent.txt")});
  EXPECT_EQ(missing.status, 2);
  EXPECT_NE(missing.err.find("absent.txt"), std::string::npos) << missing.err;

  const ToolResult folder = RunTool({kTool, "stream", dir_});
  EXPECT_EQ(folder.status, 2);
  EXPECT_NE(folder.err.find("cannot read " + dir_ + " after line 0: Is a directory"),
            std::string::npos)
      << folder.err;

  EXPECT_EQ(RunTool({kTool, "stream", "a", "b"}).status, 2);
  EXPECT_EQ(RunTool({kTool, "--no-such-option"}).status, 2);
  EXPECT_EQ(RunTool({kTool}).status, 2);

  const ToolResult help = RunTool({kTool, "stream", "--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("stream"), std::string::npos);
  EXPECT_EQ(RunTool({kTool, "--help"}).status, 0);
}

// A word line is short: one past the limit is a bad line, whatever follows
// it, and the input is read no further. A comment line of any length is
// skipped; the limit itself is a good line.
TEST_F(StreamCommand, OverLongLineIsABadLineWithItsNumber) {
  const std::string limit(1024 - 4, ' ');
  WriteFile(Path("in.txt"), "1\n#" + std::string(100000, 'c') + "\n" + limit + "4095\n" +
                                std::string(1024, '0') + "1\n2\n");
  const ToolResult result = RunTool({kTool, "stream", Path("in.txt")});
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(result.out, ExpectedCodes({1, 4095}));
  EXPECT_NE(result.err.find("line 4: longer than 1024 characters"), std::string::npos)
      << result.err;
  EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
}

// An endless line, as /dev/zero gives, fails at once in little memory.
TEST_F(StreamCommand, EndlessInputFailsFast) {
  const ToolResult result = RunTool({kTool, "stream", "/dev/zero"});
  EXPECT_EQ(result.status, 2);
  EXPECT_NE(result.err.find("line 1: longer than 1024 characters"), std::string::npos)
      << result.err;
  EXPECT_NE(result.err.find("'\\x00\\x00"), std::string::npos) << result.err;
  EXPECT_LT(result.peakRssKiB, 64 * 1024);
}

// Ten million words go through without the input being held: the peak
// memory of the run stays far below the input's size.
TEST_F(StreamCommand, TenMillionWordsStreamInBoundedMemory) {
  constexpr int kWords = 10'000'000;
  {
    std::FILE* f = std::fopen(Path("big.txt").c_str(), "w");
    ASSERT_NE(f, nullptr);
    for (int n = 0; n < kWords; ++n) std::fprintf(f, "%d\n", 2048 + (n % 7) * 100);
    std::fclose(f);
  }
  const ToolResult result = RunTool({kTool, "stream", Path("big.txt")});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(std::count(result.out.begin(), result.out.end(), '\n'), kWords);
  EXPECT_LT(result.peakRssKiB, 64 * 1024) << "input is about 50 MB";
}

}  // namespace
}  // namespace lockin::test
