// lockin-sim stream as a user runs it: files, standard input, bad lines.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <random>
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

std::string ToHex(uint32_t w) {
  char text[16];
  std::snprintf(text, sizeof text, "%X", w);
  return text;
}

// Words as raw little-endian bytes of `size` each.
std::string LittleEndian(const std::vector<uint32_t>& words, unsigned size) {
  std::string bytes;
  for (uint32_t w : words) {
    for (unsigned b = 0; b < size; ++b) bytes += static_cast<char>((w >> (8 * b)) & 0xFF);
  }
  return bytes;
}

// What --output-format i32le must write for these words.
std::string BinaryCodes(const std::vector<uint32_t>& words) {
  RestorePowerOnState();
  LockIn_BuildTable();
  std::vector<uint32_t> codes;
  for (uint32_t w : words) {
    const LockIn_Output out = LockIn_ProcessSample(w);
    codes.push_back(static_cast<uint32_t>(out.dac1Code));
    codes.push_back(static_cast<uint32_t>(out.dac2Code));
  }
  return LittleEndian(codes, 4);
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

// Lines of every form, many of them across the reader's 64 KiB blocks, from
// a file and through a pipe (whose reads come in pieces): the same codes as
// the chain gives the words.
TEST_F(StreamCommand, LinesAcrossReadBlocksGiveTheWordsCodes) {
  std::mt19937 rng(5);
  std::string input;
  std::vector<uint32_t> words;
  for (int n = 0; n < 60000; ++n) {
    const uint32_t w = rng() & 0xFFF;
    switch (rng() % 6) {
      case 0: input += std::to_string(w) + "\n"; break;
      case 1: input += "  0x" + ToHex(w) + "\t\r\n"; break;
      case 2: input += "# comment " + std::string(rng() % 3000, 'c') + "\n" + std::to_string(w) + "\n"; break;
      case 3: input += std::string(rng() % 1000, ' ') + std::to_string(w) + "\n"; break;
      case 4: input += "\n\n000" + std::to_string(w) + "\n"; break;
      default: input += std::to_string(w) + "\r\n"; break;
    }
    words.push_back(w);
  }
  input += "4095";  // and a last line without its newline
  words.push_back(4095);
  WriteFile(Path("in.txt"), input);
  const std::string expected = ExpectedCodes(words);
  const ToolResult file = RunTool({kTool, "stream", Path("in.txt")});
  EXPECT_EQ(file.status, 0) << file.err;
  EXPECT_TRUE(file.out == expected) << "from a file";
  const ToolResult pipe = RunTool(
      {"/bin/sh", "-c", "cat \"$1\" | exec \"$0\" stream", kTool, Path("in.txt")});
  EXPECT_EQ(pipe.status, 0) << pipe.err;
  EXPECT_TRUE(pipe.out == expected) << "through a pipe";
}

// Raw little-endian words, 16 or 32 bits, give the codes of the same text
// words; codes come out as text or as little-endian 32-bit pairs.
TEST_F(StreamCommand, BinaryWordsAndCodesAreTheTextOnes) {
  std::mt19937 rng(9);
  std::vector<uint32_t> words(9000);  // more than two of the kernel's blocks
  for (uint32_t& w : words) w = rng() & 0xFFF;
  words[0] = 0;
  words[1] = 4095;
  const std::string text = ExpectedCodes(words);
  const std::string binary = BinaryCodes(words);
  for (const unsigned size : {2u, 4u}) {
    const std::string format = size == 2 ? "u16le" : "u32le";
    WriteFile(Path("in.bin"), LittleEndian(words, size));
    for (const std::string output : {"text", "i32le"}) {
      const ToolResult r = RunTool({kTool, "stream", Path("in.bin"), "--input-format", format,
                                    "--output-format", output});
      EXPECT_EQ(r.status, 0) << format << " " << output << ": " << r.err;
      EXPECT_TRUE(r.out == (output == "text" ? text : binary)) << format << " " << output;
      EXPECT_EQ(r.err, "");
    }
  }
  // Text words with binary codes, from standard input.
  WriteFile(Path("in.txt"), "1\n2\n3\n");
  const ToolResult r = RunTool({kTool, "stream", "--output-format", "i32le"}, Path("in.txt"));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, BinaryCodes({1, 2, 3}));
}

// A binary word above 4095 or a truncated last word stops the run with
// status 2 and one line naming it, after the codes of every word before.
TEST_F(StreamCommand, BadBinaryWordsStopAfterTheCodesBeforeThem) {
  struct Case {
    const char* name;
    unsigned size;
    std::vector<uint32_t> words;
    size_t extra_bytes;     // after the words: a truncated one
    size_t good;            // words whose codes are written
    const char* complaint;  // in the message
  };
  std::vector<uint32_t> long_run(5000, 2048);
  long_run[4500] = 4096;
  const Case cases[] = {
      {"u16le above 4095", 2, {10, 20, 4096, 30}, 0, 2, "in.bin: word 2 is 4096, above 4095"},
      {"u16le top bits", 2, {0x8000}, 0, 0, "in.bin: word 0 is 32768, above 4095"},
      {"u32le upper half", 4, {1, 0x10000}, 0, 1, "in.bin: word 1 is 65536, above 4095"},
      {"past a block", 2, long_run, 0, 4500, "in.bin: word 4500 is 4096, above 4095"},
      {"u16le odd byte", 2, {5, 6, 7}, 1, 3,
       "in.bin ends in a truncated word: 1 byte after 3 whole words of 2 bytes"},
      {"u32le three bytes", 4, {5}, 3, 1,
       "in.bin ends in a truncated word: 3 bytes after 1 whole words of 4 bytes"},
      {"less than a word", 4, {}, 2, 0,
       "in.bin ends in a truncated word: 2 bytes after 0 whole words of 4 bytes"},
  };
  for (const Case& c : cases) {
    WriteFile(Path("in.bin"), LittleEndian(c.words, c.size) + std::string(c.extra_bytes, '\x01'));
    const ToolResult r = RunTool({kTool, "stream", Path("in.bin"), "--input-format",
                                  c.size == 2 ? "u16le" : "u32le"});
    EXPECT_EQ(r.status, 2) << c.name;
    const std::vector<uint32_t> good(c.words.begin(),
                                     c.words.begin() + static_cast<std::ptrdiff_t>(c.good));
    EXPECT_TRUE(r.out == ExpectedCodes(good)) << c.name;
    EXPECT_NE(r.err.find(c.complaint), std::string::npos) << c.name << ": " << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << c.name << ": " << r.err;
  }
  // Positive control: the same words whole and in range pass.
  WriteFile(Path("in.bin"), LittleEndian({10, 20, 4095, 30}, 2));
  EXPECT_EQ(RunTool({kTool, "stream", Path("in.bin"), "--input-format", "u16le"}).status, 0);
  // An unknown format is bad usage.
  for (const char* option : {"--input-format", "--output-format"}) {
    EXPECT_EQ(RunTool({kTool, "stream", Path("in.bin"), option, "u8"}).status, 2) << option;
  }
}

}  // namespace
}  // namespace lockin::test
