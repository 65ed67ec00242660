// Every configured image of the suite (configurations.txt, built by
// scripts/test into build/instrument/NAME), proven on the board: its record
// is its settings' design, the host twin writes its codes word for word,
// DAC1 runs at the realised reference, a tone settles to the designed
// scale, and a tone switched on after the start-up transient rises along
// the designed step response.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <map>
#include <memory>
#include <numbers>
#include <sstream>
#include <string>
#include <vector>

#include "bench.h"
#include "chain_state.h"
#include "elf_file.h"
#include "instrument_record.h"
#include "instrument_response.h"
#include "settings_text.h"

namespace lockin::test {
namespace {

using design::Design;

struct Configuration {
  std::string name;
  std::vector<std::string> settings;
};

std::vector<Configuration> ReadConfigurations() {
  std::vector<Configuration> out;
  std::ifstream file(LOCKIN_CONFIGURATIONS);
  std::string line;
  while (std::getline(file, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream words(line);
    Configuration c;
    words >> c.name;
    for (std::string s; words >> s;) c.settings.push_back(s);
    out.push_back(c);
  }
  return out;
}

std::string ImagePath(const Configuration& c) {
  return std::string(LOCKIN_INSTRUMENT_DIR) + "/" + c.name + "/lockin.elf";
}

// One run of an image: mid-scale words until the start-up transient has
// died away, then a tone at the realised reference, started where its
// previous sample would have been 0 so that the switch adds no impulse to
// the first difference.
struct ImageRun {
  Design design;
  size_t tone_start = 0;
  double amplitude = 0;
  std::vector<uint32_t> words;
  std::vector<bench::ConversionRecord> records;
  std::vector<std::pair<double, uint32_t>> dac1;  // seconds, code
};

const ImageRun& RunOf(const Configuration& c) {
  static std::map<std::string, std::unique_ptr<ImageRun>> runs;
  auto& slot = runs[c.name];
  if (slot) return *slot;
  slot = std::make_unique<ImageRun>();
  ImageRun& run = *slot;
  const elf::ElfFile image = elf::ElfFile::Load(ImagePath(c));
  EXPECT_TRUE(image.ok()) << image.error() << " (scripts/test builds the configured images)";
  std::string error;
  EXPECT_TRUE(elf::ReadInstrument(image, run.design, error)) << error;
  const Design& d = run.design;
  const auto figures = analysis::DescribeFilter(d);
  run.tone_start = static_cast<size_t>(figures.settle_1_percent_s * d.sample_hz) + 200;
  const size_t tone_samples = static_cast<size_t>(2.0 * figures.settle_01_percent_s * d.sample_hz) + 2000;
  run.amplitude = std::floor(std::min(0.7 * d.largest_amplitude, 1500.0));
  const double w = 2.0 * std::numbers::pi * d.reference_hz / d.sample_hz;
  run.words.assign(run.tone_start, 2048);
  for (size_t m = 0; m < tone_samples; ++m) {
    run.words.push_back(static_cast<uint32_t>(
        std::lround(2048.0 + run.amplitude * std::sin(w * static_cast<double>(m + 1)))));
  }

  bench::Board board(bench::BoardOptions{.trace = false});
  EXPECT_TRUE(board.Load(ImagePath(c), &error)) << error;
  auto shared = std::make_shared<const std::vector<uint32_t>>(run.words);
  board.machine().analog_pa[2] = bench::WordSource(shared);
  bench::Capture capture(board);
  const uint64_t limit = bench::kBootAllowanceCycles +
                         (run.words.size() + 2) * uint64_t{d.cycles_per_sample};
  EXPECT_EQ(bench::RunSamples(board, capture, run.words.size(), limit),
            bench::StopReason::kPredicate);
  run.records = capture.Conversions();
  for (const auto& change : capture.Dac1()) {
    run.dac1.push_back({board.SecondsAt(change.cycle), change.value});
  }
  return run;
}

class ConfiguredImage : public ::testing::TestWithParam<Configuration> {};

TEST_P(ConfiguredImage, RecordIsTheDesignOfItsSettings) {
  const ImageRun& run = RunOf(GetParam());
  design::Settings settings;
  for (const auto& s : GetParam().settings) {
    std::string error;
    ASSERT_TRUE(design::SetSettingText(settings, s, error)) << error;
  }
  EXPECT_EQ(run.design.settings, settings);
  EXPECT_TRUE(run.design.figures == design::Designer(settings).figures);
  EXPECT_NE(run.design.figures.filter, design::FilterKind::kDefault);
}

TEST_P(ConfiguredImage, TwinWritesTheBoardsCodesWordForWord) {
  const ImageRun& run = RunOf(GetParam());
  ASSERT_GE(run.records.size(), run.words.size());
  chain::Chain twin(run.design.figures);
  size_t differ = 0, first = 0;
  for (size_t n = 0; n < run.words.size(); ++n) {
    ASSERT_TRUE(run.records[n].has_codes) << n;
    ASSERT_EQ(run.records[n].pa2_word, run.words[n]) << n;
    const LockIn_Output out = twin.Process(run.records[n].pa2_word);
    if (out.dac1Code != run.records[n].dac1_code || out.dac2Code != run.records[n].dac2_code) {
      if (differ++ == 0) first = n;
    }
  }
  EXPECT_EQ(differ, 0u) << "first at conversion " << first;
  // Positive control: the default twin does not write this image's codes.
  chain::Chain default_twin;
  size_t default_differ = 0;
  for (size_t n = 0; n < std::min<size_t>(4096, run.words.size()); ++n) {
    const LockIn_Output out = default_twin.Process(run.records[n].pa2_word);
    default_differ += out.dac1Code != run.records[n].dac1_code ||
                      out.dac2Code != run.records[n].dac2_code;
  }
  EXPECT_GT(default_differ, 0u);
}

// Rising zero crossings of DAC1's output, interpolated in time.
TEST_P(ConfiguredImage, Dac1RunsAtTheRealisedReference) {
  const ImageRun& run = RunOf(GetParam());
  std::vector<double> crossings;
  for (size_t i = 1; i < run.dac1.size(); ++i) {
    const double before = static_cast<double>(run.dac1[i - 1].second) - 2048.0;
    const double after = static_cast<double>(run.dac1[i].second) - 2048.0;
    if (before < 0.0 && after >= 0.0) {
      const double t0 = run.dac1[i - 1].first, t1 = run.dac1[i].first;
      crossings.push_back(t0 + (t1 - t0) * (-before) / (after - before));
    }
  }
  ASSERT_GE(crossings.size(), 50u);
  const double measured = static_cast<double>(crossings.size() - 1) / (crossings.back() - crossings.front());
  const double realised = run.design.reference_hz;
  std::printf("%s: DAC1 %.6f Hz measured, %.6f Hz realised (requested %.6g)\n",
              GetParam().name.c_str(), measured, realised, run.design.settings.reference_hz);
  // The crossings' jitter is at most a sample period over the whole span.
  const double span = crossings.back() - crossings.front();
  EXPECT_NEAR(measured, realised, realised * 1.0 / (span * run.design.sample_hz) + 1e-9);
}

TEST_P(ConfiguredImage, ToneSettlesToTheDesignedScale) {
  const ImageRun& run = RunOf(GetParam());
  const Design& d = run.design;
  std::vector<int32_t> tail;
  for (size_t n = run.records.size() - 1000; n < run.records.size(); ++n) {
    tail.push_back(run.records[n].dac2_code);
  }
  std::sort(tail.begin(), tail.end());
  const double expected = kDac2Offset + run.amplitude * d.counts_per_count;
  std::printf("%s: settled %d, designed %.2f (%.6g codes per count, A %.0f)\n",
              GetParam().name.c_str(), tail[tail.size() / 2], expected, d.counts_per_count,
              run.amplitude);
  // The pin's code truncates: within a code below the designed reading.
  EXPECT_NEAR(tail[tail.size() / 2], expected - 0.5, 0.5 + d.ripple_codes);
  EXPECT_GT(expected, 1000.0) << "the tone must give a reading worth checking";
}

TEST_P(ConfiguredImage, SwitchedOnToneRisesAlongTheDesignedStep) {
  const ImageRun& run = RunOf(GetParam());
  const Design& d = run.design;
  const size_t n = run.records.size() - run.tone_start;
  const std::vector<double> step = analysis::StepResponse(d.figures, n);
  const double final_codes = run.amplitude * d.counts_per_count;
  double worst = 0;
  size_t worst_at = 0;
  for (size_t m = 0; m < n; ++m) {
    const double reading = run.records[run.tone_start + m].dac2_code - kDac2Offset;
    const double designed = final_codes * std::fabs(step[m]) / d.dc_gain;
    const double off = std::fabs(reading - designed);
    if (off > worst) {
      worst = off;
      worst_at = m;
    }
  }
  std::printf("%s: step response within %.3f %% of the final value (worst %zu samples in)\n",
              GetParam().name.c_str(), 100.0 * worst / final_codes, worst_at);
  EXPECT_LE(worst, 0.01 * final_codes);
}

INSTANTIATE_TEST_SUITE_P(Instrument, ConfiguredImage, ::testing::ValuesIn(ReadConfigurations()),
                         [](const auto& param_info) {
                           std::string name = param_info.param.name;
                           std::replace(name.begin(), name.end(), '-', '_');
                           return name;
                         });

}  // namespace
}  // namespace lockin::test
