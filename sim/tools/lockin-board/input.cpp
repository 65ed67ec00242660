#include <cstdio>

#include "cli.h"
#include "devices.h"
#include "single_run.h"

namespace lockin::board_tool {

namespace {

std::string DescribeTone(const bench::ToneInput& tone) {
  char text[200];
  std::snprintf(text, sizeof text,
                "tone %.2f Hz, amplitude %.1f around %.1f, phase %.1f deg, noise %.2f rms "
                "(seed %llu)",
                tone.frequency_hz, tone.amplitude, tone.offset, tone.phase_degrees,
                tone.noise_rms, static_cast<unsigned long long>(tone.seed));
  return std::string(text) + " on PA2";
}

}  // namespace

Input SetInputs(const Options& o, const std::vector<bench::DeviceJob>& devices,
                bench::Board& board) {
  const uint64_t word_limit = o.raw ? 0xFFFFFFFFull : 4095;
  Input input;
  auto& pa2 = board.machine().analog_pa[2];
  if (!devices.empty()) {
    input.device =
        std::make_unique<bench::DeviceSource>(board, devices[0].description, o.vref, o.tone.seed);
    input.restart = [device = input.device.get()] { device->Restart(); };
    input.description = "device under test from PA4 to PA2 (VREF " + FormatNumber(o.vref) +
                        " V): " + dut::DescribeDevice(devices[0].description, o.vref);
  } else if (!o.words_path.empty()) {
    auto words = std::make_shared<std::vector<uint32_t>>();
    bool above = false;
    std::string error;
    if (!bench::ReadWordFile(o.words_path, words.get(), &error,
                             static_cast<uint32_t>(word_limit), &above)) {
      throw cli::UsageError(
          above ? error + "; --raw-adc2-words puts such words into ADC2 DR whole" : error);
    }
    if (words->empty()) throw cli::UsageError(o.words_path + " holds no word");
    pa2 = bench::WordSource(words);
    input.description =
        "words from " + o.words_path + " (" + std::to_string(words->size()) + ") on PA2";
  } else if (o.constant >= 0) {
    if (static_cast<uint64_t>(o.constant) > word_limit) {
      throw cli::UsageError("--constant must be 0 to 4095 (or a 32-bit word with "
                            "--raw-adc2-words)");
    }
    pa2 = bench::ConstantSource(static_cast<uint32_t>(o.constant));
    input.description = "constant " + std::to_string(o.constant) + " on PA2";
  } else {
    pa2 = bench::ToneSource(o.tone);
    input.description = DescribeTone(o.tone);
    input.restart = [&o, &board] { board.machine().analog_pa[2] = bench::ToneSource(o.tone); };
  }
  SetPa1(o, board);
  // Words and a constant hold no state of their own: a conversion's index
  // starts over with the ADC.
  input.restart = [&o, &board, pa2_restart = std::move(input.restart)] {
    if (pa2_restart) pa2_restart();
    SetPa1(o, board);
  };
  return input;
}

}  // namespace lockin::board_tool
