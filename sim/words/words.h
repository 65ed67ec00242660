// ADC sample word files: one word per line, decimal or 0x-prefixed hex,
// 0..4294967295; white space around a word is ignored; blank lines and lines
// starting with '#' are skipped. Read by lockin-sim and by the virtual board.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

namespace lockin::words {

// A word line is short; a longer one is a bad line, read no further. A
// comment line may be of any length: it is skipped as it is read.
inline constexpr size_t kMaxLineLength = 1024;

// Parses one word with no surrounding white space. Empty on anything else:
// signs, junk, overflow past 32 bits, a bare "0x".
std::optional<uint32_t> Parse(std::string_view text);

// Reads words line by line from a stream without holding the whole input:
// at most kMaxLineLength characters of a line are ever kept.
class Reader {
 public:
  explicit Reader(std::FILE* in) : in_(in) {}
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  enum class Status { kWord, kEnd, kBadLine, kReadError };

  // Next word into *word; on kBadLine, BadText(), LineNumber() and
  // TooLong() tell which line and why.
  Status Next(uint32_t* word);

  uint64_t LineNumber() const { return line_number_; }
  const std::string& BadText() const { return bad_text_; }
  bool TooLong() const { return too_long_; }

 private:
  std::FILE* in_;
  std::string line_;
  uint64_t line_number_ = 0;
  std::string bad_text_;
  bool too_long_ = false;
};

// Formats the one-line complaint about a bad line, without a newline.
std::string DescribeBadLine(uint64_t line_number, std::string_view text, bool too_long = false);

}  // namespace lockin::words
