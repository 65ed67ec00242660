// The instrument's designer: the settings a user chooses at build time (the
// reference frequency, the sample rate, the low-pass) in, the figures the
// image realises out: TIM5's period, the phase step, the filter sections
// and their single-precision coefficients, the output scale, the
// interrupt's budget and estimated cost. Everything is constexpr and uses
// only +, -, * and / on doubles (the series below stand in for the library
// functions), so the image's compile-time design and a host tool's run-time
// one are the same bits on every compiler: nothing is derived twice.
// Freestanding, like clock_figures.h.
#pragma once

#include <bit>
#include <cstdint>

#include "clock_figures.h"
#include "signal_chain.h"

namespace lockin::design {

// ---- Arithmetic, exact to a few units in the last place of a double ----
namespace math {
inline constexpr double kPi = 3.141592653589793238462643383279502884;

constexpr double Abs(double x) { return x < 0.0 ? -x : x; }

// e^x - 1, by halving x until the series converges at once, then doubling
// back: expm1(2y) = expm1(y) (expm1(y) + 2). Keeps its relative accuracy for
// tiny x, which is where a long time constant's coefficient lives.
constexpr double Expm1(double x) {
  if (x < -745.0) return -1.0;
  int halvings = 0;
  while (Abs(x) > 0x1p-8 && halvings < 40) {
    x *= 0.5;
    ++halvings;
  }
  double term = x;
  double sum = x;
  for (int n = 2; n < 20; ++n) {
    term *= x / n;
    sum += term;
  }
  for (int i = 0; i < halvings; ++i) sum = sum * (sum + 2.0);
  return sum;
}

// sin and cos for 0 <= x <= pi/2, by their series.
constexpr double Sin(double x) {
  double term = x;
  double sum = x;
  for (int n = 1; n < 20; ++n) {
    term *= -x * x / ((2.0 * n) * (2.0 * n + 1.0));
    sum += term;
  }
  return sum;
}
constexpr double Cos(double x) {
  double term = 1.0;
  double sum = 1.0;
  for (int n = 1; n < 20; ++n) {
    term *= -x * x / ((2.0 * n - 1.0) * (2.0 * n));
    sum += term;
  }
  return sum;
}

// sin for 0 <= x < 2 pi, folded onto the quarter where a series is exact;
// near pi/2 the cosine's series, so that sin there rounds to 1 as the
// library's does.
constexpr double SinAny(double x) {
  if (x >= kPi) return -SinAny(x - kPi);
  if (x > kPi / 2) x = kPi - x;
  return x > kPi / 4 ? Cos(kPi / 2 - x) : Sin(x);
}

constexpr double Sqrt(double x) {
  if (!(x > 0.0)) return 0.0;
  double r = x > 1.0 ? x : 1.0;
  for (int i = 0; i < 2000; ++i) {
    const double next = 0.5 * (r + x / r);
    if (next >= r) break;  // from above, Newton's steps fall until they settle
    r = next;
  }
  return r;
}

struct Complex {
  double re = 0.0;
  double im = 0.0;
};
constexpr Complex operator+(Complex a, Complex b) { return {a.re + b.re, a.im + b.im}; }
constexpr Complex operator-(Complex a, Complex b) { return {a.re - b.re, a.im - b.im}; }
constexpr Complex operator*(Complex a, Complex b) {
  return {a.re * b.re - a.im * b.im, a.re * b.im + a.im * b.re};
}
constexpr Complex operator/(Complex a, Complex b) {
  const double d = b.re * b.re + b.im * b.im;
  return {(a.re * b.re + a.im * b.im) / d, (a.im * b.re - a.re * b.im) / d};
}
constexpr double Norm(Complex a) { return Sqrt(a.re * a.re + a.im * a.im); }
// e^(i w) for 0 <= w <= pi.
constexpr Complex UnitCircle(double w) {
  return w <= kPi / 2 ? Complex{Cos(w), Sin(w)} : Complex{-Cos(kPi - w), Sin(kPi - w)};
}
}  // namespace math

// ---- The settings ----
enum class FilterKind : uint32_t {
  kDefault = 0,       // the fixed fourth-order filter, direct form, coefficients a and b
  kTimeConstant = 1,  // 1..4 identical exponential (RC) sections of time constant tau
  kButterworth = 2,   // order 1..8, bilinear, as second-order sections and one first-order
};

// Zero (or kDefault) means "as in the default image".
struct Settings {
  double reference_hz = 0.0;
  double sample_hz = 0.0;
  FilterKind filter = FilterKind::kDefault;
  double time_constant_s = 0.0;
  uint32_t slope_db_oct = 0;  // 6, 12, 18 or 24; 6 when only the time constant is set
  double cutoff_hz = 0.0;
  uint32_t order = 0;  // 1..8; 2 when only the cutoff is set
  bool operator==(const Settings&) const = default;
};

// ---- The figures of the chain ----
enum class SectionKind : uint32_t {
  kExponential = 0,  // y += alpha (x - y)                           c: alpha
  kOnePole = 1,      // bilinear first order, state s, v = G (x - s)   c: G
  kTwoPole = 2,      // bilinear second order (state-variable form)    c: g, 2R + g, D
};
inline constexpr int kMaxSections = 4;
inline constexpr int kSectionCoefficients = 3;
// Each section keeps up to two state values, each with the rounding error
// of its last update beside it.
inline constexpr int kSectionStates = 4;
inline constexpr int kStateFloats = kMaxSections * kSectionStates;

struct Section {
  SectionKind kind = SectionKind::kExponential;
  float c[kSectionCoefficients] = {};
  bool operator==(const Section&) const = default;
};

// What the per-sample step needs: the phase accumulator and the filter.
struct Figures {
  uint32_t phase_bits = 16;  // 16: the default accumulator; 32 where it is too coarse
  uint32_t phase_step = static_cast<uint32_t>(kPhaseStep);
  FilterKind filter = FilterKind::kDefault;
  uint32_t sections = 0;
  Section section[kMaxSections] = {};
  bool operator==(const Figures&) const = default;

  constexpr uint32_t IndexShift() const { return phase_bits - 12; }
  constexpr uint32_t PhaseMask() const {
    return phase_bits == 32 ? 0xFFFF'FFFFu : (1u << phase_bits) - 1u;
  }
};

// A refusal names the setting, says what limit it broke, and gives the
// value and the limit.
struct Refusal {
  enum class Shows : uint32_t { kText, kValue, kLimit };
  const char* setting = "";
  const char* text = "";  // "must be below", "is above", ...
  double value = 0.0;
  double limit = 0.0;
  const char* unit = "";
  Shows shows = Shows::kText;  // what the line gives beside the text
};

// ---- Limits ----
inline constexpr uint32_t kTimerHz = clocks::kApb1TimerHz;
inline constexpr uint32_t kCoreCyclesPerTick = clocks::kHclkHz / clocks::kApb1TimerHz;
// One conversion pair: 15 ADC clocks at 21 MHz, in core cycles.
inline constexpr uint32_t kConversionCycles =
    15 * (clocks::kHclkHz / clocks::kAdcClockHz);
static_assert(kConversionCycles == 120);
// The interrupt's estimate is the board's cycle model measured on images
// of each kind (the ISR benchmark prints both); a configuration must leave
// a quarter of the period spare beside it and the conversion.
// Measured: the default 433; one exponential section 297, four 446;
// Butterworth order 1 306, order 2 382, order 8 812.
inline constexpr uint32_t kIsrDefaultCycles = 433;   // the default filter
inline constexpr uint32_t kIsrConfiguredBase = 250;  // a cascade's step without sections
inline constexpr uint32_t kIsrPerExponential = 50;   // per section, both arms
inline constexpr uint32_t kIsrPerOnePole = 58;
inline constexpr uint32_t kIsrPerTwoPole = 142;
inline constexpr double kBudgetShare = 0.75;
// The slowest sound section: its coefficient at least 2^-24, so that the
// compensated state still moves (about 1678 s at the default rate).
inline constexpr double kSmallestCoefficient = 0x1p-24;
inline constexpr double kLowestSampleHz = 100.0;
// The magnitude's code: R / 64 + 128 on the pin, 12 bits.
inline constexpr double kCodesPerMagnitude = 1.0 / static_cast<double>(kMagnitudeDivisor);
inline constexpr int32_t kLargestPinCode = 4095;
// The mixing: the reference table's fundamental, half of it in each of DC
// and 2f. The table truncates 1850 sin toward zero, which takes about 0.64
// counts off its fundamental: a third of a code at the default's full
// scale, so the scale counts it.
constexpr double TableFundamental() {
  double sum = 0.0;
  for (int i = 0; i < kTableLength; ++i) {
    const double angle = static_cast<double>(i) / kAngleDivisor * kAngleConstant;
    const auto entry = static_cast<int32_t>(math::SinAny(angle) * kTableAmplitude);
    sum += entry * math::SinAny(2.0 * math::kPi * i / kTableLength);
  }
  return sum * 2.0 / kTableLength;
}
inline constexpr double kTableFundamental = TableFundamental();
static_assert(kTableFundamental > 1849.3 && kTableFundamental < 1849.4);
inline constexpr double kMixingGain = kTableFundamental / 2.0;

// ---- The design ----
struct Design {
  Settings settings;
  bool ok = false;
  Refusal refusal;
  Figures figures;

  // Sampling: TIM5 counts 0..autoreload.
  uint32_t autoreload = clocks::kTim5Autoreload;
  uint32_t cycles_per_sample = clocks::kCyclesPerSample;  // the interrupt's budget
  double sample_hz = clocks::kSampleRateHz;
  double highest_sample_hz = 0.0;  // for this filter, from the interrupt's estimate

  // The reference: sample_hz * step / 2^phase_bits.
  double reference_hz = 0.0;
  double reference_resolution_hz = 0.0;

  // The filter and the output scale.
  double time_constant_s = 0.0;  // per exponential section
  double dc_gain = 0.0;          // from the realised coefficients
  double first_difference_gain = 0.0;
  double counts_per_count = 0.0;  // dac2Code per input count at the reference
  double gain_2f = 0.0;
  double ripple_codes = 0.0;  // at 2f, at the largest amplitude that does not wrap
  double largest_amplitude = 0.0;  // counts, before the pin wraps (or the ADC's range)
  uint32_t state_floats_per_arm = 0;

  uint32_t isr_cycles = 0;  // estimate
  bool ripple_warning = false;
};

// The unconfigured default: what the image without a configuration does.
namespace detail {

constexpr Design Refuse(Design d, const char* setting, const char* text, double value,
                        double limit, const char* unit) {
  d.ok = false;
  d.refusal = Refusal{setting, text, value, limit, unit, Refusal::Shows::kLimit};
  return d;
}
constexpr Design RefuseValue(Design d, const char* setting, const char* text, double value) {
  d.ok = false;
  d.refusal = Refusal{setting, text, value, 0.0, "", Refusal::Shows::kValue};
  return d;
}
constexpr Design RefuseText(Design d, const char* setting, const char* text) {
  d.ok = false;
  d.refusal = Refusal{setting, text, 0.0, 0.0, "", Refusal::Shows::kText};
  return d;
}

constexpr bool Finite(double x) { return x == x && x - x == 0.0; }

// A section's response at z = e^(i w), from its realised coefficients, as
// the step computes it (state-space form: s' = A s + B x, y = C s + D x).
struct StateSpace {
  int n = 1;
  double A[2][2] = {};
  double B[2] = {};
  double C[2] = {};
  double D = 0.0;
};

constexpr StateSpace SpaceOf(const Section& s) {
  StateSpace m;
  if (s.kind == SectionKind::kExponential) {
    const double alpha = static_cast<double>(s.c[0]);
    m.A[0][0] = 1.0 - alpha;
    m.B[0] = alpha;
    m.C[0] = 1.0 - alpha;
    m.D = alpha;
  } else if (s.kind == SectionKind::kOnePole) {
    const double G = static_cast<double>(s.c[0]);
    m.A[0][0] = 1.0 - 2.0 * G;
    m.B[0] = 2.0 * G;
    m.C[0] = 1.0 - G;
    m.D = G;
  } else {
    const double g = static_cast<double>(s.c[0]), K = static_cast<double>(s.c[1]),
                 D = static_cast<double>(s.c[2]);
    m.n = 2;
    m.A[0][0] = 1.0 - 2.0 * g * D * K;
    m.A[0][1] = -2.0 * g * D;
    m.A[1][0] = 2.0 * g - 2.0 * g * g * D * K;
    m.A[1][1] = 1.0 - 2.0 * g * g * D;
    m.B[0] = 2.0 * g * D;
    m.B[1] = 2.0 * g * g * D;
    m.C[0] = g - g * g * D * K;
    m.C[1] = 1.0 - g * g * D;
    m.D = g * g * D;
  }
  return m;
}

constexpr math::Complex SectionAt(const Section& s, math::Complex z) {
  using math::Complex;
  const StateSpace m = SpaceOf(s);
  if (m.n == 1) {
    return Complex{m.D, 0.0} + Complex{m.C[0] * m.B[0], 0.0} / (z - Complex{m.A[0][0], 0.0});
  }
  // C (zI - A)^-1 B + D with the 2x2 inverse.
  const Complex a = z - Complex{m.A[0][0], 0.0}, b = Complex{-m.A[0][1], 0.0};
  const Complex c = Complex{-m.A[1][0], 0.0}, d = z - Complex{m.A[1][1], 0.0};
  const Complex det = a * d - b * c;
  const Complex x0 = (d * Complex{m.B[0], 0.0} - b * Complex{m.B[1], 0.0}) / det;
  const Complex x1 = (a * Complex{m.B[1], 0.0} - c * Complex{m.B[0], 0.0}) / det;
  return Complex{m.C[0], 0.0} * x0 + Complex{m.C[1], 0.0} * x1 + Complex{m.D, 0.0};
}

// The largest pole radius of a section (its state matrix's eigenvalues).
constexpr double SectionRadius(const Section& s) {
  const StateSpace m = SpaceOf(s);
  if (m.n == 1) return math::Abs(m.A[0][0]);
  const double tr = m.A[0][0] + m.A[1][1];
  const double det = m.A[0][0] * m.A[1][1] - m.A[0][1] * m.A[1][0];
  const double disc = tr * tr / 4.0 - det;
  if (disc < 0.0) return math::Sqrt(det);
  const double r = math::Sqrt(disc);
  const double hi = math::Abs(tr / 2.0 + r), lo = math::Abs(tr / 2.0 - r);
  return hi > lo ? hi : lo;
}

// The default filter's response from a and b: H = A(z^-1) / (1 - B(z^-1)).
constexpr math::Complex DirectAt(math::Complex z) {
  using math::Complex;
  const Complex inv = Complex{1.0, 0.0} / z;
  Complex power{1.0, 0.0}, num{}, den{1.0, 0.0};
  for (int m = 0; m < kFilterTaps; ++m) {
    num = num + Complex{static_cast<double>(kCoefficientsA[m]), 0.0} * power;
    if (m > 0) den = den - Complex{static_cast<double>(kCoefficientsB[m]), 0.0} * power;
    power = power * inv;
  }
  return num / den;
}

}  // namespace detail

// The filter's gain at w radians per sample, 0 <= w <= pi.
constexpr math::Complex ResponseAt(const Figures& f, double w) {
  const math::Complex z = math::UnitCircle(w);
  if (f.filter == FilterKind::kDefault) return detail::DirectAt(z);
  math::Complex h{1.0, 0.0};
  for (uint32_t i = 0; i < f.sections; ++i) h = h * detail::SectionAt(f.section[i], z);
  return h;
}

// w for a frequency, folded into 0..pi as the sampled signal sees it.
constexpr double FoldedOmega(double hz, double sample_hz) {
  double cycles = hz / sample_hz;
  cycles -= static_cast<double>(static_cast<int64_t>(cycles));
  if (cycles > 0.5) cycles = 1.0 - cycles;
  return 2.0 * math::kPi * cycles;
}

constexpr uint32_t EstimatedIsrCycles(const Figures& f) {
  if (f.filter == FilterKind::kDefault) return kIsrDefaultCycles;
  uint32_t cycles = kIsrConfiguredBase;
  for (uint32_t i = 0; i < f.sections; ++i) {
    cycles += f.section[i].kind == SectionKind::kExponential ? kIsrPerExponential
              : f.section[i].kind == SectionKind::kOnePole   ? kIsrPerOnePole
                                                             : kIsrPerTwoPole;
  }
  return cycles;
}

constexpr uint32_t StateFloatsPerArm(const Figures& f) {
  uint32_t n = 0;
  for (uint32_t i = 0; i < f.sections; ++i) n += f.section[i].kind == SectionKind::kTwoPole ? 4 : 2;
  return n;
}

constexpr Design Designer(const Settings& in) {
  using detail::Refuse;
  using detail::RefuseText;
  using detail::RefuseValue;
  Design d;
  d.settings = in;

  // The filter's kind follows from which settings are given.
  const bool tau_given = in.time_constant_s != 0.0 || in.slope_db_oct != 0;
  const bool butter_given =
      in.filter == FilterKind::kButterworth || in.cutoff_hz != 0.0 || in.order != 0;
  if (tau_given && butter_given) {
    return RefuseText(d, "LOCKIN_TIME_CONSTANT_S", "cannot be combined with a Butterworth filter");
  }
  if (in.filter == FilterKind::kTimeConstant && !tau_given) {
    return RefuseText(d, "LOCKIN_TIME_CONSTANT_S", "must be given for an RC filter");
  }

  // Sampling: the nearest whole number of timer ticks.
  if (in.sample_hz != 0.0) {
    if (!detail::Finite(in.sample_hz) || in.sample_hz < kLowestSampleHz) {
      return Refuse(d, "LOCKIN_SAMPLE_HZ", "must be at least", in.sample_hz, kLowestSampleHz, "Hz");
    }
    const double ticks = static_cast<double>(kTimerHz) / in.sample_hz;
    const uint64_t whole = static_cast<uint64_t>(ticks + 0.5);
    if (whole < 2) {
      return Refuse(d, "LOCKIN_SAMPLE_HZ", "must be at most", in.sample_hz, kTimerHz / 2.0, "Hz");
    }
    d.autoreload = static_cast<uint32_t>(whole - 1);
    d.cycles_per_sample = static_cast<uint32_t>(whole) * kCoreCyclesPerTick;
    d.sample_hz = static_cast<double>(kTimerHz) / static_cast<double>(whole);
  }
  const double fs = d.sample_hz;

  // The reference: the nearest phase step, on the default 16-bit
  // accumulator where that lands within a millionth of the request, on a
  // 32-bit one otherwise.
  Figures& f = d.figures;
  if (in.reference_hz != 0.0) {
    if (!detail::Finite(in.reference_hz) || in.reference_hz <= 0.0) {
      return Refuse(d, "LOCKIN_REFERENCE_HZ", "must be above", in.reference_hz, 0.0, "Hz");
    }
    if (in.reference_hz >= fs / 2.0) {
      return Refuse(d, "LOCKIN_REFERENCE_HZ", "must be below half the sample rate",
                    in.reference_hz, fs / 2.0, "Hz");
    }
    const double step16 = static_cast<double>(static_cast<uint64_t>(in.reference_hz / fs * 0x1p16 + 0.5));
    const double realised16 = fs * step16 / 0x1p16;
    if (step16 >= 1.0 && math::Abs(realised16 - in.reference_hz) <= 1e-6 * in.reference_hz) {
      f.phase_bits = 16;
      f.phase_step = static_cast<uint32_t>(step16);
    } else {
      const uint64_t step32 = static_cast<uint64_t>(in.reference_hz / fs * 0x1p32 + 0.5);
      if (step32 < 1) {
        return Refuse(d, "LOCKIN_REFERENCE_HZ", "must be at least", in.reference_hz,
                      fs / 0x1p32, "Hz");
      }
      f.phase_bits = 32;
      f.phase_step = static_cast<uint32_t>(step32);
    }
  }
  d.reference_hz = fs * static_cast<double>(f.phase_step) / (f.phase_bits == 32 ? 0x1p32 : 0x1p16);
  d.reference_resolution_hz = fs / (f.phase_bits == 32 ? 0x1p32 : 0x1p16);

  // The filter.
  if (tau_given) {
    const double tau = in.time_constant_s;
    const uint32_t slope = in.slope_db_oct == 0 ? 6 : in.slope_db_oct;
    if (slope != 6 && slope != 12 && slope != 18 && slope != 24) {
      return RefuseValue(d, "LOCKIN_SLOPE_DB_OCT", "must be 6, 12, 18 or 24, not", slope);
    }
    if (!detail::Finite(tau) || tau <= 0.0) {
      return Refuse(d, "LOCKIN_TIME_CONSTANT_S", "must be above", tau, 0.0, "s");
    }
    // alpha = 1 - e^(-T/tau): one section's sampled step response is the
    // RC's exactly.
    const float alpha = static_cast<float>(-math::Expm1(-1.0 / (fs * tau)));
    const double longest = 1.0 / (fs * kSmallestCoefficient);
    if (static_cast<double>(alpha) < kSmallestCoefficient) {
      return Refuse(d, "LOCKIN_TIME_CONSTANT_S",
                    "is too long for a sound single-precision filter at this sample rate; "
                    "the limit is",
                    tau, longest, "s");
    }
    f.filter = FilterKind::kTimeConstant;
    f.sections = slope / 6;
    for (uint32_t i = 0; i < f.sections; ++i) {
      f.section[i] = Section{SectionKind::kExponential, {alpha, 0.0f, 0.0f}};
    }
    d.time_constant_s = tau;
  } else if (butter_given) {
    const uint32_t order = in.order == 0 ? 2 : in.order;
    if (order < 1 || order > 8) {
      return RefuseValue(d, "LOCKIN_FILTER_ORDER", "must be 1 to 8, not", order);
    }
    const double fc = in.cutoff_hz;
    if (!detail::Finite(fc) || fc <= 0.0) {
      return Refuse(d, "LOCKIN_CUTOFF_HZ", "must be given and above", fc, 0.0, "Hz");
    }
    if (fc >= fs / 2.0) {
      return Refuse(d, "LOCKIN_CUTOFF_HZ", "must be below half the sample rate", fc, fs / 2.0,
                    "Hz");
    }
    // Prewarped: the bilinear transform puts the -3 dB point at fc.
    const double w = math::kPi * fc / fs;
    const double g = w <= math::kPi / 4 ? math::Sin(w) / math::Cos(w)
                                        : math::Cos(math::kPi / 2 - w) / math::Sin(math::kPi / 2 - w);
    if (static_cast<double>(static_cast<float>(g)) < kSmallestCoefficient) {
      return Refuse(d, "LOCKIN_CUTOFF_HZ",
                    "is too low for a sound single-precision filter at this sample rate; "
                    "the limit is",
                    fc, kSmallestCoefficient * fs / math::kPi, "Hz");
    }
    f.filter = FilterKind::kButterworth;
    f.sections = 0;
    for (uint32_t k = 0; k < order / 2; ++k) {
      // Damping of the pole pair k: sin of its angle from the imaginary axis.
      const double angle = math::kPi * (2.0 * k + 1.0) / (2.0 * order);
      const double R = math::Sin(angle);
      Section s{SectionKind::kTwoPole, {}};
      s.c[0] = static_cast<float>(g);
      s.c[1] = static_cast<float>(2.0 * R + g);
      s.c[2] = static_cast<float>(1.0 / (1.0 + 2.0 * R * g + g * g));
      f.section[f.sections++] = s;
    }
    if (order % 2 == 1) {
      f.section[f.sections++] = Section{SectionKind::kOnePole, {static_cast<float>(g / (1.0 + g)), 0.0f, 0.0f}};
    }
  }
  for (uint32_t i = 0; i < f.sections; ++i) {
    const double radius = detail::SectionRadius(f.section[i]);
    if (!(radius < 1.0)) {
      return Refuse(d, f.filter == FilterKind::kTimeConstant ? "LOCKIN_TIME_CONSTANT_S" : "LOCKIN_CUTOFF_HZ",
                    "gives an unstable filter in single precision: pole radius", radius, 1.0, "");
    }
  }
  d.state_floats_per_arm = StateFloatsPerArm(f);

  // The interrupt: its estimate and the conversion within the period.
  d.isr_cycles = EstimatedIsrCycles(f);
  const double needed = (d.isr_cycles + kConversionCycles) / kBudgetShare;
  d.highest_sample_hz = static_cast<double>(clocks::kHclkHz) / needed;
  if (static_cast<double>(d.cycles_per_sample) < needed) {
    return Refuse(d, "LOCKIN_SAMPLE_HZ",
                  "leaves too few cycles for the interrupt and the conversion; the highest "
                  "rate for this filter is",
                  fs, d.highest_sample_hz, "Hz");
  }

  // The output scale: the first difference's gain at f, the mixing's, the
  // filter's DC gain, and /64 on the pin; the pin's code truncates it.
  d.dc_gain = ResponseAt(f, 0.0).re;
  d.first_difference_gain = 2.0 * math::Sin(FoldedOmega(d.reference_hz, fs) / 2.0);
  d.counts_per_count = d.first_difference_gain * kMixingGain * d.dc_gain * kCodesPerMagnitude;
  const double wrap_amplitude = static_cast<double>(kLargestPinCode - kDac2Offset) / d.counts_per_count;
  d.largest_amplitude = wrap_amplitude < 2047.0 ? wrap_amplitude : 2047.0;
  d.gain_2f = math::Norm(ResponseAt(f, FoldedOmega(2.0 * d.reference_hz, fs)));
  d.ripple_codes = d.gain_2f / d.dc_gain * d.counts_per_count * d.largest_amplitude;
  d.ripple_warning = d.ripple_codes > 1.0;

  // The step converts |X2| * 1850 < 2^24 exactly; the magnitude's code must
  // fit in 32 bits for any input: the filter's gain is at most a few.
  if (d.counts_per_count * 4095.0 * 8.0 > 2147483647.0) {
    return Refuse(d, "LOCKIN_REFERENCE_HZ", "gives an output scale that overflows: counts per count",
                  d.counts_per_count, 2147483647.0 / (4095.0 * 8.0), "");
  }
  d.ok = true;
  return d;
}

inline constexpr Design kDefaultDesign = Designer(Settings{});
static_assert(kDefaultDesign.ok);
static_assert(kDefaultDesign.autoreload == clocks::kTim5Autoreload);
static_assert(kDefaultDesign.figures.phase_step == static_cast<uint32_t>(kPhaseStep));
static_assert(kDefaultDesign.cycles_per_sample == clocks::kCyclesPerSample);

// ---- The record the image carries ----
// Words only, little-endian on the target and the hosts; doubles as two
// words, floats as their bit patterns. Checked by a word sum with rotation
// (cheap, order-sensitive, constexpr).
inline constexpr uint32_t kRecordMagic = 0x4E49'4B4C;  // "LKIN"
inline constexpr uint32_t kRecordVersion = 1;
inline constexpr int kRecordWords = 64;

namespace record {
enum Word : int {
  kMagic = 0, kVersion, kWords,
  // The settings as chosen.
  kSetReference, kSetReferenceHi, kSetSample, kSetSampleHi, kSetFilter, kSetTau, kSetTauHi,
  kSetSlope, kSetCutoff, kSetCutoffHi, kSetOrder,
  // The realised figures.
  kAutoreload, kCyclesPerSample, kPhaseBits, kPhaseStep, kFilter, kSections, kKinds,
  kCoefficients,  // kMaxSections * kSectionCoefficients words
  kReference = kCoefficients + kMaxSections * kSectionCoefficients, kReferenceHi,
  kSample, kSampleHi, kCountsPerCount, kCountsPerCountHi, kDcGain, kDcGainHi, kIsrCycles,
  kChecksum = kRecordWords - 1,
};
}  // namespace record

constexpr uint32_t RecordChecksum(const uint32_t* words) {
  uint32_t sum = 0x9E37'79B9u;
  for (int i = 0; i < record::kChecksum; ++i) sum = ((sum << 5) | (sum >> 27)) ^ words[i];
  return sum;
}

struct Record {
  uint32_t words[kRecordWords] = {};
};

namespace detail {
constexpr void PutDouble(Record& r, int at, double x) {
  const uint64_t bits = std::bit_cast<uint64_t>(x);
  r.words[at] = static_cast<uint32_t>(bits);
  r.words[at + 1] = static_cast<uint32_t>(bits >> 32);
}
constexpr double GetDouble(const Record& r, int at) {
  return std::bit_cast<double>(static_cast<uint64_t>(r.words[at]) |
                               static_cast<uint64_t>(r.words[at + 1]) << 32);
}
}  // namespace detail

constexpr Record MakeRecord(const Design& d) {
  using namespace record;
  Record r;
  r.words[kMagic] = kRecordMagic;
  r.words[kVersion] = kRecordVersion;
  r.words[kWords] = kRecordWords;
  detail::PutDouble(r, kSetReference, d.settings.reference_hz);
  detail::PutDouble(r, kSetSample, d.settings.sample_hz);
  r.words[kSetFilter] = static_cast<uint32_t>(d.settings.filter);
  detail::PutDouble(r, kSetTau, d.settings.time_constant_s);
  r.words[kSetSlope] = d.settings.slope_db_oct;
  detail::PutDouble(r, kSetCutoff, d.settings.cutoff_hz);
  r.words[kSetOrder] = d.settings.order;
  r.words[kAutoreload] = d.autoreload;
  r.words[kCyclesPerSample] = d.cycles_per_sample;
  r.words[kPhaseBits] = d.figures.phase_bits;
  r.words[kPhaseStep] = d.figures.phase_step;
  r.words[kFilter] = static_cast<uint32_t>(d.figures.filter);
  r.words[kSections] = d.figures.sections;
  for (int i = 0; i < kMaxSections; ++i) {
    r.words[kKinds] |= static_cast<uint32_t>(d.figures.section[i].kind) << (8 * i);
    for (int c = 0; c < kSectionCoefficients; ++c) {
      r.words[kCoefficients + i * kSectionCoefficients + c] =
          std::bit_cast<uint32_t>(d.figures.section[i].c[c]);
    }
  }
  detail::PutDouble(r, kReference, d.reference_hz);
  detail::PutDouble(r, kSample, d.sample_hz);
  detail::PutDouble(r, kCountsPerCount, d.counts_per_count);
  detail::PutDouble(r, kDcGain, d.dc_gain);
  r.words[kIsrCycles] = d.isr_cycles;
  r.words[kChecksum] = RecordChecksum(r.words);
  return r;
}

// The design a record describes: its settings through the designer, then
// every realised figure checked against the record's own. Empty (ok false,
// with the refusal saying why) when the record is not sound.
constexpr Design DesignFromRecord(const Record& r) {
  using namespace record;
  Design bad;
  auto refuse = [&](const char* what) {
    bad.ok = false;
    bad.refusal = Refusal{"the instrument record", what, 0, 0, "", Refusal::Shows::kText};
    return bad;
  };
  if (r.words[kMagic] != kRecordMagic) return refuse("has no instrument magic");
  if (r.words[kVersion] != kRecordVersion) return refuse("is of another version");
  if (r.words[kWords] != kRecordWords) return refuse("has the wrong length");
  if (r.words[kChecksum] != RecordChecksum(r.words)) return refuse("fails its checksum");
  Settings s;
  s.reference_hz = detail::GetDouble(r, kSetReference);
  s.sample_hz = detail::GetDouble(r, kSetSample);
  s.filter = static_cast<FilterKind>(r.words[kSetFilter]);
  s.time_constant_s = detail::GetDouble(r, kSetTau);
  s.slope_db_oct = r.words[kSetSlope];
  s.cutoff_hz = detail::GetDouble(r, kSetCutoff);
  s.order = r.words[kSetOrder];
  const Design d = Designer(s);
  if (!d.ok) return refuse("holds settings this designer refuses");
  for (int i = 0; i < kRecordWords; ++i) {
    if (MakeRecord(d).words[i] != r.words[i]) return refuse("differs from this designer's figures");
  }
  return d;
}

}  // namespace lockin::design
