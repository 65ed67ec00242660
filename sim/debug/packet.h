// Framing of the GDB remote serial protocol: `$payload#cs`, where cs is the
// modulo-256 sum of the payload's bytes as two hex digits; '}' escapes the
// next byte (sent XOR 0x20); '+' and '-' acknowledge; a bare 0x03 is an
// interrupt request. The decoder takes bytes as they arrive and never holds
// more than kMaxPayload bytes of a packet: a longer one is reported as
// oversized once its end arrives, and its bytes are dropped meanwhile.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace lockin::debug {

// The largest payload the server takes, and the PacketSize it advertises.
inline constexpr size_t kMaxPayload = 4096;

struct Frame {
  enum class Kind {
    kNone,         // nothing complete yet
    kPacket,       // `payload` holds the unescaped payload, checksum good
    kBadChecksum,  // a complete packet whose checksum did not match (or was not hex)
    kOversized,    // a complete packet longer than kMaxPayload
    kAck,          // '+'
    kNak,          // '-': resend the last reply
    kInterrupt,    // 0x03 outside a packet
  };
  Kind kind = Kind::kNone;
  std::string payload;
};

class PacketDecoder {
 public:
  // Feeds one byte; returns what it completed, if anything.
  Frame Feed(uint8_t byte);
  // True while a packet has begun and not ended.
  bool InPacket() const { return state_ != State::kIdle; }

 private:
  enum class State { kIdle, kPayload, kEscape, kChecksum1, kChecksum2 };
  State state_ = State::kIdle;
  std::string payload_;
  uint8_t sum_ = 0;
  bool oversized_ = false;
  int checksum_ = 0;
  bool checksum_ok_ = true;
};

// `$payload#cs`, with '$', '#', '}' and '*' in the payload escaped.
std::string EncodePacket(std::string_view payload);

// Hex helpers of the protocol: lowercase output, either case on input.
std::string ToHex(const void* data, size_t size);
std::string ToHex(std::string_view text);
int HexDigit(char c);  // -1 when not a hex digit
// Whole-string hex to bytes; false on an odd length or a non-hex digit.
bool FromHex(std::string_view hex, std::string* bytes);
// A hex number of at most `max_digits` digits filling the whole view.
bool ParseHex(std::string_view text, uint64_t* value, size_t max_digits = 16);
// Little-endian hex of the low `bytes` bytes of `value` (at most 8), and
// back (false past 8 bytes).
std::string LittleEndianHex(uint64_t value, unsigned bytes);
bool ParseLittleEndianHex(std::string_view hex, unsigned bytes, uint64_t* value);

}  // namespace lockin::debug
