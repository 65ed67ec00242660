// lockin-board: runs the firmware image on the virtual STM32F407VG with a
// chosen input on PA2 (and PA1) and reports what the outputs did.
#include <cstdio>
#include <string>
#include <vector>

#include "bench.h"
#include "cli.h"
#include "devices.h"
#include "options.h"
#include "panel.h"
#include "single_run.h"

namespace {

using namespace lockin;
using namespace lockin::board_tool;

int RunBoard(const Options& o) {
  CheckSettings(o);
  const std::vector<bench::DeviceJob> devices = DeviceJobs(o.duts, o.dut_sweep);
  if (o.panel_port >= 0) return RunPanel(o, devices);
  if (o.gdb_port >= 0 && devices.size() > 1) {
    throw cli::UsageError("--gdb serves one board: give one --dut, not " +
                          std::to_string(devices.size()));
  }
  if (devices.size() > 1 || !o.dut_sweep.empty()) return RunDevices(o, devices);
  const OutputPlan outputs = PlanOutputs(o);

  bench::BoardOptions options;
  options.trace = !o.trace.empty();
  options.hse_starts = !o.no_crystal;
  options.adc2_raw_words = o.raw;
  bench::Board board(options);
  std::string error;
  if (!board.Load(o.image, &error)) throw cli::UsageError(ImageComplaint(o.image, error));
  // The instrument the image was built as: its figures decide the summary.
  bench::Firmware firmware;
  if (!bench::ReadFirmware(o.image, &firmware, &error)) {
    throw cli::UsageError(o.image + ": " + error);
  }
  Options run = o;
  if (firmware.configured && !o.tone_hz_given) run.tone.frequency_hz = firmware.design.reference_hz;
  if (!board.image().HasSymbols()) {
    std::fprintf(stderr, "lockin-board: note: %s has no symbol table; it runs, but the trace "
                 "and messages name no functions\n", o.image.c_str());
  }
  const Input input = SetInputs(run, devices, board);
  Recording recording(run, board, input.device.get());
  recording.SetFirmware(firmware);
  const RunEnd end = RunToEnd(run, board, recording, input);
  if (end.killed) return 1;
  return Report(run, board, recording, input, devices.empty() ? nullptr : &devices[0], end,
                outputs.report);
}

}  // namespace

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
                 "VREF+ in volts, 1 to 5: a DAC pin shows VREF x code / 4095, the ADC converts "
                 "V x 4096 / VREF")
      ->capture_default_str();
  auto* dut = app.add_option(
      "--dut", o.duts,
      "drive PA2 from PA4 through a device instead of the tone: elements in series, "
      "comma-separated, in the order written: gain=G, lowpass=HZ, highpass=HZ, "
      "resonance=HZ:Q (peak gain 1), delay=S; at PA2 bias=V (default VREF/2), noise=VRMS, "
      "hum=HZ:VPEAK; at most 32 elements, delays of 10 s in all, gains within 1e6 each and "
      "in all. The device sees PA4 less VREF/2. Give it several times to measure "
      "several devices at once");
  dut->expected(1)->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  auto* sweep = app.add_option("--dut-sweep", o.dut_sweep,
                               "NAME=FROM:TO:POINTS: one device per value of one element (gain, "
                               "lowpass, highpass, delay, bias, noise), evenly spaced, after the "
                               "elements of the --dut given with it");
  app.add_option("--jobs", o.jobs, "boards run at once for several devices (default and most: "
                                   "one per core)")
      ->check(cli::WholeNumber(1));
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
  app.add_option("--vcd-logic", o.vcd_logic,
                 "VCD of the digital pins alone (PE8, PD12-PD15), which sigrok-cli and "
                 "PulseView read whole; they stop at --vcd's first DAC code or voltage");
  app.add_option("--plot", o.plot,
                 "PNG of the pins in volts (gnuplot): PA5 settling into its +-1 % band, "
                 "then PA4 and PA2; with several devices, the gain read against the expected "
                 "gain and its error");
  app.add_option("--trace", o.trace,
                 "CSV of every peripheral register access: cycle, instruction address, "
                 "function, register, R/W, value");
  app.add_option("--gdb", o.gdb_port,
                 "serve one GDB debugger on 127.0.0.1:PORT (0: a free port, printed), halted at "
                 "reset; the run goes on when it continues, and to its end after it detaches")
      ->check(CLI::Range(0, 65535))
      ->excludes(sweep);
  app.add_option("--panel", o.panel_port,
                 "serve a front panel in the browser on 127.0.0.1:PORT (0: a free port) and run "
                 "until stopped (Ctrl-C); prints the URL with the run's token")
      ->check(CLI::Range(0, 65535));
  app.add_option("--panel-speed", o.panel_speed,
                 "the panel's board paced to real time (9998.81 samples per second) or as fast "
                 "as it goes; the page can change it")
      ->check(CLI::IsMember({"real-time", "max"}))
      ->capture_default_str();
  int status = cli::kExitOk;
  app.callback([&] {
    o.tone_hz_given = tone_options[0]->count() > 0;
    o.length_given = seconds->count() > 0 || app.get_option("--samples")->count() > 0;
    status = RunBoard(o);
  });
  return cli::Run(app, argc, argv, &status);
}
