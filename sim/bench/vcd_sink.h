// The VCD of a run's pins for GTKWave: PE8, both DAC codes, the LED pins,
// and PA4, PA2 and PA5 in volts. Written as the run goes (VcdStream, fed by
// a capture), or at once from what a capture kept in memory. Beside it, or
// instead, a logic VCD of the digital pins alone (PE8, PD12-PD15), which
// sigrok and PulseView read: they stop at the first vector or real change.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "board.h"
#include "records.h"
#include "vcd.h"

namespace lockin::bench {

using board::Board;

class VcdStream {
 public:
  // `vref` gives the DAC pins' volts.
  VcdStream(const Board& board, double vref);
  VcdStream(const VcdStream&) = delete;
  VcdStream& operator=(const VcdStream&) = delete;

  // Creates the file ("-": standard output) and writes the header: an
  // empty string or the reason. `logic` opens the logic VCD instead; each
  // may be open or not.
  std::string Open(const std::string& path, bool logic = false);
  void SetVref(double vref) { vref_ = vref; }
  // A change of `pin` (its value, or for kPa2 its volts). Changes may come
  // a little out of time order: a window of them is put in order first.
  void Add(uint64_t cycle, PinKind pin, uint32_t value, double volts);
  // The same, held until Close however many come: for changes that come
  // in no time order at all.
  void Hold(uint64_t cycle, PinKind pin, uint32_t value, double volts) {
    pending_.push_back({cycle, pin, sequence_++, value, volts});
  }
  // Writes what is pending and ends the file at `end_cycle`: an empty
  // string or the write error.
  std::string Close(uint64_t end_cycle);

 private:
  struct Item {
    uint64_t cycle;
    PinKind pin;
    uint64_t sequence;
    uint32_t value;
    double volts;
  };
  // Writes the oldest `count` pending changes in order of (cycle, pin,
  // arrival).
  void Write(size_t count);
  uint64_t Ns(uint64_t cycle) const;

  const Board& board_;
  double vref_;
  capture::VcdWriter writer_, logic_;
  bool full_open_ = false, logic_open_ = false;
  capture::VcdWriter::SignalId pe8_ = 0, dac1_ = 0, dac2_ = 0, leds_[4] = {}, pa4_ = 0,
                               pa2_ = 0, pa5_ = 0;
  capture::VcdWriter::SignalId logic_pe8_ = 0, logic_leds_[4] = {};
  std::vector<Item> pending_;
  uint64_t sequence_ = 0;
  std::string path_, logic_path_;
};

// The VCD of a capture kept in memory: its pin changes and each record's
// PA2 voltage at its trigger. An empty string or a one-line reason.
std::string WriteVcd(const Board& board, const PinHistory& pins,
                     const std::vector<ConversionRecord>& records, double vref,
                     const std::string& path);

}  // namespace lockin::bench
