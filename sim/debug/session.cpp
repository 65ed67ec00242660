#include "session.h"

#include <cstdio>
#include <vector>

#include "description.h"

namespace lockin::debug {

namespace {

constexpr const char* kMalformed = "E01";
constexpr const char* kTooLong = "E02";
constexpr const char* kAccessFailed = "E0E";
constexpr const char* kNotKept = "E03";
// Memory reads answer at most this many bytes, so the reply stays within
// the packet size.
constexpr size_t kMaxMemoryRead = kMaxPayload / 2;

// A string shorter than the prefix gives a shorter substring, which compares unequal, so no length
// check is needed.
bool StartsWith(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

// "addr,len" in hex.
bool ParseAddressLength(std::string_view text, uint32_t* address, uint64_t* length) {
  // Both numbers are limited to 8 digits and so fit in 32 bits. The stepping range of vCont and
  // the offset of a document request have the same form and are parsed here too.
  const size_t comma = text.find(',');
  if (comma == std::string_view::npos) return false;
  uint64_t a = 0;
  if (!ParseHex(text.substr(0, comma), &a, 8) || !ParseHex(text.substr(comma + 1), length, 8)) {
    return false;
  }
  *address = static_cast<uint32_t>(a);
  return true;
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\n')) s.remove_suffix(1);
  return s;
}

constexpr const char* kMonitorHelp =
    "monitor reset               the whole board from reset, halted before the first instruction\n"
    "monitor cycles              the estimated core cycle count and the simulated time\n"
    "monitor catch faults on|off stop when the image takes a fault (off: the handlers run)\n"
    "monitor help                this list\n";

}  // namespace

const char* Describe(SessionEnd end) {
  switch (end) {
    case SessionEnd::kDetached: return "the debugger detached";
    case SessionEnd::kKilled: return "the debugger killed the run";
    case SessionEnd::kDisconnected: return "the debugger disconnected without detaching";
    case SessionEnd::kExited: return "the run reached its end under the debugger";
  }
  return "?";
}

Session::Session(Target& target, Channel& channel) : target_(target), channel_(channel) {}

bool Session::Receive(int timeout_ms, bool running) {
  if (input_at_ == input_.size()) {
    uint8_t buffer[1024];
    const long n = channel_.Read(buffer, sizeof buffer, timeout_ms);
    if (n < 0) {
      peer_closed_ = true;
      return false;
    }
    input_.assign(reinterpret_cast<const char*>(buffer), static_cast<size_t>(n));
    input_at_ = 0;
  }
  Decode(running);
  return true;
}

void Session::Decode(bool running) {
  while (input_at_ < input_.size()) {
    if (!running && queued_ >= kMaxQueued) return;  // the rest waits its turn
    Frame f = decoder_.Feed(static_cast<uint8_t>(input_[input_at_++]));
    switch (f.kind) {
      case Frame::Kind::kNone:
        break;
      case Frame::Kind::kInterrupt:
        if (frames_.empty() || frames_.back().kind != Frame::Kind::kInterrupt) {
          frames_.push_back(std::move(f));
        }
        break;
      case Frame::Kind::kAck:
      case Frame::Kind::kNak:
      case Frame::Kind::kPacket:
      case Frame::Kind::kBadChecksum:
      case Frame::Kind::kOversized:
        if (queued_ < kMaxQueued) {
          frames_.push_back(std::move(f));
          ++queued_;
        } else if (f.kind != Frame::Kind::kAck && f.kind != Frame::Kind::kNak) {
          // A packet while the target runs, with the queue full.
          channel_.Write(no_ack_ ? EncodePacket(kNotKept) : "-");
        }
        break;
    }
  }
}

bool Session::PollInterrupt() {
  if (!peer_closed_) Receive(0, true);
  if (peer_closed_) return true;  // nobody to stop for: halt and end the session
  for (auto it = frames_.begin(); it != frames_.end(); ++it) {
    if (it->kind == Frame::Kind::kInterrupt) {
      frames_.erase(it);
      return true;
    }
  }
  return false;
}

SessionEnd Session::Serve() {
  while (!end_) {
    if (frames_.empty()) {
      if (input_at_ < input_.size()) {
        Decode(false);
        continue;
      }
      if (peer_closed_ || !Receive(-1, false)) return SessionEnd::kDisconnected;
      continue;
    }
    const Frame frame = std::move(frames_.front());
    frames_.pop_front();
    if (frame.kind != Frame::Kind::kInterrupt) --queued_;
    Serve(frame);
  }
  return *end_;
}

void Session::Serve(const Frame& frame) {
  switch (frame.kind) {
    case Frame::Kind::kPacket: {
      // Acknowledged before it is handled, because a continue may not return for a long time and
      // GDB would take the silence for a lost packet.
      if (!no_ack_) channel_.Write("+");
      // No value means that nothing is sent, while an empty string is sent as an empty packet, the
      // protocol's way to say that a request is not supported.
      const std::optional<std::string> reply = Handle(frame.payload);
      if (reply) Send(*reply);
      break;
    }
    case Frame::Kind::kBadChecksum:
      if (!no_ack_) channel_.Write("-");
      break;
    case Frame::Kind::kOversized:
      // The checksum was good, so a resend would be just as long. It is accepted and answered with
      // an error.
      if (!no_ack_) channel_.Write("+");
      Send(kTooLong);
      break;
    case Frame::Kind::kNak:
      // Repeats the stored packet instead of handling the request again, which could step or write
      // a second time.
      if (!no_ack_ && !last_sent_.empty()) channel_.Write(last_sent_);
      break;
    case Frame::Kind::kAck:
    case Frame::Kind::kInterrupt:  // while halted: nothing to stop
    case Frame::Kind::kNone:
      break;
  }
}

void Session::Send(const std::string& payload) {
  last_sent_ = EncodePacket(payload);
  channel_.Write(last_sent_);
  // The switch waits until the reply to QStartNoAckMode has been written; from the next frame on,
  // no acknowledgements are sent and a '-' is ignored.
  if (enter_no_ack_) {
    no_ack_ = true;
    enter_no_ack_ = false;
  }
}

std::optional<std::string> Session::Handle(std::string_view p) {
  // An empty packet has no first letter to dispatch on.
  if (p.empty()) return std::string();
  const std::string_view args = p.substr(1);
  switch (p[0]) {
    case '?':
      return StopReply(last_stop_);
    case 'g':
      return args.empty() ? ReadRegisters() : kMalformed;
    case 'G':
      return WriteRegisters(args);
    case 'p': {
      uint64_t n = 0;
      uint64_t value = 0;
      // Register numbers are hex: "pf" reads register 15, the PC, "p27" reads 39, the last one,
      // and "p28" is malformed.
      if (!ParseHex(args, &n, 4) || RegisterBytes(static_cast<int>(n)) == 0) return kMalformed;
      if (!target_.ReadRegister(static_cast<int>(n), &value)) return kAccessFailed;
      return LittleEndianHex(value, RegisterBytes(static_cast<int>(n)));
    }
    case 'P': {
      const size_t eq = args.find('=');
      uint64_t n = 0;
      uint64_t value = 0;
      if (eq == std::string_view::npos || !ParseHex(args.substr(0, eq), &n, 4)) return kMalformed;
      const unsigned bytes = RegisterBytes(static_cast<int>(n));
      // The value must have exactly the register's width, 8 digits for a 32-bit register and 16
      // for a double.
      if (bytes == 0 || !ParseLittleEndianHex(args.substr(eq + 1), bytes, &value)) return kMalformed;
      return target_.WriteRegister(static_cast<int>(n), value) ? "OK" : kAccessFailed;
    }
    case 'm':
      return ReadMemory(args);
    case 'M':
      return WriteMemory(args, false);
    case 'X':
      // The data needs no unescaping here, since the decoder has already done it.
      return WriteMemory(args, true);
    case 'Z':
      return Breakpoint(args, true);
    case 'z':
      return Breakpoint(args, false);
    case 'c':
    case 's':
    case 'C':
    case 'S': {
      // c [addr], s [addr], C sig[;addr], S sig[;addr]: the signal is not
      // delivered (a microcontroller has none to deliver).
      std::string_view address = args;
      if (p[0] == 'C' || p[0] == 'S') {
        const size_t semi = args.find(';');
        uint64_t sig = 0;
        // Without a ';' the end position is npos and the whole argument is the signal. It is
        // checked for form and then left unused.
        if (!ParseHex(args.substr(0, semi), &sig, 2)) return kMalformed;
        address = semi == std::string_view::npos ? std::string_view() : args.substr(semi + 1);
      }
      if (!address.empty()) {
        uint64_t a = 0;
        if (!ParseHex(address, &a, 8)) return kMalformed;
        // The PC must be set before the target is resumed, as the run starts from there.
        if (!target_.WriteRegister(kRegPc, a)) return kAccessFailed;
      }
      return RunTarget(p[0] == 's' || p[0] == 'S');
    }
    case 'D':
      // The reply is still sent: Serve looks at the end reason only after the frame has been dealt
      // with.
      end_ = SessionEnd::kDetached;
      return "OK";
    case 'k':
      end_ = SessionEnd::kKilled;
      // GDB expects no answer to 'k', unlike vKill below.
      return std::nullopt;
    case 'H':
    case 'T':  // one thread, always there
      return "OK";
    case 'q':
      if (StartsWith(p, "qSupported")) {
        // "qSupported" has 10 characters and a ':' follows, so the feature list starts at 11. A
        // request without a list gives an empty one.
        return Supported(p.size() > 11 ? p.substr(11) : std::string_view());
      }
      if (StartsWith(p, "qXfer:")) return QueryXfer(p.substr(6));
      if (StartsWith(p, "qRcmd,")) return Monitor(p.substr(6));
      if (p == "qAttached") return "1";
      if (p == "qC") return "QC1";
      // The thread list is sent as one part holding thread 1, and the follow-up query gets "l",
      // the end of the list.
      if (p == "qfThreadInfo") return "m1";
      if (p == "qsThreadInfo") return "l";
      if (StartsWith(p, "qSymbol")) return "OK";
      return std::string();
    case 'Q':
      if (p == "QStartNoAckMode") {
        enter_no_ack_ = true;
        return "OK";
      }
      return std::string();
    case 'v':
      // GDB uses vCont only if c, C, s and S are all offered. The 'r' adds range stepping, which
      // saves a round trip for each instruction.
      if (p == "vCont?") return "vCont;c;C;s;S;r";
      if (StartsWith(p, "vCont;")) return VCont(p.substr(6));
      if (StartsWith(p, "vKill")) {
        end_ = SessionEnd::kKilled;
        return "OK";
      }
      return std::string();
    default:
      return std::string();
  }
}

std::string Session::StopReply(const StopEvent& stop) const {
  char text[64];
  switch (stop.reason) {
    case StopEvent::Reason::kExited:
      // An exit status has two hex digits, so only the low 8 bits are sent.
      std::snprintf(text, sizeof text, "W%02x", stop.exit_code & 0xFF);
      return text;
    case StopEvent::Reason::kSoftwareBreak:
      // The detail is sent only to a debugger that announced it in qSupported; others get a plain
      // trap, signal 5.
      return reports_swbreak_ ? "T05swbreak:;" : "T05";
    case StopEvent::Reason::kHardwareBreak:
      return reports_hwbreak_ ? "T05hwbreak:;" : "T05";
    case StopEvent::Reason::kWatch:
    case StopEvent::Reason::kReadWatch:
    case StopEvent::Reason::kAccessWatch: {
      const char* kind = stop.reason == StopEvent::Reason::kWatch       ? "watch"
                         : stop.reason == StopEvent::Reason::kReadWatch ? "rwatch"
                                                                        : "awatch";
      // The address lets GDB find which watchpoint was hit, as in "T05watch:20000010;".
      std::snprintf(text, sizeof text, "T05%s:%08x;", kind, stop.address);
      return text;
    }
    case StopEvent::Reason::kSignal:
      break;
  }
  std::snprintf(text, sizeof text, "T%02x", stop.signal & 0xFF);
  return text;
}

// With a range, steps until the PC leaves it and answers only the final stop. The first resume
// comes before any range check, so at least one instruction is tried even if the PC is already
// outside.
std::string Session::RunTarget(bool step, std::optional<uint32_t> range_start, uint32_t range_end) {
  const auto interrupted = [this] { return PollInterrupt(); };
  StopEvent stop = target_.Resume(step, interrupted);
  if (range_start) {
    // Steps on while the PC stays in [start, end) and nothing else stopped it.
    for (;;) {
      // Only a plain trap is a finished step. A breakpoint, watchpoint, exit or other signal ends
      // the range and is reported as it is.
      if (stop.reason != StopEvent::Reason::kSignal || stop.signal != kSigTrap) break;
      uint64_t pc = 0;
      // The end is exclusive: for 100,108 in hex a PC of 0x104 steps on and 0x108 stops. A call
      // out of the range stops too, and GDB decides how to go on.
      if (!target_.ReadRegister(kRegPc, &pc) || pc < *range_start || pc >= range_end) break;
      if (PollInterrupt()) {
        // A break-in between two steps replaces the trap of the step just finished, so the user
        // sees an interrupt and not a completed step. A closed channel ends the range in the same
        // way.
        stop = StopEvent{StopEvent::Reason::kSignal, kSigInt};
        break;
      }
      stop = target_.Resume(true, interrupted);
    }
  }
  // Kept because '?' can ask for it again at any later time.
  last_stop_ = stop;
  if (stop.reason == StopEvent::Reason::kExited) end_ = SessionEnd::kExited;
  return StopReply(stop);
}

// An unreadable register is filled with as many 'x' as it has digits, since GDB finds each
// register by its offset in the block.
std::string Session::ReadRegisters() {
  std::string out;
  out.reserve(2 * RegisterBlockBytes());
  for (int n = 0; n < kRegisterCount; ++n) {
    uint64_t value = 0;
    if (target_.ReadRegister(n, &value)) {
      out += LittleEndianHex(value, RegisterBytes(n));
    } else {
      out.append(2 * RegisterBytes(n), 'x');  // unavailable
    }
  }
  return out;
}

// All values are parsed before the first is written, so a malformed packet changes nothing. A
// register that the target refuses ends the writing, with those before it already set.
std::string Session::WriteRegisters(std::string_view hex) {
  if (hex.size() != 2 * RegisterBlockBytes()) return kMalformed;
  std::vector<uint64_t> values;
  size_t at = 0;
  for (int n = 0; n < kRegisterCount; ++n) {
    const unsigned bytes = RegisterBytes(n);
    uint64_t v = 0;
    if (!ParseLittleEndianHex(hex.substr(at, 2 * bytes), bytes, &v)) return kMalformed;
    values.push_back(v);
    at += 2 * bytes;
  }
  for (int n = 0; n < kRegisterCount; ++n) {
    if (!target_.WriteRegister(n, values[static_cast<size_t>(n)])) return kAccessFailed;
  }
  return "OK";
}

std::string Session::ReadMemory(std::string_view args) {
  uint32_t address = 0;
  uint64_t length = 0;
  if (!ParseAddressLength(args, &address, &length)) return kMalformed;
  // A reply may be shorter than the request, and GDB asks again for the rest. 2048 bytes become
  // 4096 hex digits, exactly the largest payload.
  if (length > kMaxMemoryRead) length = kMaxMemoryRead;
  if (length == 0) return std::string();
  if (address + (length - 1) < address) length = 0x100000000ull - address;  // stop at the top
  std::vector<uint8_t> bytes(length);
  if (target_.ReadMemory(address, bytes.data(), bytes.size())) return ToHex(bytes.data(), bytes.size());
  // Part of the range may be readable: answer the readable start.
  size_t readable = 0;
  // Tries one byte at a time from the start until one fails. If the first fails there is nothing
  // to return, and the answer is an error.
  while (readable < length && target_.ReadMemory(address + static_cast<uint32_t>(readable),
                                                  &bytes[readable], 1)) {
    ++readable;
  }
  return readable ? ToHex(bytes.data(), readable) : kAccessFailed;
}

std::string Session::WriteMemory(std::string_view args, bool binary) {
  // The first ':' ends the header. Binary data may hold more of them, so the search must not run
  // from the end.
  const size_t colon = args.find(':');
  uint32_t address = 0;
  uint64_t length = 0;
  if (colon == std::string_view::npos || !ParseAddressLength(args.substr(0, colon), &address, &length)) {
    return kMalformed;
  }
  std::string data;
  const std::string_view body = args.substr(colon + 1);
  if (binary) {
    data.assign(body);
  } else if (!FromHex(body, &data)) {
    return kMalformed;
  }
  // The count in the header must match the decoded data: "M20000000,2:beef" carries the bytes 0xbe
  // and 0xef.
  if (data.size() != length) return kMalformed;
  if (length == 0) return "OK";  // the debugger's probe for X
  if (address + (length - 1) < address) return kAccessFailed;
  return target_.WriteMemory(address, reinterpret_cast<const uint8_t*>(data.data()), data.size())
             ? "OK"
             : kAccessFailed;
}

// "Z0,8000100,2" gives type 0, address 0x8000100 and kind 2. For watchpoints the last field is the
// length in bytes.
std::string Session::Breakpoint(std::string_view args, bool insert) {
  // type,addr,kind[;cond...]: conditions and commands are not evaluated here.
  const size_t semi = args.find(';');
  const std::string_view head = args.substr(0, semi);
  if (head.size() < 2 || head[1] != ',') return kMalformed;
  const int type = HexDigit(head[0]);
  if (type < 0 || type > 4) return std::string();  // not a kind the server knows
  uint32_t address = 0;
  uint64_t kind = 0;
  if (!ParseAddressLength(head.substr(2), &address, &kind)) return kMalformed;
  // The digit is cast directly, so BreakKind must number its values as the protocol numbers its
  // types, 0 to 4.
  const auto k = static_cast<BreakKind>(type);
  const auto length = static_cast<uint32_t>(kind);
  const bool ok = insert ? target_.InsertBreakpoint(k, address, length)
                         : target_.RemoveBreakpoint(k, address, length);
  return ok ? "OK" : kAccessFailed;
}

std::string Session::QueryXfer(std::string_view args) {
  // object:read:annex:offset,length
  std::string document;
  std::string_view rest;
  if (StartsWith(args, "features:read:")) {
    // Skips the 14 characters of the prefix; the annex, offset and length remain.
    rest = args.substr(14);
    const size_t colon = rest.find(':');
    if (colon == std::string_view::npos || rest.substr(0, colon) != "target.xml") return "E00";
    document = TargetXml();
    rest.remove_prefix(colon + 1);
  } else if (StartsWith(args, "memory-map:read:")) {
    rest = args.substr(16);
    if (rest.empty() || rest[0] != ':') return "E00";  // the memory map has no annex
    document = MemoryMapXml();
    rest.remove_prefix(1);
  } else {
    return std::string();
  }
  uint32_t offset = 0;
  uint64_t length = 0;
  if (!ParseAddressLength(rest, &offset, &length)) return "E00";
  // An offset at or past the end is a normal way to finish: "l" without data says there is no
  // more.
  if (offset >= document.size()) return "l";
  // Escaping can double a byte: keep the reply within the packet size.
  length = std::min<uint64_t>(length, kMaxPayload / 2 - 1);
  const std::string chunk = document.substr(offset, length);
  // 'm' tells GDB to ask again from the next offset and 'l' marks the last piece. A document of
  // 5000 bytes goes out as 2047, 2047 and 906.
  return (offset + chunk.size() < document.size() ? "m" : "l") + chunk;
}

// The command arrives as hex of its text, "help" as 68656c70, and the answer goes back in hex for
// GDB to print.
std::string Session::Monitor(std::string_view hex) {
  std::string command;
  if (!FromHex(hex, &command)) return kMalformed;
  const std::string_view c = Trim(command);
  std::string out;
  if (c == "help" || c.empty()) {
    out = kMonitorHelp;
  } else if (c == "reset") {
    target_.Reset();
    // Without this, '?' would go on reporting the stop from before the reset.
    last_stop_ = StopEvent{};
    out = "board reset: halted before the first instruction\n";
  } else if (c == "cycles") {
    out = target_.CycleReport() + "\n";
  } else if (c == "catch faults on" || c == "catch faults off") {
    // Just two commands reach this line, and only the one ending in "on" has 'n' as its last
    // letter.
    const bool on = c.back() == 'n';
    target_.SetCatchFaults(on);
    out = on ? "faults stop the debugger\n" : "faults run their handlers\n";
  } else {
    // The echo is cut to 60 characters to keep the reply short whatever was typed.
    out = "unknown monitor command '" + std::string(c.substr(0, 60)) + "'; monitor help lists them\n";
  }
  return ToHex(out);
}

std::string Session::Supported(std::string_view features) {
  // The debugger's features, ';'-separated: the stop reasons it understands.
  while (!features.empty()) {
    const size_t semi = features.find(';');
    const std::string_view f = features.substr(0, semi);
    // Entries other than these two are skipped, as nothing here depends on them.
    if (f == "swbreak+") reports_swbreak_ = true;
    if (f == "hwbreak+") reports_hwbreak_ = true;
    if (semi == std::string_view::npos) break;
    features.remove_prefix(semi + 1);
  }
  char text[200];
  // PacketSize is in hex, so 4096 is announced as 1000. GDB relies on this list, so an entry must
  // go if its handler does.
  std::snprintf(text, sizeof text,
                "PacketSize=%zx;qXfer:features:read+;qXfer:memory-map:read+;swbreak+;hwbreak+;"
                "vContSupported+;QStartNoAckMode+",
                kMaxPayload);
  return text;
}

std::string Session::VCont(std::string_view actions) {
  // action[:thread];action[:thread]...: with one thread the first action
  // that names it, or the first without a thread, applies.
  while (!actions.empty()) {
    const size_t semi = actions.find(';');
    std::string_view action = actions.substr(0, semi);
    const size_t colon = action.find(':');
    if (colon != std::string_view::npos) {
      const std::string_view thread = action.substr(colon + 1);
      action = action.substr(0, colon);
      if (thread != "1" && thread != "-1" && thread != "p1.1" && thread != "p1.-1") {
        if (semi == std::string_view::npos) break;
        actions.remove_prefix(semi + 1);
        continue;
      }
    }
    if (action.empty()) return kMalformed;
    uint64_t signal = 0;
    switch (action[0]) {
      case 'c':
      case 's':
        if (action.size() != 1) return kMalformed;
        return RunTarget(action[0] == 's');
      case 'C':
      case 'S':
        // Csig, Ssig: two hex digits, not delivered (as for C and S).
        if (action.size() != 3 || !ParseHex(action.substr(1), &signal, 2)) return kMalformed;
        return RunTarget(action[0] == 'S');
      case 'r': {
        uint32_t start = 0;
        uint64_t end = 0;
        if (!ParseAddressLength(action.substr(1), &start, &end)) return kMalformed;
        return RunTarget(true, start, static_cast<uint32_t>(end));
      }
      default:
        return kMalformed;
    }
  }
  return kMalformed;
}

}  // namespace lockin::debug
