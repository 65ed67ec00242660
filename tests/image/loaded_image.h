// A firmware image read, disassembled and matched with its link map once
// per test program.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "disassembly.h"
#include "elf_file.h"
#include "image_paths.h"
#include "link_map.h"

namespace lockin::image {

struct LoadedImage {
  std::string path;
  elf::ElfFile elf;
  Disassembly code;
  LinkMap map;  // NAME.map beside NAME.elf
};

// `file` is a name in the firmware folder, e.g. "lockin.elf".
inline const LoadedImage& LoadImage(const std::string& file) {
  static std::map<std::string, std::unique_ptr<LoadedImage>> cache;
  auto& slot = cache[file];
  if (!slot) {
    slot = std::make_unique<LoadedImage>();
    slot->path = FirmwarePath(file);
    slot->elf = elf::ElfFile::Load(slot->path);
    if (slot->elf.ok()) slot->code = Disassembly::Of(Objdump(), slot->path, slot->elf);
    slot->map = LinkMap::Load(FirmwarePath(file.substr(0, file.rfind('.')) + ".map"));
  }
  return *slot;
}

}  // namespace lockin::image
