// Bytes read from a file, as a message may quote them: control characters
// escaped, so that the message stays one line, a NUL cannot cut it short
// and nothing reaches the terminal as a control sequence.
#pragma once

#include <string>
#include <string_view>

namespace lockin::text {

inline std::string Shown(std::string_view text) {
  constexpr char kHex[] = "0123456789ABCDEF";
  std::string shown;
  shown.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '\t') {
      shown += "\\t";
    } else if (c == '\r') {
      shown += "\\r";
    } else if (c == '\n') {
      shown += "\\n";
    } else if (byte < 0x20 || byte == 0x7F) {
      shown += "\\x";
      shown += kHex[byte >> 4];
      shown += kHex[byte & 0xF];
    } else {
      shown += c;
    }
  }
  return shown;
}

}  // namespace lockin::text
