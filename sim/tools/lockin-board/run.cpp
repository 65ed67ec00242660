#include <chrono>

#include "cli.h"
#include "debugger.h"
#include "output_file.h"
#include "plot.h"
#include "single_run.h"

namespace lockin::board_tool {

Recording::Recording(const Options& o, bench::Board& board, const bench::DeviceSource* device)
    : o_(o),
      board_(board),
      device_(device),
      trace_(board),
      plot_data_(o.plot.empty() ? "" : analysis::CsvPathFor(o.plot)) {}

void Recording::Start() {
  auto open = [](const std::string& e) {
    if (!e.empty()) throw cli::UsageError(e);
  };
  capture_.reset();
  capture_.emplace(board_);
  if (device_) {
    const bench::DeviceSource* device = device_;
    capture_->SetPins(o_.vref, [device] { return device->LastPa2Volts(); });
  } else {
    capture_->SetPins(o_.vref);
  }
  capture_->SetFirmware(firmware_);
  capture_->KeepInMemory(false);
  board_.cpu().SetKeepExceptionPasses(false);
  if (!o_.csv.empty()) {
    open(csv_.Open(o_.csv));
    capture_->AddSink(&csv_);
  }
  plot_shares_csv_ = !o_.plot.empty() && !o_.csv.empty() &&
                     !capture::IsStandardOutput(o_.csv) && capture::SameFile(o_.csv, plot_data_);
  if (!o_.plot.empty() && !plot_shares_csv_) {
    open(plot_csv_.Open(plot_data_));
    capture_->AddSink(&plot_csv_);
  }
  if (!o_.vcd.empty()) open(capture_->StreamVcd(o_.vcd));
  if (!o_.vcd_logic.empty()) open(capture_->StreamVcd(o_.vcd_logic, true));
  if (!o_.trace.empty()) open(trace_.Open(o_.trace));
}

RunEnd RunToEnd(const Options& o, bench::Board& board, Recording& recording, const Input& input) {
  recording.Start();
  // The run from wherever the board is to its end; a debugger continues it.
  const auto run_on = [&] {
    return o.samples > 0 ? bench::RunSamples(board, recording.capture(), o.samples)
                         : board.RunUntilSeconds(o.seconds);
  };
  const auto start = std::chrono::steady_clock::now();
  RunEnd end;
  if (o.gdb_port >= 0) {
    // After `monitor reset` the inputs, the capture and its files start over
    // with the board.
    const tools::DebuggedRun run =
        tools::RunUnderDebugger(
            board, static_cast<uint16_t>(o.gdb_port), run_on,
            [&] {
              input.restart();
              recording.Start();
            },
            // The debugger hears the status the tool will exit with.
            [&](board::StopReason r) {
              return Succeeded(o, r, recording.capture().Summarize()) ? 0 : 1;
            });
    if (run.killed) {
      end.killed = true;
      return end;
    }
    end.reason = run.reason;
  } else {
    end.reason = run_on();
  }
  end.wall_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return end;
}

}  // namespace lockin::board_tool
