// Just enough of the PNG format to tell that a file is a complete image of a
// given size: the signature, the IHDR chunk first, the IEND chunk last.
#pragma once

#include <cstdint>
#include <string>

namespace lockin::test {

struct PngHeader {
  bool valid = false;
  uint32_t width = 0;
  uint32_t height = 0;
};

inline uint32_t BigEndian32(const std::string& bytes, size_t at) {
  uint32_t value = 0;
  for (size_t i = 0; i < 4; ++i) value = value << 8 | static_cast<uint8_t>(bytes[at + i]);
  return value;
}

inline PngHeader ReadPngHeader(const std::string& bytes) {
  static const std::string kSignature("\x89PNG\r\n\x1a\n", 8);
  PngHeader header;
  // signature, IHDR (length 13, type, 13 bytes, CRC), ..., IEND (12 bytes)
  if (bytes.size() < 8 + 25 + 12 || bytes.compare(0, 8, kSignature) != 0) return header;
  if (BigEndian32(bytes, 8) != 13 || bytes.compare(12, 4, "IHDR") != 0) return header;
  if (bytes.compare(bytes.size() - 8, 4, "IEND") != 0) return header;
  header.width = BigEndian32(bytes, 16);
  header.height = BigEndian32(bytes, 20);
  header.valid = header.width > 0 && header.height > 0;
  return header;
}

}  // namespace lockin::test
