#include "link_map.h"

#include <algorithm>
#include <fstream>
#include <regex>

namespace lockin::image {

namespace {

// The link runs in the build folder, so the map names the project's objects
// and archives by relative paths; link-time optimisation puts the project's
// optimised code into temporary partitions (*.ltrans*.o). Everything else
// comes from the toolchain's absolute paths.
bool IsProjectObject(const std::string& object) {
  return object.front() != '/' || object.find(".ltrans") != std::string::npos;
}

}  // namespace

LinkMap LinkMap::Load(const std::string& path) {
  LinkMap map;
  std::ifstream in(path);
  if (!in) {
    map.error_ = "cannot open " + path;
    return map;
  }
  // " .text.sqrt  0x080002a0  0x70 /usr/.../libm.a(lib_a-w_sqrt.o)", with
  // the section name on a line of its own when it is long. Output sections
  // and fill have no object; symbol lines have a single number.
  static const std::regex kInput(R"(^ (?:\S+)?\s+0x([0-9a-f]+)\s+0x([0-9a-f]+) (\S+)$)");
  bool inMemoryMap = false;
  std::string line;
  while (std::getline(in, line)) {
    if (!inMemoryMap) {
      // Discarded input sections are listed before, all at address 0.
      inMemoryMap = line.rfind("Linker script and memory map", 0) == 0;
      continue;
    }
    std::smatch match;
    if (!std::regex_match(line, match, kInput)) continue;
    InputSection section;
    section.address = static_cast<uint32_t>(std::stoul(match[1].str(), nullptr, 16));
    section.size = static_cast<uint32_t>(std::stoul(match[2].str(), nullptr, 16));
    section.object = match[3].str();
    if (section.address != 0 && section.size != 0) map.sections_.push_back(std::move(section));
  }
  if (map.sections_.empty()) {
    map.error_ = path + " lists no placed input section";
    return map;
  }
  std::sort(map.sections_.begin(), map.sections_.end(),
            [](const InputSection& x, const InputSection& y) { return x.address < y.address; });
  return map;
}

const InputSection* LinkMap::SectionAt(uint32_t address) const {
  auto it = std::upper_bound(sections_.begin(), sections_.end(), address,
                             [](uint32_t a, const InputSection& s) { return a < s.address; });
  if (it == sections_.begin()) return nullptr;
  --it;
  return address - it->address < it->size ? &*it : nullptr;
}

bool LinkMap::IsLibrary(uint32_t address) const {
  const InputSection* section = SectionAt(address);
  return section != nullptr && !IsProjectObject(section->object);
}

}  // namespace lockin::image
