#include "field.h"

#include <cstdio>

namespace lockin::board {

std::string DescribeFields(Fields fields, uint32_t word, uint32_t bits) {
  std::string text;
  uint32_t named = 0;
  for (const Field& f : fields) {
    if ((bits & f.Mask()) == 0) continue;
    named |= f.Mask();
    text += (text.empty() ? "" : ", ") + std::string(f.name) + " = " + std::to_string(f.Of(word));
  }
  if (const uint32_t rest = bits & ~named) {
    char hex[24];
    std::snprintf(hex, sizeof hex, "bits 0x%08X", rest);
    text += (text.empty() ? "" : ", ") + std::string(hex);
  }
  return text;
}

}  // namespace lockin::board
