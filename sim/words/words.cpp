/*
 * Reads ADC sample words from a text stream, one line at a time, and words the complaint about a
 * line that is not one. The reader gathers a line up to a fixed length, trims it and hands it to
 * the parser; blank and comment lines are passed over but still counted. The details of a bad line
 * stay in the reader until a later bad line replaces them.
 */
#include "words.h"

#include <cstdio>

#include "shown.h"

namespace lockin::words {

namespace {

// Independent of the locale, and takes negative char values, which std::isspace does not. Counting
// '\r' as space lets CRLF files read like LF ones.
bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

// The result is a view into the caller's text, empty if all of it is blank.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsSpace(s.back())) s.remove_suffix(1);
  return s;
}

int DigitValue(char c, int base) {
  int v = -1;
  if (c >= '0' && c <= '9') v = c - '0';
  else if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
  else if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
  // A hex letter has a value of 10 or more, so base 10 refuses it here.
  return v < base ? v : -1;
}

}  // namespace

std::optional<uint32_t> Parse(std::string_view text) {
  int base = 10;
  // More than two characters are required, so a bare "0x" stays decimal and fails at its 'x'.
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    text.remove_prefix(2);
  }
  if (text.empty()) return std::nullopt;
  uint64_t value = 0;
  for (char c : text) {
    const int digit = DigitValue(c, base);
    if (digit < 0) return std::nullopt;
    value = value * static_cast<uint64_t>(base) + static_cast<uint64_t>(digit);
    // Tested after each digit, so value is below 2^32 before the next multiplication and the
    // 64-bit arithmetic cannot overflow. 4294967296 is refused at its last digit.
    if (value > UINT32_MAX) return std::nullopt;
  }
  return static_cast<uint32_t>(value);
}

Reader::Status Reader::Next(uint32_t* word) {
  for (;;) {
    line_.clear();
    bool any = false;       // a character was read: this is a line
    bool comment = false;   // its first non-blank character is '#'
    bool blank = true;      // no non-blank character yet
    int c = 0;
    // Takes no stream lock, so no other thread may use the stream during the call.
    while ((c = getc_unlocked(in_)) != EOF && c != '\n') {
      any = true;
      if (comment) continue;
      if (blank && !IsSpace(static_cast<char>(c))) {
        blank = false;
        comment = c == '#';
        if (comment) continue;
      }
      // Tested before appending: 1024 characters fit and the 1025th ends the read. Blanks around
      // the word count too.
      if (line_.size() == kMaxLineLength) {
        // Nothing more of it is read: the run stops at this line.
        ++line_number_;
        bad_text_.assign(Trim(line_));
        too_long_ = true;
        return Status::kBadLine;
      }
      line_ += static_cast<char>(c);
    }
    // A last line without a newline is still handled as a line; the next call then reports the
    // end. A read error drops whatever part of the line had arrived.
    if (c == EOF) {
      if (std::ferror(in_)) return Status::kReadError;
      if (!any) return Status::kEnd;
    }
    // Counted before the skip below, so the number matches the line's place in the file.
    ++line_number_;
    const std::string_view text = Trim(line_);
    if (comment || text.empty()) continue;
    if (const auto parsed = Parse(text)) {
      *word = *parsed;
      return Status::kWord;
    }
    bad_text_.assign(text);
    too_long_ = false;
    return Status::kBadLine;
  }
}

std::string DescribeBadLine(uint64_t line_number, std::string_view text, bool too_long) {
  constexpr size_t kShown = 60;
  // Cut before Shown, so the limit of 60 applies to the characters as read.
  std::string shown = text::Shown(text.substr(0, kShown));
  if (text.size() > kShown) shown += "...";
  return "line " + std::to_string(line_number) +
         (too_long ? ": longer than " + std::to_string(kMaxLineLength) + " characters, "
                   : std::string(": ")) +
         "not an ADC sample word (decimal or 0x-hex, 0 to 4294967295): '" + shown + "'";
}

}  // namespace lockin::words
