/*
 * Makes the callables that the board asks for an ADC word with a conversion's index and time, and
 * reads the word lists that one of them plays back. Each callable owns or shares what it needs, so
 * it stays valid after the function that made it returns.
 */
#include "signal_source.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "tone.h"
#include "words.h"

namespace lockin::bench {

AnalogSource ConstantSource(uint32_t word) {
  return [word](uint64_t, double) { return word; };
}

AnalogSource ToneSource(const ToneInput& tone) {
  const analysis::ToneSettings settings{.frequency_hz = tone.frequency_hz,
                                        .amplitude = tone.amplitude,
                                        .offset = tone.offset,
                                        .phase_degrees = tone.phase_degrees,
                                        .noise_rms = tone.noise_rms,
                                        .seed = tone.seed,
                                        .waveform = analysis::Waveform::kSine,
                                        .reference = analysis::PhaseReference::kReset};
  // Held by a shared pointer, so copies of the returned callable use one tone object.
  auto source = std::make_shared<analysis::ToneSource>(settings);
  return [source](uint64_t index, double seconds) { return source->Word(index, seconds); };
}

AnalogSource WordSource(std::shared_ptr<const std::vector<uint32_t>> words) {
  return [words](uint64_t index, double) -> uint32_t {
    // back() must not be called on an empty list, so that case reads 0. With words 10 and 20,
    // conversions 0, 1 and 2 read 10, 20 and 20.
    if (words->empty()) return 0;
    return index < words->size() ? (*words)[index] : words->back();
  };
}

// Words are appended to what *words already holds, and those read before a failure stay there.
// *above is only ever set to true, so the caller must clear it first.
bool ReadWordFile(const std::string& path, std::vector<uint32_t>* words, std::string* error,
                  uint32_t most, bool* above) {
  std::FILE* in = path == "-" ? stdin : std::fopen(path.c_str(), "r");
  if (!in) {
    *error = "cannot open " + path + ": " + std::strerror(errno);
    return false;
  }
  // The parameter named words does not hide the namespace here, because a name before :: is looked
  // up only among namespaces and types.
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
          // The break below leaves only the switch; clearing more is what ends the loop.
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
