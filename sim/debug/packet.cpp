#include "packet.h"

#include <algorithm>

namespace lockin::debug {

Frame PacketDecoder::Feed(uint8_t byte) {
  Frame out;
  switch (state_) {
    case State::kIdle:
      if (byte == '$') {
        state_ = State::kPayload;
        payload_.clear();
        sum_ = 0;
        oversized_ = false;
      } else if (byte == '+') {
        out.kind = Frame::Kind::kAck;
      } else if (byte == '-') {
        out.kind = Frame::Kind::kNak;
      } else if (byte == 0x03) {
        out.kind = Frame::Kind::kInterrupt;
      }
      // Anything else between packets is line noise: dropped.
      return out;
    case State::kPayload:
    case State::kEscape:
      // A '#' that belongs to the data arrives escaped, as '}' and 0x03, so a bare one can only be
      // the end.
      if (byte == '#') {
        // Ends the packet even after a lone '}': the escape was malformed,
        // and the checksum decides.
        state_ = State::kChecksum1;
        return out;
      }
      if (byte == '$') {
        // A new start inside a packet: the old one was cut short; begin again.
        payload_.clear();
        sum_ = 0;
        oversized_ = false;
        state_ = State::kPayload;
        return out;
      }
      // Added before unescaping, because the sender sums the '}' and the changed byte.
      sum_ = static_cast<uint8_t>(sum_ + byte);
      if (state_ == State::kPayload && byte == '}') {
        state_ = State::kEscape;
        return out;
      }
      {
        // After '}', a byte 0x03 becomes 0x23, which is '#'. Within a packet 0x03 is therefore
        // data and not an interrupt.
        const char c = static_cast<char>(state_ == State::kEscape ? byte ^ 0x20 : byte);
        state_ = State::kPayload;
        // The limit counts unescaped bytes. The sum goes on past it, so the end of an oversized
        // packet is still recognised and checked.
        if (payload_.size() < kMaxPayload) {
          payload_.push_back(c);
        } else {
          oversized_ = true;
        }
      }
      return out;
    case State::kChecksum1:
      checksum_ = HexDigit(static_cast<char>(byte));
      // A bad first digit is only noted: the second must still be consumed, or it would be read as
      // a byte between packets.
      checksum_ok_ = checksum_ >= 0;
      state_ = State::kChecksum2;
      return out;
    case State::kChecksum2: {
      const int low = HexDigit(static_cast<char>(byte));
      state_ = State::kIdle;
      const bool good = checksum_ok_ && low >= 0 && ((checksum_ << 4) | low) == sum_;
      if (!good) {
        out.kind = Frame::Kind::kBadChecksum;
      } else if (oversized_) {
        out.kind = Frame::Kind::kOversized;
      } else {
        out.kind = Frame::Kind::kPacket;
        // Hands the text to the frame without a copy and leaves the decoder with the frame's empty
        // string.
        out.payload.swap(payload_);
      }
      payload_.clear();
      return out;
    }
  }
  return out;
}

// "OK" sums to 0x4f + 0x4b = 0x9a and becomes "$OK#9a". '*' is escaped because GDB reads it in a
// reply as the mark of a run-length repeat.
std::string EncodePacket(std::string_view payload) {
  std::string out;
  out.reserve(payload.size() + 4);
  out.push_back('$');
  uint8_t sum = 0;
  for (char c : payload) {
    if (c == '$' || c == '#' || c == '}' || c == '*') {
      out.push_back('}');
      sum = static_cast<uint8_t>(sum + '}');
      c = static_cast<char>(c ^ 0x20);
    }
    out.push_back(c);
    sum = static_cast<uint8_t>(sum + static_cast<uint8_t>(c));
  }
  static constexpr char kDigits[] = "0123456789abcdef";
  out.push_back('#');
  out.push_back(kDigits[sum >> 4]);
  out.push_back(kDigits[sum & 15]);
  return out;
}

std::string ToHex(const void* data, size_t size) {
  static constexpr char kDigits[] = "0123456789abcdef";
  const auto* p = static_cast<const uint8_t*>(data);
  std::string out;
  out.reserve(size * 2);
  for (size_t i = 0; i < size; ++i) {
    out.push_back(kDigits[p[i] >> 4]);
    out.push_back(kDigits[p[i] & 15]);
  }
  return out;
}

std::string ToHex(std::string_view text) { return ToHex(text.data(), text.size()); }

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A bad digit can be found after some bytes have been stored, so the output is of use only when
// the result is true.
bool FromHex(std::string_view hex, std::string* bytes) {
  if (hex.size() % 2) return false;
  bytes->clear();
  bytes->reserve(hex.size() / 2);
  for (size_t i = 0; i < hex.size(); i += 2) {
    const int hi = HexDigit(hex[i]), lo = HexDigit(hex[i + 1]);
    if (hi < 0 || lo < 0) return false;
    bytes->push_back(static_cast<char>((hi << 4) | lo));
  }
  return true;
}

// More than 16 digits would shift the leading ones out of the 64-bit value. On failure the
// caller's value stays as it was.
bool ParseHex(std::string_view text, uint64_t* value, size_t max_digits) {
  if (text.empty() || text.size() > max_digits) return false;
  uint64_t v = 0;
  for (char c : text) {
    const int d = HexDigit(c);
    if (d < 0) return false;
    v = (v << 4) | static_cast<uint64_t>(d);
  }
  *value = v;
  return true;
}

std::string LittleEndianHex(uint64_t value, unsigned bytes) {
  bytes = std::min(bytes, 8u);  // a value has no more
  uint8_t b[8];
  for (unsigned i = 0; i < bytes; ++i) b[i] = static_cast<uint8_t>(value >> (8 * i));
  return ToHex(b, bytes);
}

bool ParseLittleEndianHex(std::string_view hex, unsigned bytes, uint64_t* value) {
  std::string raw;
  if (bytes > 8 || hex.size() != 2 * bytes || !FromHex(hex, &raw)) return false;
  uint64_t v = 0;
  for (unsigned i = 0; i < bytes; ++i) v |= static_cast<uint64_t>(static_cast<uint8_t>(raw[i])) << (8 * i);
  *value = v;
  return true;
}

}  // namespace lockin::debug
