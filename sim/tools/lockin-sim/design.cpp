// lockin-sim design: the instrument a set of build settings makes, or the
// one an image carries: the realised figures, the filter's response table,
// settling and noise bandwidth; --plot draws the response.
#include <cmath>
#include <complex>
#include <memory>
#include <string>

#include "cli.h"
#include "commands.h"
#include "elf_file.h"
#include "instrument_record.h"
#include "instrument_response.h"
#include "output.h"
#include "settings_text.h"

namespace lockin::sim {

namespace {

struct DesignCommand {
  // The settings as given, by their build names.
  std::string values[std::size(design::kSettingNames)];
  std::string image;
  std::string plot_path;
};

// The option for a build setting: LOCKIN_TIME_CONSTANT_S -> --time-constant-s.
std::string OptionName(const char* setting) {
  std::string name = "--";
  for (const char* c = setting + 7; *c; ++c) name += *c == '_' ? '-' : static_cast<char>(*c + 32 * (*c >= 'A' && *c <= 'Z'));
  return name;
}

std::string Row(const std::string& name, const std::string& value) {
  return Format("%-52s %s\n", name.c_str(), value.c_str());
}

double Db(double gain) { return 20.0 * std::log10(gain); }

// The configured filter's table, in the rows lockin-sim response gives the
// fixed one.
std::string ConfiguredTable(const design::Design& d, const analysis::FilterFigures& f) {
  std::string text = Format("Low-pass filter of each arm, from its sections, at %.2f samples/s\n",
                            d.sample_hz);
  text += Row("Gain at DC", Format("%.6f (%.4f dB)", f.dc_gain, Db(f.dc_gain)));
  text += Row("Highest gain", Format("%.5f (%+.3f dB), near %.1f Hz", f.peak_gain,
                                     Db(f.peak_gain), f.peak_hz));
  text += Row("-3 dB point (half power)", Format("%.4g Hz", f.minus_3db_hz));
  text += Row(Format("Gain at the reference frequency, %.2f Hz", d.reference_hz),
              Format("%.1f dB (%.6g)", Db(f.gain_at_reference), f.gain_at_reference));
  text += Row(Format("Gain at twice the reference frequency, %.2f Hz", 2 * d.reference_hz),
              Format("%.1f dB (%.6g)", Db(f.gain_at_2f), f.gain_at_2f));
  std::string poles;
  for (const auto& p : f.poles) {
    poles += Format("%sradius %.9f", poles.empty() ? "" : "; ", std::abs(p));
    if (p.imag() != 0.0) poles += Format(" at +-%.6f rad", std::fabs(std::arg(p)));
  }
  text += Row("Poles", poles);
  text += Row("Slowest decay", Format("time constant %.1f samples (%.4g s)", f.slowest_decay_samples,
                                      f.slowest_decay_samples / d.sample_hz));
  return text;
}

std::string Additions(const design::Design& d, const analysis::FilterFigures& f) {
  std::string text;
  text += Row("Settling of a step to 1 %", Format("%.4g s", f.settle_1_percent_s));
  text += Row("Settling of a step to 0.1 %", Format("%.4g s", f.settle_01_percent_s));
  text += Row("Equivalent noise bandwidth", Format("%.4g Hz", f.enbw_hz));
  text += Row("Largest amplitude before the pin wraps",
              Format("%.1f counts (code 4095)%s", d.largest_amplitude,
                     d.largest_amplitude >= 2047.0 ? ", the ADC's whole range" : ""));
  return text;
}

std::string Csv(const design::Design& d) {
  std::string csv = "frequency_hz,gain,gain_db\n";
  for (int i = 0; i <= 1000; ++i) {
    const double hz = d.sample_hz / 2.0 * i / 1000;
    const auto h = design::ResponseAt(d.figures, design::FoldedOmega(hz, d.sample_hz));
    const double g = std::hypot(h.re, h.im);
    csv += Format("%.6f,%.9g,%.6f\n", hz, g, Db(g));
  }
  return csv;
}

int RunDesign(const DesignCommand& command) {
  design::Design d;
  bool any = false;
  design::Settings settings;
  for (size_t i = 0; i < std::size(design::kSettingNames); ++i) {
    std::string error;
    if (!command.values[i].empty()) any = true;
    if (!design::SetSetting(settings, design::kSettingNames[i], command.values[i], error)) {
      throw cli::UsageError(OptionName(design::kSettingNames[i]) + ": " + error);
    }
  }
  if (!command.image.empty()) {
    if (any) throw cli::UsageError("--image takes its settings from the image: give no others");
    d = ImageDesign(command.image);
  } else {
    d = design::Designer(settings);
    if (!d.ok) throw cli::UsageError(design::RefusalLine(d));
  }
  int status = cli::kExitOk;
  if (!command.plot_path.empty()) {
    const std::string script =
        "set terminal pngcairo size 1000,650\n"
        "set output @PNG@\n"
        "set datafile separator ','\n"
        "set title 'lockin-sim design: gain of the low-pass filter in each arm'\n"
        "set xlabel 'frequency (Hz)'\n"
        "set ylabel 'gain (dB)'\n"
        "set grid\n"
        "set yrange [-160:10]\n"
        "set arrow from graph 0, first -3 to graph 1, first -3 nohead dt 2 lc rgb 'gray40'\n"
        "plot @CSV@ using 1:3 skip 1 with lines lw 2 title 'gain (dB)'\n";
    status = PlotFromCsv(command.plot_path, Csv(d), script);
  }
  const analysis::FilterFigures f = analysis::DescribeFilter(d);
  std::string text = design::FiguresText(d) + "\n";
  text += d.figures.filter == design::FilterKind::kDefault && d.sample_hz == design::kDefaultDesign.sample_hz
              ? FixedResponseTable()
              : ConfiguredTable(d, f);
  text += Additions(d, f);
  WriteTextFile("-", text);
  std::fputs(design::WarningLines(d).c_str(), stderr);
  return status;
}

}  // namespace

design::Design ImageDesign(const std::string& path) {
  const elf::ElfFile image = elf::ElfFile::Load(path);
  if (!image.ok()) throw cli::UsageError(path + ": " + image.error());
  design::Design d;
  std::string error;
  if (!elf::ReadInstrument(image, d, error)) throw cli::UsageError(path + ": " + error);
  return d;
}

void AddDesignCommand(CLI::App& app, int* status) {
  auto* cmd = app.add_subcommand(
      "design", "The instrument a set of build settings makes: realised figures and response");
  cmd->footer(
      "The options are the firmware build's settings (LOCKIN_REFERENCE_HZ is --reference-hz, "
      "and so on); with none, the default instrument. A configuration the firmware build "
      "would refuse is refused here with the same line (status 2). --image FILE reads the "
      "figures a configured image carries instead.");
  auto command = std::make_shared<DesignCommand>();
  const char* help[] = {"reference frequency, Hz (the nearest phase step)",
                        "sample rate, Hz (the nearest TIM5 period)",
                        "time constant of each RC section, s",
                        "slope of the RC filter: 6, 12, 18 or 24 dB/oct (1 to 4 sections)",
                        "butterworth (with --cutoff-hz and --filter-order), time-constant or default",
                        "Butterworth -3 dB frequency, Hz",
                        "Butterworth order, 1 to 8"};
  for (size_t i = 0; i < std::size(design::kSettingNames); ++i) {
    cmd->add_option(OptionName(design::kSettingNames[i]), command->values[i], help[i]);
  }
  cmd->add_option("--image", command->image, "the figures of this firmware ELF image instead");
  cmd->add_option("--plot", command->plot_path,
                  "draw gain in dB against frequency into FILE.png with gnuplot, from FILE.csv "
                  "written beside it");
  cmd->callback([command, status] { *status = RunDesign(*command); });
}

}  // namespace lockin::sim
