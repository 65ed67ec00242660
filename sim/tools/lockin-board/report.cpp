#include <cerrno>
#include <cstring>

#include "cli.h"
#include "output_file.h"
#include "single_run.h"

namespace lockin::board_tool {

namespace {

using board::StopReason;

// The board's problems on stderr; clock-off accesses are warnings, counted
// in the summary and shown in the trace.
void PrintBoardProblems(bench::Board& board) {
  for (const board::Problem& p : board.Problems()) {
    if (p.kind != board::Problem::Kind::kClockOff) {
      std::fprintf(stderr, "lockin-board: %s\n", Describe(p).c_str());
    }
  }
  if (board.machine().problems_unlisted > 0) {
    std::fprintf(stderr, "lockin-board: and %llu more problems, not listed\n",
                 static_cast<unsigned long long>(board.machine().problems_unlisted));
  }
}

// Closes the files and says what was written; false when the plot could
// not be drawn (not the user's input at fault).
bool WriteFiles(const Options& o, bench::Board& board, Recording& recording,
                const bench::RunSummary& summary,
                const std::string& vcd_error, std::FILE* out) {
  auto open = [](const std::string& e) {
    if (!e.empty()) throw cli::UsageError(e);
  };
  auto write = [out](const std::string& path, const std::string& what, const std::string& e) {
    if (!e.empty()) throw cli::UsageError(e);
    std::fprintf(out, "wrote %-16s %s\n", what.c_str(), capture::OutputName(path).c_str());
  };
  if (!o.csv.empty()) write(o.csv, "CSV", recording.CloseCsv());
  if (!o.vcd.empty()) write(o.vcd, "VCD", vcd_error);
  if (!o.vcd_logic.empty()) write(o.vcd_logic, "logic VCD", vcd_error);
  bool plot_failed = false;
  if (!o.plot.empty()) {
    open(recording.ClosePlotData());
    if (const std::string e =
            bench::PlotRun(summary, recording.capture().FirstTriggerSeconds(),
                           recording.capture().Vref(), recording.PlotData(), o.plot);
        e.empty()) {
      write(o.plot, "plot", e);
    } else {
      std::fflush(stdout);
      std::fprintf(stderr, "lockin-board: %s\n", e.c_str());
      plot_failed = true;
    }
  }
  if (!o.trace.empty()) {
    write(o.trace, "trace", recording.CloseTrace());
    const uint64_t shown = recording.TraceRows();
    if (board.trace().Total() > shown) {
      std::fprintf(out,
                   "                       %llu accesses listed; %llu more were counted (idle "
                   "loop passes)\n",
                   static_cast<unsigned long long>(shown),
                   static_cast<unsigned long long>(board.trace().Total() - shown));
    }
  }
  return !plot_failed;
}

}  // namespace

bool Complete(const Options& o, StopReason reason) {
  return o.samples > 0 ? reason == StopReason::kPredicate : reason == StopReason::kCycleLimit;
}

bool Succeeded(const Options& o, StopReason reason, const bench::RunSummary& summary) {
  return Complete(o, reason) && summary.problems == 0 && summary.faults == 0;
}

int Report(const Options& o, bench::Board& board, Recording& recording, const Input& input,
           const bench::DeviceJob* device, const RunEnd& end, std::FILE* out) {
  const std::string vcd_error = recording.EndRun();
  bench::Capture& capture = recording.capture();
  std::fprintf(out, "lockin-board: %s; %s\n", input.description.c_str(), o.image.c_str());
  std::string stopped;
  const bool complete = bench::DescribeStop(board, end.reason, o.samples, o.seconds, &stopped);
  std::fprintf(out,
               "run                    %.6f s simulated (%llu cycles, estimated), stopped: %s\n",
               board.SecondsAt(board.Cycles()), static_cast<unsigned long long>(board.Cycles()),
               stopped.c_str());
  const bench::RunSummary summary = capture.Summarize();
  bench::PrintSummary(board, summary, capture.Vref(), out, capture.firmware());
  if (input.device && summary.samples > 0) {
    PrintDeviceReading(
        ReadDevice(capture, *input.device, device->text, device->description, o.vref), out);
  }
  std::fprintf(out, "simulation speed       %.0f samples per wall-clock second (%.3f s wall)\n",
               end.wall_s > 0 ? static_cast<double>(summary.samples) / end.wall_s : 0.0,
               end.wall_s);
  PrintBoardProblems(board);
  if (!complete) {
    std::fprintf(stderr, "lockin-board: the run ended after %llu samples: %s\n",
                 static_cast<unsigned long long>(summary.samples), stopped.c_str());
  }
  const bool plotted = WriteFiles(o, board, recording, summary, vcd_error, out);
  const bool failed = !Succeeded(o, end.reason, summary);
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    throw cli::UsageError(std::string("cannot write standard output: ") + std::strerror(errno));
  }
  return failed || !plotted ? 1 : cli::kExitOk;
}

}  // namespace lockin::board_tool
