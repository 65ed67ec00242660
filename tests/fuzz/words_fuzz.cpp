// The word reader on arbitrary bytes: every line is a word, skipped, or a
// bad line whose message is one line; no line is held past the limit.
#include <cstdint>
#include <cstdio>
#include <string>

#include "words.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::FILE* in = fmemopen(const_cast<uint8_t*>(data), size, "rb");
  if (in == nullptr) return 0;
  lockin::words::Reader reader(in);
  uint32_t word = 0;
  uint64_t last_line = 0;
  for (;;) {
    const auto status = reader.Next(&word);
    if (reader.LineNumber() < last_line) __builtin_trap();
    last_line = reader.LineNumber();
    if (status == lockin::words::Reader::Status::kWord) continue;
    if (status == lockin::words::Reader::Status::kBadLine) {
      if (reader.BadText().size() > lockin::words::kMaxLineLength) __builtin_trap();
      const std::string message = lockin::words::DescribeBadLine(
          reader.LineNumber(), reader.BadText(), reader.TooLong());
      if (message.find('\n') != std::string::npos) __builtin_trap();
    }
    break;
  }
  std::fclose(in);
  // Parse agrees with itself on the raw bytes too.
  const std::string text(reinterpret_cast<const char*>(data), size);
  if (const auto value = lockin::words::Parse(text)) {
    if (lockin::words::Parse(std::to_string(*value)) != value) __builtin_trap();
  }
  return 0;
}
