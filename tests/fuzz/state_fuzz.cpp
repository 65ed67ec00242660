// The state file's loader on arbitrary bytes: it accepts or refuses with one
// line, every section it gives lies inside the input, and what it accepts
// is written back byte for byte.
#include <cstdint>
#include <string>

#include "state_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> file(data, size);
  // The image the file names, when it has room for one, so that the checks
  // past the image's are reached.
  uint64_t image = 0;
  for (size_t i = 0; i < 8 && 24 + i < size; ++i) {
    image |= static_cast<uint64_t>(data[24 + i]) << (8 * i);
  }
  std::string why;
  const auto reader = lockin::snapshot::StateReader::Parse(file, image, &why);
  if (!reader) {
    if (why.empty() || why.find('\n') != std::string::npos) __builtin_trap();
    return 0;
  }
  lockin::snapshot::StateWriter again;
  for (size_t i = 0; i < reader->Sections(); ++i) {
    const auto bytes = reader->Bytes(i);
    if (bytes.data() < data || bytes.data() + bytes.size() > data + size) __builtin_trap();
    again.Add(reader->Name(i), bytes);
  }
  const std::vector<uint8_t> written = again.Finish(image);
  if (written.size() != size || !std::equal(written.begin(), written.end(), data)) __builtin_trap();
  return 0;
}
