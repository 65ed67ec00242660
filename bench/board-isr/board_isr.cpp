// Boots each firmware image on the virtual board and measures every pass of
// ADC_IRQHandler over SAMPLES conversions of a reference-frequency tone
// followed by SAMPLES seeded random words: instructions, estimated cycles
// from exception entry to the end of its return, the share of the
// 16802-cycle sample period, the PE8 high time, and the time from reset to
// the first sample. The shipped image and the literal-steps image run the
// same input in the same program, and their DAC codes are compared.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "bench.h"
#include "cli.h"
#include "signal_chain.h"

namespace {

using namespace lockin::board;
using namespace lockin::bench;

constexpr uint64_t kBudgetCycles = kSamplePeriodCycles;
constexpr int kAdcException = kSampleException;

// Counts in the unit of the values given to SpreadOf; all three stay zero when there were none.
struct Spread {
  uint64_t min = 0, median = 0, max = 0;
};

// Takes the vector by value, so sorting leaves the caller's order alone. For an even count the
// median is the upper of the two middle values: 1, 2, 3, 4 gives index 2, so 3.
Spread SpreadOf(std::vector<uint64_t> values) {
  if (values.empty()) return {};
  std::sort(values.begin(), values.end());
  return {values.front(), values[values.size() / 2], values.back()};
}

struct InputFigures {
  Spread instructions, cycles, pe8High;
};

// One image's results. Entry n of codes belongs to input word n in both images, which is what lets
// main compare them index by index.
struct ImageFigures {
  std::string name;
  uint64_t firstSampleCycle = 0;
  double firstSampleMs = 0;
  InputFigures tone, random;
  std::vector<std::pair<int32_t, int32_t>> codes;  // per pass: dac1, dac2
  uint64_t overruns = 0;
};

// Conversion n of PA2: a reference-frequency tone by sample index for the
// first `samples` (the images take different times to boot, so a tone by time
// would give them different words), then random 12-bit words from a fixed
// seed.
AnalogSource BenchInput(uint64_t samples, double amplitude) {
  auto words = std::make_shared<std::vector<uint32_t>>();
  // 65536 steps make one full turn, so this is the fraction of a tone cycle per sample: a step of
  // 16384 would give 0.25.
  const double cyclesPerSample = lockin::kPhaseStep / 65536.0;  // the phase step
  for (uint64_t n = 0; n < samples; ++n) {
    const double value =
        2048.0 + amplitude * std::sin(2.0 * std::numbers::pi * cyclesPerSample *
                                      static_cast<double>(n));
    // With amplitude at its limit of 2047 the tone spans 1 to 4095, so the clamp only guards
    // amplitudes beyond that.
    words->push_back(static_cast<uint32_t>(std::lround(std::clamp(value, 0.0, 4095.0))));
  }
  // The standard fixes this generator's sequence for a given seed, so both images, and repeated
  // runs, get the same words. The mask keeps 12 bits, 0 to 4095.
  std::mt19937 random(20251220);
  for (uint64_t n = 0; n < samples; ++n) words->push_back(random() & 0xFFFu);
  return WordSource(words);
}

// Returns false with the reason in error; figures is written only after every check has passed.
bool Measure(const std::string& path, uint64_t samples, double amplitude, ImageFigures* figures,
             std::string* error) {
  Board board(BoardOptions{.trace = false});
  if (!board.Load(path, error)) return false;
  // Attached before the run, because its PE8 edges and conversions are matched to the passes by
  // index, counted from the first.
  Capture capture(board);
  board.machine().analog_pa[2] = BenchInput(samples, amplitude);
  board.machine().analog_pa[1] = ConstantSource(2048);

  const auto& passes = board.cpu().ExceptionPasses();
  const uint64_t wanted = 2 * samples;
  // Boot takes well under a second; each sample is one period after that.
  const uint64_t limit = uint64_t{lockin::clocks::kHclkHz} * 2 + (wanted + 2) * kBudgetCycles;
  // Stops once one pass more than wanted is on record (8193 for 4096 samples), so the last wanted
  // pass has had time to return. The cycle limit ends the run of an image that never gets that
  // far.
  board.Run(RunLimits{limit, 0, [&] { return passes.size() > wanted; }});

  // These point into the board's own list of passes, so the board must not run again while they
  // are in use.
  std::vector<const ExceptionPass*> adc;
  for (const ExceptionPass& pass : passes) {
    // A zero return_cycle marks a pass still open when the run stopped; its duration below would
    // wrap around.
    if (pass.exception == kAdcException && pass.return_cycle != 0) adc.push_back(&pass);
    if (pass.exception != kAdcException) {
      *error = "exception " + std::to_string(pass.exception) + " taken during the run";
      return false;
    }
  }
  if (adc.size() < wanted) {
    *error = "only " + std::to_string(adc.size()) + " interrupt passes in the run";
    return false;
  }
  if (!board.Problems().empty()) {
    for (const Problem& problem : board.Problems()) {
      // Problems of kind kClockOff are passed over; the first of another kind rejects the image.
      if (problem.kind != Problem::Kind::kClockOff) {
        *error = Describe(problem);
        return false;
      }
    }
  }

  // PE8 pulses, one per pass: rising then falling edge.
  std::vector<uint64_t> highTimes;
  const auto& pe8 = capture.Pe8();
  // Writing i + 1 on the left keeps an empty list from wrapping the bound. Edges low at 100, high
  // at 500 and low at 900 give one pulse of 400; a final rise without a fall gives none.
  for (size_t i = 0; i + 1 < pe8.size(); ++i) {
    if (pe8[i].value == 1 && pe8[i + 1].value == 0) highTimes.push_back(pe8[i + 1].cycle - pe8[i].cycle);
  }
  const auto& conversions = capture.Conversions();
  // The loops below index both lists up to wanted - 1 without further checks.
  if (highTimes.size() < wanted || conversions.size() < wanted) {
    *error = "fewer PE8 pulses or conversions than interrupt passes";
    return false;
  }

  // Without a slash, npos + 1 wraps to 0 and the whole path is the name.
  figures->name = path.substr(path.find_last_of('/') + 1);
  figures->firstSampleCycle = adc.front()->entry_cycle;
  figures->firstSampleMs = 1e3 * board.SecondsAt(adc.front()->entry_cycle);
  // The first half of the passes handled the tone, the second the random words: with 4096 samples,
  // passes 0 to 4095 and 4096 to 8191.
  for (int half = 0; half < 2; ++half) {
    std::vector<uint64_t> instructions, cycles, high;
    for (uint64_t n = half * samples; n < (half + 1) * samples; ++n) {
      instructions.push_back(adc[n]->instructions);
      cycles.push_back(adc[n]->return_cycle - adc[n]->entry_cycle);
      high.push_back(highTimes[n]);
    }
    InputFigures& input = half == 0 ? figures->tone : figures->random;
    input = {SpreadOf(instructions), SpreadOf(cycles), SpreadOf(high)};
  }
  for (uint64_t n = 0; n < wanted; ++n) {
    figures->codes.emplace_back(conversions[n].dac1_code, conversions[n].dac2_code);
  }
  // Overruns are reported in the output but do not fail the measurement.
  figures->overruns = capture.Summarize().overruns;
  return true;
}

// The percentage uses the slowest pass, since each one has to fit its sample period: 8401 of 16802
// cycles prints 50.00 %. The casts match %llu whatever type uint64_t is.
void PrintRow(const ImageFigures& image, const char* input, const InputFigures& f) {
  std::printf("%-18s %-7s %5llu %6llu %5llu   %5llu %6llu %5llu   %5.2f %%   %5llu %6llu %5llu\n",
              image.name.c_str(), input, static_cast<unsigned long long>(f.instructions.min),
              static_cast<unsigned long long>(f.instructions.median),
              static_cast<unsigned long long>(f.instructions.max),
              static_cast<unsigned long long>(f.cycles.min),
              static_cast<unsigned long long>(f.cycles.median),
              static_cast<unsigned long long>(f.cycles.max),
              100.0 * static_cast<double>(f.cycles.max) / kBudgetCycles,
              static_cast<unsigned long long>(f.pe8High.min),
              static_cast<unsigned long long>(f.pe8High.median),
              static_cast<unsigned long long>(f.pe8High.max));
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Cost of one ADC_IRQHandler pass on the virtual board: the shipped image and "
               "the literal-steps image, measured side by side (estimates from the board's "
               "cycle model).",
               "bench_board_isr"};
  std::string dir = LOCKIN_FIRMWARE_DIR;
  uint64_t samples = 4096;
  double amplitude = 1000.0;
  app.add_option("firmware-dir", dir, "folder with lockin.elf and lockin-literal.elf")
      ->capture_default_str();
  // At least one sample keeps the spreads from being empty, and with them the literal median that
  // is divided by below.
  app.add_option("--samples", samples, "conversions per input (tone, then random words)")
      ->check(CLI::Range(uint64_t{1}, uint64_t{1} << 20))
      ->capture_default_str();
  app.add_option("--amplitude", amplitude, "tone amplitude in ADC counts")
      ->check(lockin::cli::FiniteRange(0.0, 2047.0))
      ->capture_default_str();
  // The callback changes this while the parser runs, so Run gets its address rather than its
  // value.
  int status = lockin::cli::kExitOk;
  app.callback([&] {
    // Index 0 is the shipped image and index 1 the literal one; the comparisons below rely on that
    // order.
    std::vector<ImageFigures> images(2);
    const char* files[2] = {"lockin.elf", "lockin-literal.elf"};
    for (int i = 0; i < 2; ++i) {
      std::string error;
      if (!Measure(dir + "/" + files[i], samples, amplitude, &images[i], &error)) {
        // Thrown before anything is printed, so a failure in either image leaves no partial table.
        throw lockin::cli::UsageError(dir + "/" + files[i] + ": " + error);
      }
    }
    std::printf("ADC_IRQHandler per pass, %llu samples each of a %.0f-count reference tone and of "
                "random words\n(cycles: exception entry to the end of its return, estimated by "
                "the board's cycle model; budget %llu cycles)\n\n",
                static_cast<unsigned long long>(samples), amplitude,
                static_cast<unsigned long long>(kBudgetCycles));
    std::printf("%-18s %-7s %-20s %-20s %-9s %s\n", "image", "input", "instructions", "cycles",
                "budget", "PE8 high, cycles");
    std::printf("%-18s %-7s %5s %6s %5s   %5s %6s %5s   %-9s %5s %6s %5s\n", "", "", "min", "median",
                "max", "min", "median", "max", "max", "min", "median", "max");
    for (const ImageFigures& image : images) {
      PrintRow(image, "tone", image.tone);
      PrintRow(image, "random", image.random);
    }
    std::printf("\n");
    for (const ImageFigures& image : images) {
      std::printf("%-18s reset to first sample: %llu cycles, %.2f ms (estimated); overruns: %llu\n",
                  image.name.c_str(), static_cast<unsigned long long>(image.firstSampleCycle),
                  image.firstSampleMs, static_cast<unsigned long long>(image.overruns));
    }
    // The slowest shipped pass is set against the lower of the two literal medians, the comparison
    // least favourable to the shipped image. A worst case of 3000 against 12000 would print 25.0
    // %.
    const uint64_t shippedWorst = std::max(images[0].tone.cycles.max, images[0].random.cycles.max);
    const uint64_t literalMedian =
        std::min(images[1].tone.cycles.median, images[1].random.cycles.median);
    std::printf("shipped worst case: %llu cycles (estimated), %.1f %% of the literal form's median\n",
                static_cast<unsigned long long>(shippedWorst),
                100.0 * static_cast<double>(shippedWorst) / static_cast<double>(literalMedian));
    uint64_t differing = 0;
    // Both lists hold twice samples entries, as Measure guarantees on success. A pass counts once
    // even if both of its DAC codes differ.
    for (size_t n = 0; n < images[0].codes.size(); ++n) differing += images[0].codes[n] != images[1].codes[n];
    std::printf("passes whose DAC codes differ between the images: %llu of %zu\n",
                static_cast<unsigned long long>(differing), images[0].codes.size());
    // Differing codes set exit status 1 only after all figures are printed, so they can still be
    // read.
    if (differing != 0) status = 1;
  });
  return lockin::cli::Run(app, argc, argv, &status);
}
