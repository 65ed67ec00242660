// The bench: the virtual board (sim/board, the chip alone) wired up as the
// rig for this firmware. Everything that knows the lockin firmware lives
// here, never in sim/board.
//
//   Board board(options);                      // the chip: sim/board/board.h
//   board.Load("build/firmware/lockin.elf", &error);
//   board.machine().analog_pa[2] = ToneSource(ToneInput{});  // PA2's source
//   Capture capture(board);                    // observes pins and DACs
//   RunSamples(board, capture, 1000);          // or board.RunUntilSeconds(s)
//   capture.Conversions();                     // one record per sample
//   PrintSummary(board, capture.Summarize(), capture.Vref(), stdout);
//   WriteCsv(capture.Conversions(), path); WriteTrace(board, path);
//   WriteVcd(board, capture.Pins(), capture.Conversions(), capture.Vref(), path);
//
// A run of any length in bounded memory streams instead: before the run
//   capture.KeepInMemory(false); board.cpu().SetKeepExceptionPasses(false);
//   CsvStream csv; csv.Open(path); capture.AddSink(&csv);   // any ConversionSink
//   capture.StreamVcd(path); TraceStream trace(board); trace.Open(path);
// and after it capture.EndRun(), csv.Close(), trace.Close().
//
// Inputs (signal_source.h): an AnalogSource is called once per conversion
// of its pin, at the conversion's end, with the conversion's index and its
// sampling instant in seconds since reset (which lies before the end).
// A source that responds to the outputs (a device under test between PA4
// and PA2) adds an observer to board.machine().on_dac_output: it sees every
// change of a DAC channel's output with its core cycle (board.SecondsAt
// turns that into seconds), all of those up to the conversion's end before
// the conversion asks for its word. Observers are lists: a capture and a
// source can watch the same output.
//
// A device under test (device_source.h, from sim/dut): DeviceSource drives
// PA2 from PA4 through it; device_reading.h reads the device's gain three
// ways after a run and runs many devices on one board each, in parallel.
//
// Captures (capture.h): Capture records conversions, PE8 edges, DAC output
// changes and the LED pins while it lives, and removes its observers when
// destroyed. The summary (summary.h), the files (csv_sink.h, vcd_sink.h,
// trace_sink.h) and the plot (run_plot.h) are made from what it records.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

#include "board.h"
#include "capture.h"
#include "device_reading.h"
#include "device_source.h"
#include "firmware.h"
#include "run_plot.h"
#include "signal_source.h"
#include "trace_sink.h"

namespace lockin::bench {

using board::Board;
using board::BoardOptions;
using board::RunLimits;
using board::StopReason;

// Runs until the interrupt has written the codes of `samples` conversions
// since the capture began, `also_stop` (checked at each event) says to, or
// the core reaches `max_cycle`.
StopReason RunSamples(Board& board, Capture& capture, uint64_t samples, uint64_t max_cycle,
                      std::function<bool()> also_stop = {});
// The same with room for a boot before the first sample.
StopReason RunSamples(Board& board, Capture& capture, uint64_t samples,
                      std::function<bool()> also_stop = {});

}  // namespace lockin::bench
