// ADC sample word files: one word per line, decimal or 0x-prefixed hex,
// 0..4294967295; white space around a word is ignored; blank lines and lines
// starting with '#' are skipped. Read by lockin-sim and by the virtual board.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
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
// the stream is read in large blocks into one buffer that lines are parsed
// in place from, so a word costs no allocation and no call per character.
// A line longer than kMaxLineLength is read no further.
class Reader {
 public:
  // Reads `in` through its file descriptor when it has one (so that a pipe
  // gives its lines as they come), else through stdio; nothing else may
  // read `in` meanwhile.
  explicit Reader(std::FILE* in);
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  enum class Status { kWord, kEnd, kBadLine, kReadError };

  // Next word into *word; on kBadLine, BadText(), LineNumber() and
  // TooLong() tell which line and why.
  Status Next(uint32_t* word);

  // Up to `most` words into `out`, as Next would give them one by one; the
  // count. *status is kWord when `most` were read, else what ended them.
  // Lines of plain decimal digits take a short path.
  size_t Read(uint32_t* out, size_t most, Status* status);

  uint64_t LineNumber() const { return line_number_; }
  const std::string& BadText() const { return bad_text_; }
  bool TooLong() const { return too_long_; }

 private:
  // What a whole line gives: a word or a bad line; nothing when it is
  // skipped.
  std::optional<Status> Line(std::string_view line, uint32_t* word);
  // A line of more than kMaxLineLength characters so far: a comment, to be
  // skipped to its end, or a bad line.
  bool IsComment(std::string_view start) const;
  Status TooLongLine(std::string_view start);
  // Skips the rest of a comment line; false on a read error.
  bool SkipLine();
  // Moves the unread part to the front and reads more after it; false at
  // the end of the input or on a read error (error_).
  bool Fill();

  std::FILE* in_;
  int fd_;
  std::unique_ptr<char[]> buffer_;
  size_t begin_ = 0, end_ = 0;  // the unread part of buffer_
  bool at_end_ = false, error_ = false;
  uint64_t line_number_ = 0;
  std::string bad_text_;
  bool too_long_ = false;
};

// Formats the one-line complaint about a bad line, without a newline.
std::string DescribeBadLine(uint64_t line_number, std::string_view text, bool too_long = false);

}  // namespace lockin::words
