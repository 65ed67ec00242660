// Simulated samples per wall-clock second of the virtual board running the
// shipped image on the default tone: from reset (boot included) and once
// booted, with the engine crossings per sample (uc_emu_start calls, hook
// callbacks, register calls). Real time is 9998.81 samples per second.
//
// Beside it, in the same process, the floor: the same guest work per sample
// (ADC_IRQHandler once, then one main-loop pass) on a bare unicorn engine
// with the same memories and empty MMIO callbacks, no hooks, one
// uc_emu_start per sample, ended by the empty callback of the pass's last
// register access. The callbacks give the two converters' data registers
// the words the board's converters took, in order: with zeros, the
// filters' states decay into subnormals, and the engine's soft float then
// does slower work than the board's. What the board costs above that floor is its
// model: timing, exceptions, peripherals and idle proof. Each is run three
// times, in turns, and the fastest round of each is shown.
//
// Under callgrind (valgrind --tool=callgrind --instr-atstart=no
// --collect-atstart=no), each round's booted board and floor are measured
// alone, dumped as parts "board" and "floor": instructions per sample are a
// part's total over the samples it ran, a figure that a shared machine's
// load does not move.
//
// Usage: bench_board_speed [SAMPLES] [IMAGE]
#include <unicorn/unicorn.h>
#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#define LOCKIN_CALLGRIND 1
#endif

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "bench.h"
#include "cli.h"
#include "device_registers.h"

namespace {

using namespace lockin::board;
using namespace lockin::bench;
using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double>(to - from).count();
}

// What callgrind counts: only what runs between Measure and Dump (nothing
// without callgrind, or without its header at build time).
void Measure() {
#ifdef LOCKIN_CALLGRIND
  CALLGRIND_START_INSTRUMENTATION;
  CALLGRIND_ZERO_STATS;
  CALLGRIND_TOGGLE_COLLECT;
#endif
}
void Dump([[maybe_unused]] const char* part) {
#ifdef LOCKIN_CALLGRIND
  CALLGRIND_TOGGLE_COLLECT;
  CALLGRIND_DUMP_STATS_AT(part);
#endif
}

// The words the board's analog sources gave, conversion by conversion: PA1
// to ADC1, PA2 to ADC2 in this firmware's dual mode.
struct ConversionWords {
  std::vector<uint32_t> pa1, pa2;
};

AnalogSource Recording(AnalogSource source, std::vector<uint32_t>* words) {
  return [source = std::move(source), words](uint64_t index, double seconds) {
    const uint32_t word = source(index, seconds);
    words->push_back(word);
    return word;
  };
}

struct BoardFigures {
  uint64_t samples = 0;
  double from_reset_s = 0, booted_s = 0;
  Engine::Counts booted_counts;  // since the first sample
  uint64_t idle_passes = 0;
  uint64_t booted_passes_run = 0;  // loop passes run to their end, since the first sample
  uint64_t booted_passes_replayed = 0;  // kept passes that end elsewhere, done as counted
};

Engine::Counts Minus(const Engine::Counts& a, const Engine::Counts& b) {
  return {a.starts - b.starts, a.hook_calls - b.hook_calls, a.register_calls - b.register_calls,
          a.translation_drops - b.translation_drops};
}

bool RunBoard(const std::string& image, uint64_t samples, BoardFigures* out,
              ConversionWords* words, std::string* error) {
  Board board(BoardOptions{.trace = false});
  if (!board.Load(image, error)) return false;
  *words = {};
  words->pa1.reserve(samples + 16);
  words->pa2.reserve(samples + 16);
  board.machine().analog_pa[2] = Recording(ToneSource(ToneInput{}), &words->pa2);
  board.machine().analog_pa[1] = Recording(ConstantSource(2048), &words->pa1);
  Capture capture(board);
  const auto start = Clock::now();
  Clock::time_point booted{};
  Engine::Counts at_boot;
  uint64_t passes_at_boot = 0, replayed_at_boot = 0;
  RunLimits limits;
  limits.max_cycle = kBootAllowanceCycles + (samples + 2) * kSamplePeriodCycles;
  limits.stop = [&] {
    if (booted == Clock::time_point{} && capture.Samples() > 0) {
      booted = Clock::now();
      Measure();
      at_boot = board.cpu().EngineCounts();
      passes_at_boot = board.cpu().IdlePassesRun();
      replayed_at_boot = board.cpu().IdlePassesReplayed();
    }
    return capture.Samples() >= samples;
  };
  board.Run(limits);
  if (booted != Clock::time_point{}) Dump("board");
  const auto end = Clock::now();
  if (capture.Samples() < 2) {
    *error = "the board took fewer than two samples";
    return false;
  }
  out->samples = capture.Samples();
  out->from_reset_s = Seconds(start, end);
  out->booted_s = Seconds(booted, end);
  out->booted_counts = Minus(board.cpu().EngineCounts(), at_boot);
  out->idle_passes = board.cpu().IdlePassesSkipped();
  out->booted_passes_run = board.cpu().IdlePassesRun() - passes_at_boot;
  out->booted_passes_replayed = board.cpu().IdlePassesReplayed() - replayed_at_boot;
  return true;
}

// The guest state at the first entry of ADC_IRQHandler, and where the main
// loop is: its head (the target of its closing backward branch), that
// branch, and the register its pass accesses last.
struct GuestState {
  std::vector<uint8_t> flash, sram, ccm;
  uint32_t regs[13] = {};
  uint32_t frame[5] = {};  // the thread's r0-r3 and r12, as stacked at entry
  uint32_t sp = 0;
  uint32_t handler = 0;
  uint32_t loop_head = 0, loop_branch = 0;
  uint32_t last_loop_access = 0;
  bool last_loop_write = false;
};

// From the interrupted instruction forward to the first 16-bit
// unconditional branch backward (B<T2>): the main loop's closing branch.
bool FindLoop(const Board& board, uint32_t interrupted, GuestState* g) {
  for (uint32_t pc = interrupted; pc < interrupted + 64;) {
    uint16_t h = 0;
    if (!board.PeekMemory(pc, reinterpret_cast<uint8_t*>(&h), 2)) return false;
    if ((h & 0xF800u) == 0xE000u && (h & 0x0400u)) {
      const int32_t offset = (static_cast<int32_t>(h & 0x7FFu) - 0x800) * 2;
      g->loop_branch = pc;
      g->loop_head = static_cast<uint32_t>(static_cast<int32_t>(pc + 4) + offset);
      return g->loop_head <= interrupted;
    }
    const unsigned top = h >> 11;
    pc += (top == 0x1D || top == 0x1E || top == 0x1F) ? 4 : 2;
  }
  return false;
}

// Each sample, one register batch and one engine run: the stack pointer and
// LR as an exception's entry leaves them, then the handler from its first
// instruction, its return, and the pass from the loop's head through its
// closing branch. The return goes to a stub in the last bytes of (erased)
// flash that does what the core's unstacking does for the loop, r0-r3 and
// r12 from the stacked frame, and jumps to the loop's head. The run has no
// stop address: the engine drops its translation of the code at a run's
// stop address when the run ends, and translating the loop's block again
// every sample cost more than twice the guest work itself. The callback of the pass's
// last register access stops the engine instead, which ends the run where
// the next block would start: at the loop's head.
constexpr uint32_t kStubAddress = kFlashBase + kFlashSize - 16;

bool PlaceStub(GuestState& g) {
  uint8_t* at = &g.flash[kStubAddress - kFlashBase];
  for (int i = 0; i < 16; ++i) {
    if (at[i] != 0xFF) return false;
  }
  const uint16_t code[] = {
      0xE89D, 0x100F,  // ldmia.w sp, {r0, r1, r2, r3, r12}
      0xF8DF, 0xF000,  // ldr.w pc, [pc, #0]: the word after it
  };
  std::memcpy(at, code, sizeof code);
  const uint32_t head = g.loop_head | 1;
  std::memcpy(at + sizeof code, &head, 4);
  return true;
}

bool CaptureGuest(const std::string& image, GuestState* g, std::string* error) {
  // A trace, to find the register the loop's pass accesses last.
  Board board(BoardOptions{.trace = true});
  if (!board.Load(image, error)) return false;
  board.machine().analog_pa[2] = ToneSource(ToneInput{});
  board.machine().analog_pa[1] = ConstantSource(2048);
  if (board.RunToFunction("ADC_IRQHandler", kBootAllowanceCycles) != StopReason::kReachedPc) {
    *error = "the board never entered ADC_IRQHandler";
    return false;
  }
  Cpu& cpu = board.cpu();
  g->flash.resize(kFlashSize);
  g->sram.resize(kSramSize);
  g->ccm.resize(kCcmSize);
  if (!cpu.ReadMemory(kFlashBase, g->flash.data(), kFlashSize) ||
      !cpu.ReadMemory(kSramBase, g->sram.data(), kSramSize) ||
      !cpu.ReadMemory(kCcmBase, g->ccm.data(), kCcmSize)) {
    *error = "reading the board's memories failed";
    return false;
  }
  for (int r = 0; r < 13; ++r) g->regs[r] = cpu.Reg(UC_ARM_REG_R0 + r);
  g->sp = cpu.Reg(UC_ARM_REG_SP);
  g->handler = cpu.Pc();
  std::memcpy(g->frame, &g->sram[g->sp - kSramBase], sizeof g->frame);
  // The exception frame's return address: the main loop's interrupted pass.
  const std::optional<uint32_t> interrupted = cpu.ReadWord(g->sp + 24);
  if (!interrupted || !FindLoop(board, *interrupted, g)) {
    *error = "the main loop's closing branch was not found after the interrupted instruction";
    return false;
  }
  const std::vector<Access>& trace = board.trace().All();
  uint32_t last_pc = 0;
  for (auto a = trace.rbegin(); a != trace.rend() && a->pc >= g->loop_head; ++a) {
    if (a->pc <= g->loop_branch && a->pc > last_pc) {
      last_pc = a->pc;
      g->last_loop_access = a->address;
      g->last_loop_write = a->write;
    }
  }
  if (last_pc == 0) {
    *error = "the main loop's pass accesses no register before the interrupt";
    return false;
  }
  if (!PlaceStub(*g)) {
    *error = "the last bytes of flash are not erased: no room for the floor's return stub";
    return false;
  }
  return true;
}

// Empty but for a count, so that the floor's crossings are printed too, the
// stop at the pass's last register access, and the converters' words.
struct FloorInput {
  const std::vector<uint32_t>* words;
  size_t next = 0;
  uint32_t Next() {
    if (words->empty()) return 0;
    const uint32_t word = (*words)[std::min(next, words->size() - 1)];
    ++next;
    return word;
  }
};
struct FloorWindow {
  uint64_t* calls;
  uint32_t base;
  uint32_t stop_at;
  bool stop_on_write;
  FloorInput* adc1;
  FloorInput* adc2;
};
constexpr uint32_t kAdc1Data = ADC1_BASE + offsetof(ADC_TypeDef, DR);
constexpr uint32_t kAdc2Data = ADC2_BASE + offsetof(ADC_TypeDef, DR);

uint64_t EmptyRead(uc_engine* uc, uint64_t offset, unsigned, void* user) {
  const auto* w = static_cast<const FloorWindow*>(user);
  ++*w->calls;
  const uint32_t address = w->base + static_cast<uint32_t>(offset);
  if (!w->stop_on_write && address == w->stop_at) uc_emu_stop(uc);
  if (address == kAdc1Data) return w->adc1->Next();
  if (address == kAdc2Data) return w->adc2->Next();
  return 0;
}
void EmptyWrite(uc_engine* uc, uint64_t offset, unsigned, uint64_t, void* user) {
  const auto* w = static_cast<const FloorWindow*>(user);
  ++*w->calls;
  if (w->stop_on_write && w->base + offset == w->stop_at) uc_emu_stop(uc);
}

struct FloorFigures {
  uint64_t samples = 0;
  double seconds = 0;
  uint64_t mmio_calls = 0;
};

bool RunFloor(GuestState& g, uint64_t samples, const ConversionWords& words, FloorFigures* out,
              std::string* error) {
  uc_engine* uc = nullptr;
  auto fail = [&](const char* what, uc_err err) {
    *error = std::string(what) + ": " + uc_strerror(err);
    if (uc) uc_close(uc);
    return false;
  };
  uc_err err = uc_open(UC_ARCH_ARM, static_cast<uc_mode>(UC_MODE_THUMB | UC_MODE_MCLASS), &uc);
  if (err != UC_ERR_OK) return fail("opening the floor's engine", err);
  if ((err = uc_ctl_set_cpu_model(uc, UC_CPU_ARM_CORTEX_M4)) != UC_ERR_OK ||
      (err = uc_mem_map_ptr(uc, kFlashBase, kFlashSize, UC_PROT_READ | UC_PROT_EXEC,
                            g.flash.data())) != UC_ERR_OK ||
      (err = uc_mem_map_ptr(uc, 0, kFlashSize, UC_PROT_READ | UC_PROT_EXEC, g.flash.data())) !=
          UC_ERR_OK ||
      (err = uc_mem_map_ptr(uc, kSramBase, kSramSize, UC_PROT_ALL, g.sram.data())) !=
          UC_ERR_OK ||
      (err = uc_mem_map_ptr(uc, kCcmBase, kCcmSize, UC_PROT_READ | UC_PROT_WRITE,
                            g.ccm.data())) != UC_ERR_OK) {
    return fail("mapping the floor's memories", err);
  }
  FloorInput adc1{&words.pa1}, adc2{&words.pa2};
  std::vector<FloorWindow> windows;
  for (const MmioWindow& w : kMmioWindows) {
    windows.push_back(
        {&out->mmio_calls, w.base, g.last_loop_access, g.last_loop_write, &adc1, &adc2});
  }
  for (size_t i = 0; i < windows.size(); ++i) {
    if ((err = uc_mmio_map(uc, kMmioWindows[i].base, kMmioWindows[i].size, EmptyRead,
                           &windows[i], EmptyWrite, &windows[i])) != UC_ERR_OK) {
      return fail("mapping the floor's MMIO windows", err);
    }
  }
  for (int r = 0; r < 13; ++r) uc_reg_write(uc, UC_ARM_REG_R0 + r, &g.regs[r]);
  const uint32_t lr = kStubAddress | 1;
  int entry_ids[] = {UC_ARM_REG_SP, UC_ARM_REG_LR};
  void* entry_values[] = {&g.sp, const_cast<uint32_t*>(&lr)};
  const auto start = Clock::now();
  Measure();
  for (uint64_t n = 0; n < samples; ++n) {
    if ((err = uc_reg_write_batch(uc, entry_ids, entry_values, 2)) != UC_ERR_OK ||
        (err = uc_emu_start(uc, g.handler | 1, 0, 0, 0)) != UC_ERR_OK) {
      return fail("running the floor", err);
    }
  }
  Dump("floor");
  out->seconds = Seconds(start, Clock::now());
  out->samples = samples;
  uint32_t pc = 0;
  uc_reg_read(uc, UC_ARM_REG_PC, &pc);
  uc_close(uc);
  if (pc != g.loop_head) {
    *error = "the floor's pass did not end at the main loop's head";
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  // The arguments as the tools take theirs: "3000abc" is refused, not 3000.
  CLI::App app{"Samples per wall-clock second of the virtual board, beside a bare engine doing "
               "the same guest work (the floor).",
               "bench_board_speed"};
  uint64_t samples = 100000;
  std::string image = std::string(LOCKIN_FIRMWARE_DIR) + "/lockin.elf";
  app.add_option("samples", samples, "samples of the default tone")
      ->check(lockin::cli::WholeNumber(2))
      ->capture_default_str();
  app.add_option("image", image, "firmware ELF image")->capture_default_str();
  if (int exit = 0; !lockin::cli::Parse(app, argc, argv, &exit)) return exit;
  // Board and floor take turns, and each figure is the fastest of its
  // rounds: on a machine shared with other work, the round least disturbed.
  constexpr int kRounds = 3;
  std::string error;
  GuestState guest;
  if (!CaptureGuest(image, &guest, &error)) {
    std::fprintf(stderr, "bench_board_speed: %s\n", error.c_str());
    return 2;
  }
  BoardFigures board;
  FloorFigures floor;
  for (int round = 0; round < kRounds; ++round) {
    BoardFigures this_board;
    FloorFigures this_floor;
    ConversionWords words;
    if (!RunBoard(image, samples, &this_board, &words, &error) ||
        !RunFloor(guest, samples, words, &this_floor, &error)) {
      std::fprintf(stderr, "bench_board_speed: %s\n", error.c_str());
      return 2;
    }
    if (round == 0 || this_board.booted_s < board.booted_s) board = this_board;
    if (round == 0 || this_floor.seconds < floor.seconds) floor = this_floor;
  }
  const double booted_samples = static_cast<double>(board.samples - 1);
  const double board_rate = booted_samples / board.booted_s;
  const double floor_rate = static_cast<double>(floor.samples) / floor.seconds;
  auto per_sample = [&](uint64_t count) { return static_cast<double>(count) / booted_samples; };
  std::printf("%llu samples of the default tone on %s\n",
              static_cast<unsigned long long>(board.samples), image.c_str());
  std::printf("board from reset:   %.2f s wall, %.0f samples per wall-clock second\n",
              board.from_reset_s, static_cast<double>(board.samples) / board.from_reset_s);
  std::printf("board once booted:  %.2f s wall, %.0f samples per wall-clock second\n",
              board.booted_s, board_rate);
  std::printf("  per sample: %.2f uc_emu_start calls, %.1f hook calls, %.1f register calls\n",
              per_sample(board.booted_counts.starts), per_sample(board.booted_counts.hook_calls),
              per_sample(board.booted_counts.register_calls));
  std::printf("  main-loop passes run head to head: %.2f per sample, counted instead: %llu\n",
              per_sample(board.booted_passes_run),
              static_cast<unsigned long long>(board.idle_passes));
  std::printf("  kept passes ending elsewhere, done without running: %.2f per sample\n",
              per_sample(board.booted_passes_replayed));
  std::printf("floor (bare engine): %.2f s wall, %.0f samples per wall-clock second\n",
              floor.seconds, floor_rate);
  std::printf("  per sample: 1 uc_emu_start call, %.1f (empty) MMIO calls, 1 register call\n",
              static_cast<double>(floor.mmio_calls) / static_cast<double>(floor.samples));
  std::printf("board / floor: %.2fx the floor's time per sample\n", floor_rate / board_rate);
  return 0;
}
