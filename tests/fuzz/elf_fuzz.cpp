// The ELF reader and the board's image on arbitrary bytes: any file must
// load or be refused with a message, in memory bounded by the file.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "elf_file.h"
#include "elf_image.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = [] {
    char pattern[] = "/tmp/lockin-fuzz-elf-XXXXXX";
    const int fd = mkstemp(pattern);
    if (fd >= 0) close(fd);
    return std::string(pattern);
  }();
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return 0;
  std::fwrite(data, 1, size, f);
  std::fclose(f);
  const lockin::elf::ElfFile file = lockin::elf::ElfFile::Load(path);
  if (file.ok()) {
    for (const auto& section : file.sections()) (void)file.WordAt(section.address);
  } else if (file.error().empty() || file.error().find('\n') != std::string::npos) {
    __builtin_trap();  // a refusal must say why, in one line
  }
  lockin::board::ElfImage image;
  std::string error;
  if (image.Load(path, &error)) {
    for (const auto& s : image.Symbols()) (void)image.FunctionAt(s.value | 1);
    (void)image.FunctionAt(image.Entry());
  }
  return 0;
}
