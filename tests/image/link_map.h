// The link map written beside each image (NAME.map): the object file that
// every input section of the image came from, so that tests can tell the
// project's own code from code the toolchain's libraries brought in.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace lockin::image {

struct InputSection {
  uint32_t address = 0;
  uint32_t size = 0;
  std::string object;  // as the map names it, e.g. ".../libm.a(lib_a-w_sqrt.o)"
};

class LinkMap {
 public:
  // Empty with error() set when the file cannot be read or lists nothing.
  static LinkMap Load(const std::string& path);

  bool ok() const { return error_.empty(); }
  const std::string& error() const { return error_; }

  // The input section that holds the address, or nullptr.
  const InputSection* SectionAt(uint32_t address) const;
  // True when the address lies in a section from the toolchain (C library,
  // compiler runtime, start files) rather than from the project's objects.
  bool IsLibrary(uint32_t address) const;

 private:
  std::string error_;
  std::vector<InputSection> sections_;  // placed ones only, by address
};

}  // namespace lockin::image
