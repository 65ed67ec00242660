// One debugger connection: reads packets from a channel, answers them from a
// target, and runs the target while watching the channel for a break-in.
//
// Answers to what goes wrong, as the protocol has them:
// - a bad checksum is answered '-' (the debugger sends the packet again);
//   after QStartNoAckMode the packet is dropped without an answer;
// - a packet longer than kMaxPayload is acknowledged and answered E02, its
//   bytes dropped as they arrive;
// - a packet the server does not know is answered with an empty packet;
// - a known packet with bad arguments is answered E01, a memory access that
//   fails or is refused (a write to flash, an address with nothing there)
//   E0E;
// - bytes between packets other than '+', '-' and 0x03 are ignored; 0x03
//   while the target is halted changes nothing;
// - packets are queued as they come, up to kMaxQueued: while the target is
//   halted the rest wait unread, so none is lost; while it runs (when a
//   debugger sends none) the channel is still read for a break-in, and a
//   packet that finds the queue full is answered '-' (send it again), or
//   E03 in no-ack mode. A 0x03 takes no place in the queue;
// - a debugger that closes the connection without D or k ends the session
//   as kDisconnected: the caller decides what the run does then.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

#include "packet.h"
#include "target.h"

namespace lockin::debug {

// A byte stream to the debugger.
class Channel {
 public:
  virtual ~Channel() = default;
  // Up to `max` bytes into `buffer`: the count, 0 when none came within
  // `timeout_ms` (negative: wait for ever), -1 when the peer closed or the
  // stream failed.
  virtual long Read(uint8_t* buffer, size_t max, int timeout_ms) = 0;
  virtual bool Write(std::string_view bytes) = 0;
};

enum class SessionEnd {
  kDetached,      // D: the debugger let the run go on
  kKilled,        // k: the debugger ended the run
  kDisconnected,  // the connection closed without D or k
  kExited,        // the run reached its end while the debugger waited on it
};

const char* Describe(SessionEnd end);

class Session {
 public:
  Session(Target& target, Channel& channel);

  // Serves packets until the session ends.
  SessionEnd Serve();

  // The answer to one packet's payload (without framing); nullopt when the
  // protocol sends none (k). Running packets run the target here.
  std::optional<std::string> Handle(std::string_view payload);

  // The stop the target last reported, as the `?` packet answers it.
  const StopEvent& LastStop() const { return last_stop_; }

 private:
  std::string StopReply(const StopEvent& stop) const;
  std::string RunTarget(bool step, std::optional<uint32_t> range_start = std::nullopt,
                        uint32_t range_end = 0);
  std::string ReadRegisters();
  std::string WriteRegisters(std::string_view hex);
  std::string ReadMemory(std::string_view args);
  std::string WriteMemory(std::string_view args, bool binary);
  std::string Breakpoint(std::string_view args, bool insert);
  std::string QueryXfer(std::string_view args);
  std::string Monitor(std::string_view hex);
  std::string Supported(std::string_view features);
  std::string VCont(std::string_view actions);
  // Reads the channel without waiting; true once a 0x03 arrived.
  bool PollInterrupt();
  // Reads the channel (waiting up to `timeout_ms`) once the bytes read
  // before are decoded, and decodes into frames_; false when the peer
  // closed.
  bool Receive(int timeout_ms, bool running);
  // Decodes the bytes read: while halted, until kMaxQueued packets wait;
  // while running, all of them, answering those that find no room.
  void Decode(bool running);
  void Serve(const Frame& frame);
  void Send(const std::string& payload);

  Target& target_;
  Channel& channel_;
  PacketDecoder decoder_;
  bool no_ack_ = false;
  bool reports_swbreak_ = false;
  bool reports_hwbreak_ = false;
  std::optional<SessionEnd> end_;
  StopEvent last_stop_;
  std::string last_sent_;
  // Frames decoded but not yet served: those that came in one read with
  // others, or while the target ran. At most kMaxQueued of them are not
  // break-ins, and break-ins in a row are kept as one.
  static constexpr size_t kMaxQueued = 64;
  std::deque<Frame> frames_;
  size_t queued_ = 0;  // the frames_ that are not break-ins
  // Bytes read and not yet decoded, from input_at_ on.
  std::string input_;
  size_t input_at_ = 0;
  bool peer_closed_ = false;
  bool enter_no_ack_ = false;
};

}  // namespace lockin::debug
