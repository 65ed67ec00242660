// The remote protocol's packet reader on arbitrary bytes, as a peer may
// send them: no packet it completes is longer than the size the server
// advertises, only a good packet carries a payload, and every payload the
// server could send back in a reply reads back as it was. The hex helpers
// agree with each other.
#include <cctype>
#include <cstdint>
#include <string>

#include "packet.h"

namespace {

using lockin::debug::Frame;
using lockin::debug::PacketDecoder;

void Check(bool ok) {
  if (!ok) __builtin_trap();
}

// The frame the last byte of `bytes` completes.
Frame Decode(const std::string& bytes, PacketDecoder& decoder) {
  Frame last;
  for (const char c : bytes) last = decoder.Feed(static_cast<uint8_t>(c));
  return last;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  PacketDecoder decoder;
  for (size_t i = 0; i < size; ++i) {
    const Frame f = decoder.Feed(data[i]);
    if (f.kind != Frame::Kind::kPacket) {
      Check(f.payload.empty());
      continue;
    }
    Check(f.payload.size() <= lockin::debug::kMaxPayload);
    PacketDecoder again;
    const Frame back = Decode(lockin::debug::EncodePacket(f.payload), again);
    Check(back.kind == Frame::Kind::kPacket && back.payload == f.payload && !again.InPacket());
  }
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::string lower = text;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  std::string bytes;
  if (lockin::debug::FromHex(text, &bytes)) Check(lockin::debug::ToHex(bytes) == lower);
  // Register values: any width a caller names is safe; up to 8 bytes read
  // back as they were written.
  uint64_t value = 0;
  const auto width = static_cast<unsigned>(text.size() / 2);
  if (lockin::debug::ParseLittleEndianHex(text, width, &value)) {
    Check(width <= 8 && lockin::debug::LittleEndianHex(value, width) == lower);
  }
  Check(lockin::debug::LittleEndianHex(value, width).size() <= 16);
  return 0;
}
