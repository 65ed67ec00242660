// What breakpoint hits cost under a debugger: the GDB server (its session
// and the board's target, without a socket) is driven through HITS hits of
// a breakpoint on ADC_IRQHandler with the packets gdb sends for each
// (remove, read the registers, step over, insert, continue), and the same
// span of simulated time is run without a debugger. Each runs in a process
// of its own, so that each peak resident memory is its own.
//
// A third run makes the same span with a breakpoint set where the image
// never goes (Default_Handler): what a breakpoint costs that is not hit.
//
// Printed: the wall time and peak of each, the time per hit above the
// plain run, and the peaks' ratio.
//
// Usage: bench_board_gdb [HITS] [IMAGE]
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include "board.h"
#include "cli.h"
#include "board_target.h"
#include "session.h"

namespace {

using namespace lockin;
using Clock = std::chrono::steady_clock;

// A debugger that never sends a byte on its own: the packets come through
// Session::Handle.
class QuietChannel : public debug::Channel {
 public:
  long Read(uint8_t*, size_t, int) override { return 0; }
  bool Write(std::string_view) override { return true; }
};

// What a measured child hands back through shared memory.
struct Outcome {
  bool ok = false;
  double wall_s = 0;
  uint64_t from_cycle = 0, to_cycle = 0;
  char error[160] = {};
};

bool Load(board::Board& board, const std::string& image, Outcome* out) {
  std::string error;
  if (board.Load(image, &error)) return true;
  std::snprintf(out->error, sizeof out->error, "%s", error.c_str());
  return false;
}

// From the first stop at the handler, `hits` more, each as gdb makes it.
void Debugged(const std::string& image, int hits, Outcome* out) {
  board::Board board(board::BoardOptions{.trace = false});
  if (!Load(board, image, out)) return;
  debug::BoardTarget target(board, [&] { return board.RunUntilSeconds(1e6); });
  QuietChannel channel;
  debug::Session session(target, channel);
  char address[16];
  std::snprintf(address, sizeof address, "%x", *board.image().Address("ADC_IRQHandler") & ~1u);
  const std::string insert = std::string("Z0,") + address + ",2";
  const std::string remove = std::string("z0,") + address + ",2";
  auto expect = [&](const std::string& packet, const char* prefix) {
    const std::string reply = session.Handle(packet).value_or("");
    if (reply.rfind(prefix, 0) == 0) return true;
    std::snprintf(out->error, sizeof out->error, "%s answered '%s', not %s...", packet.c_str(),
                  reply.c_str(), prefix);
    return false;
  };
  if (!expect(insert, "OK") || !expect("vCont;c:1", "T05")) return;
  out->from_cycle = board.Cycles();
  const auto start = Clock::now();
  for (int i = 0; i < hits; ++i) {
    if (!expect(remove, "OK") || !expect("g", "") || !expect("vCont;s:1", "T05") ||
        !expect(insert, "OK") || !expect("vCont;c:1", "T05")) {
      return;
    }
  }
  out->wall_s = std::chrono::duration<double>(Clock::now() - start).count();
  out->to_cycle = board.Cycles();
  out->ok = true;
}

// The same span without a debugger; with `unreached`, a breakpoint set
// where the image never goes.
void Plain(const std::string& image, uint64_t from, uint64_t to, bool unreached, Outcome* out) {
  board::Board board(board::BoardOptions{.trace = false});
  if (!Load(board, image, out)) return;
  if (unreached && !board.cpu().InsertBreakpoint(*board.image().Address("Default_Handler"))) return;
  if (board.RunUntilCycle(from) != board::StopReason::kCycleLimit) return;
  const auto start = Clock::now();
  if (board.RunUntilCycle(to) != board::StopReason::kCycleLimit) return;
  out->wall_s = std::chrono::duration<double>(Clock::now() - start).count();
  out->from_cycle = from;
  out->to_cycle = board.Cycles();
  out->ok = true;
}

// Runs `work` in a child; its outcome, and its peak resident memory in kB.
Outcome InChild(const std::function<void(Outcome*)>& work, long* peak_kb) {
  auto* shared = static_cast<Outcome*>(
      mmap(nullptr, sizeof(Outcome), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
  if (shared == MAP_FAILED) return {};
  new (shared) Outcome{};
  std::fflush(stdout);
  const pid_t pid = fork();
  if (pid == 0) {
    work(shared);
    _exit(0);
  }
  int status = 0;
  rusage usage{};
  Outcome result;
  if (pid > 0 && wait4(pid, &status, 0, &usage) == pid) {
    result = *shared;
    *peak_kb = usage.ru_maxrss;
    if (!WIFEXITED(status)) std::snprintf(result.error, sizeof result.error, "the child crashed");
  }
  munmap(shared, sizeof(Outcome));
  return result;
}

}  // namespace

int main(int argc, char** argv) {
  // The arguments as the tools take theirs: "3000abc" is refused, not 3000.
  CLI::App app{"What a debugger's breakpoint hits cost the board: time per hit and peak "
               "memory, against the same run without a debugger.",
               "bench_board_gdb"};
  int hits = 1000;
  std::string image = LOCKIN_FIRMWARE_DIR "/lockin.elf";
  app.add_option("hits", hits, "breakpoint hits")
      ->check(lockin::cli::WholeNumber(1))
      ->check(CLI::Range(1, 100'000'000))
      ->capture_default_str();
  app.add_option("image", image, "firmware ELF image")->capture_default_str();
  if (int exit = 0; !lockin::cli::Parse(app, argc, argv, &exit)) return exit;
  long debugged_kb = 0, plain_kb = 0;
  const Outcome debugged = InChild([&](Outcome* o) { Debugged(image, hits, o); }, &debugged_kb);
  if (!debugged.ok) {
    std::fprintf(stderr, "bench_board_gdb: debugged run failed: %s\n", debugged.error);
    return 1;
  }
  long unreached_kb = 0;
  Outcome plain, unreached;
  for (const bool with_breakpoint : {false, true}) {
    Outcome& o = with_breakpoint ? unreached : plain;
    o = InChild([&](Outcome* out) {
          Plain(image, debugged.from_cycle, debugged.to_cycle, with_breakpoint, out);
        }, with_breakpoint ? &unreached_kb : &plain_kb);
    if (!o.ok) {
      std::fprintf(stderr, "bench_board_gdb: run %s failed: %s\n",
                   with_breakpoint ? "with an unreached breakpoint" : "without a debugger", o.error);
      return 1;
    }
  }
  const auto mb = [](long kb) { return static_cast<double>(kb) / 1024.0; };
  std::printf("%d breakpoint hits on ADC_IRQHandler, cycles %llu to %llu\n", hits,
              static_cast<unsigned long long>(debugged.from_cycle),
              static_cast<unsigned long long>(debugged.to_cycle));
  std::printf("                            wall s   peak RSS MB\n");
  std::printf("without a debugger        %8.3f   %8.1f\n", plain.wall_s, mb(plain_kb));
  std::printf("breakpoint hits           %8.3f   %8.1f\n", debugged.wall_s, mb(debugged_kb));
  std::printf("breakpoint never reached  %8.3f   %8.1f\n", unreached.wall_s, mb(unreached_kb));
  std::printf("per hit above the run without: %.4f ms; peak RSS %.2fx the run without's\n",
              1e3 * (debugged.wall_s - plain.wall_s) / hits,
              static_cast<double>(debugged_kb) / static_cast<double>(plain_kb));
  return 0;
}
