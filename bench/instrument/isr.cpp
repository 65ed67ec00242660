// The interrupt's cycles against each configuration's budget: the
// designer's estimate for a grid of sample rates and filters, and, for the
// configured images given (folders holding lockin.elf), the cycles measured
// on the virtual board beside the estimate the image carries.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "bench.h"
#include "elf_file.h"
#include "instrument_record.h"
#include "settings_text.h"

namespace {

using namespace lockin;

void Grid() {
  const std::vector<std::vector<std::string>> filters = {
      {},
      {"LOCKIN_TIME_CONSTANT_S=0.1"},
      {"LOCKIN_TIME_CONSTANT_S=0.1", "LOCKIN_SLOPE_DB_OCT=24"},
      {"LOCKIN_FILTER=butterworth", "LOCKIN_CUTOFF_HZ=20", "LOCKIN_FILTER_ORDER=2"},
      {"LOCKIN_FILTER=butterworth", "LOCKIN_CUTOFF_HZ=20", "LOCKIN_FILTER_ORDER=5"},
      {"LOCKIN_FILTER=butterworth", "LOCKIN_CUTOFF_HZ=20", "LOCKIN_FILTER_ORDER=8"},
  };
  const char* names[] = {"default filter", "RC 6 dB/oct", "RC 24 dB/oct", "Butterworth 2",
                         "Butterworth 5", "Butterworth 8"};
  std::printf("Designer's estimate of ADC_IRQHandler, cycles / budget (share)\n");
  std::printf("%-16s", "sample rate");
  for (const char* n : names) std::printf(" %21s", n);
  std::printf("\n");
  for (const char* fs : {"1000", "10000", "20000", "50000", "100000", "150000", "200000"}) {
    std::printf("%-16s", (std::string(fs) + " Hz").c_str());
    for (const auto& filter : filters) {
      design::Settings s;
      std::string error;
      design::SetSetting(s, "LOCKIN_SAMPLE_HZ", fs, error);
      for (const auto& text : filter) design::SetSettingText(s, text, error);
      const design::Design d = design::Designer(s);
      if (!d.ok) {
        std::printf(" %21s", "refused");
        continue;
      }
      std::printf(" %6u / %6u (%4.1f%%)", d.isr_cycles, d.cycles_per_sample,
                  100.0 * d.isr_cycles / d.cycles_per_sample);
    }
    std::printf("\n");
  }
}

int Measure(const std::string& folder) {
  const std::string path = folder + "/lockin.elf";
  design::Design d;
  std::string error;
  const elf::ElfFile image = elf::ElfFile::Load(path);
  if (!image.ok() || !elf::ReadInstrument(image, d, error)) {
    std::fprintf(stderr, "%s: %s\n", path.c_str(), image.ok() ? error.c_str() : image.error().c_str());
    return 2;
  }
  bench::Board board(bench::BoardOptions{.trace = false});
  if (!board.Load(path, &error)) {
    std::fprintf(stderr, "%s: %s\n", path.c_str(), error.c_str());
    return 2;
  }
  board.machine().analog_pa[2] = bench::ToneSource(bench::ToneInput{.frequency_hz = d.reference_hz,
                                                                    .amplitude = 500.0});
  bench::Capture capture(board);
  const uint64_t samples = 1024;
  bench::RunSamples(board, capture, samples,
                    bench::kBootAllowanceCycles + (samples + 2) * uint64_t{d.cycles_per_sample});
  std::vector<uint64_t> cycles;
  for (const auto& r : capture.Conversions()) {
    if (r.has_codes) cycles.push_back(r.isr_cycles);
  }
  if (cycles.empty()) {
    std::fprintf(stderr, "%s: no sample\n", path.c_str());
    return 1;
  }
  std::sort(cycles.begin(), cycles.end());
  std::printf("%-40s measured %4llu..%4llu, estimate %4u, budget %6u (%.1f%%)\n", folder.c_str(),
              static_cast<unsigned long long>(cycles.front()),
              static_cast<unsigned long long>(cycles.back()), d.isr_cycles, d.cycles_per_sample,
              100.0 * static_cast<double>(cycles.back()) / d.cycles_per_sample);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  Grid();
  int status = 0;
  if (argc > 1) std::printf("\nOn the virtual board (estimates of its cycle model)\n");
  for (int i = 1; i < argc; ++i) status = std::max(status, Measure(argv[i]));
  return status;
}
