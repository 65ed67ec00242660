// A target that runs a made-up program: every instruction is two bytes, the
// program loops over 64 of them from kStart, the one at kStorePc writes the
// instruction count to kStoreAddress and the one at kLoadPc reads
// kLoadAddress. Flash (from kStart) is read-only, RAM (from kRam) writable;
// nothing else is there. A run ends after `run_limit` instructions.
#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "description.h"
#include "target.h"

namespace lockin::debug {

// Simulates a target in plain arrays, so that a test can work out where a run must stop and with
// which values. Resume drives a run: it checks for the end, then for breakpoints, then for an
// interrupt, and lets Execute do one instruction, whose data access Access compares with the
// watchpoints. Breakpoints and watchpoints share one list, which the insert and remove calls edit.
// Tests set registers, RAM and the run limit directly between runs; during a run only the atomic
// instruction count may be read from another thread.
class FakeTarget : public Target {
 public:
  static constexpr uint32_t kStart = 0x08000000;
  static constexpr uint32_t kLoopBytes = 128;
  static constexpr uint32_t kRam = 0x20000000;
  static constexpr uint32_t kStorePc = kStart + 0x20;
  static constexpr uint32_t kStoreAddress = kRam + 0x10;
  static constexpr uint32_t kLoadPc = kStart + 0x30;
  static constexpr uint32_t kLoadAddress = kRam + 0x40;

  FakeTarget() {
    // Each flash byte holds its own offset, so a read shows where it came from: three bytes at
    // 0x08000004 are 04 05 06.
    for (size_t i = 0; i < flash.size(); ++i) flash[i] = static_cast<uint8_t>(i);
    Reset();
  }

  bool ReadRegister(int n, uint64_t* value) override {
    if (n < 0 || n >= kRegisterCount) return false;
    *value = regs[static_cast<size_t>(n)];
    return true;
  }
  bool WriteRegister(int n, uint64_t value) override {
    if (n < 0 || n >= kRegisterCount) return false;
    regs[static_cast<size_t>(n)] = value;
    return true;
  }
  bool ReadMemory(uint32_t address, uint8_t* out, size_t size) override {
    for (size_t i = 0; i < size; ++i) {
      // Each byte is looked up alone, so a range that leaves flash or RAM fails at the first byte
      // outside; the bytes before it are in `out` by then.
      const uint8_t* b = Byte(address + static_cast<uint32_t>(i));
      if (!b) return false;
      out[i] = *b;
    }
    return true;
  }
  bool WriteMemory(uint32_t address, const uint8_t* data, size_t size) override {
    // The whole range is checked before the copy, so a refused write changes nothing. Flash lies
    // below kRam and fails the first test; 4 bytes at kRam + 254 give 258 > 256 and fail the
    // second.
    if (address < kRam || address - kRam + size > ram.size()) return false;
    std::memcpy(&ram[address - kRam], data, size);
    return true;
  }
  bool InsertBreakpoint(BreakKind kind, uint32_t address, uint32_t length) override {
    points.push_back({kind, address, length});
    return true;
  }
  bool RemoveBreakpoint(BreakKind kind, uint32_t address, uint32_t length) override {
    // Kind, address and length must all match, and one entry goes per call: a point inserted twice
    // needs two removals.
    const auto it = std::find(points.begin(), points.end(), Point{kind, address, length});
    if (it == points.end()) return false;
    points.erase(it);
    return true;
  }

  StopEvent Resume(bool step, const std::function<bool()>& interrupted) override {
    ++resumes;
    for (uint64_t n = 0;; ++n) {
      if (executed >= run_limit) return StopEvent{StopEvent::Reason::kExited, 0, 0, 0};
      // A breakpoint at the starting pc is passed over, otherwise a continue from it would stop
      // again without moving. A single step ignores breakpoints.
      if (!step && n > 0) {
        if (const Point* p = At(regs[kRegPc])) {
          return {p->kind == BreakKind::kSoftware ? StopEvent::Reason::kSoftwareBreak
                                                  : StopEvent::Reason::kHardwareBreak};
        }
      }
      // Polled first at n = 999, then once per 1000 instructions; a step returns at n = 0 and
      // never gets here.
      if (n % 1000 == 999 && interrupted()) return StopEvent{StopEvent::Reason::kSignal, kSigInt};
      const StopEvent watch = Execute();
      // With no watchpoint hit, Execute returns a default StopEvent, whose reason counts as
      // kSignal: a continue goes on, a step hands it back as its result.
      if (step || watch.reason != StopEvent::Reason::kSignal) return watch;
    }
  }

  // Memory, breakpoints, run_limit and catch_faults survive a reset. The constructor's call counts
  // too, so `resets` starts at 1.
  void Reset() override {
    regs.fill(0);
    regs[kRegPc] = kStart;
    regs[kRegSp] = kRam + ram.size();
    regs[kRegXpsr] = 0x01000000;
    executed = 0;
    ++resets;
  }
  std::string CycleReport() override { return "executed " + std::to_string(executed); }
  void SetCatchFaults(bool on) override { catch_faults = on; }

  struct Point {
    BreakKind kind;
    uint32_t address;
    uint32_t length;
    bool operator==(const Point&) const = default;
  };

  std::array<uint64_t, kRegisterCount> regs{};
  std::array<uint8_t, 256> flash{};
  std::array<uint8_t, 256> ram{};
  std::vector<Point> points;
  std::atomic<uint64_t> executed = 0;  // read by tests while a run goes on
  uint64_t run_limit = UINT64_MAX;
  int resets = 0;
  int resumes = 0;
  bool catch_faults = false;

 private:
  const uint8_t* Byte(uint32_t a) const {
    if (a >= kStart && a - kStart < flash.size()) return &flash[a - kStart];
    if (a >= kRam && a - kRam < ram.size()) return &ram[a - kRam];
    return nullptr;
  }
  const Point* At(uint64_t pc) const {
    for (const Point& p : points) {
      if ((p.kind == BreakKind::kSoftware || p.kind == BreakKind::kHardware) && p.address == pc) return &p;
    }
    return nullptr;
  }
  // The stop a data access makes, if a watchpoint covers it.
  StopEvent Access(uint32_t address, bool write) const {
    for (const Point& p : points) {
      // An access is 4 bytes wide. A watch on 4 bytes at 0x20000010 is hit by an access at
      // 0x2000000E, which reaches up to 0x20000012, and missed by one at 0x20000014.
      if (address + 4 <= p.address || address >= p.address + p.length) continue;
      if (p.kind == BreakKind::kAccessWatch) return {StopEvent::Reason::kAccessWatch, kSigTrap, address};
      if (write && p.kind == BreakKind::kWriteWatch) return {StopEvent::Reason::kWatch, kSigTrap, address};
      if (!write && p.kind == BreakKind::kReadWatch) return {StopEvent::Reason::kReadWatch, kSigTrap, address};
    }
    return {};
  }
  // One instruction; a watchpoint it hit comes back as the stop.
  StopEvent Execute() {
    const uint32_t pc = static_cast<uint32_t>(regs[kRegPc]);
    ++executed;
    // pc moves on before the access, so a watchpoint stop shows the next instruction. From kStart
    // + 126 the sum is kStart + 128, which wraps to kStart.
    regs[kRegPc] = pc + 2 >= kStart + kLoopBytes ? kStart : pc + 2;
    if (pc == kStorePc) {
      // The count includes the store itself: the first store after a reset is the 17th instruction
      // and writes 17.
      const auto v = static_cast<uint32_t>(executed);
      std::memcpy(&ram[kStoreAddress - kRam], &v, 4);
      return Access(kStoreAddress, true);
    }
    if (pc == kLoadPc) return Access(kLoadAddress, false);
    return {};
  }
};

}  // namespace lockin::debug
