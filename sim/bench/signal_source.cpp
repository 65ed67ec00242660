#include "signal_source.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "tone.h"
#include "words.h"

namespace lockin::bench {

AnalogSource ConstantSource(uint32_t word) {
  return [word](uint64_t, double) { return word; };
}

AnalogSource ToneSource(const ToneInput& tone) {
  auto noise = std::make_shared<analysis::GaussianNoise>(tone.seed);
  return [tone, noise](uint64_t, double seconds) {
    const double phase = tone.phase_degrees * analysis::kPi / 180.0;
    double v = tone.offset +
               tone.amplitude * std::sin(2.0 * analysis::kPi * tone.frequency_hz * seconds + phase);
    if (tone.noise_rms > 0) v += tone.noise_rms * noise->Next();
    const double rounded = std::nearbyint(v);
    if (rounded <= 0) return 0u;
    if (rounded >= 4095) return 4095u;
    return static_cast<uint32_t>(rounded);
  };
}

AnalogSource WordSource(std::shared_ptr<const std::vector<uint32_t>> words) {
  return [words](uint64_t index, double) -> uint32_t {
    if (words->empty()) return 0;
    return index < words->size() ? (*words)[index] : words->back();
  };
}

bool ReadWordFile(const std::string& path, std::vector<uint32_t>* words, std::string* error,
                  uint32_t most, bool* above) {
  std::FILE* in = path == "-" ? stdin : std::fopen(path.c_str(), "r");
  if (!in) {
    *error = "cannot open " + path + ": " + std::strerror(errno);
    return false;
  }
  words::Reader reader(in);
  uint32_t word = 0;
  bool ok = true;
  for (bool more = true; more;) {
    switch (reader.Next(&word)) {
      case words::Reader::Status::kWord:
        if (word > most) {
          *error = path + ": line " + std::to_string(reader.LineNumber()) + ": word " +
                   std::to_string(word) + " is above " + std::to_string(most);
          if (above != nullptr) *above = true;
          ok = more = false;
          break;
        }
        words->push_back(word);
        break;
      case words::Reader::Status::kEnd:
        more = false;
        break;
      case words::Reader::Status::kBadLine:
        *error = path + ": " + words::DescribeBadLine(reader.LineNumber(), reader.BadText(),
                                                        reader.TooLong());
        ok = more = false;
        break;
      case words::Reader::Status::kReadError:
        *error = "read error on " + path;
        ok = more = false;
        break;
    }
  }
  if (in != stdin) std::fclose(in);
  return ok;
}

}  // namespace lockin::bench
