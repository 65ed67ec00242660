// lockin.design: the instrument a set of build settings makes (or an image
// carries), as lockin-sim design gives it; and the settings or image a
// SignalChain is built for.
#include <pybind11/pybind11.h>
#include <pybind11/complex.h>
#include <pybind11/stl.h>

#include <bit>
#include <cctype>
#include <complex>
#include <string>

#include "bindings.h"
#include "elf_file.h"
#include "instrument_record.h"
#include "instrument_response.h"
#include "settings_text.h"

namespace py = pybind11;

namespace lockin::python {

// reference_hz -> LOCKIN_REFERENCE_HZ: the build's names, in Python's case.
design::Design DesignFrom(const std::optional<std::string>& image, const py::dict& settings) {
  design::Settings s;
  for (const auto& [key, value] : settings) {
    std::string name = "LOCKIN_" + py::str(key).cast<std::string>();
    for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (py::isinstance<py::bool_>(value) || !(py::isinstance<py::int_>(value) ||
                                              py::isinstance<py::float_>(value) ||
                                              py::isinstance<py::str>(value))) {
      throw py::type_error(py::str(key).cast<std::string>() + " takes a number or a name");
    }
    std::string error;
    if (!design::SetSetting(s, name, py::str(value).cast<std::string>(), error)) {
      throw py::value_error(error);
    }
  }
  if (image) {
    if (settings.size() != 0) {
      throw py::value_error("image takes its settings from the image: give no others");
    }
    const std::string& path = *image;
    const elf::ElfFile elf = elf::ElfFile::Load(path);
    if (!elf.ok()) throw py::value_error(path + ": " + elf.error());
    design::Design d;
    std::string error;
    if (!elf::ReadInstrument(elf, d, error)) throw py::value_error(path + ": " + error);
    return d;
  }
  const design::Design d = design::Designer(s);
  if (!d.ok) throw py::value_error(design::RefusalLine(d));
  return d;
}

namespace {

py::dict Record(const design::Design& d) {
  const analysis::FilterFigures f = analysis::DescribeFilter(d);
  py::list sections;
  for (uint32_t i = 0; i < d.figures.sections; ++i) {
    const design::Section& s = d.figures.section[i];
    const int count = s.kind == design::SectionKind::kTwoPole ? 3 : 1;
    py::list values, bits;
    for (int c = 0; c < count; ++c) {
      values.append(static_cast<double>(s.c[c]));
      bits.append(std::bit_cast<uint32_t>(s.c[c]));
    }
    const char* kind = s.kind == design::SectionKind::kExponential ? "exponential"
                       : s.kind == design::SectionKind::kOnePole   ? "first order"
                                                                   : "second order";
    sections.append(py::dict(py::arg("kind") = kind, py::arg("coefficients") = values,
                             py::arg("bits") = bits));
  }
  py::list poles;
  for (const auto& p : f.poles) poles.append(p);
  py::list warnings;
  const std::string lines = design::WarningLines(d);
  for (size_t at = 0; at < lines.size();) {
    const size_t end = lines.find('\n', at);
    warnings.append(lines.substr(at, end - at));
    at = end + 1;
  }
  py::dict r;
  r["sample_hz"] = d.sample_hz;
  r["autoreload"] = d.autoreload;
  r["cycles_per_sample"] = d.cycles_per_sample;
  r["isr_cycles"] = d.isr_cycles;
  r["highest_sample_hz"] = d.highest_sample_hz;
  r["reference_hz"] = d.reference_hz;
  r["reference_resolution_hz"] = d.reference_resolution_hz;
  r["phase_bits"] = d.figures.phase_bits;
  r["phase_step"] = d.figures.phase_step;
  r["filter"] = design::FilterName(d.figures.filter);
  r["sections"] = sections;
  r["state_floats_per_arm"] = d.state_floats_per_arm;
  r["dc_gain"] = d.dc_gain;
  r["counts_per_count"] = d.counts_per_count;
  r["largest_amplitude"] = d.largest_amplitude;
  r["ripple_codes"] = d.ripple_codes;
  r["peak_gain"] = f.peak_gain;
  r["peak_hz"] = f.peak_hz;
  r["minus_3db_hz"] = f.minus_3db_hz;
  r["gain_at_reference"] = f.gain_at_reference;
  r["gain_at_2f"] = f.gain_at_2f;
  r["poles"] = poles;
  r["slowest_decay_samples"] = f.slowest_decay_samples;
  r["settle_1_percent_s"] = f.settle_1_percent_s;
  r["settle_01_percent_s"] = f.settle_01_percent_s;
  r["enbw_hz"] = f.enbw_hz;
  r["warnings"] = warnings;
  return r;
}

}  // namespace

void BindDesign(py::module_& m) {
  m.def(
      "design",
      [](const std::optional<std::string>& image, const std::optional<double>& reference_hz,
         const std::optional<double>& sample_hz, const std::optional<double>& time_constant_s,
         const std::optional<int64_t>& slope_db_oct, const std::optional<std::string>& filter,
         const std::optional<double>& cutoff_hz, const std::optional<int64_t>& filter_order) {
        py::dict settings;
        if (reference_hz) settings["reference_hz"] = *reference_hz;
        if (sample_hz) settings["sample_hz"] = *sample_hz;
        if (time_constant_s) settings["time_constant_s"] = *time_constant_s;
        if (slope_db_oct) settings["slope_db_oct"] = *slope_db_oct;
        if (filter) settings["filter"] = *filter;
        if (cutoff_hz) settings["cutoff_hz"] = *cutoff_hz;
        if (filter_order) settings["filter_order"] = *filter_order;
        return Record(DesignFrom(image, settings));
      },
      py::kw_only(), py::arg("image") = py::none(), py::arg("reference_hz") = py::none(),
      py::arg("sample_hz") = py::none(), py::arg("time_constant_s") = py::none(),
      py::arg("slope_db_oct") = py::none(), py::arg("filter") = py::none(),
      py::arg("cutoff_hz") = py::none(), py::arg("filter_order") = py::none(), R"doc(
The instrument a set of build settings makes, as lockin-sim design prints it.

Settings by the firmware build's names in lower case, without LOCKIN_:
reference_hz, sample_hz, time_constant_s, slope_db_oct (6, 12, 18, 24),
filter ('butterworth', 'time-constant', 'default'), cutoff_hz,
filter_order (1..8); none gives the default instrument. image=PATH reads the
figures a firmware image carries instead. A configuration the firmware
build would refuse raises ValueError with the configure step's line.

Returns a dict: sample_hz, autoreload, cycles_per_sample, isr_cycles,
reference_hz, reference_resolution_hz, phase_bits, phase_step, filter,
sections (kind, coefficients, bits), dc_gain, counts_per_count,
largest_amplitude, ripple_codes, peak_gain, peak_hz, minus_3db_hz,
gain_at_reference, gain_at_2f, poles, slowest_decay_samples,
settle_1_percent_s, settle_01_percent_s, enbw_hz, warnings.
)doc");
}

}  // namespace lockin::python
