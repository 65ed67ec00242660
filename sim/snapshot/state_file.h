// A saved state as a file: named sections of bytes, tied to the image it
// was saved from (by the image's fingerprint) and to the format's version.
//
//   "LOCKSTAT"                 8 bytes
//   version                    u32, kStateVersion
//   sections                   u32, at most kMaxSections
//   file size                  u64, the whole file
//   image fingerprint          u64
//   each section:              u32 name length (1..kMaxNameLength), the name,
//                              u64 size, the bytes
//   checksum                   u64, Fingerprint of everything before it
//
// All numbers little-endian. A file that is truncated, damaged, of another
// version or from another image is refused with one line before anything
// is used; no length or offset in the file is trusted past the bytes that
// are there.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace lockin::snapshot {

inline constexpr uint32_t kStateVersion = 1;
inline constexpr uint32_t kMaxSections = 256;
inline constexpr uint32_t kMaxNameLength = 64;
// Far past a board's memories (1 MB flash, 192 KB RAM) and its models.
inline constexpr uint64_t kMaxFileSize = uint64_t{64} << 20;

// 64-bit FNV-1a of the bytes. Each step is a bijection of the running
// value, so any one changed byte changes the result.
uint64_t Fingerprint(std::span<const uint8_t> bytes, uint64_t seed = 0xcbf29ce484222325ull);

// Builds a state file's bytes.
class StateWriter {
 public:
  // A section; names are unique (a second one of a name replaces nothing:
  // the reader finds the first).
  void Add(std::string_view name, std::span<const uint8_t> bytes);
  std::vector<uint8_t> Finish(uint64_t image_fingerprint) const;

 private:
  struct Section {
    std::string name;
    std::vector<uint8_t> bytes;
  };
  std::vector<Section> sections_;
};

// The sections of a state file checked whole.
class StateReader {
 public:
  // nullopt with *why (one line, without the file's name) when the bytes
  // are not a whole, undamaged state file of this version saved from the
  // image with `image_fingerprint`.
  static std::optional<StateReader> Parse(std::span<const uint8_t> file,
                                          uint64_t image_fingerprint, std::string* why);

  // The bytes of the named section (they point into the parsed file), or
  // nullopt.
  std::optional<std::span<const uint8_t>> Section(std::string_view name) const;
  size_t Sections() const { return sections_.size(); }
  // Section i's name and bytes, in the file's order.
  std::string_view Name(size_t i) const { return sections_[i].name; }
  std::span<const uint8_t> Bytes(size_t i) const { return sections_[i].bytes; }

 private:
  struct Entry {
    std::string_view name;
    std::span<const uint8_t> bytes;
  };
  std::vector<Entry> sections_;
};

// Reads a whole state file, refusing one over kMaxFileSize before reading
// it: an empty string or the one-line reason, naming the path.
std::string ReadStateFile(const std::string& path, std::vector<uint8_t>* bytes);
// Writes one: an empty string or the reason.
std::string WriteStateFile(const std::string& path, std::span<const uint8_t> bytes);

}  // namespace lockin::snapshot
