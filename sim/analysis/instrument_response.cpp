#include "instrument_response.h"

#include <algorithm>
#include <cmath>

namespace lockin::analysis {

using design::FilterKind;
using design::SectionKind;

CascadeModel::CascadeModel(const design::Figures& figures) : figures_(figures) {}

double CascadeModel::Step(double x) {
  if (figures_.filter == FilterKind::kDefault) {
    double y = 0.0;
    y += static_cast<double>(kCoefficientsA[0]) * x;
    for (int m = 1; m < kFilterTaps; ++m) y += static_cast<double>(kCoefficientsA[m]) * in_[m - 1];
    for (int m = 1; m < kFilterTaps; ++m) y += static_cast<double>(kCoefficientsB[m]) * out_[m - 1];
    for (int m = 3; m > 0; --m) {
      in_[m] = in_[m - 1];
      out_[m] = out_[m - 1];
    }
    in_[0] = x;
    out_[0] = y;
    return y;
  }
  for (uint32_t n = 0; n < figures_.sections; ++n) {
    const design::Section& s = figures_.section[n];
    double* st = state_[n];
    const double c0 = static_cast<double>(s.c[0]), c1 = static_cast<double>(s.c[1]),
                 c2 = static_cast<double>(s.c[2]);
    if (s.kind == SectionKind::kExponential) {
      st[0] += c0 * (x - st[0]);
      x = st[0];
    } else if (s.kind == SectionKind::kOnePole) {
      const double v = c0 * (x - st[0]);
      const double y = v + st[0];
      st[0] += 2.0 * v;
      x = y;
    } else {
      const double hp = (x - c1 * st[0] - st[1]) * c2;
      const double v1 = c0 * hp;
      const double bp = st[0] + v1;
      const double v2 = c0 * bp;
      const double lp = st[1] + v2;
      st[0] += 2.0 * v1;
      st[1] += 2.0 * v2;
      x = lp;
    }
  }
  return x;
}

std::vector<double> StepResponse(const design::Figures& figures, size_t n) {
  CascadeModel model(figures);
  std::vector<double> out(n);
  for (auto& v : out) v = model.Step(1.0);
  return out;
}

namespace {

double GainAt(const design::Design& d, double hz) {
  const auto h = design::ResponseAt(d.figures, design::FoldedOmega(hz, d.sample_hz));
  return std::hypot(h.re, h.im);
}

// The poles: the direct form's from its denominator (companion matrix by
// the analysis of the fixed filter), a section's from its state matrix.
std::vector<std::complex<double>> PolesOf(const design::Figures& f) {
  std::vector<std::complex<double>> poles;
  auto add_pair = [&](double tr, double det) {
    const std::complex<double> disc = std::sqrt(std::complex<double>(tr * tr / 4.0 - det));
    poles.push_back(tr / 2.0 + disc);
    if (disc.imag() == 0.0) poles.push_back(tr / 2.0 - disc);
  };
  if (f.filter == FilterKind::kDefault) {
    // z^4 - b1 z^3 - b2 z^2 - b3 z - b4 by Durand-Kerner.
    std::complex<double> r[4] = {{0.4, 0.9}, {0.4, -0.9}, {0.9, 0.4}, {0.9, -0.4}};
    auto p = [](std::complex<double> z) {
      return (((z - static_cast<double>(kCoefficientsB[1])) * z -
               static_cast<double>(kCoefficientsB[2])) * z -
              static_cast<double>(kCoefficientsB[3])) * z -
             static_cast<double>(kCoefficientsB[4]);
    };
    for (int it = 0; it < 500; ++it) {
      for (int i = 0; i < 4; ++i) {
        std::complex<double> den = 1.0;
        for (int j = 0; j < 4; ++j) {
          if (j != i) den *= r[i] - r[j];
        }
        r[i] -= p(r[i]) / den;
      }
    }
    for (const auto& z : r) {
      if (z.imag() >= 0.0) poles.push_back(z);
    }
    return poles;
  }
  for (uint32_t n = 0; n < f.sections; ++n) {
    const auto m = design::detail::SpaceOf(f.section[n]);
    if (m.n == 1) {
      poles.push_back(m.A[0][0]);
    } else {
      add_pair(m.A[0][0] + m.A[1][1], m.A[0][0] * m.A[1][1] - m.A[0][1] * m.A[1][0]);
    }
  }
  return poles;
}

}  // namespace

FilterFigures DescribeFilter(const design::Design& d) {
  FilterFigures r;
  const double fs = d.sample_hz;
  r.dc_gain = GainAt(d, 0.0);
  // The peak and the -3 dB point on a fine grid to half the sample rate,
  // the crossing refined by bisection.
  const int points = 20000;
  double previous_hz = 0.0;
  bool crossed = false;
  for (int i = 0; i <= points; ++i) {
    const double hz = fs / 2.0 * i / points;
    const double g = GainAt(d, hz);
    if (g > r.peak_gain) {
      r.peak_gain = g;
      r.peak_hz = hz;
    }
    if (!crossed && g < std::sqrt(0.5)) {
      double lo = previous_hz, hi = hz;
      for (int k = 0; k < 60; ++k) {
        const double mid = 0.5 * (lo + hi);
        (GainAt(d, mid) < std::sqrt(0.5) ? hi : lo) = mid;
      }
      r.minus_3db_hz = 0.5 * (lo + hi);
      crossed = true;
    }
    previous_hz = hz;
  }
  r.gain_at_reference = GainAt(d, d.reference_hz);
  r.gain_at_2f = GainAt(d, 2.0 * d.reference_hz);
  r.poles = PolesOf(d.figures);
  double radius = 0.0;
  for (const auto& p : r.poles) radius = std::max(radius, std::abs(p));
  r.slowest_decay_samples = -1.0 / std::log(radius);

  // Settling and noise bandwidth from the step response, long enough for
  // the slowest pole to fall below 1e-9.
  const size_t n = static_cast<size_t>(std::min(2e8, 25.0 * r.slowest_decay_samples + 64.0));
  CascadeModel model(d.figures);
  const double end = r.dc_gain;
  double previous = 0.0, energy = 0.0;
  size_t last_1 = 0, last_01 = 0;
  for (size_t i = 0; i < n; ++i) {
    const double s = model.Step(1.0);
    const double h = s - previous;
    previous = s;
    energy += h * h;
    const double off = std::fabs(s - end) / end;
    if (off > 0.01) last_1 = i + 1;
    if (off > 0.001) last_01 = i + 1;
  }
  r.settle_1_percent_s = static_cast<double>(last_1) / fs;
  r.settle_01_percent_s = static_cast<double>(last_01) / fs;
  r.enbw_hz = fs / 2.0 * energy / (r.dc_gain * r.dc_gain);
  return r;
}

}  // namespace lockin::analysis
