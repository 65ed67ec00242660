// lockin-sim tone: synthesise a tone's ADC words, run them through the
// signal chain and summarise what the detector reads.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <memory>
#include <string>

#include "cli.h"
#include "commands.h"
#include "detector.h"
#include "report.h"
#include "output.h"
#include "outputs.h"
#include "output_pin.h"
#include "plot.h"
#include "tone_options.h"

namespace lockin::sim {

namespace {

using analysis::kReferenceHz;
using analysis::kSampleRateHz;

// words_path selects a mode of its own, in which nothing is analysed. The parser keeps it apart
// from csv and plot_path, but those two may be combined.
struct ToneCommand {
  ToneOptions tone;
  std::string words_path;
  std::string plot_path;
  bool csv = false;
};

// Output is handed to the sinks in pieces of about this size.
constexpr size_t kChunkBytes = 1 << 16;

// Takes a double so that sample indices and counts both convert. At about 9998.8 samples/s, 10000
// samples last about 1000.12 ms.
double Milliseconds(double samples) { return samples * 1000.0 / kSampleRateHz; }

// Below 0.005 Hz the two-decimal figure would round to a signed zero, so such a tone is said to be
// at the reference. Otherwise the sign tells the side: 10 Hz above reads "+10.00 Hz from the
// reference".
std::string DescribeFrequency(double hz) {
  const double difference = hz - kReferenceHz;
  if (std::fabs(difference) < 0.005) return "the reference frequency";
  return Format("%+.2f Hz from the reference", difference);
}

// Words are made and written piece by piece, so memory use does not grow with the sample count.
// The leading '#' makes the description a comment line, which the stream command skips when it
// reads the file back.
void WriteWords(const ToneCommand& command) {
  analysis::ToneSource source(command.tone.settings, analysis::ReferenceTable());
  TextSink sink(command.words_path);
  sink.Write("# lockin-sim tone: " + DescribeTone(command.tone.settings) +
             Format("; %llu samples at %.2f samples/s\n",
                    static_cast<unsigned long long>(command.tone.samples), kSampleRateHz));
  std::string chunk;
  for (uint64_t n = 0; n < command.tone.samples; ++n) {
    chunk += std::to_string(source.Next());
    chunk += '\n';
    // Tested after the append, so a piece passes the limit by less than one line and no line is
    // split between writes.
    if (chunk.size() > kChunkBytes) {
      sink.Write(chunk);
      chunk.clear();
    }
  }
  // Writes what is left since the last full piece. An empty rest is harmless, since writing zero
  // bytes counts as complete.
  sink.Write(chunk);
  sink.Close();
}

// Only formats figures already in the report. Notes appear just when their condition holds, so the
// number of lines varies from run to run.
std::string Summary(const analysis::ToneReport& report, double vref) {
  const auto& settings = report.settings;
  const auto& result = report.detection;
  const uint64_t samples = report.samples;

  std::string text = "Tone: " + DescribeTone(settings) + " (" +
                     DescribeFrequency(settings.frequency_hz) + ")\n";
  // The integer division prints whole megahertz, dropping any fraction.
  text += Format("  %llu samples, %.1f ms at %.2f samples/s (%u MHz / %u)\n",
                 static_cast<unsigned long long>(samples), report.duration_ms, kSampleRateHz,
                 clocks::kApb1TimerHz / 1'000'000, clocks::kTimerTicksPerSample);
  if (report.aliases) {
    text += Format("  Note: %.2f Hz is above half the sample rate (%.2f Hz); it is sampled "
                   "as is and aliases to %.2f Hz.\n",
                   settings.frequency_hz, kSampleRateHz / 2, report.aliased_hz);
  }
  if (result.clipped > 0) {
    text += Format("  Note: %llu of %llu words were clamped to 0..4095 (the input "
                   "overdrives the ADC).\n",
                   static_cast<unsigned long long>(result.clipped),
                   static_cast<unsigned long long>(samples));
  }
  const auto& settled = result.settled;
  // The last index is samples - 1 in unsigned arithmetic, so the report must cover at least one
  // sample.
  text += Format("dac2Code over the settled part (samples %llu..%llu): mean %.2f, min %d, "
                 "max %d\n",
                 static_cast<unsigned long long>(settled.first),
                 static_cast<unsigned long long>(samples - 1), settled.mean, settled.min,
                 settled.max);
  text += Format("  implied amplitude %.2f counts ((mean - 128) / %.4f)\n",
                 report.implied_amplitude, report.code_per_count);
  text += Format("  expected from the filter's response: %.2f (gain %.3f dB at the %.2f Hz "
                 "difference; the truncated codes average about 0.5 lower)\n",
                 report.expected_code, report.gain_db, std::fabs(report.difference_hz));
  // Codes up to 4095 fit the pin's 12 bits and need no remark. The cast makes the comparison
  // signed, as settled.max is.
  if (settled.max > static_cast<int32_t>(analysis::kAdcMax)) {
    // The pin keeps bits 11:0: shown for the highest settled code.
    const analysis::Dac2Pin pin = analysis::ReadDac2Pin(settled.max, vref);
    text += "DAC2 pin: " + analysis::DescribeDac2Pin(pin) +
            Format(" for the highest settled code, at VREF %g V\n", vref);
    text += "  " + analysis::WrapWarning(pin, vref) + "\n";
  }
  const auto& settling = report.settling;
  // With noise the settling figures describe the tone without it, and the inserted words say so;
  // otherwise a reader would compare them with the noisy codes above.
  text += Format("Settling to within 1 %%: %llu samples, %.1f ms%s (stays in %.1f..%.1f, the "
                 "settled range +- 1 %% of the magnitude)\n",
                 static_cast<unsigned long long>(settling.sample),
                 Milliseconds(static_cast<double>(settling.sample)),
                 settings.noise_rms > 0.0 ? " for the tone without its noise" : "", settling.low,
                 settling.high);
  // The settled part is the second half of the run, so it clears the transient only when the run
  // is at least twice as long, hence the factor 2. The drift note is an alternative, not an
  // addition: a run that is too short gets the first advice alone.
  if (report.settled_in_transient) {
    text += Format("  Note: the settled part starts inside the start-up transient (about %llu "
                   "samples); run at least %llu samples (--samples) for settled figures.\n",
                   static_cast<unsigned long long>(analysis::kTransientSamples),
                   static_cast<unsigned long long>(2 * analysis::kTransientSamples));
  } else if (settling.drifting) {
    text += "  Note: the output still drifts within the settled part; run longer "
            "(--samples) for settled figures.\n";
  }
  // This line is left open after the comma; the theta text that follows supplies its end and the
  // newline.
  text += Format("Arms at the last sample: X %.1f, Y %.1f, R %.1f (%.2f counts at %.2f per "
                 "count), ",
                 result.x, result.y, result.r, report.amplitude_counts, report.r_per_count);
  // With no signal the arms give no direction, so words replace a number that would mean nothing.
  text += report.theta_defined ? Format("theta %.2f deg\n", result.theta_degrees)
                               : std::string("theta undefined (no signal)\n");
  return text;
}

// The first three panels show the start, where the output settles: at
// least 50 ms, four settling times, at most the run. The second looks at the
// settled range (+-1 % of the magnitude) closely enough to see the code
// enter it; theta is drawn over the whole run.
std::string PlotScript(const ToneCommand& command, const analysis::ToneReport& report) {
  const double run_ms =
      Milliseconds(static_cast<double>(report.samples > 0 ? report.samples - 1 : 0));
  const double settling_ms = Milliseconds(static_cast<double>(report.settling.sample));
  const double start_ms = std::max(std::min(run_ms, std::max(50.0, 4 * settling_ms)), 1.0);
  const double low = report.settling.low, high = report.settling.high;
  const double margin = 3 * std::max(high - low, 1.0);
  const double mean = report.detection.settled.mean;
  const std::string settled_lines =
      Format("set arrow 1 from first %.17g, graph 0 to first %.17g, graph 1 nohead dt 2 "
             "lc rgb 'gray30'\n",
             settling_ms, settling_ms) +
      Format("set object 1 rect from graph 0, first %.17g to graph 1, first %.17g "
             "fc rgb 'gray80' fs solid 0.6 noborder behind\n",
             low, high);
  const std::string dac2_plot =
      Format("plot @CSV@ using 2:5 skip 1 with lines lw 1.5 title 'dac2Code', "
             "%.17g with lines dt 2 lc rgb 'black' title 'settled mean %.2f', "
             "NaN with boxes fc rgb 'gray80' fs solid 0.6 title 'settled range +-1 %%', "
             "NaN with lines dt 2 lc rgb 'gray30' title 'settled after %.1f ms'\n",
             mean, mean, settling_ms);
  return "set terminal pngcairo size 1000,1100\n"
         "set output @PNG@\n"
         "set datafile separator ','\n"
         "set multiplot layout 4,1 title " +
         analysis::GnuplotString("lockin-sim tone: " + DescribeTone(command.tone.settings)) +
         "\n"
         "set grid\n"
         "set lmargin 14\n"
         "set rmargin 30\n"
         "set key outside right top\n"
         "set xlabel 'time (ms)'\n" +
         Format("set xrange [0:%.17g]\n", start_ms) + settled_lines +
         "set title 'dac2Code at the start'\n"
         "set ylabel 'dac2Code'\n" +
         dac2_plot + "unset key\nset title 'the same, near the settled range'\n" +
         Format("set yrange [%.17g:%.17g]\n", low - margin, high + margin) + dac2_plot +
         "unset object 1\nunset arrow 1\nset autoscale y\nset key\n"
         "set title 'the filtered arms at the start'\n" +
         Format("set ylabel 'arm (%.1f per count)'\n", report.r_per_count) +
         "plot @CSV@ using 2:6 skip 1 with lines title 'X (FY0)', '' using 2:7 skip 1 with lines "
         "title 'Y (FY90)', '' using 2:8 skip 1 with lines lw 1.5 lc rgb 'black' title 'R'\n"
         "set title 'the phase theta against the reference, over the whole run'\n" +
         Format("set xrange [0:%.17g]\n", std::max(run_ms, 1.0)) +
         "set ylabel 'theta (deg)'\n"
         "set yrange [-180:180]\nset ytics 90\n"
         "plot @CSV@ using 2:9 skip 1 with lines title 'theta'\n"
         "unset multiplot\n";
}

// One row of the per-sample series. to_chars, not printf: a long run's CSV
// is millions of rows.
void AppendCsvRow(std::string& out, const analysis::SampleRecord& s) {
  // The trailing arguments go straight to to_chars: none for integers, a notation and a precision
  // for floating point. The result is appended without checking for an error, so a new field's
  // text must fit the 64 bytes.
  auto field = [&out](auto value, auto... format) {
    char text[64];
    out.append(text, std::to_chars(text, text + sizeof text, value, format...).ptr);
    out += ',';
  };
  field(s.n);
  field(Milliseconds(static_cast<double>(s.n)), std::chars_format::fixed, 4);
  field(s.word);
  field(s.dac1);
  field(s.dac2);
  field(s.x, std::chars_format::general, 9);
  field(s.y, std::chars_format::general, 9);
  field(std::hypot(s.x, s.y), std::chars_format::general, 9);
  field(analysis::Theta(s.x, s.y), std::chars_format::fixed, 3);
  // Each field ends in a comma, so turning the last one into a newline ends the row without
  // treating the final field differently.
  out.back() = '\n';
}

int RunTone(ToneCommand& command) {
  ResolveToneOptions(command.tone);
  ResolveFrequency(command.tone.settings, "--frequency");
  if (!command.words_path.empty()) cli::CheckOutputs({{"--words", command.words_path, false, ""}});
  if (!command.plot_path.empty()) cli::CheckOutputs(cli::PlotOutputs("--plot", command.plot_path));
  if (!command.words_path.empty()) {
    WriteWords(command);
    return cli::kExitOk;
  }

  // The per-sample series goes straight to its sinks: standard output for
  // --csv, the file the plot is drawn from for --plot.
  std::unique_ptr<TextSink> csv_out;
  std::unique_ptr<TextSink> plot_csv;
  if (command.csv) csv_out = std::make_unique<TextSink>("-");
  if (!command.plot_path.empty()) {
    plot_csv = std::make_unique<TextSink>(analysis::CsvPathFor(command.plot_path));
  }
  std::string chunk = "n,t_ms,word,dac1Code,dac2Code,X,Y,R,theta_deg\n";
  auto flush_chunk = [&] {
    if (csv_out) csv_out->Write(chunk);
    if (plot_csv) plot_csv->Write(chunk);
    chunk.clear();
  };
  const bool keep_series = csv_out || plot_csv;
  const auto report = analysis::AnalyseTone(
      command.tone.settings, command.tone.samples,
      [&](const analysis::SampleRecord& s) {
        if (!keep_series) return;
        AppendCsvRow(chunk, s);
        if (chunk.size() > kChunkBytes) flush_chunk();
      },
      !command.csv);
  flush_chunk();
  if (csv_out) csv_out->Close();
  if (plot_csv) plot_csv->Close();

  int status = cli::kExitOk;
  if (!command.plot_path.empty()) {
    status = DrawPlot(command.plot_path, PlotScript(command, report));
  }
  if (!command.csv) WriteTextFile("-", Summary(report, command.tone.vref));
  return status;
}

}  // namespace

void AddToneCommand(CLI::App& app, int* status) {
  auto* cmd = app.add_subcommand(
      "tone",
      "What the detector reads for a synthesised tone");
  cmd->footer(
      Format("The words are sampled at %u MHz / %u = %.2f samples/s, ",
             clocks::kApb1TimerHz / 1'000'000, clocks::kTimerTicksPerSample, kSampleRateHz) +
      "rounded and clamped to 0..4095, and run from the chain's start state. The summary gives "
      "the settled dac2Code (mean, min, max over the second half of the run) and the "
      "amplitude it implies, the settling time (from when the code stays within the "
      "settled range widened by 1 % of the magnitude, at least one code; with --noise, "
      "of the tone without it), and the filtered arms of the last sample, X = FY0 and "
      "Y = FY90, R = sqrt(X^2 + Y^2) and theta: the phase of the input against the "
      "reference output on DAC1, the angle of (X, Y) less the first difference's lead "
      "at the reference frequency (90 - 180 * 375 / 2048 = 57.04 degrees); it follows "
      "--phase for a tone at the reference frequency and turns at the difference "
      "frequency otherwise.");
  // The callback holds a copy of this pointer because it runs during parsing, once this function
  // has returned; the options write into the same object.
  auto command = std::make_shared<ToneCommand>();
  cmd->add_option("-f,--frequency", command->tone.settings.frequency_hz,
                  "tone frequency in Hz (default 1830.84, the reference); above "
                  "4999.40 Hz it aliases, as on the board");
  AddToneOptions(*cmd, command->tone);
  // Kept in a variable because --csv and --plot below exclude it: in a words run the chain is not
  // run, so there would be nothing for them to show.
  auto* words = cmd->add_option("--words", command->words_path,
                                "write the synthesised words to FILE ('-': standard "
                                "output) in the format 'lockin-sim stream' reads, "
                                "instead of running them");
  cmd->add_flag("--csv", command->csv,
                "print the run per sample as CSV instead of the summary: n, t_ms, "
                "word, dac1Code, dac2Code, X, Y, R, theta_deg")
      ->excludes(words);
  cmd->add_option("--plot", command->plot_path,
                  "draw dac2Code and the arms against time into FILE.png with gnuplot, "
                  "from FILE.csv written beside it")
      ->excludes(words);
  cmd->callback([command, status] { *status = RunTone(*command); });
}

}  // namespace lockin::sim
