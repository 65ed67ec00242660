// What the board's pins did during a run, as records: one per conversion
// (its trigger time, the PA2 word, the codes the interrupt wrote, the
// interrupt's estimated cycles), and the PE8 edges, the DAC outputs and the
// LED pins. The capture watches the board and puts each record together;
// what becomes of them is elsewhere: the summary (summary.h), the sinks
// (csv_sink.h, vcd_sink.h, trace_sink.h, or any ConversionSink) and the
// plot (run_plot.h).
//
// Two ways to keep them. In memory (the default): every record and change
// stays for Conversions(), Pins() and the files written after the run.
// Streamed (KeepInMemory(false)): each record goes to the sinks as it
// completes, the VCD is written as the run goes, and the summary is kept
// as running figures, so a run of any length holds a few thousand records
// at most. Either way Summarize() gives the same figures.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "board.h"
#include "csv_sink.h"
#include "observers.h"
#include "pins.h"
#include "records.h"
#include "summary.h"
#include "vcd_sink.h"

namespace lockin::bench {

using board::Board;

class Capture {
 public:
  // Installs the board's observers.
  explicit Capture(Board& board);
  // Removes the observers, so the board may run on without the capture.
  ~Capture();
  Capture(const Capture&) = delete;
  Capture& operator=(const Capture&) = delete;

  // Before the run. Off: records go only to the sinks and the summary.
  void KeepInMemory(bool keep) { keep_ = keep; }
  // Each completed record goes to `sink` (which outlives the capture's use).
  void AddSink(ConversionSink* sink) { sinks_.push_back(sink); }
  // Writes the VCD as the run goes (before the run): empty or the reason.
  // `logic`: the logic VCD of the digital pins (both may be streamed).
  std::string StreamVcd(const std::string& path, bool logic = false);
  // The run is over: the records still open go to the sinks (an interrupt
  // that never returned counts 0 cycles) and the VCD stream ends at the
  // current cycle. An empty string or the VCD's write error.
  std::string EndRun();
  // Conversion records held in memory now.
  size_t RecordsHeld() const { return records_.size(); }
  // Trigger time of the first conversion since reset, or -1.
  double FirstTriggerSeconds() const { return figures_.FirstTriggerSeconds(); }

  // Every record so far (in memory only).
  const std::vector<ConversionRecord>& Conversions() const { return records_; }
  const PinHistory& Pins() const { return pins_; }
  const std::vector<Change>& Pe8() const { return pins_.pe8; }
  const std::vector<Change>& Dac1() const { return pins_.dac[0]; }
  const std::vector<Change>& Dac2() const { return pins_.dac[1]; }
  const std::vector<Change>& Leds() const { return pins_.leds; }  // PD12-PD15 as bits 0-3
  const std::vector<std::pair<uint64_t, Mark>>& Marks() const { return pins_.marks; }
  // Conversions whose codes the interrupt has written so far.
  uint64_t Samples() const { return figures_.Samples(); }
  // Words written to a DAC holding register while PE8 was low.
  uint64_t WritesOutsideMarker() const { return writes_outside_marker_; }

  // The pins in volts: VREF (default 3.3 V), and PA2's voltage at each
  // conversion when its source knows it (a device under test); without it
  // PA2 shows the voltage of the word converted.
  void SetPins(double vref, std::function<double()> pa2_volts = {});
  double Vref() const { return vref_; }

  RunSummary Summarize() { return figures_.Summarize(board_, firmware_); }
  // The instrument of the image that runs (the default one unless set):
  // the summary's scale and budget, and the sample period RunSamples allows.
  void SetFirmware(const Firmware& firmware) { firmware_ = firmware; }
  const Firmware& firmware() const { return firmware_; }
  const Board& board() const { return board_; }

 private:
  // The PA2 voltages of the records up to global index `end` to the VCD.
  void Pa2ToVcd(uint64_t end) {
    if (vcd_) {
      Pa2Stream(end);
    } else {
      next_pa2_ = std::max({next_pa2_, base_, end});  // nothing to stream: written all the same
    }
  }
  // A change of `pin`, kept in `changes` in memory and streamed to the VCD.
  // Inline, with the stream's half and the sinks' loop apart, so that the
  // common path (in memory, no stream, no sink) is a store and a few tests
  // in each observer (left to itself the compiler keeps it a call, and its
  // frame cost more than it).
  [[gnu::always_inline]] void Pin(std::vector<Change>& changes, uint64_t cycle, PinKind pin,
                                  uint32_t value) {
    if (keep_) changes.push_back({cycle, value});
    if (vcd_) vcd_->Add(cycle, pin, value, 0);
  }
  void Pa2Stream(uint64_t end);
  // Sends the completed records to the sinks and forgets them when streaming.
  void Deliver() {
    if (keep_ && sinks_.empty()) {
      delivered_ = std::max(delivered_, next_cost_);  // nobody to send them to
    } else {
      DeliverAndForget();
    }
  }
  void DeliverAndForget();
  void SendToSinks();
  void OnTrigger(uint64_t cycle);
  void OnDacWrite(uint64_t cycle, int channel, uint32_t word);
  void OnSampleReturn(uint64_t entry_cycle, uint64_t return_cycle);

  Board& board_;
  bool keep_ = true;
  std::vector<ConversionSink*> sinks_;
  board::Observers<>::Id trigger_id_ = 0, conversion_id_ = 0, gpio_id_ = 0, dac_output_id_ = 0,
                         dac_write_id_ = 0, return_id_ = 0;
  // Records by index since the capture began: records_[i] is number base_ + i.
  std::vector<ConversionRecord> records_;
  uint64_t base_ = 0;
  uint64_t next_code_ = 0;   // the oldest record without codes
  uint64_t next_cost_ = 0;   // the oldest coded record without its interrupt's cost
  uint64_t delivered_ = 0;   // records sent to the sinks
  uint64_t unclaimed_returns_ = 0;  // returns of passes whose records were sent early
  SummaryFigures figures_;
  Firmware firmware_;
  std::unique_ptr<VcdStream> vcd_;
  PinHistory pins_;
  bool pe8_high_ = false;
  uint32_t leds_state_ = 0;
  uint64_t writes_outside_marker_ = 0;
  int32_t pending_dac1_ = 0;
  bool have_dac1_ = false;
  double vref_ = dut::kDefaultVref;
  std::function<double()> pa2_volts_;
  uint32_t dac1_output_ = 0;
  uint64_t next_pa2_ = 0;  // the oldest record whose PA2 voltage the VCD has not had
};

}  // namespace lockin::bench
