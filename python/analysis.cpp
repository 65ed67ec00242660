// lockin.tone, lockin.sweep and lockin.response: the figures lockin-sim's
// analysis commands print, from the same library code, with the same checks.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/complex.h>
#include <pybind11/stl.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "bindings.h"
#include "cli.h"
#include "output_pin.h"
#include "pins.h"
#include "records.h"
#include "report.h"
#include "requests.h"
#include "tone_options.h"

namespace py = pybind11;

namespace lockin::python {

namespace {

using analysis::kReferenceHz;
using analysis::kSampleRateHz;

// These handles stay empty until BindAnalysis assigns them, and the functions below call them as
// constructors with keyword arguments. The keys a function fills in and the field list given to
// MakeRecord therefore have to change together.
py::object tone_record, sweep_record, response_record, gain_record;

// The tone options as the tool takes them, checked by the tool's own code:
// a refusal is a ValueError with the tool's message.
sim::ToneOptions ToneOptionsFrom(double amplitude, double offset, double phase, double noise,
                                 uint64_t seed, int64_t samples, std::optional<double> duration,
                                 const std::string& waveform, double vref) {
  // This check throws a value_error directly, without going through the UsageError translator. It
  // runs before the options are filled, so an unknown waveform is reported ahead of any other bad
  // argument.
  if (waveform != "sine" && waveform != "table") {
    throw py::value_error("--waveform: " + waveform + " not in {sine,table}");
  }
  sim::ToneOptions options;
  options.settings.amplitude = amplitude;
  options.settings.offset = offset;
  options.settings.phase_degrees = phase;
  options.settings.noise_rms = noise;
  options.settings.seed = seed;
  options.requested_samples = samples;
  // Whether a duration was given is kept apart from its value, because None and an explicit 0 both
  // leave duration_s at 0.0 and could not be told apart later.
  options.duration_given = duration.has_value();
  options.duration_s = duration.value_or(0.0);
  options.waveform = waveform;
  options.vref = vref;
  // Resolving comes last, once every field it may look at is in place. The callers read the run
  // length from options.samples, which nothing in this function sets, so it has to come from this
  // call. The frequency is left out here: Tone sets its single one and Sweep has one per point.
  sim::ResolveToneOptions(options);
  return options;
}

// The tone options' keyword arguments, shared by tone() and sweep().
#define LOCKIN_TONE_ARGS                                                              \
  py::kw_only(), py::arg("amplitude") = 100.0, py::arg("offset") = 2048.0,            \
      py::arg("phase") = 0.0, py::arg("noise") = 0.0, py::arg("seed") = 1,            \
      py::arg("samples") = 8192, py::arg("duration") = py::none(),                    \
      py::arg("waveform") = "sine", py::arg("vref") = dut::kDefaultVref

// Runs one tone and returns a ToneResult in three stages: resolve the options, collect one entry
// per sample in plain C++ vectors while the GIL is released, then build the Python values with the
// GIL held again.
py::object Tone(double frequency, double amplitude, double offset, double phase, double noise,
                uint64_t seed, int64_t samples, std::optional<double> duration,
                const std::string& waveform, double vref) {
  sim::ToneOptions options =
      ToneOptionsFrom(amplitude, offset, phase, noise, seed, samples, duration, waveform, vref);
  options.settings.frequency_hz = frequency;
  // The frequency is resolved separately, after the shared options, because its outcome depends on
  // the waveform: the table form snaps to a whole index step. The second argument is the option
  // name, in the spelling of the command line.
  sim::ResolveFrequency(options.settings, "--frequency");

  const size_t n = options.samples;
  std::vector<uint32_t> words;
  std::vector<int32_t> dac1, dac2;
  std::vector<double> x, y, r, theta, t_ms;
  // The run length is known by now, so each vector is sized once and the per-sample callback does
  // not have to reallocate. The callback pushes to every vector for each record, which keeps the
  // series equal in length and aligned by index.
  for (auto* v : {&x, &y, &r, &theta, &t_ms}) v->reserve(n);
  words.reserve(n);
  dac1.reserve(n);
  dac2.reserve(n);
  analysis::ToneReport report;
  {
    // No Python object may be touched until this scope closes. The callback keeps to that by
    // writing only to C++ vectors and numbers, and the dict is created after the brace. The
    // destructor takes the GIL back on an exception too, so translating the error is done with it
    // held. The report is declared outside so that it outlives the scope.
    py::gil_scoped_release release;
    report = analysis::AnalyseTone(options.settings, n, [&](const analysis::SampleRecord& s) {
      // The time counts from sample 0, so at 9998.81 samples/s sample 1 lies at about 0.1 ms and
      // sample 8191, the last of a default run, at about 819.2 ms.
      t_ms.push_back(static_cast<double>(s.n) * 1000.0 / kSampleRateHz);
      words.push_back(s.word);
      dac1.push_back(s.dac1);
      dac2.push_back(s.dac2);
      x.push_back(s.x);
      y.push_back(s.y);
      r.push_back(std::hypot(s.x, s.y));
      theta.push_back(analysis::Theta(s.x, s.y));
    });
  }
  const auto& d = report.detection;
  // The echoed settings come from the report rather than from the arguments, so they describe the
  // tone that was run. Only waveform and vref are taken from the caller's side.
  const auto& st = report.settings;
  py::dict f;
  f["frequency_hz"] = st.frequency_hz;
  f["amplitude"] = st.amplitude;
  f["offset"] = st.offset;
  f["phase"] = st.phase_degrees;
  f["noise"] = st.noise_rms;
  f["seed"] = st.seed;
  f["waveform"] = waveform;
  f["vref"] = options.vref;
  f["samples"] = report.samples;
  f["duration_ms"] = report.duration_ms;
  f["aliases"] = report.aliases;
  f["aliased_hz"] = report.aliased_hz;
  f["difference_hz"] = report.difference_hz;
  f["clipped"] = d.clipped;
  f["settled_first"] = d.settled.first;
  f["dac2_mean"] = d.settled.mean;
  f["dac2_min"] = d.settled.min;
  f["dac2_max"] = d.settled.max;
  f["implied_amplitude"] = report.implied_amplitude;
  f["code_per_count"] = report.code_per_count;
  f["expected_dac2"] = report.expected_code;
  f["gain_db"] = report.gain_db;
  // The pin keeps bits 11:0: what it shows of the highest settled code.
  f["dac2_pin"] = py::none();
  // Both pin fields start as None so that the record receives them whether or not the branch below
  // runs.
  f["dac2_pin_warning"] = py::none();
  // The comparison is strict: a highest code of 4095 still fits in twelve bits and leaves both
  // fields None. A code of 5000 enters the branch, since its bits 11:0 read 5000 - 4096 = 904. The
  // cast keeps the comparison signed.
  if (d.settled.max > static_cast<int32_t>(analysis::kAdcMax)) {
    const analysis::Dac2Pin pin = analysis::ReadDac2Pin(d.settled.max, options.vref);
    f["dac2_pin"] = analysis::DescribeDac2Pin(pin);
    f["dac2_pin_warning"] = analysis::WrapWarning(pin, options.vref);
  }
  f["settling_samples"] = report.settling.sample;
  // This uses the same scale as t_ms, so the value matches the t_ms entry at the settling sample;
  // sample 1000 gives about 100 ms.
  f["settling_ms"] = static_cast<double>(report.settling.sample) * 1000.0 / kSampleRateHz;
  f["settling_low"] = report.settling.low;
  f["settling_high"] = report.settling.high;
  f["drifting"] = report.settling.drifting;
  f["settled_in_transient"] = report.settled_in_transient;
  f["X"] = d.x;
  f["Y"] = d.y;
  f["R"] = d.r;
  f["R_counts"] = report.amplitude_counts;
  f["R_per_count"] = report.r_per_count;
  // Only this summary angle can be None. The per-sample series is a numeric array and carries a
  // number for each sample, even when there is no signal to give the angle a meaning. The cast
  // gives both branches a common Python object type.
  f["theta_deg"] = report.theta_defined ? py::cast(d.theta_degrees) : py::none();
  f["t_ms"] = Array(t_ms);
  f["word"] = Array(words);
  f["dac1Code"] = Array(dac1);
  f["dac2Code"] = Array(dac2);
  f["X_series"] = Array(x);
  f["Y_series"] = Array(y);
  f["R_series"] = Array(r);
  f["theta_deg_series"] = Array(theta);
  // The dict is unpacked into keyword arguments, so the order of the assignments above does not
  // matter, but the spelling of each key does.
  return tone_record(**f);
}

py::object Sweep(double from_hz, double to_hz, int64_t points, bool log, double amplitude,
                 double offset, double phase, double noise, uint64_t seed, int64_t samples,
                 std::optional<double> duration, const std::string& waveform, double vref) {
  sim::SweepRequest request;
  request.tone =
      ToneOptionsFrom(amplitude, offset, phase, noise, seed, samples, duration, waveform, vref);
  request.range = sim::FrequencyRange{from_hz, to_hz, points, log};
  sim::CheckSweep(request);
  std::vector<analysis::SweepPoint> rows;
  {
    py::gil_scoped_release release;
    for (int64_t i = 0; i < points; ++i) {
      rows.push_back(analysis::MeasureSweepPoint(sim::SweepPointSettings(request, i),
                                                 request.tone.samples));
    }
  }
  auto column = [&rows](auto field) {
    using T = decltype(field(rows.front()));
    std::vector<T> values;
    for (const auto& row : rows) values.push_back(field(row));
    return Array(values);
  };
  using P = analysis::SweepPoint;
  py::dict f;
  f["frequency_hz"] = column([](const P& p) { return p.frequency_hz; });
  f["aliased_hz"] = column([](const P& p) { return p.aliased_hz; });
  f["difference_hz"] = column([](const P& p) { return p.difference_hz; });
  f["dac2_mean"] = column([](const P& p) { return p.settled.mean; });
  f["dac2_min"] = column([](const P& p) { return p.settled.min; });
  f["dac2_max"] = column([](const P& p) { return p.settled.max; });
  f["expected_dac2"] = column([](const P& p) { return p.expected_dac2; });
  f["measured_gain_db"] = column([](const P& p) {
    return p.has_measured_gain ? p.measured_gain_db : std::numeric_limits<double>::quiet_NaN();
  });
  f["expected_gain_db"] = column([](const P& p) { return p.expected_gain_db; });
  f["output_db"] = column([](const P& p) {
    return p.has_output ? p.output_db : std::numeric_limits<double>::quiet_NaN();
  });
  f["expected_output_db"] = column([](const P& p) { return p.expected_output_db; });
  return sweep_record(**f);
}

// Joins two views of the same filter: the table figures, which take the extra frequencies
// directly, and a curve evaluated over the grid derived from the whole request. The GIL is held
// throughout.
py::object Response(const std::vector<double>& at, double from_hz, double to_hz, int64_t points,
                    bool log) {
  sim::ResponseRequest request;
  request.at_hz = at;
  request.range = sim::FrequencyRange{from_hz, to_hz, points, log};
  sim::CheckResponse(request);
  const auto r = analysis::DescribeResponse(at);
  const auto filter = analysis::ChainFilter();
  const std::vector<double> grid = sim::ResponseGrid(request);
  std::vector<double> gain, gain_db, phase;
  // Gain, decibels and phase are pushed together for each grid frequency, so the three curves and
  // frequency_hz share one index.
  for (const double hz : grid) {
    gain.push_back(filter.Gain(hz));
    gain_db.push_back(filter.GainDb(hz));
    phase.push_back(filter.PhaseDegrees(hz));
  }
  // The rows are gathered in a list because they are appended one at a time; the record receives a
  // tuple made from it, so callers cannot alter the sequence.
  py::list gains;
  for (const auto& g : r.gains) {
    gains.append(gain_record(py::arg("name") = g.name, py::arg("frequency_hz") = g.hz,
                             py::arg("gain") = g.gain, py::arg("gain_db") = g.gain_db));
  }
  std::vector<std::complex<double>> poles;
  for (const auto& p : r.poles) poles.push_back(p.z);
  py::dict f;
  f["sample_rate_hz"] = r.sample_rate_hz;
  f["dc_gain"] = r.dc_gain;
  f["dc_gain_db"] = r.dc_gain_db;
  f["peak_gain"] = r.peak.gain;
  f["peak_gain_db"] = r.peak_db;
  f["peak_hz"] = r.peak.hz;
  f["back_to_dc_gain_hz"] = r.back_to_dc_hz;
  f["minus_3db_hz"] = r.minus_3db_hz;
  f["minus_3db_relative_hz"] = r.minus_3db_relative_hz;
  f["gains"] = py::tuple(gains);
  f["poles"] = Array(poles);
  f["time_constant_samples"] = r.time_constant_samples;
  f["time_constant_ms"] = r.time_constant_ms;
  f["numerator_ratios"] = py::make_tuple(r.numerator_ratios[0], r.numerator_ratios[1],
                                         r.numerator_ratios[2], r.numerator_ratios[3],
                                         r.numerator_ratios[4]);
  f["impulse_abs_sum"] = r.impulse_abs_sum;
  f["frequency_hz"] = Array(grid);
  f["gain"] = Array(gain);
  f["gain_db"] = Array(gain_db);
  f["phase_deg"] = Array(phase);
  return response_record(**f);
}

}  // namespace

void BindAnalysis(py::module_& m) {
  // The tools' refusals of bad input are ValueErrors with their words.
  py::register_exception_translator([](std::exception_ptr p) {
    try {
      if (p) std::rethrow_exception(p);
    } catch (const cli::UsageError& e) {
      PyErr_SetString(PyExc_ValueError, e.what());
    }
  });

  tone_record = MakeRecord(
      m, "ToneResult",
      {"frequency_hz: float", "amplitude: float", "offset: float", "phase: float", "noise: float",
       "seed: int", "waveform: str", "vref: float", "samples: int", "duration_ms: float",
       "aliases: bool", "aliased_hz: float", "difference_hz: float", "clipped: int",
       "settled_first: int", "dac2_mean: float", "dac2_min: int", "dac2_max: int",
       "implied_amplitude: float", "code_per_count: float", "expected_dac2: float",
       "gain_db: float", "dac2_pin: Optional[str]", "dac2_pin_warning: Optional[str]",
       "settling_samples: int", "settling_ms: float", "settling_low: float",
       "settling_high: float", "drifting: bool", "settled_in_transient: bool", "X: float",
       "Y: float", "R: float", "R_counts: float", "R_per_count: float",
       "theta_deg: Optional[float]", "t_ms: np.ndarray", "word: np.ndarray",
       "dac1Code: np.ndarray", "dac2Code: np.ndarray", "X_series: np.ndarray",
       "Y_series: np.ndarray", "R_series: np.ndarray", "theta_deg_series: np.ndarray"},
      R"doc(What lockin.tone() found, with the figures of lockin-sim tone's summary.

frequency_hz .. waveform: the tone as run (a table-form frequency snapped to
its index step). samples, duration_ms: the run. aliases, aliased_hz,
difference_hz: where the tone lands after sampling, and its distance from
the reference. clipped: words clamped at 0 or 4095. settled_first and
dac2_mean, dac2_min, dac2_max: the settled part (the second half).
implied_amplitude: (dac2_mean - 128) / code_per_count. expected_dac2 and
gain_db: from the filter's response. dac2_pin, dac2_pin_warning: what
DAC2's pin shows of the highest settled code when it passes 4095 (the pin
keeps bits 11:0), else None. settling_samples, settling_ms,
settling_low, settling_high: when the code stays within the settled range
+-1 % of the magnitude (with noise, of the tone without it); drifting and
settled_in_transient: the run was too short to trust them. X, Y, R: the
arms of the last sample; R_counts = R / R_per_count; theta_deg the input's
phase against the reference output (None without a signal).
Per sample, as lockin-sim tone --csv prints them: t_ms, word, dac1Code,
dac2Code, X_series, Y_series, R_series, theta_deg_series.)doc");
  sweep_record = MakeRecord(
      m, "SweepResult",
      {"frequency_hz: np.ndarray", "aliased_hz: np.ndarray", "difference_hz: np.ndarray",
       "dac2_mean: np.ndarray", "dac2_min: np.ndarray", "dac2_max: np.ndarray",
       "expected_dac2: np.ndarray", "measured_gain_db: np.ndarray",
       "expected_gain_db: np.ndarray", "output_db: np.ndarray", "expected_output_db: np.ndarray"},
      R"doc(What lockin.sweep() found: one array per column of lockin-sim sweep's
CSV, one entry per frequency. measured_gain_db is the low-pass filter's
gain (the output against the same tone without the filter); output_db and
expected_output_db the output against the same amplitude at the reference
frequency, the detector's rejection. Both measured columns are NaN where the
CSV leaves them empty (no settled signal above the idle code).)doc");
  gain_record = MakeRecord(m, "Gain",
                           {"name: str", "frequency_hz: float", "gain: float", "gain_db: float"},
                           "One gain of the response table: its row name, frequency and gain.");
  response_record = MakeRecord(
      m, "ResponseResult",
      {"sample_rate_hz: float", "dc_gain: float", "dc_gain_db: float", "peak_gain: float",
       "peak_gain_db: float", "peak_hz: float", "back_to_dc_gain_hz: float",
       "minus_3db_hz: float", "minus_3db_relative_hz: float", "gains: Tuple[Gain, ...]",
       "poles: np.ndarray", "time_constant_samples: float", "time_constant_ms: float",
       "numerator_ratios: Tuple[float, float, float, float, float]",
       "impulse_abs_sum: float", "frequency_hz: np.ndarray", "gain: np.ndarray",
       "gain_db: np.ndarray", "phase_deg: np.ndarray"},
      R"doc(The low-pass filter of each arm, as lockin-sim response gives it:
the table's figures (gains holds its Gain rows, the fixed frequencies and
then those asked for with at; poles the four poles as complex numbers), and
the curve of lockin-sim response --csv over the range (or at the
frequencies given): frequency_hz, gain, gain_db, phase_deg.)doc");

  m.def("tone", &Tone, py::arg("frequency") = kReferenceHz, LOCKIN_TONE_ARGS,
        R"doc(What the detector reads for a synthesised tone: lockin-sim tone.

The tone is sampled at 84 MHz / 8401 = 9998.81 samples/s, rounded and
clamped to 0..4095, and run through a chain of its own from the start
state. frequency in Hz (default the reference, 1830.84), amplitude and
offset in ADC counts, phase in degrees against the reference output, noise
RMS counts with its seed; samples (1 to 20000000) or duration in seconds;
waveform "sine" or "table" (the detector's own table at the nearest whole
index step); vref the volts of DAC2's pin line. Returns a ToneResult. Bad values raise ValueError with the
tool's message; the run lets go of the GIL.)doc");
  // The trailing underscore is needed because from is a Python keyword. The four range arguments
  // precede the shared list and may be passed by position; the default range runs from about
  // 1330.84 to 2330.84 Hz.
  m.def("sweep", &Sweep, py::arg("from_") = kReferenceHz - 500.0,
        py::arg("to") = kReferenceHz + 500.0, py::arg("points") = 101, py::arg("log") = false,
        LOCKIN_TONE_ARGS,
        R"doc(The settled output against input frequency: lockin-sim sweep.

A tone at each of points frequencies from from_ to to Hz (the reference
+-500 Hz, 101 points by default; log for equal ratios), with the tone's
other options as for tone(). Returns a SweepResult of arrays.)doc");
  // Only at is positional here, unlike in sweep, where the range is too. The default curve runs
  // from 0 Hz to half the sample rate, about 4999.4 Hz.
  m.def("response", &Response, py::arg("at") = std::vector<double>{}, py::kw_only(),
        py::arg("from_") = 0.0, py::arg("to") = kSampleRateHz / 2, py::arg("points") = 1001,
        py::arg("log") = false,
        R"doc(The low-pass filter's response from the coefficients a and b:
lockin-sim response. at: extra frequencies in Hz for the table (and the
curve's frequencies when given); from_, to, points, log: the curve's range.
Returns a ResponseResult.)doc");
}

}  // namespace lockin::python
