// The configured filter in double precision: the same sections as the
// chain's (signal_chain_plan.h) with the same realised coefficients, run
// without rounding to single precision. The ideal the chain is measured
// against, and the source of the figures lockin-sim design prints:
// response, poles, settling, noise bandwidth.
#pragma once

#include <complex>
#include <vector>

#include "instrument_design.h"

namespace lockin::analysis {

class CascadeModel {
 public:
  explicit CascadeModel(const design::Figures& figures);
  // One sample in, the filter's output out.
  double Step(double x);

 private:
  design::Figures figures_;
  double state_[design::kMaxSections][2] = {};
  // The default filter's direct form: the last four inputs and outputs.
  double in_[4] = {}, out_[4] = {};
};

struct FilterFigures {
  double dc_gain = 0.0;
  double peak_gain = 0.0;
  double peak_hz = 0.0;
  double minus_3db_hz = 0.0;  // half power, relative to 1
  double gain_at_reference = 0.0;
  double gain_at_2f = 0.0;
  std::vector<std::complex<double>> poles;  // one of each conjugate pair
  double slowest_decay_samples = 0.0;      // -1 / ln(largest radius)
  double settle_1_percent_s = 0.0;         // step response within 1 % of its end for good
  double settle_01_percent_s = 0.0;
  double enbw_hz = 0.0;  // equivalent noise bandwidth of the output, one-sided
};

// The figures of a design's filter.
FilterFigures DescribeFilter(const design::Design& design);

// The unit step response, n samples.
std::vector<double> StepResponse(const design::Figures& figures, size_t n);

}  // namespace lockin::analysis
