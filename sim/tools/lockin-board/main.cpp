// lockin-board: runs the firmware image on the virtual STM32F407VG with a
// chosen input on PA2 (and PA1) and reports what the outputs did.
#include <sys/stat.h>

#include <chrono>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "bench.h"
#include "board_settings.h"
#include "cli.h"
#include "debugger.h"
#include "devices.h"
#include "options.h"
#include "output_file.h"
#include "outputs.h"
#include "plot.h"

namespace {

using namespace lockin;

// Whether two paths name one existing file.
bool SameFile(const std::string& a, const std::string& b) {
  // Compares device and inode numbers, so two spellings or a link to one file count as the same.
  // If either path cannot be examined, for instance because nothing exists there yet, the answer
  // is false.
  struct stat x {}, y {};
  return stat(a.c_str(), &x) == 0 && stat(b.c_str(), &y) == 0 && x.st_dev == y.st_dev &&
         x.st_ino == y.st_ino;
}
using namespace lockin::bench;
using board::Problem;
using namespace lockin::board_tool;

// Where the core is: "pc 0x08000068 in HardFault_Handler".
std::string Where(Board& board) {
  const uint32_t pc = board.cpu().Pc();
  char text[200];
  std::snprintf(text, sizeof text, "pc 0x%08X in %s", pc, board.FunctionAt(pc));
  return text;
}

// Checks the options, hands several devices or a sweep to RunDevices, and otherwise runs one board
// itself. That path goes from loading the image and choosing PA2's input to opening the streams,
// running (directly or under a debugger), printing the summary and closing the files. Input and
// file errors are thrown as UsageError. The return value is 1 for a killed or incomplete run, for
// problems or faults in the summary, or for a plot that could not be drawn.
int RunBoard(const Options& o) {
  auto require = [](bool ok, const char* complaint) {
    if (!ok) throw cli::UsageError(complaint);
  };
  using std::isfinite;
  // Each check returns its complaint as text, empty when the values are acceptable; the first
  // complaint ends the run.
  for (const std::string& complaint :
       {cli::CheckSeconds(o.seconds), cli::CheckSamples(o.samples),
        cli::CheckTone(o.tone.frequency_hz, o.tone.amplitude, o.tone.offset, o.tone.phase_degrees,
                       o.tone.noise_rms)}) {
    if (!complaint.empty()) throw cli::UsageError(complaint);
  }
  // A NaN fails both comparisons and infinity fails the upper one, so no separate finite test is
  // needed here. VREF has no upper bound, so it needs one.
  require(o.pa1_tone_hz >= 0 && o.pa1_tone_hz <= cli::kMaxFrequencyHz,
          "--pa1-tone-hz must be 0 to 1e9 Hz");
  require(isfinite(o.vref) && o.vref > 0, "--vref must be a number > 0");
  // The constant is checked just when it will be used: SetPa1 ignores it once a tone frequency is
  // above zero.
  if (o.pa1_tone_hz <= 0 && (o.pa1_constant < 0 || o.pa1_constant > 4095)) {
    throw cli::UsageError("--pa1-constant must be 0 to 4095");
  }
  const std::vector<DeviceJob> devices = DeviceJobs(o.duts, o.dut_sweep);
  if (o.gdb_port >= 0 && devices.size() > 1) {
    throw cli::UsageError("--gdb serves one board: give one --dut, not " +
                          std::to_string(devices.size()));
  }
  // A sweep goes this way even with one point, so it yields a table. A single plain --dut stays
  // below, where CSV, VCD, trace and debugger are available.
  if (devices.size() > 1 || !o.dut_sweep.empty()) return RunDevices(o, devices);
  const uint64_t word_limit = o.raw ? 0xFFFFFFFFull : 4095;
  // The plot is drawn from the same CSV as --csv writes: they may share it.
  std::vector<cli::OutputFile> outputs;
  // The tag "csv" matches the one given to PlotOutputs below, which is what lets --csv run.csv
  // stand beside --plot run.png. The empty tags of the VCD and the trace permit no sharing.
  if (!o.csv.empty()) outputs.push_back({"--csv", o.csv, false, "csv"});
  if (!o.vcd.empty()) outputs.push_back({"--vcd", o.vcd, false, ""});
  if (!o.trace.empty()) outputs.push_back({"--trace", o.trace, false, ""});
  if (!o.plot.empty()) {
    for (auto& out : cli::PlotOutputs("--plot", o.plot, "csv")) outputs.push_back(out);
  }
  cli::CheckOutputs(outputs);
  // A file on standard output ("-") keeps it to itself: the summary goes to
  // standard error. It cannot start over at a debugger's reset as a file does.
  bool data_on_stdout = false;
  // Runs after CheckOutputs, which refuses two outputs on "-", so at most one gets past the test
  // here.
  for (const cli::OutputFile& out : outputs) {
    if (!capture::IsStandardOutput(out.path)) continue;
    if (o.gdb_port >= 0) {
      throw cli::UsageError(out.option + " -: standard output cannot start over when the "
                            "debugger resets the board; give a file name with --gdb");
    }
    data_on_stdout = true;
  }
  std::FILE* const report = data_on_stdout ? stderr : stdout;

  BoardOptions options;
  // The options are complete before the board is built from them; the trace in particular is asked
  // for here and its file is opened later.
  options.trace = !o.trace.empty();
  options.hse_starts = !o.no_crystal;
  options.adc2_raw_words = o.raw;
  Board board(options);
  std::string error;
  if (!board.Load(o.image, &error)) throw cli::UsageError(ImageComplaint(o.image, error));
  if (!board.image().HasSymbols()) {
    std::fprintf(stderr, "lockin-board: note: %s has no symbol table; it runs, but the trace "
                 "and messages name no functions\n", o.image.c_str());
  }

  std::string input;
  // Stays null unless a device is given, and later code tests it to decide on PA2's voltage and
  // the device reading. It is declared before the capture, whose pin callback refers to it, so it
  // is destroyed after the capture.
  std::unique_ptr<DeviceSource> device;
  if (!devices.empty()) {
    device = std::make_unique<DeviceSource>(board, devices[0].description, o.vref, o.tone.seed);
    input = "device under test from PA4 to PA2 (VREF " + FormatNumber(o.vref) +
            " V): " + dut::DescribeDevice(devices[0].description, o.vref);
  } else if (!o.words_path.empty()) {
    auto words = std::make_shared<std::vector<uint32_t>>();
    bool above = false;
    // `above` tells a word over the limit from other read errors, so the hint about
    // --raw-adc2-words is added where that option would help. The limit is 4095 normally and
    // 0xFFFFFFFF with raw words.
    if (!ReadWordFile(o.words_path, words.get(), &error, static_cast<uint32_t>(word_limit),
                      &above)) {
      throw cli::UsageError(
          above ? error + "; --raw-adc2-words puts such words into ADC2 DR whole" : error);
    }
    if (words->empty()) throw cli::UsageError(o.words_path + " holds no word");
    board.machine().analog_pa[2] = WordSource(words);
    input = "words from " + o.words_path + " (" + std::to_string(words->size()) + ") on PA2";
  } else if (o.constant >= 0) {
    // The option parser admits 32-bit words, as it cannot know whether --raw-adc2-words was given;
    // the tighter limit is applied here. 5000 is refused without that flag and accepted with it.
    if (static_cast<uint64_t>(o.constant) > word_limit) {
      throw cli::UsageError("--constant must be 0 to 4095 (or a 32-bit word with "
                            "--raw-adc2-words)");
    }
    board.machine().analog_pa[2] = ConstantSource(static_cast<uint32_t>(o.constant));
    input = "constant " + std::to_string(o.constant) + " on PA2";
  } else {
    board.machine().analog_pa[2] = ToneSource(o.tone);
    char text[200];
    std::snprintf(text, sizeof text,
                  "tone %.2f Hz, amplitude %.1f around %.1f, phase %.1f deg, noise %.2f rms "
                  "(seed %llu)",
                  o.tone.frequency_hz, o.tone.amplitude, o.tone.offset, o.tone.phase_degrees,
                  o.tone.noise_rms, static_cast<unsigned long long>(o.tone.seed));
    input = std::string(text) + " on PA2";
  }
  SetPa1(o, board);

  // Everything is streamed: a run of any length holds a bounded amount.
  CsvStream csv, plot_csv;
  // The streams are declared before `capture_slot`, which receives pointers to the CSV ones as
  // sinks. Locals are destroyed in reverse order, so the capture goes first; keep this order.
  TraceStream trace(board);
  auto open = [](const std::string& e) {
    if (!e.empty()) throw cli::UsageError(e);
  };
  const std::string plot_data = o.plot.empty() ? "" : analysis::CsvPathFor(o.plot);
  bool plot_shares_csv = false;
  std::optional<Capture> capture_slot;
  // After a debugger's `monitor reset` the capture and its files start over.
  const auto start_capture = [&] {
    // The old capture goes before its files are reopened, so that it no longer holds sinks on them
    // while they start over. This function runs once before the run and again at each debugger
    // reset, so it must set up everything a new capture needs.
    capture_slot.reset();
    capture_slot.emplace(board);
    if (device) {
      capture_slot->SetPins(o.vref, [&device] { return device->LastPa2Volts(); });
    } else {
      capture_slot->SetPins(o.vref);
    }
    capture_slot->KeepInMemory(false);
    board.cpu().SetKeepExceptionPasses(false);
    if (!o.csv.empty()) {
      open(csv.Open(o.csv));
      capture_slot->AddSink(&csv);
    }
    // Asked after the CSV is opened, because SameFile answers false for a path where no file
    // exists yet. When both names lead to one file, a single stream writes it and the plot reads
    // that; a second stream would overwrite the first one's rows.
    plot_shares_csv =
        !o.plot.empty() && !o.csv.empty() && !capture::IsStandardOutput(o.csv) && SameFile(o.csv, plot_data);
    if (!o.plot.empty() && !plot_shares_csv) {
      open(plot_csv.Open(plot_data));
      capture_slot->AddSink(&plot_csv);
    }
    if (!o.vcd.empty()) open(capture_slot->StreamVcd(o.vcd));
    if (!o.trace.empty()) open(trace.Open(o.trace));
  };
  start_capture();
  // The run from wherever the board is to its end; a debugger continues it.
  const auto run_on = [&] {
    // Looks the capture up at each call, so a continue after a debugger's reset feeds the new one.
    // With --samples the sample count ends the run and --seconds plays no part.
    return o.samples > 0 ? RunSamples(board, *capture_slot, o.samples)
                         : board.RunUntilSeconds(o.seconds);
  };
  // With --gdb this span includes waiting for the debugger and time spent halted, so the speed
  // reported below is lower than the simulation's own.
  const auto start = std::chrono::steady_clock::now();
  StopReason reason;
  if (o.gdb_port >= 0) {
    // After `monitor reset` the capture starts over with the board.
    const tools::DebuggedRun run =
        tools::RunUnderDebugger(board, static_cast<uint16_t>(o.gdb_port), run_on, start_capture);
    // Leaves before the summary and the "wrote" lines, since a killed run has no end to report.
    if (run.killed) return 1;
    reason = run.reason;
  } else {
    reason = run_on();
  }
  // Bound after the run, because a debugger's reset may have replaced the capture in the meantime.
  Capture& capture = *capture_slot;
  const double wall =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // The capture is ended before it is summarised. The VCD's error is kept until the files are
  // reported, so a failed write does not cost the user the summary.
  const std::string vcd_error = capture.EndRun();

  std::fprintf(report, "lockin-board: %s; %s\n", input.c_str(), o.image.c_str());
  // What was asked for, reached or not; a run that ends short says why and
  // where the core was.
  const bool complete =
      o.samples > 0 ? reason == StopReason::kPredicate : reason == StopReason::kCycleLimit;
  std::string stopped;
  char asked[64];
  if (o.samples > 0) {
    std::snprintf(asked, sizeof asked, "the %llu samples asked for",
                  static_cast<unsigned long long>(o.samples));
  } else {
    std::snprintf(asked, sizeof asked, "the %g s asked for", o.seconds);
  }
  if (complete) {
    stopped = std::string("reached ") + asked;
  } else {
    // The cycle limit is the goal of a --seconds run, so it can count as stopping short just with
    // --samples: there the allowance ran out before the predicate on the sample count was met.
    stopped = std::string(reason == StopReason::kCycleLimit
                              ? "no more time: the cycle allowance for the boot and the samples "
                                "ran out"
                              : Describe(reason)) +
              ", at " + Where(board) + ", before " + asked;
  }
  std::fprintf(report,
               "run                    %.6f s simulated (%llu cycles, estimated), stopped: %s\n",
              board.SecondsAt(board.Cycles()), static_cast<unsigned long long>(board.Cycles()),
              stopped.c_str());
  const RunSummary summary = capture.Summarize();
  capture.Print(summary, report);
  // A gain needs conversions to be read from, so a run that stopped before the first sample prints
  // no device reading.
  if (device && summary.samples > 0) {
    PrintDeviceReading(
        ReadDevice(capture, *device, devices[0].text, devices[0].description, o.vref), report);
  }
  // The guard avoids a division by zero when the clock shows no time passed.
  std::fprintf(report, "simulation speed       %.0f samples per wall-clock second (%.3f s wall)\n",
               wall > 0 ? static_cast<double>(summary.samples) / wall : 0.0, wall);
  for (const Problem& p : board.Problems()) {
    // Clock-off accesses are warnings: counted in the summary, shown in the trace.
    if (p.kind != Problem::Kind::kClockOff) {
      std::fprintf(stderr, "lockin-board: %s\n", Describe(p).c_str());
    }
  }
  if (board.machine().problems_unlisted > 0) {
    std::fprintf(stderr, "lockin-board: and %llu more problems, not listed\n",
                 static_cast<unsigned long long>(board.machine().problems_unlisted));
  }
  if (!complete) {
    std::fprintf(stderr, "lockin-board: the run ended after %llu samples: %s\n",
                 static_cast<unsigned long long>(summary.samples), stopped.c_str());
  }

  // Callers pass the result of closing the file as `e`, so "wrote" is printed once the close has
  // succeeded. An error is thrown instead, after the summary is already out.
  auto write = [report](const std::string& path, const std::string& what,
                        const std::string& e) {
    if (!e.empty()) throw cli::UsageError(e);
    std::fprintf(report, "wrote %-16s %s\n", what.c_str(),
                 capture::OutputName(path).c_str());
  };
  // Must come before the plot below: when the plot shares this file, gnuplot needs its last
  // buffered rows on disk.
  if (!o.csv.empty()) write(o.csv, "CSV", csv.Close());
  if (!o.vcd.empty()) write(o.vcd, "VCD", vcd_error);
  // A plot that gnuplot could not draw is not the user's input at fault.
  bool plot_failed = false;
  if (!o.plot.empty()) {
    if (!plot_shares_csv) open(plot_csv.Close());
    // An empty result means the plot was drawn. Otherwise the message goes to stderr and the
    // function carries on, so the trace is still closed and reported.
    if (const std::string e = capture.PlotCsv(plot_data, o.plot); e.empty()) {
      write(o.plot, "plot", e);
    } else {
      std::fflush(stdout);
      std::fprintf(stderr, "lockin-board: %s\n", e.c_str());
      plot_failed = true;
    }
  }
  if (!o.trace.empty()) {
    write(o.trace, "trace", trace.Close());
    const uint64_t shown = trace.Rows();
    // Total counts accesses that were not written as rows: 1000 in total with 400 rows reports 600
    // more.
    if (board.trace().Total() > shown) {
      std::fprintf(report,
                   "                       %llu accesses listed; %llu more were counted (idle "
                   "loop passes)\n",
                   static_cast<unsigned long long>(shown),
                   static_cast<unsigned long long>(board.trace().Total() - shown));
    }
  }

  // Problems and faults fail the run even when it reached the length asked for, so a script can
  // rely on the exit status.
  const bool failed = !complete || summary.problems > 0 || summary.faults > 0;
  // Buffered output to a full disk or a closed pipe may fail as late as this flush, and ferror
  // catches a failure from an earlier print. Without the check a truncated CSV on "-" could end
  // with a success status.
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    throw cli::UsageError(std::string("cannot write standard output: ") + std::strerror(errno));
  }
  return failed || plot_failed ? 1 : cli::kExitOk;
}

}  // namespace

// Binds each option to a field of `o` and leaves the work to the callback, which runs once parsing
// has succeeded. Conflicts between options are declared here, while limits that depend on several
// values are left to RunBoard.
int main(int argc, char** argv) {
  CLI::App app{"lockin-board: run the firmware image on the virtual STM32F407VG, a Cortex-M4 "
               "on the unicorn engine with models of the clocks, GPIO, ADC pair, DAC and TIM5; "
               "print a summary of what the outputs did. Cycle figures are estimates from the "
               "board's cycle model.",
               "lockin-board"};
  Options o;
  app.add_option("--image", o.image, "firmware ELF image")->capture_default_str();
  auto* seconds =
      app.add_option("--seconds", o.seconds, "simulated time from reset, at most 100000")
          ->capture_default_str();
  app.add_option("--samples", o.samples, "run until this many samples instead, at most 1e9")
      ->excludes(seconds)
      ->check(cli::WholeNumber(1));
  // Kept in a list so that the loop further down can exclude each of them from the device options.
  std::vector<CLI::Option*> tone_options = {
      app.add_option("--tone-hz", o.tone.frequency_hz, "PA2 tone frequency, Hz")
          ->capture_default_str(),
      app.add_option("--amplitude", o.tone.amplitude, "PA2 tone amplitude, counts peak, at most 1e6")
          ->capture_default_str(),
      app.add_option("--offset", o.tone.offset, "PA2 tone offset, counts, within +-1e6")
          ->capture_default_str(),
      app.add_option("--phase", o.tone.phase_degrees, "PA2 tone phase at reset, degrees, within +-1e6")
          ->capture_default_str(),
      app.add_option("--noise", o.tone.noise_rms, "Gaussian noise on PA2, counts rms, at most 1e6")
          ->capture_default_str()};
  app.add_option("--seed", o.tone.seed, "noise seed (the tone's or the device's)")->capture_default_str()->check(cli::WholeNumber(0));
  auto* words = app.add_option("--words", o.words_path,
                               "PA2 from a word file (lockin-sim stream's format; conversion n "
                               "takes word n, the last word holds); '-' reads standard input");
  auto* constant = app.add_option("--constant", o.constant, "PA2 held at this ADC word")
                       ->excludes(words)
                       ->check(CLI::Range(0LL, 0xFFFFFFFFLL));
  app.add_option("--vref", o.vref,
                 "VREF+ in volts: a DAC pin shows VREF x code / 4095, the ADC converts "
                 "V x 4096 / VREF")
      ->capture_default_str();
  auto* dut = app.add_option(
      "--dut", o.duts,
      "drive PA2 from PA4 through a device instead of the tone: elements in series, "
      "comma-separated, in the order written: gain=G, lowpass=HZ, highpass=HZ, "
      "resonance=HZ:Q (peak gain 1), delay=S; at PA2 bias=V (default VREF/2), noise=VRMS, "
      "hum=HZ:VPEAK. The device sees PA4 less VREF/2. Give it several times to measure "
      "several devices at once");
  // One value per --dut, with repeats collected in order. Left to its default, an option bound to
  // a vector would also take the arguments that follow it.
  dut->expected(1)->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  auto* sweep = app.add_option("--dut-sweep", o.dut_sweep,
                               "NAME=FROM:TO:POINTS: one device per value of one element (gain, "
                               "lowpass, highpass, delay, bias, noise), evenly spaced, after the "
                               "elements of the --dut given with it");
  app.add_option("--jobs", o.jobs, "boards run at once for several devices (default and most: "
                                   "one per core)")
      ->check(cli::WholeNumber(1));
  // A device supplies PA2 itself, so any other source for that pin is refused. --seed is left out
  // of the list because the device's noise uses it too.
  for (CLI::Option* option : {dut, sweep}) {
    option->excludes(words)->excludes(constant);
    for (CLI::Option* tone : tone_options) option->excludes(tone);
  }
  app.add_option("--pa1-constant", o.pa1_constant, "PA1 (ADC1, discarded) held at this word")
      ->capture_default_str();
  app.add_option("--pa1-tone-hz", o.pa1_tone_hz, "PA1 carries a tone of this frequency instead");
  app.add_flag("--raw-adc2-words", o.raw,
               "fault injection: each PA2 word goes into ADC2's data register whole, upper bits "
               "included");
  app.add_flag("--no-crystal", o.no_crystal, "a board whose HSE crystal never starts");
  app.add_option("--csv", o.csv,
                 "CSV, one row per conversion (with PA4 and PA2 in volts); '-' writes it to "
                 "standard output, as it may --vcd or --trace (one of them), and the summary "
                 "to standard error");
  app.add_option("--vcd", o.vcd,
                 "VCD of PE8, both DAC codes, the LED pins and PA4, PA2, PA5 in volts, for "
                 "GTKWave");
  app.add_option("--plot", o.plot,
                 "PNG of DAC1 and DAC2 over time (gnuplot); with several devices, the gain "
                 "read against the expected gain");
  app.add_option("--trace", o.trace,
                 "CSV of every peripheral register access: cycle, instruction address, "
                 "function, register, R/W, value");
  // A sweep is excluded outright. Repeated --dut options cannot be ruled out by name, so RunBoard
  // counts the devices instead.
  app.add_option("--gdb", o.gdb_port,
                 "serve one GDB debugger on 127.0.0.1:PORT (0: a free port, printed), halted at "
                 "reset; the run goes on when it continues, and to its end after it detaches")
      ->check(CLI::Range(0, 65535))
      ->excludes(sweep);
  int status = cli::kExitOk;
  // `status` carries RunBoard's result out of the callback, and cli::Run is given its address.
  app.callback([&] { status = RunBoard(o); });
  return cli::Run(app, argc, argv, &status);
}
