#include "device_spec.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <numbers>

#include "linear_chain.h"
#include "shown.h"

namespace lockin::dut {

namespace {

// Narrows the view without copying, so the result lives no longer than the text beneath it. An
// all-blank text ends up empty.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// %g keeps six significant digits: 1234567 prints as 1.23457e+06. The text is for reading and may
// not parse back to the same value.
std::string Format(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%g", v);
  return buf;
}

// One element's parse: its name, its values and the complaint, if any.
class ElementParser {
 public:
  // The first '=' splits the item. Without one, substr(0, npos) takes the whole item as the name
  // and value_ stays empty. In "gain=1=2" the value is "1=2", which ParseNumber later refuses.
  explicit ElementParser(std::string_view item) : item_(item) {
    const auto eq = item.find('=');
    name_ = Trim(item.substr(0, eq));
    if (eq != std::string_view::npos) {
      has_value_ = true;
      value_ = item.substr(eq + 1);
    }
  }

  std::string_view Name() const { return name_; }
  const std::string& Error() const { return error_; }

  // The value of a one-value element.
  std::optional<double> One(const char* what) {
    if (!has_value_ || Trim(value_).empty()) return Fail(std::string("needs ") + what);
    // Checked ahead of ParseNumber so that "gain=1:2" is told it takes one value, not that its
    // number is bad.
    if (value_.find(':') != std::string_view::npos) return Fail(std::string("takes one value, ") + what);
    const auto v = ParseNumber(value_);
    if (!v) return Fail(std::string(what) + " must be a finite number");
    return v;
  }

  // The two values of an HZ:X element.
  std::optional<std::pair<double, double>> Two(const char* form) {
    const auto colon = value_.find(':');
    if (!has_value_ || colon == std::string_view::npos) return Fail(std::string("needs ") + form);
    const auto a = ParseNumber(value_.substr(0, colon));
    // Whatever follows the first colon has to be one number, so "50:1:2" fails here on "1:2".
    const auto b = ParseNumber(value_.substr(colon + 1));
    if (!a || !b) return Fail(std::string("needs ") + form + ", both finite numbers");
    return std::pair{*a, *b};
  }

  // The element as written, its control characters escaped: one line.
  std::nullopt_t Fail(const std::string& why) {
    error_ = text::Shown(Trim(item_)) + ": " + why;
    return std::nullopt;
  }

 private:
  // Views into the caller's text, which must outlive the parser.
  std::string_view item_, name_, value_;
  bool has_value_ = false;
  std::string error_;
};

// Zero has to be refused: it would make the element's state matrix singular, and RestState would
// then throw from Solve.
bool CornerOk(ElementParser& p, double hz, const char* what) {
  if (hz <= 0) {
    p.Fail(std::string(what) + " must be above 0 Hz");
    return false;
  }
  if (hz > kMaxFrequencyHz) {
    p.Fail(std::string(what) + " must be at most 1e+09 Hz");
    return false;
  }
  return true;
}

// Parses one element into description; false with *error set on a complaint.
bool ParseElement(std::string_view item, DeviceSpec* description, bool* bias_seen, bool* noise_seen,
                  std::string* error) {
  ElementParser p(item);
  const std::string_view name = p.Name();
  auto fail = [&] {
    *error = p.Error();
    return false;
  };
  using Kind = Element::Kind;
  if (name == "gain" || name == "delay" || name == "lowpass" || name == "highpass") {
    const bool corner = name == "lowpass" || name == "highpass";
    const auto v = p.One(name == "gain" ? "a gain in V/V" : corner ? "a corner frequency in Hz" : "a delay in seconds");
    if (!v) return fail();
    if (corner && !CornerOk(p, *v, "the corner frequency")) return fail();
    if (name == "delay" && *v < 0) {
      p.Fail("the delay must not be negative");
      return fail();
    }
    if (name == "delay" && ChainDelay(*description) + *v > kMaxDelaySeconds) {
      p.Fail("the delays add up to more than 10 s");
      return fail();
    }
    if (name == "gain" && !(std::fabs(*v) <= kMaxGain)) {
      p.Fail("the gain must be within +-1e6");
      return fail();
    }
    const Kind kind = name == "gain"      ? Kind::kGain
                      : name == "delay"   ? Kind::kDelay
                      : name == "lowpass" ? Kind::kLowpass
                                          : Kind::kHighpass;
    description->chain.push_back({kind, *v, 0});
    return true;
  }
  if (name == "resonance") {
    const auto v = p.Two("HZ:Q");
    if (!v) return fail();
    if (!CornerOk(p, v->first, "the centre frequency")) return fail();
    if (v->second <= 0) {
      p.Fail("Q must be above 0");
      return fail();
    }
    if (v->second > kMaxQ) {
      p.Fail("Q must be at most 1e+06");
      return fail();
    }
    if (!std::isfinite(2 * std::numbers::pi * v->first / v->second)) {
      p.Fail("Q is too small");
      return fail();
    }
    description->chain.push_back({Kind::kResonance, v->first, v->second});
    return true;
  }
  if (name == "bias" || name == "noise") {
    const bool bias = name == "bias";
    bool* seen = bias ? bias_seen : noise_seen;
    const auto v = p.One(bias ? "a level in volts" : "an RMS level in volts");
    if (!v) return fail();
    if (*seen) {
      p.Fail("given more than once");
      return fail();
    }
    *seen = true;
    if (!(std::fabs(*v) <= kMaxVolts)) {
      p.Fail(bias ? "the level must be within +-1e6 V" : "the noise RMS must be at most 1e6 V");
      return fail();
    }
    if (bias) {
      description->bias_volts = *v;
    } else {
      if (*v < 0) {
        p.Fail("the noise RMS must not be negative");
        return fail();
      }
      description->noise_rms_volts = *v;
    }
    return true;
  }
  if (name == "hum") {
    const auto v = p.Two("HZ:VPEAK");
    if (!v) return fail();
    if (v->first < 0 || v->first > kMaxFrequencyHz) {
      p.Fail("the hum frequency must be 0 to 1e+09 Hz");
      return fail();
    }
    if (!(std::fabs(v->second) <= kMaxVolts)) {
      p.Fail("the hum's peak must be within +-1e6 V");
      return fail();
    }
    description->hums.push_back({v->first, v->second});
    return true;
  }
  if (name.empty()) {
    p.Fail("an element needs a name (gain, lowpass, highpass, resonance, delay, bias, noise, hum)");
  } else {
    p.Fail("unknown element (known: gain, lowpass, highpass, resonance, delay, bias, noise, hum)");
  }
  return fail();
}

}  // namespace

std::optional<double> ParseNumber(std::string_view text) {
  text = Trim(text);
  if (text.empty()) return std::nullopt;
  // strtod needs a terminated string, which a view does not promise.
  const std::string copy(text);
  char* end = nullptr;
  errno = 0;
  const double v = std::strtod(copy.c_str(), &end);
  // The end pointer refuses trailing text as in "1k", ERANGE refuses 1e999, and isfinite refuses
  // "inf" and "nan", which strtod itself accepts. errno is cleared beforehand because strtod does
  // not reset it on success.
  if (end != copy.c_str() + copy.size() || errno == ERANGE || !std::isfinite(v)) {
    return std::nullopt;
  }
  return v;
}

std::optional<DeviceSpec> ParseDeviceSpec(std::string_view text, std::string* error) {
  DeviceSpec description;
  if (Trim(text).empty()) {
    *error = "empty device: give elements such as gain=0.1,lowpass=1000";
    return std::nullopt;
  }
  const size_t elements = static_cast<size_t>(std::count(text.begin(), text.end(), ',')) + 1;
  if (elements > kMaxElements) {
    *error = "a device has at most " + std::to_string(kMaxElements) + " elements, not " +
             std::to_string(elements);
    return std::nullopt;
  }
  bool bias_seen = false, noise_seen = false;
  size_t start = 0;
  while (start <= text.size()) {
    const size_t comma = std::min(text.find(',', start), text.size());
    const std::string_view item = text.substr(start, comma - start);
    if (Trim(item).empty()) {
      *error = "empty element at character " + std::to_string(start + 1);
      return std::nullopt;
    }
    if (!ParseElement(item, &description, &bias_seen, &noise_seen, error)) return std::nullopt;
    start = comma + 1;
  }
  double gain = 1;
  for (const Element& e : description.chain) {
    if (e.kind == Element::Kind::kGain) gain *= e.value;
  }
  if (!(std::fabs(gain) <= kMaxGain)) {
    *error = "the gains multiply to more than 1e6 in all";
    return std::nullopt;
  }
  return description;
}

double BiasVolts(const DeviceSpec& description, double vref) {
  // Tests for presence, not for zero, so "bias=0" really means 0 V.
  return description.bias_volts ? *description.bias_volts : vref / 2;
}

std::string DescribeDevice(const DeviceSpec& description, double vref) {
  std::string out;
  for (const Element& e : description.chain) {
    if (!out.empty()) out += " -> ";
    switch (e.kind) {
      case Element::Kind::kGain: out += "gain " + Format(e.value); break;
      case Element::Kind::kLowpass: out += "lowpass " + Format(e.value) + " Hz"; break;
      case Element::Kind::kHighpass: out += "highpass " + Format(e.value) + " Hz"; break;
      case Element::Kind::kResonance:
        out += "resonance " + Format(e.value) + " Hz Q " + Format(e.q);
        break;
      case Element::Kind::kDelay: out += "delay " + Format(e.value) + " s"; break;
    }
  }
  // The chain can be empty when just bias, noise or hum was given; the signal then passes straight
  // through.
  if (out.empty()) out = "wire";
  out += "; at PA2: bias " + Format(BiasVolts(description, vref)) + " V";
  if (!description.bias_volts) out += " (VREF/2)";
  if (description.noise_rms_volts > 0)
    out += ", noise " + Format(description.noise_rms_volts) + " V rms";
  for (const Hum& h : description.hums) {
    out += ", hum " + Format(h.hz) + " Hz " + Format(h.peak_volts) + " V peak";
  }
  return out;
}

}  // namespace lockin::dut
