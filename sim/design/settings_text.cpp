#include "settings_text.h"

#include <charconv>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>

namespace lockin::design {

namespace {

std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char* format, ...) {
  char buffer[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  return buffer;
}

// A plain decimal number: digits with an optional point and exponent. No
// sign, no hexadecimal, no "inf" or "nan", nothing around it.
bool PlainNumber(std::string_view text, double& value) {
  if (text.empty() || !(text[0] == '.' || (text[0] >= '0' && text[0] <= '9'))) return false;
  for (const char c : text) {
    const bool ok = (c >= '0' && c <= '9') || c == '.' || c == 'e' || c == 'E' || c == '-' || c == '+';
    if (!ok) return false;
  }
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value,
                                         std::chars_format::general);
  return ec == std::errc{} && end == text.data() + text.size();
}

bool WholeNumber(std::string_view text, uint32_t& value) {
  if (text.empty()) return false;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return ec == std::errc{} && end == text.data() + text.size();
}

std::string Shown(std::string_view text) {
  std::string out;
  for (const char c : text.substr(0, 40)) {
    const auto u = static_cast<unsigned char>(c);
    out += (u >= 0x20 && u < 0x7F) ? std::string(1, c) : Format("\\x%02X", u);
  }
  if (text.size() > 40) out += "...";
  return out;
}

}  // namespace

const char* FilterName(FilterKind kind) {
  switch (kind) {
    case FilterKind::kTimeConstant: return "time-constant";
    case FilterKind::kButterworth: return "butterworth";
    case FilterKind::kDefault: break;
  }
  return "default";
}

bool SetSetting(Settings& s, std::string_view name, std::string_view value, std::string& error) {
  const std::string n(name);
  if (value.empty()) return true;
  double number = 0.0;
  uint32_t whole = 0;
  auto bad = [&](const char* what) {
    error = n + " must be " + what + ", not '" + Shown(value) + "'";
    return false;
  };
  if (n == "LOCKIN_FILTER") {
    if (value == "butterworth") {
      s.filter = FilterKind::kButterworth;
    } else if (value == "time-constant") {
      s.filter = FilterKind::kTimeConstant;
    } else if (value != "default") {
      return bad("butterworth, time-constant or default");
    }
    return true;
  }
  if (n == "LOCKIN_SLOPE_DB_OCT" || n == "LOCKIN_FILTER_ORDER") {
    if (!WholeNumber(value, whole)) return bad("a whole number");
    (n == "LOCKIN_SLOPE_DB_OCT" ? s.slope_db_oct : s.order) = whole;
    return true;
  }
  double* target = n == "LOCKIN_REFERENCE_HZ"      ? &s.reference_hz
                   : n == "LOCKIN_SAMPLE_HZ"       ? &s.sample_hz
                   : n == "LOCKIN_TIME_CONSTANT_S" ? &s.time_constant_s
                   : n == "LOCKIN_CUTOFF_HZ"       ? &s.cutoff_hz
                                                   : nullptr;
  if (target == nullptr) {
    error = "'" + Shown(name) + "' is not a setting of the instrument";
    return false;
  }
  if (!PlainNumber(value, number)) return bad("a plain decimal number");
  if (number == 0.0) return bad("above 0");
  *target = number;
  return true;
}

bool SetSettingText(Settings& s, std::string_view text, std::string& error) {
  const size_t eq = text.find('=');
  if (eq == std::string_view::npos) {
    error = "'" + Shown(text) + "' is not NAME=VALUE";
    return false;
  }
  return SetSetting(s, text.substr(0, eq), text.substr(eq + 1), error);
}

std::string RefusalLine(const Design& d) {
  const Refusal& r = d.refusal;
  switch (r.shows) {
    case Refusal::Shows::kText: return Format("%s %s", r.setting, r.text);
    case Refusal::Shows::kValue: return Format("%s %s %g", r.setting, r.text, r.value);
    case Refusal::Shows::kLimit: break;
  }
  return Format("%s = %.6g%s%s %s %.6g%s%s", r.setting, r.value, *r.unit ? " " : "", r.unit, r.text,
                r.limit, *r.unit ? " " : "", r.unit);
}

std::string WarningLines(const Design& d) {
  std::string text;
  if (d.ripple_warning) {
    text += Format(
        "warning: the filter leaves %.4g codes of ripple at twice the reference (%.2f Hz) at the "
        "largest amplitude; a longer time constant or a steeper slope reduces it\n",
        d.ripple_codes, 2.0 * d.reference_hz);
  }
  return text;
}

std::string FiguresText(const Design& d) {
  auto row = [](const char* name, const std::string& value) {
    return Format("%-34s %s\n", name, value.c_str());
  };
  const Figures& f = d.figures;
  std::string t;
  t += row("Sample rate", Format("%.6f Hz (TIM5 ARR %" PRIu32 ", %" PRIu32 " ticks of %.0f MHz)",
                                 d.sample_hz, d.autoreload, d.autoreload + 1, kTimerHz / 1e6));
  t += row("Interrupt budget", Format("%" PRIu32 " cycles per sample, estimate %" PRIu32
                                      " (%.1f %%), highest rate for this filter %.0f Hz",
                                      d.cycles_per_sample, d.isr_cycles,
                                      100.0 * d.isr_cycles / d.cycles_per_sample,
                                      d.highest_sample_hz));
  t += row("Reference", Format("%.6f Hz (phase step %" PRIu32 " of 2^%" PRIu32
                               ", resolution %.3g Hz)",
                               d.reference_hz, f.phase_step, f.phase_bits,
                               d.reference_resolution_hz));
  if (f.filter == FilterKind::kDefault) {
    t += row("Filter", "the fixed fourth-order low-pass, direct form, coefficients a and b");
  } else if (f.filter == FilterKind::kTimeConstant) {
    t += row("Filter", Format("%" PRIu32 " exponential section%s, tau %.6g s (%" PRIu32 " dB/oct)",
                              f.sections, f.sections == 1 ? "" : "s", d.time_constant_s,
                              6 * f.sections));
  } else {
    t += row("Filter", Format("Butterworth, order %" PRIu32 ", -3 dB at %.6g Hz",
                              d.settings.order == 0 ? 2 : d.settings.order, d.settings.cutoff_hz));
  }
  for (uint32_t i = 0; i < f.sections; ++i) {
    const Section& s = f.section[i];
    std::string c;
    const int count = s.kind == SectionKind::kTwoPole ? 3 : 1;
    const char* names[3] = {s.kind == SectionKind::kExponential ? "alpha"
                            : s.kind == SectionKind::kOnePole   ? "G"
                                                                : "g",
                            "2R+g", "D"};
    for (int k = 0; k < count; ++k) {
      c += Format("%s%s %.9g (0x%08" PRIX32 ")", k ? ", " : "", names[k],
                  static_cast<double>(s.c[k]), std::bit_cast<uint32_t>(s.c[k]));
    }
    const char* kind = s.kind == SectionKind::kExponential ? "exponential"
                       : s.kind == SectionKind::kOnePole   ? "first order"
                                                           : "second order";
    t += row(Format("  section %" PRIu32 " (%s)", i + 1, kind).c_str(), c);
  }
  t += row("State per arm", Format("%" PRIu32 " floats%s", d.state_floats_per_arm,
                                   f.filter == FilterKind::kDefault
                                       ? " (the rings Y and FY, 5 of 64 slots read)"
                                       : " beside the rings (value and rounding error of each state)"));
  t += row("DC gain", Format("%.6f", d.dc_gain));
  t += row("Output scale", Format("%.6g codes per input count at the reference "
                                  "(first difference %.6f x %.4f x DC gain / 64)",
                                  d.counts_per_count, d.first_difference_gain, kMixingGain));
  t += row("Largest amplitude", Format("%.1f counts before the pin wraps", d.largest_amplitude));
  t += row("Ripple at twice the reference", Format("%.3g codes at that amplitude (gain %.3g)",
                                                    d.ripple_codes, d.gain_2f));
  return t;
}

std::string SettingsHeader(const Settings& s) {
  return Format(
      "// Written by the configure step from the build's LOCKIN_ settings.\n"
      "#pragma once\n"
      "#include \"instrument_design.h\"\n"
      "namespace lockin::instrument {\n"
      "inline constexpr design::Settings kSettings{%a, %a, design::FilterKind{%" PRIu32 "}, %a, %" PRIu32
      ", %a, %" PRIu32 "};\n"
      "}  // namespace lockin::instrument\n",
      s.reference_hz, s.sample_hz, static_cast<uint32_t>(s.filter), s.time_constant_s,
      s.slope_db_oct, s.cutoff_hz, s.order);
}

}  // namespace lockin::design
