#include <cmath>

#include "board_settings.h"
#include "cli.h"
#include "outputs.h"
#include "single_run.h"

namespace lockin::board_tool {

void CheckSettings(const Options& o) {
  auto require = [](bool ok, const char* complaint) {
    if (!ok) throw cli::UsageError(complaint);
  };
  for (const std::string& complaint :
       {cli::CheckSeconds(o.seconds), cli::CheckSamples(o.samples),
        cli::CheckTone(o.tone.frequency_hz, o.tone.amplitude, o.tone.offset, o.tone.phase_degrees,
                       o.tone.noise_rms)}) {
    if (!complaint.empty()) throw cli::UsageError(complaint);
  }
  require(o.pa1_tone_hz >= 0 && o.pa1_tone_hz <= cli::kMaxFrequencyHz,
          "--pa1-tone-hz must be 0 to 1e9 Hz");
  if (const std::string complaint = cli::CheckVref(o.vref); !complaint.empty()) {
    throw cli::UsageError(complaint);
  }
  if (o.pa1_tone_hz <= 0 && (o.pa1_constant < 0 || o.pa1_constant > 4095)) {
    throw cli::UsageError("--pa1-constant must be 0 to 4095");
  }
}

OutputPlan PlanOutputs(const Options& o) {
  OutputPlan plan;
  // The plot is drawn from the same CSV as --csv writes: they may share it.
  if (!o.csv.empty()) plan.files.push_back({"--csv", o.csv, false, "csv"});
  if (!o.vcd.empty()) plan.files.push_back({"--vcd", o.vcd, false, ""});
  if (!o.vcd_logic.empty()) plan.files.push_back({"--vcd-logic", o.vcd_logic, false, ""});
  if (!o.trace.empty()) plan.files.push_back({"--trace", o.trace, false, ""});
  if (!o.plot.empty()) {
    for (auto& out : cli::PlotOutputs("--plot", o.plot, "csv")) plan.files.push_back(out);
  }
  cli::CheckOutputs(plan.files);
  // Standard output cannot start over at a debugger's reset as a file does.
  for (const cli::OutputFile& out : plan.files) {
    if (!capture::IsStandardOutput(out.path)) continue;
    if (o.gdb_port >= 0) {
      throw cli::UsageError(out.option + " " + out.path + ": standard output cannot start "
                            "over when the debugger resets the board; give a file name with --gdb");
    }
    plan.report = stderr;
  }
  return plan;
}

}  // namespace lockin::board_tool
