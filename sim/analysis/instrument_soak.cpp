#include "instrument_soak.h"

#include <cmath>
#include <numbers>

#include "chain_state.h"
#include "instrument_response.h"

namespace lockin::analysis {

namespace {

// y += alpha (x - y) in single precision, rounded once per operation.
struct PlainExponential {
  const design::Figures& f;
  float y[design::kMaxSections] = {};
  float Step(float x) {
    for (uint32_t n = 0; n < f.sections; ++n) {
      y[n] = y[n] + f.section[n].c[0] * (x - y[n]);
      x = y[n];
    }
    return x;
  }
};

}  // namespace

SettledComparison CompareSettled(const design::Design& d, double amplitude) {
  const FilterFigures figures = DescribeFilter(d);
  const size_t settle = static_cast<size_t>(1.5 * figures.settle_01_percent_s * d.sample_hz) + 4096;
  const size_t window = 20480;
  chain::Chain twin(d.figures);
  CascadeModel ideal_x(d.figures), ideal_y(d.figures);
  PlainExponential plain_x{d.figures}, plain_y{d.figures};
  const bool plain = d.figures.filter == design::FilterKind::kTimeConstant;
  const double w = 2.0 * std::numbers::pi * d.reference_hz / d.sample_hz;
  SettledComparison r;
  for (size_t n = 0; n < settle + window; ++n) {
    const auto word = static_cast<uint32_t>(
        std::lround(2048.0 + amplitude * std::sin(w * static_cast<double>(n))));
    twin.Process(word);
    const chain::ChainState& s = twin.State();
    const int j = (s.k - 1) & kRingMask;
    const double ix = ideal_x.Step(static_cast<double>(s.Y0[j]));
    const double iy = ideal_y.Step(static_cast<double>(s.Y90[j]));
    const float px = plain ? plain_x.Step(s.Y0[j]) : 0.0f;
    const float py = plain ? plain_y.Step(s.Y90[j]) : 0.0f;
    if (n < settle) continue;
    const chain::Arms arms = twin.LastArms();
    r.chain_mean += std::hypot(static_cast<double>(arms.x), static_cast<double>(arms.y));
    r.ideal_mean += std::hypot(ix, iy);
    r.plain_mean += std::hypot(static_cast<double>(px), static_cast<double>(py));
  }
  r.samples = settle + window;
  r.chain_mean /= static_cast<double>(window);
  r.ideal_mean /= static_cast<double>(window);
  r.plain_mean /= static_cast<double>(window);
  return r;
}

}  // namespace lockin::analysis
