#include "words.h"

#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>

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

}  // namespace

std::optional<uint32_t> Parse(std::string_view text) {
  // Up to nine decimal digits cannot pass 32 bits: the common word, at once.
  if (!text.empty() && text.size() <= 9) {
    uint32_t value = 0;
    size_t i = 0;
    for (; i < text.size(); ++i) {
      const auto digit = static_cast<uint32_t>(static_cast<unsigned char>(text[i]) - '0');
      if (digit > 9) break;
      value = value * 10 + digit;
    }
    if (i == text.size()) return value;
  }
  int base = 10;
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    text.remove_prefix(2);
  }
  if (text.empty()) return std::nullopt;
  // No sign is taken for an unsigned type, and a value past 32 bits is out
  // of range; only the whole text counts.
  uint32_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

namespace {

// Large enough that a read costs little per word, and far above the
// longest line a word may have.
constexpr size_t kBufferSize = 1 << 16;
static_assert(kBufferSize > 2 * (kMaxLineLength + 1));

}  // namespace

Reader::Reader(std::FILE* in) : in_(in), fd_(fileno(in)), buffer_(new char[kBufferSize]) {}

bool Reader::Fill() {
  if (at_end_ || error_) return false;
  std::memmove(buffer_.get(), buffer_.get() + begin_, end_ - begin_);
  end_ -= begin_;
  begin_ = 0;
  size_t got = 0;
  if (fd_ >= 0) {
    ssize_t n = 0;
    do {
      n = read(fd_, buffer_.get() + end_, kBufferSize - end_);
    } while (n < 0 && errno == EINTR);
    if (n < 0) error_ = true;
    got = n > 0 ? static_cast<size_t>(n) : 0;
  } else {
    got = std::fread(buffer_.get() + end_, 1, kBufferSize - end_, in_);
    if (got == 0 && std::ferror(in_)) error_ = true;
  }
  if (got == 0 && !error_) at_end_ = true;
  end_ += got;
  return got > 0;
}

bool Reader::IsComment(std::string_view start) const {
  // The first character past blanks decides, as long as it comes within a
  // line's length: blanks alone past it make the line too long.
  for (size_t i = 0; i < start.size() && i <= kMaxLineLength; ++i) {
    if (!IsSpace(start[i])) return start[i] == '#';
  }
  return false;
}

Reader::Status Reader::TooLongLine(std::string_view start) {
  ++line_number_;
  bad_text_.assign(Trim(start.substr(0, kMaxLineLength)));
  too_long_ = true;
  return Status::kBadLine;
}

bool Reader::SkipLine() {
  for (;;) {
    const char* at = begin_ < end_ ? static_cast<const char*>(
                                         std::memchr(buffer_.get() + begin_, '\n', end_ - begin_))
                                   : nullptr;
    if (at != nullptr) {
      begin_ = static_cast<size_t>(at - buffer_.get()) + 1;
      return true;
    }
    begin_ = end_;
    if (!Fill()) return !error_;
  }
}

std::optional<Reader::Status> Reader::Line(std::string_view line, uint32_t* word) {
  if (line.size() > kMaxLineLength && !IsComment(line)) return TooLongLine(line);
  ++line_number_;
  const std::string_view text = Trim(line);
  if (text.empty() || text.front() == '#') return std::nullopt;
  if (const auto parsed = Parse(text)) {
    *word = *parsed;
    return Status::kWord;
  }
  bad_text_.assign(text);
  too_long_ = false;
  return Status::kBadLine;
}

size_t Reader::Read(uint32_t* out, size_t most, Status* status) {
  size_t n = 0;
  while (n < most) {
    // A line of one to nine digits and its newline, all in the buffer: the
    // word as Next would parse it, without looking for the line's end first.
    const char* start = buffer_.get() + begin_;
    const char* end = buffer_.get() + end_;
    const char* at = start;
    uint32_t value = 0;
    for (; at < end && at - start < 10; ++at) {
      const auto digit = static_cast<uint32_t>(static_cast<unsigned char>(*at) - '0');
      if (digit > 9) break;
      value = value * 10 + digit;
    }
    if (at > start && at - start <= 9 && at < end && *at == '\n') {
      out[n++] = value;
      ++line_number_;
      begin_ = static_cast<size_t>(at + 1 - buffer_.get());
      continue;
    }
    const Status s = Next(out + n);
    if (s != Status::kWord) {
      *status = s;
      return n;
    }
    ++n;
  }
  *status = Status::kWord;
  return n;
}

Reader::Status Reader::Next(uint32_t* word) {
  for (;;) {
    const char* start = buffer_.get() + begin_;
    const size_t unread = end_ - begin_;
    const char* newline =
        unread > 0 ? static_cast<const char*>(std::memchr(start, '\n', unread)) : nullptr;
    if (newline != nullptr) {
      begin_ = static_cast<size_t>(newline - buffer_.get()) + 1;
      const auto s = Line(std::string_view(start, static_cast<size_t>(newline - start)), word);
      if (s) return *s;
      continue;
    }
    if (unread > kMaxLineLength) {
      // No end in sight past a line's length: skip a comment, refuse the rest.
      const std::string_view seen(start, unread);
      if (!IsComment(seen)) return TooLongLine(seen);
      ++line_number_;
      begin_ = end_;
      if (!SkipLine()) return Status::kReadError;
      continue;
    }
    if (Fill()) continue;
    if (error_) return Status::kReadError;
    if (end_ == begin_) return Status::kEnd;
    // The last line, without a newline.
    const std::string_view last(buffer_.get() + begin_, end_ - begin_);
    begin_ = end_;
    if (const auto s = Line(last, word)) return *s;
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
