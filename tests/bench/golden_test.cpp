// Every byte lockin-board writes for two short runs, the default tone and
// the fault injection of whole ADC2 words, against files kept from an
// earlier build. The board's shape may change; what it computes may not.
//
// When a change is meant to alter the outputs (new firmware, a new column),
// rewrite the files with LOCKIN_UPDATE_GOLDEN=1 and say why in the commit.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "run_tool.h"

namespace lockin::test {
namespace {

const std::string kTool = LOCKIN_BOARD_PATH;
const std::string kImage = LOCKIN_FIRMWARE_IMAGE;
const std::string kGolden = LOCKIN_GOLDEN_DIR;

void ReplaceAll(std::string* text, const std::string& from, const std::string& to) {
  for (size_t at = text->find(from); at != std::string::npos; at = text->find(from, at + to.size())) {
    text->replace(at, from.size(), to);
  }
}

// The summary without what differs from run to run: the wall-clock speed,
// and the paths of this checkout and of this run's folder.
std::string Normalised(std::string out, const std::string& dir) {
  const size_t speed = out.find("simulation speed");
  if (speed != std::string::npos) out.erase(speed, out.find('\n', speed) + 1 - speed);
  ReplaceAll(&out, kImage, "IMAGE");
  ReplaceAll(&out, dir, "OUT");
  return out;
}

// Runs the tool with `args` and compares its summary, CSV, VCD and trace
// with the kept files named `name`.*; `words`, when given, is the word file
// DIR/words.txt.
void ExpectSameAsKept(const std::string& name, std::vector<std::string> args,
                      const std::string& words = "") {
  const std::string dir = MakeTempDir("golden-" + name);
  if (!words.empty()) WriteFile(dir + "/words.txt", words);
  std::vector<std::string> argv = {kTool, "--image", kImage};
  for (std::string& a : args) {
    ReplaceAll(&a, "DIR", dir);
    argv.push_back(a);
  }
  for (const char* kind : {"csv", "vcd", "trace"}) {
    argv.insert(argv.end(), {std::string("--") + kind, dir + "/" + name + "." + kind});
  }
  const ToolResult r = RunTool(argv);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.err, "");
  WriteFile(dir + "/" + name + ".summary", Normalised(r.out, dir));
  const bool update = std::getenv("LOCKIN_UPDATE_GOLDEN") != nullptr;
  for (const char* kind : {"summary", "csv", "vcd", "trace"}) {
    const std::string file = name + "." + kind;
    const std::string now = ReadFile(dir + "/" + file);
    ASSERT_FALSE(now.empty()) << file;
    if (update) {
      WriteFile(kGolden + "/" + file, now);
      continue;
    }
    const std::string kept = ReadFile(kGolden + "/" + file);
    ASSERT_FALSE(kept.empty()) << kGolden << "/" << file << " is missing";
    // Not EXPECT_EQ on the texts: a trace is 400 KB. Say where they part.
    size_t at = 0;
    while (at < now.size() && at < kept.size() && now[at] == kept[at]) ++at;
    const size_t line_start = kept.rfind('\n', at == 0 ? 0 : at - 1);
    const size_t from = line_start == std::string::npos ? 0 : line_start + 1;
    EXPECT_TRUE(now == kept) << file << " differs from the kept one at byte " << at
                             << " (sizes " << now.size() << " and " << kept.size()
                             << "); kept line:\n" << kept.substr(from, kept.find('\n', from) - from)
                             << "\nnow:\n" << now.substr(from, now.find('\n', from) - from)
                             << "\nthis run's files are in " << dir;
  }
}

TEST(KeptOutputs, DefaultToneRun) { ExpectSameAsKept("default", {"--samples", "200"}); }

TEST(KeptOutputs, WholeAdc2WordsRun) {
  // Words with their upper bits set: the firmware must mask bits 31:12.
  std::string words;
  uint32_t w = 0x12345678u;
  for (int i = 0; i < 150; ++i) {
    w = w * 1664525u + 1013904223u;
    words += std::to_string(w) + "\n";
  }
  ExpectSameAsKept("raw", {"--raw-adc2-words", "--words", "DIR/words.txt", "--samples", "150"},
                   words);
}

}  // namespace
}  // namespace lockin::test
