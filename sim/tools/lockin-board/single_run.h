// lockin-board with one board: the run in four stages, each of which the
// next takes up where it stopped.
//
//   validation  CheckSettings, PlanOutputs: the options and every file the
//               run will write, refused before anything loads or runs;
//   input       SetInputs: PA2's source (tone, words, constant or a
//               device under test) and PA1's;
//   run         Recording and RunToEnd: the capture and its streamed
//               files, which start over at a debugger's reset;
//   report      Report: the summary, the problems and the files written.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bench.h"
#include "options.h"
#include "outputs.h"

namespace lockin::board_tool {

// The settings' numbers; a cli::UsageError names the first one wrong.
void CheckSettings(const Options& o);

struct OutputPlan {
  std::vector<cli::OutputFile> files;
  // A file on standard output ("-") keeps it to itself: the summary goes to
  // standard error.
  std::FILE* report = stdout;
};

// The files of --csv, --vcd, --trace and --plot, each checked; "-" refused
// with --gdb.
OutputPlan PlanOutputs(const Options& o);

// What drives PA2, as the report names it, and the device under test when
// there is one.
struct Input {
  std::string description;
  std::unique_ptr<bench::DeviceSource> device;
  // Starts the inputs over after a debugger's reset of the board: a
  // device's state, a noise generator.
  std::function<void()> restart;
};

// Sets PA2 and PA1 of the loaded board. A bad word file or constant is a
// cli::UsageError.
Input SetInputs(const Options& o, const std::vector<bench::DeviceJob>& devices,
                bench::Board& board);

// The capture and its files, everything streamed: a run of any length
// holds a bounded amount.
class Recording {
 public:
  Recording(const Options& o, bench::Board& board, const bench::DeviceSource* device);
  // (Re)starts the capture and opens its files from their start.
  void Start();
  // The image's instrument, for every capture Start makes.
  void SetFirmware(const bench::Firmware& firmware) { firmware_ = firmware; }
  bench::Capture& capture() { return *capture_; }
  // The run is over: the VCD's write error or empty.
  std::string EndRun() { return capture_->EndRun(); }
  // Closes --csv, the plot's data and --trace; each an empty string or the
  // reason.
  std::string CloseCsv() { return csv_.Close(); }
  std::string ClosePlotData() { return plot_shares_csv_ ? std::string() : plot_csv_.Close(); }
  std::string CloseTrace() { return trace_.Close(); }
  uint64_t TraceRows() const { return trace_.Rows(); }
  const std::string& PlotData() const { return plot_data_; }

 private:
  const Options& o_;
  bench::Board& board_;
  const bench::DeviceSource* device_;
  bench::CsvStream csv_, plot_csv_;
  bench::TraceStream trace_;
  std::string plot_data_;
  bool plot_shares_csv_ = false;
  std::optional<bench::Capture> capture_;
  bench::Firmware firmware_;
};

struct RunEnd {
  board::StopReason reason = board::StopReason::kCycleLimit;
  bool killed = false;  // the debugger ended it: nothing to report
  double wall_s = 0;
};

// The run reached what was asked for (a time, or a number of samples).
bool Complete(const Options& o, board::StopReason reason);
// The run did what was asked: complete, with no fault and no problem on the
// way. The exit status follows it, and a debugger is told it.
bool Succeeded(const Options& o, board::StopReason reason, const bench::RunSummary& summary);

// From reset to the time or samples asked for, under the debugger with --gdb.
RunEnd RunToEnd(const Options& o, bench::Board& board, Recording& recording, const Input& input);

// Prints the run's report to `out`, the problems to stderr, and writes the
// files' last parts; the exit status.
int Report(const Options& o, bench::Board& board, Recording& recording, const Input& input,
           const bench::DeviceJob* device, const RunEnd& end, std::FILE* out);

}  // namespace lockin::board_tool
