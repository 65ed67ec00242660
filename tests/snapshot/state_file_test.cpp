// The state file: sections come back as they were saved, and every kind of
// bad file is refused with its one line: not one, truncated anywhere, any
// byte flipped, another version, another image, absurd counts and lengths.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "run_tool.h"
#include "state_file.h"

namespace lockin::snapshot {
namespace {

constexpr uint64_t kImage = 0x1234'5678'9abc'def0ull;

std::vector<uint8_t> Bytes(const std::string& text) { return {text.begin(), text.end()}; }

std::vector<uint8_t> Sample() {
  StateWriter w;
  w.Add("sram", Bytes("0123456789abcdef"));
  w.Add("empty", {});
  w.Add("core", Bytes("r0r1r2"));
  return w.Finish(kImage);
}

// Little-endian `value` into bytes [at, at + size), and the checksum made
// good again: a file that is whole but says what the case wants.
std::vector<uint8_t> Rewritten(std::vector<uint8_t> file, size_t at, int size, uint64_t value) {
  for (int i = 0; i < size; ++i) file[at + static_cast<size_t>(i)] = static_cast<uint8_t>(value >> (8 * i));
  const uint64_t sum = Fingerprint(std::span(file).first(file.size() - 8));
  for (int i = 0; i < 8; ++i) file[file.size() - 8 + static_cast<size_t>(i)] = static_cast<uint8_t>(sum >> (8 * i));
  return file;
}

std::string Why(const std::vector<uint8_t>& file, uint64_t image = kImage) {
  std::string why;
  const auto reader = StateReader::Parse(file, image, &why);
  if (reader) return "accepted";
  EXPECT_EQ(why.find('\n'), std::string::npos) << why;
  return why;
}

TEST(StateFile, SectionsComeBackAsSaved) {
  const std::vector<uint8_t> file = Sample();
  std::string why;
  const auto reader = StateReader::Parse(file, kImage, &why);
  ASSERT_TRUE(reader) << why;
  EXPECT_EQ(reader->Sections(), 3u);
  const auto sram = reader->Section("sram");
  ASSERT_TRUE(sram);
  EXPECT_EQ(std::vector<uint8_t>(sram->begin(), sram->end()), Bytes("0123456789abcdef"));
  ASSERT_TRUE(reader->Section("empty"));
  EXPECT_TRUE(reader->Section("empty")->empty());
  EXPECT_EQ(std::string(reader->Section("core")->begin(), reader->Section("core")->end()), "r0r1r2");
  EXPECT_FALSE(reader->Section("absent"));
  // Through a file on disk as well.
  const std::string path = test::MakeTempDir("state") + "/board.state";
  ASSERT_EQ(WriteStateFile(path, file), "");
  std::vector<uint8_t> read;
  ASSERT_EQ(ReadStateFile(path, &read), "");
  EXPECT_EQ(read, file);
  EXPECT_NE(ReadStateFile(path + ".absent", &read).find("cannot read " + path + ".absent"),
            std::string::npos);
}

TEST(StateFile, BadFilesAreRefusedWithTheirOneLine) {
  const std::vector<uint8_t> good = Sample();
  const size_t first_section = 32;  // the header's size
  struct Case {
    const char* name;
    std::vector<uint8_t> file;
    uint64_t image;
    std::string why;  // the start of the line
  };
  const Case cases[] = {
      {"the good file (positive control)", good, kImage, "accepted"},
      {"empty", {}, kImage, "not a lockin state file"},
      {"another kind of file", Bytes("\x7f" "ELF and then some more bytes of it, long enough"),
       kImage, "not a lockin state file"},
      {"cut inside the header", std::vector<uint8_t>(good.begin(), good.begin() + 20), kImage,
       "truncated: 20 bytes"},
      {"cut inside a section", std::vector<uint8_t>(good.begin(), good.end() - 20), kImage,
       "truncated: " + std::to_string(good.size() - 20) + " of " + std::to_string(good.size())},
      {"last byte missing", std::vector<uint8_t>(good.begin(), good.end() - 1), kImage,
       "truncated: "},
      {"a byte added", [&] { auto f = good; f.push_back(0); return f; }(), kImage,
       "damaged: 1 bytes past its end"},
      {"another image", good, kImage + 1, "saved from another image"},
      {"another version", Rewritten(good, 8, 4, 2), kImage,
       "state file version 2, this build reads version 1"},
      {"absurd section count", Rewritten(good, 12, 4, 0xFFFFFFFF), kImage,
       "damaged: 4294967295 sections, more than 256"},
      {"a count past the sections", Rewritten(good, 12, 4, 4), kImage,
       "damaged: section 3 runs past the end of the file"},
      {"absurd name length", Rewritten(good, first_section, 4, 0x7FFFFFFF), kImage,
       "damaged: section 0 runs past the end of the file"},
      {"absurd section length", Rewritten(good, first_section + 4 + 4, 8, uint64_t{1} << 62),
       kImage, "damaged: section 0 runs past the end of the file"},
      {"a count short of the sections", Rewritten(good, 12, 4, 2), kImage,
       "damaged: bytes after its last section"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Why(c.file, c.image).rfind(c.why, 0), 0u) << c.name << ": " << Why(c.file, c.image);
  }
}

TEST(StateFile, EveryFlippedByteIsRefused) {
  const std::vector<uint8_t> good = Sample();
  for (size_t at = 0; at < good.size(); ++at) {
    for (const uint8_t flip : {uint8_t{0x01}, uint8_t{0x80}, uint8_t{0xFF}}) {
      std::vector<uint8_t> bad = good;
      bad[at] ^= flip;
      EXPECT_NE(Why(bad), "accepted") << "byte " << at << " ^ " << int{flip};
    }
  }
}

}  // namespace
}  // namespace lockin::snapshot
