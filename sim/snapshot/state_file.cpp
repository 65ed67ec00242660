#include "state_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

namespace lockin::snapshot {

namespace {

constexpr char kMagic[8] = {'L', 'O', 'C', 'K', 'S', 'T', 'A', 'T'};
constexpr size_t kHeaderSize = 8 + 4 + 4 + 8 + 8;
constexpr size_t kChecksumSize = 8;

void Put(std::vector<uint8_t>* out, uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out->push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// Reads little-endian numbers from a span, never past its end.
class Cursor {
 public:
  explicit Cursor(std::span<const uint8_t> bytes) : bytes_(bytes) {}
  size_t Left() const { return bytes_.size() - at_; }
  bool Number(int size, uint64_t* value) {
    if (Left() < static_cast<size_t>(size)) return false;
    *value = 0;
    for (int i = 0; i < size; ++i) *value |= static_cast<uint64_t>(bytes_[at_ + i]) << (8 * i);
    at_ += static_cast<size_t>(size);
    return true;
  }
  // `size` bytes from here; false when fewer are left.
  bool Take(uint64_t size, std::span<const uint8_t>* out) {
    if (size > Left()) return false;
    *out = bytes_.subspan(at_, static_cast<size_t>(size));
    at_ += static_cast<size_t>(size);
    return true;
  }

 private:
  std::span<const uint8_t> bytes_;
  size_t at_ = 0;
};

}  // namespace

uint64_t Fingerprint(std::span<const uint8_t> bytes, uint64_t seed) {
  uint64_t h = seed;
  for (const uint8_t b : bytes) {
    h ^= b;
    h *= 0x100000001b3ull;
  }
  return h;
}

void StateWriter::Add(std::string_view name, std::span<const uint8_t> bytes) {
  sections_.push_back({std::string(name), std::vector<uint8_t>(bytes.begin(), bytes.end())});
}

std::vector<uint8_t> StateWriter::Finish(uint64_t image_fingerprint) const {
  std::vector<uint8_t> out(kMagic, kMagic + sizeof kMagic);
  Put(&out, kStateVersion, 4);
  Put(&out, sections_.size(), 4);
  uint64_t size = kHeaderSize + kChecksumSize;
  for (const auto& s : sections_) size += 4 + s.name.size() + 8 + s.bytes.size();
  Put(&out, size, 8);
  Put(&out, image_fingerprint, 8);
  for (const auto& s : sections_) {
    Put(&out, s.name.size(), 4);
    out.insert(out.end(), s.name.begin(), s.name.end());
    Put(&out, s.bytes.size(), 8);
    out.insert(out.end(), s.bytes.begin(), s.bytes.end());
  }
  Put(&out, Fingerprint(out), 8);
  return out;
}

std::optional<StateReader> StateReader::Parse(std::span<const uint8_t> file,
                                              uint64_t image_fingerprint, std::string* why) {
  auto refuse = [why](std::string reason) {
    *why = std::move(reason);
    return std::nullopt;
  };
  if (file.size() < sizeof kMagic || std::memcmp(file.data(), kMagic, sizeof kMagic) != 0) {
    return refuse("not a lockin state file");
  }
  Cursor header(file.subspan(sizeof kMagic));
  uint64_t version = 0, count = 0, size = 0, image = 0;
  if (!header.Number(4, &version)) return refuse("truncated: " + std::to_string(file.size()) + " bytes");
  if (version != kStateVersion) {
    return refuse("state file version " + std::to_string(version) + ", this build reads version " +
                  std::to_string(kStateVersion));
  }
  if (!header.Number(4, &count) || !header.Number(8, &size) || !header.Number(8, &image) ||
      file.size() < kHeaderSize + kChecksumSize) {
    return refuse("truncated: " + std::to_string(file.size()) + " bytes");
  }
  if (size != file.size()) {
    return refuse(size > file.size() ? "truncated: " + std::to_string(file.size()) + " of " +
                                           std::to_string(size) + " bytes"
                                     : "damaged: " + std::to_string(file.size() - size) +
                                           " bytes past its end");
  }
  Cursor tail(file.subspan(file.size() - kChecksumSize));
  uint64_t checksum = 0;
  tail.Number(8, &checksum);
  if (checksum != Fingerprint(file.first(file.size() - kChecksumSize))) {
    return refuse("damaged: its checksum does not match its contents");
  }
  if (image != image_fingerprint) return refuse("saved from another image");
  if (count > kMaxSections) {
    return refuse("damaged: " + std::to_string(count) + " sections, more than " +
                  std::to_string(kMaxSections));
  }
  StateReader reader;
  Cursor body(file.subspan(kHeaderSize, file.size() - kHeaderSize - kChecksumSize));
  for (uint64_t i = 0; i < count; ++i) {
    uint64_t name_size = 0, bytes_size = 0;
    std::span<const uint8_t> name, bytes;
    if (!body.Number(4, &name_size) || name_size == 0 || name_size > kMaxNameLength ||
        !body.Take(name_size, &name) || !body.Number(8, &bytes_size) ||
        !body.Take(bytes_size, &bytes)) {
      return refuse("damaged: section " + std::to_string(i) + " runs past the end of the file");
    }
    reader.sections_.push_back(
        {std::string_view(reinterpret_cast<const char*>(name.data()), name.size()), bytes});
  }
  if (body.Left() != 0) return refuse("damaged: bytes after its last section");
  return reader;
}

std::optional<std::span<const uint8_t>> StateReader::Section(std::string_view name) const {
  for (const Entry& e : sections_) {
    if (e.name == name) return e.bytes;
  }
  return std::nullopt;
}

std::string ReadStateFile(const std::string& path, std::vector<uint8_t>* bytes) {
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(std::fopen(path.c_str(), "rb"), &std::fclose);
  if (!f) return "cannot read " + path + ": " + std::strerror(errno);
  bytes->clear();
  uint8_t block[1 << 16];
  for (;;) {
    const size_t n = std::fread(block, 1, sizeof block, f.get());
    if (n == 0) break;
    if (bytes->size() + n > kMaxFileSize) {
      return path + ": larger than " + std::to_string(kMaxFileSize >> 20) +
             " MB, not a state file of this board";
    }
    bytes->insert(bytes->end(), block, block + n);
  }
  if (std::ferror(f.get())) return "cannot read " + path + ": " + std::strerror(errno);
  return {};
}

std::string WriteStateFile(const std::string& path, std::span<const uint8_t> bytes) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return "cannot write " + path + ": " + std::strerror(errno);
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  const bool closed = std::fclose(f) == 0;
  return written && closed ? std::string() : "write error on " + path;
}

}  // namespace lockin::snapshot
