// A debugger session on arbitrary bytes from the peer, over the tests'
// fake target: every session ends (the bytes run out, or D, k, an exit),
// and everything the server sent is acknowledgements and well-formed
// packets no longer than it advertises.
#include <cstdint>
#include <cstring>
#include <string>

#include "fake_target.h"
#include "packet.h"
#include "session.h"

namespace {

using namespace lockin::debug;

// Hands out the fuzzer's bytes in reads of a size they choose, then says
// the peer closed; keeps what the server writes.
class BytesChannel : public Channel {
 public:
  BytesChannel(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  long Read(uint8_t* buffer, size_t max, int) override {
    if (at_ >= size_) return -1;
    // Reads of 1 to 64 bytes, by the first byte of each.
    const size_t n = std::min({max, size_ - at_, size_t{1} + data_[at_] % 64});
    std::memcpy(buffer, data_ + at_, n);
    at_ += n;
    return static_cast<long>(n);
  }
  bool Write(std::string_view bytes) override {
    sent.append(bytes);
    return true;
  }
  std::string sent;

 private:
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FakeTarget target;
  target.run_limit = 5000;  // a continue ends; a reset starts it over
  BytesChannel channel(data, size);
  Session session(target, channel);
  session.Serve();
  PacketDecoder decoder;
  for (const char c : channel.sent) {
    const Frame f = decoder.Feed(static_cast<uint8_t>(c));
    if (f.kind == Frame::Kind::kBadChecksum || f.kind == Frame::Kind::kOversized ||
        f.kind == Frame::Kind::kInterrupt) {
      __builtin_trap();
    }
  }
  if (decoder.InPacket()) __builtin_trap();  // a reply cut short
  return 0;
}
