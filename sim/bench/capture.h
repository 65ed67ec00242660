// What the board's pins did during a run: one record per conversion (its
// trigger time, the PA2 word, the codes the interrupt wrote, the interrupt's
// estimated cycles), the PE8 edges, the DAC outputs and the LED pins; and
// the CSV, VCD and PNG files made from them.
//
// Two ways to keep them. In memory (the default): every record and change
// stays for Conversions(), Pe8(), Marks() and the files written after the
// run. Streamed (KeepInMemory(false)): each record goes to the sinks as it
// completes, the VCD is written as the run goes, and the summary is kept
// as running figures, so a run of any length holds a few thousand records
// at most. Either way Summarize() gives the same figures.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "board.h"
#include "observers.h"
#include "pins.h"
#include "tail_median.h"

namespace lockin::bench {

using board::Board;

struct ConversionRecord {
  uint64_t trigger_cycle = 0;
  double time_s = 0;          // trigger time since reset
  uint32_t pa2_word = 0;      // ADC2's data register after the conversion
  int32_t dac1_code = 0;      // the words the interrupt wrote to DHR12R1/DHR12R2
  int32_t dac2_code = 0;
  bool has_codes = false;
  uint64_t isr_cycles = 0;    // entry to return, estimated
  double pa4_volts = 0;       // DAC1's pin at the conversion
  double pa2_volts = 0;       // PA2 as sampled
};

// Takes each conversion record once it is complete (its codes written and
// its interrupt returned, or the run ended), in conversion order: a CSV
// writer, an array collector, a device model's log.
class ConversionSink {
 public:
  virtual ~ConversionSink() = default;
  virtual void OnConversion(const ConversionRecord& r) = 0;
};

// The CSV of the conversions, one row each, written as they come.
class CsvStream : public ConversionSink {
 public:
  CsvStream() = default;
  ~CsvStream() override;
  CsvStream(const CsvStream&) = delete;
  CsvStream& operator=(const CsvStream&) = delete;

  // Creates the file ("-": standard output) and writes the header: an
  // empty string or the reason.
  std::string Open(const std::string& path);
  void OnConversion(const ConversionRecord& r) override;
  // An empty string, or the reason the file is not complete.
  std::string Close();
  uint64_t Rows() const { return rows_; }

  static void WriteHeader(std::FILE* f);
  static void WriteRow(std::FILE* f, const ConversionRecord& r);

 private:
  std::FILE* file_ = nullptr;
  std::string path_;
  uint64_t rows_ = 0;
};

struct Change {
  uint64_t cycle;
  uint32_t value;
};

// The order of marker edges and DAC writes, for checking the interrupt's
// shape.
enum class Mark : uint8_t { kPe8High, kPe8Low, kDac1Write, kDac2Write };

struct RunSummary {
  uint64_t samples = 0;
  double sample_rate_hz = 0;       // from the trigger times
  int32_t settled_dac2 = 0;        // median over the last quarter of the run
  double settled_mean = 0;         // mean over the same samples
  double implied_amplitude = 0;    // (code - kDac2Floor) / kDac2PerCount
  uint64_t isr_min = 0, isr_median = 0, isr_max = 0;  // estimated cycles
  uint64_t overruns = 0;
  uint64_t problems = 0;           // unmodelled accesses and bus faults: the run failed
  uint64_t unmodelled = 0;         // addresses or registers the board has no model for
  uint64_t bus_faults = 0;         // accesses to no memory, writes to flash
  uint64_t clock_off = 0;          // warnings: accesses ignored with the clock off
  uint64_t faults = 0;             // fault exceptions the core took
  double boot_ms = 0;              // reset to the first trigger, estimated
};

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
  std::string StreamVcd(const std::string& path);
  // The run is over: the records still open go to the sinks (an interrupt
  // that never returned counts 0 cycles) and the VCD stream ends at the
  // current cycle. An empty string or the VCD's write error.
  std::string EndRun();
  // Conversion records held in memory now.
  size_t RecordsHeld() const { return records_.size(); }
  // Trigger time of the first conversion since reset, or -1.
  double FirstTriggerSeconds() const { return triggers_ ? first_trigger_s_ : -1; }

  // Every record so far (in memory only).
  const std::vector<ConversionRecord>& Conversions() { return records_; }
  const std::vector<Change>& Pe8() const { return pe8_; }
  const std::vector<Change>& Dac1() const { return dac_[0]; }
  const std::vector<Change>& Dac2() const { return dac_[1]; }
  const std::vector<Change>& Leds() const { return leds_; }  // PD12-PD15 as bits 0-3
  const std::vector<std::pair<uint64_t, Mark>>& Marks() const { return marks_; }
  // Conversions whose codes the interrupt has written so far.
  uint64_t Samples() const { return samples_; }
  // Words written to a DAC holding register while PE8 was low.
  uint64_t WritesOutsideMarker() const { return writes_outside_marker_; }

  // The pins in volts: VREF (default 3.3 V), and PA2's voltage at each
  // conversion when its source knows it (a device under test); without it
  // PA2 shows the voltage of the word converted.
  void SetPins(double vref, std::function<double()> pa2_volts = {});
  double Vref() const { return vref_; }

  RunSummary Summarize();
  void Print(const RunSummary& s, std::FILE* out) const;
  // The lines of what went wrong: unmodelled accesses, bus faults, faults,
  // and the clock-off accesses as warnings.
  static void PrintProblems(const RunSummary& s, std::FILE* out);

  // Files; each returns an empty string or a one-line reason.
  std::string WriteCsv(const std::string& path);
  std::string WriteVcd(const std::string& path);
  // Draws the PNG from a CSV of this run's conversions.
  std::string PlotCsv(const std::string& csv, const std::string& png_path) const;

 private:
  // A change for the VCD: kind 0 PE8, 1 DAC1, 2 DAC2, 3 the LEDs, 4 PA2's
  // voltage at a conversion's trigger; written in the order of (cycle,
  // kind, arrival).
  struct VcdItem {
    uint64_t cycle;
    int kind;
    uint64_t sequence;
    uint32_t value;
    double volts;
  };
  // The PA2 voltages of the records up to global index `end` to the VCD.
  void Pa2ToVcd(uint64_t end) {
    if (vcd_) {
      Pa2Stream(end);
    } else {
      next_pa2_ = std::max({next_pa2_, base_, end});  // nothing to stream: written all the same
    }
  }
  struct VcdStream;
  // A change of pin `kind` (0 PE8, 1 DAC1, 2 DAC2, 3 the LEDs), kept in
  // `changes` in memory and streamed to the VCD. Inline, with the stream's
  // half and the sinks' loop apart, so that the common path (in memory, no
  // stream, no sink) is a store and a few tests in each observer (left to
  // itself the compiler keeps it a call, and its frame cost more than it).
  [[gnu::always_inline]] void Pin(std::vector<Change>& changes, uint64_t cycle, int kind,
                                  uint32_t value) {
    if (keep_) changes.push_back({cycle, value});
    if (vcd_) PinToVcd(cycle, kind, value, 0);
  }
  void PinToVcd(uint64_t cycle, int kind, uint32_t value, double volts);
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
  void OnSampleReturn(uint64_t entry_cycle, uint64_t return_cycle);

  Board& board_;
  bool keep_ = true;
  std::vector<ConversionSink*> sinks_;
  board::Observers<>::Id trigger_id_ = 0, conversion_id_ = 0, gpio_id_ = 0, dac_output_id_ = 0,
                         dac_write_id_ = 0, return_id_ = 0;
  // Records by index since the capture began: records_[i] is number base_ + i.
  std::vector<ConversionRecord> records_;
  uint64_t base_ = 0;
  uint64_t triggers_ = 0;    // conversions started
  uint64_t next_code_ = 0;   // the oldest record without codes
  uint64_t next_cost_ = 0;   // the oldest coded record without its interrupt's cost
  uint64_t delivered_ = 0;   // records sent to the sinks
  uint64_t unclaimed_returns_ = 0;  // returns of passes whose records were sent early
  // Running figures for the summary.
  double first_trigger_s_ = 0, last_trigger_s_ = 0;
  TailMedian settled_;
  std::map<uint64_t, uint64_t> isr_cycles_;  // interrupt cost -> passes
  // The entry the last pass counted in: passes mostly cost what the one
  // before did, and a map's entries stay where they are.
  std::map<uint64_t, uint64_t>::iterator last_isr_ = isr_cycles_.end();
  std::unique_ptr<VcdStream> vcd_;
  uint64_t vcd_sequence_ = 0;
  std::vector<Change> pe8_, dac_[2], leds_;
  std::vector<std::pair<uint64_t, Mark>> marks_;
  bool pe8_high_ = false;
  uint32_t leds_state_ = 0;
  uint64_t writes_outside_marker_ = 0;
  int32_t pending_dac1_ = 0;
  bool have_dac1_ = false;
  uint64_t samples_ = 0;
  double vref_ = dut::kDefaultVref;
  std::function<double()> pa2_volts_;
  uint32_t dac1_output_ = 0;
  uint64_t next_pa2_ = 0;  // the oldest record whose PA2 voltage the VCD has not had
};

}  // namespace lockin::bench
