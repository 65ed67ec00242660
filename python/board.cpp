// lockin.Board: the firmware image on the virtual board, with a chosen
// input on PA2, through the bench's sources, captures and summaries.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/complex.h>
#include <pybind11/stl.h>

#include <pybind11/stl/filesystem.h>

#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bench.h"
#include "device_reading.h"
#include "device_source.h"
#include "device_spec.h"
#include "panel_run.h"
#include "panel_server.h"
#include "bindings.h"
#include "elf_image.h"
#include "board_settings.h"
#include "cli.h"
#include "records.h"
#include "words.h"

namespace py = pybind11;

namespace lockin::python {

namespace {

using bench::Board;
using bench::Capture;
using board::StopReason;

py::object run_record, summary_record, trace_record, device_record, records_record;

// Turns a failed check into a Python ValueError. The exception copies the text, so a pointer from
// a caller's c_str() need only last through the call.
void Require(bool ok, const char* complaint) {
  if (!ok) throw py::value_error(complaint);
}

// A C string ends at a NUL: a path or description holding one would be
// taken cut short, as something other than what was written.
void RequireNoNul(const std::string& text, const char* what) {
  if (text.find('\0') != std::string::npos) {
    throw py::value_error(std::string(what) + " holds a NUL character");
  }
}

// How often, in core cycles, a run in the main thread looks for a signal
// (Ctrl-C): 10 ms of simulated time at 168 MHz, a few ms of wall time.
constexpr uint64_t kSignalPollCycles = 1'680'000;

// A front panel served for a board: its run and its server, stopped when
// the board goes, by close_panel() or at the interpreter's exit.
struct Panel {
  std::unique_ptr<panel::PanelRun> run;
  std::unique_ptr<panel::PanelServer> server;
  void Stop() {
    if (server) server->Stop();
    if (run) run->Stop();
  }
  ~Panel() { Stop(); }
};

// Every panel still served, for the exit.
std::vector<std::weak_ptr<Panel>>& Panels() {
  static std::vector<std::weak_ptr<Panel>> panels;
  return panels;
}

// What a board is set up to do; each run builds its own chip from it, so
// runs share nothing and may go on in several threads at once.
struct BoardSetup {
  std::string image;
  bool trace = false;
  bool crystal = true;
  bool raw_adc2_words = false;
  double vref = dut::kDefaultVref;
  enum class Input { kTone, kWords, kConstant, kDevice } input = Input::kTone;
  bench::ToneInput tone;
  std::shared_ptr<const std::vector<uint32_t>> words;
  uint32_t constant = 0;
  uint32_t pa1_constant = 2048;
  std::string device_text;
  dut::DeviceSpec device;
  uint64_t device_seed = 1;
  std::shared_ptr<Panel> panel;  // the front panel being served, if any
};

// The answered conversions as columns, the arrays of a BoardRun.
struct Columns {
  std::vector<double> time_s, pa4_volts, pa2_volts;
  std::vector<uint32_t> pa2;
  std::vector<int32_t> dac1, dac2;
  std::vector<uint64_t> isr, trigger;

  void Add(const bench::ConversionRecord& c) {
    time_s.push_back(c.time_s);
    pa4_volts.push_back(c.pa4_volts);
    pa2_volts.push_back(c.pa2_volts);
    pa2.push_back(c.pa2_word);
    dac1.push_back(c.dac1_code);
    dac2.push_back(c.dac2_code);
    isr.push_back(c.isr_cycles);
    trigger.push_back(c.trigger_cycle);
  }
  size_t size() const { return time_s.size(); }
  void clear() {
    for (auto* v : {&time_s, &pa4_volts, &pa2_volts}) v->clear();
    pa2.clear();
    dac1.clear();
    dac2.clear();
    isr.clear();
    trigger.clear();
  }
  // The arrays as keyword arguments of a BoardRun or a BoardRecords; the
  // columns are left empty.
  py::dict TakeArrays() {
    py::dict a;
    a["time_s"] = Array(std::move(time_s));
    a["trigger_cycle"] = Array(std::move(trigger));
    a["pa2_word"] = Array(std::move(pa2));
    a["dac1Code"] = Array(std::move(dac1));
    a["dac2Code"] = Array(std::move(dac2));
    a["isr_cycles"] = Array(std::move(isr));
    a["pa4_volts"] = Array(std::move(pa4_volts));
    a["pa2_volts"] = Array(std::move(pa2_volts));
    clear();
    return a;
  }
};

// What a run does with its records: keeps them all for the BoardRun, hands
// them to a Python callable a chunk at a time as the run goes, or neither
// (the summary alone, in memory that does not grow with the run).
struct RecordsWanted {
  bool keep = true;
  py::object callback;  // none, or called with each BoardRecords chunk
  size_t chunk = 65536;
};

// Takes each answered conversion; with a callback, hands on each full
// chunk under the GIL. A callback that raises stops the run and the error
// is raised again once the run is over.
class ColumnSink : public bench::ConversionSink {
 public:
  explicit ColumnSink(const RecordsWanted& wanted) : wanted_(wanted) {}
  void OnConversion(const bench::ConversionRecord& r) override {
    if (!r.has_codes || failed_) return;  // a conversion the interrupt has not answered
    columns_.Add(r);
    if (!wanted_.callback.is_none() && columns_.size() >= wanted_.chunk) Flush();
  }
  // Hands on what is left; false when a callback has raised.
  bool Flush() {
    if (failed_ || wanted_.callback.is_none() || columns_.size() == 0) return !failed_;
    py::gil_scoped_acquire gil;
    try {
      const size_t count = columns_.size();
      wanted_.callback(records_record(first_, **columns_.TakeArrays()));
      first_ += count;
    } catch (py::error_already_set& e) {
      error_ = std::move(e);
      failed_ = true;
    }
    return !failed_;
  }
  bool Failed() const { return failed_; }
  // The callback's error, once the run is over (with the GIL held).
  void RaiseIfFailed() {
    if (failed_) throw std::move(*error_);
  }
  Columns& columns() { return columns_; }

 private:
  const RecordsWanted& wanted_;
  Columns columns_;
  uint64_t first_ = 0;
  bool failed_ = false;
  std::optional<py::error_already_set> error_;
};

// The run's results, gathered without the GIL.
struct RunResult {
  StopReason reason = StopReason::kCycleLimit;
  std::string stopped;  // as lockin-board's run line says it
  double seconds = 0;
  uint64_t cycles = 0;
  bench::RunSummary summary;
  std::optional<Columns> conversions;  // when kept
  std::vector<std::string> problems;
  // The trace's names point into the board's models: they are copied
  // while the board lives.
  std::vector<board::Access> trace;
  std::vector<std::string> functions, registers;  // of each trace entry
  uint64_t trace_total = 0;
  std::optional<bench::DeviceReading> device;
  double vref = 0;
  // What a signal's handler raised (KeyboardInterrupt), taken from the
  // interpreter so that nothing runs Python with it pending.
  std::optional<py::error_already_set> interrupt;
};

// PA2's source (but a device's, which installs itself) and PA1's.
void InstallInputs(const BoardSetup& setup, Board& board) {
  auto& pa = board.machine().analog_pa;
  switch (setup.input) {
    case BoardSetup::Input::kTone: pa[2] = bench::ToneSource(setup.tone); break;
    case BoardSetup::Input::kWords: pa[2] = bench::WordSource(setup.words); break;
    case BoardSetup::Input::kConstant: pa[2] = bench::ConstantSource(setup.constant); break;
    case BoardSetup::Input::kDevice: break;
  }
  pa[1] = bench::ConstantSource(setup.pa1_constant);
}

// `watch_signals`: the run stops as soon as a signal's Python handler raises
// (KeyboardInterrupt for Ctrl-C), looked for at the board's halt poll.
RunResult Run(const BoardSetup& setup, double seconds, uint64_t samples,
              const RecordsWanted& wanted, ColumnSink& sink, bool watch_signals) {
  board::BoardOptions options;
  options.trace = setup.trace;
  options.hse_starts = setup.crystal;
  options.adc2_raw_words = setup.raw_adc2_words;
  Board board(options);
  std::string error;
  if (!board.Load(setup.image, &error)) {
    throw py::value_error(error + " (build it: cmake --preset firmware && cmake --build --preset "
                          "firmware)");
  }
  // The image's instrument: its budget, scale and reference, not the default's.
  bench::Firmware firmware;
  if (!bench::ReadFirmware(setup.image, &firmware, &error)) {
    throw py::value_error(setup.image + ": " + error);
  }
  InstallInputs(setup, board);
  std::optional<bench::DeviceSource> device;
  if (setup.input == BoardSetup::Input::kDevice) {
    device.emplace(board, setup.device, setup.vref, setup.device_seed);
  }

  RunResult result;
  result.vref = setup.vref;
  if (watch_signals) {
    board.cpu().SetHaltPoll(
        [&result] {
          py::gil_scoped_acquire gil;
          if (PyErr_CheckSignals() == 0) return false;
          result.interrupt.emplace();
          return true;
        },
        kSignalPollCycles);
  }
  {
    // Streamed: the records go to the sink (kept or handed on) and nothing
    // else of them, nor of the interrupt passes, stays.
    Capture capture(board);
    capture.SetFirmware(firmware);
    capture.KeepInMemory(false);
    board.cpu().SetKeepExceptionPasses(false);
    if (wanted.keep || !wanted.callback.is_none()) capture.AddSink(&sink);
    if (device) {
      capture.SetPins(setup.vref, [&device] { return device->LastPa2Volts(); });
    } else {
      capture.SetPins(setup.vref);
    }
    // A callback that raised ends the run at its next event.
    std::function<bool()> failed;
    if (!wanted.callback.is_none()) failed = [&sink] { return sink.Failed(); };
    result.reason = samples > 0 ? bench::RunSamples(board, capture, samples, failed)
                                : board.RunUntilSeconds(seconds, board::RunLimits{.stop = failed});
    // Interrupted: the handler's exception is raised, nothing more is handed on.
    if (result.interrupt) return result;
    capture.EndRun();
    sink.Flush();
    bench::DescribeStop(board, result.reason, samples, seconds, &result.stopped);
    result.seconds = board.SecondsAt(board.Cycles());
    result.cycles = board.Cycles();
    result.summary = capture.Summarize();
    if (wanted.keep && wanted.callback.is_none()) result.conversions = std::move(sink.columns());
    if (device && result.summary.samples > 0) {
      result.device = bench::ReadDevice(capture, *device, setup.device_text, setup.device,
                                        setup.vref);
    }
  }
  for (const board::Problem& p : board.Problems()) {
    if (p.kind != board::Problem::Kind::kClockOff) result.problems.push_back(Describe(p));
  }
  if (setup.trace) {
    result.trace = board.trace().All();
    for (board::Access& a : result.trace) {
      result.functions.push_back(board.FunctionOf(a));
      result.registers.push_back(std::string(a.peripheral) + "." + a.name);
      a.peripheral = a.name = "";
    }
    result.trace_total = board.trace().Total();
  }
  return result;
}

// Turns the list of accesses into one array per field, all in the same order, so index i means the
// same access in every column. Needs the GIL.
py::object TraceRecord(const RunResult& r) {
  std::vector<uint64_t> cycle;
  std::vector<uint32_t> pc, value;
  std::vector<bool> write;
  for (const board::Access& a : r.trace) {
    cycle.push_back(a.cycle);
    pc.push_back(a.pc);
    value.push_back(a.value);
    write.push_back(a.write);
  }
  // vector<bool> packs its values into bits and has no data() pointer, so Array cannot take it;
  // the flags are copied one at a time instead.
  py::array_t<bool> writes(static_cast<py::ssize_t>(write.size()));
  for (size_t i = 0; i < write.size(); ++i) writes.mutable_at(i) = write[i];
  // The names go in as tuples, not lists, so these fields of the frozen record cannot be edited in
  // place either.
  return trace_record(py::arg("cycle") = Array(cycle), py::arg("pc") = Array(pc),
                      py::arg("function") = py::tuple(py::cast(r.functions)),
                      py::arg("register") = py::tuple(py::cast(r.registers)), py::arg("write") = writes,
                      py::arg("value") = Array(value), py::arg("total") = r.trace_total);
}

// Copies the reading field by field. The two relative errors are not stored in it but computed
// here, once, when the record is made.
py::object DeviceRecord(const bench::DeviceReading& d) {
  return device_record(
      py::arg("description") = d.description, py::arg("chain") = d.chain, py::arg("vref") = d.vref,
      py::arg("response") = d.response, py::arg("staircase") = d.staircase,
      py::arg("sample_after_step_s") = d.sample_after_step, py::arg("droop") = d.droop,
      py::arg("settled_dac2") = d.settled_dac2, py::arg("settled_mean") = d.settled_mean,
      py::arg("pa2_amplitude_volts") = d.pa2_amplitude_volts,
      py::arg("measured_gain") = d.measured_gain,
      py::arg("error_against_staircase") = d.ErrorAgainstStaircase(),
      py::arg("error_against_response") = d.ErrorAgainstResponse(), py::arg("clamped") = d.clamped,
      py::arg("conversions") = d.conversions);
}

py::object RunRecord(RunResult& r, bool with_trace) {
  const bench::RunSummary& s = r.summary;
  const analysis::Dac2Pin pin = analysis::ReadDac2Pin(s.settled_dac2, r.vref);
  const bool ok = r.reason != StopReason::kProblem && r.reason != StopReason::kLockup &&
                  r.reason != StopReason::kEngineError && s.problems == 0;
  py::object summary = summary_record(
      py::arg("seconds") = r.seconds, py::arg("cycles") = r.cycles,
      py::arg("stopped") = r.stopped, py::arg("ok") = ok,
      py::arg("samples") = s.samples, py::arg("sample_rate_hz") = s.sample_rate_hz,
      py::arg("boot_ms") = s.boot_ms, py::arg("settled_dac2") = s.settled_dac2,
      py::arg("implied_amplitude") = s.implied_amplitude, py::arg("isr_min") = s.isr_min,
      py::arg("isr_median") = s.isr_median, py::arg("isr_max") = s.isr_max,
      py::arg("dac2_pin_volts") = pin.volts, py::arg("dac2_pin_code") = pin.pin_code,
      py::arg("dac2_wraps") = pin.wraps, py::arg("overruns") = s.overruns,
      py::arg("unmodelled_accesses") = s.unmodelled, py::arg("bus_faults") = s.bus_faults,
      py::arg("faults") = s.faults, py::arg("clock_off_accesses") = s.clock_off,
      py::arg("settled") = s.settled,
      py::arg("problems") = py::tuple(py::cast(r.problems)));
  py::dict arrays;
  if (r.conversions) {
    arrays = r.conversions->TakeArrays();
  } else {
    for (const char* name : {"time_s", "trigger_cycle", "pa2_word", "dac1Code", "dac2Code",
                             "isr_cycles", "pa4_volts", "pa2_volts"}) {
      arrays[name] = py::none();
    }
  }
  return run_record(**arrays, py::arg("summary") = summary,
                    py::arg("device") = r.device ? DeviceRecord(*r.device) : py::none(),
                    py::arg("trace") = with_trace ? TraceRecord(r) : py::none());
}

}  // namespace

void BindBoard(py::module_& m) {
  device_record =
      MakeRecord(m, "DeviceReading",
                 {"description: str", "chain: str", "vref: float", "response: complex",
                  "staircase: complex", "sample_after_step_s: float", "droop: float",
                  "settled_dac2: int", "settled_mean: float", "pa2_amplitude_volts: float",
                  "measured_gain: float", "error_against_staircase: float",
                  "error_against_response: float", "clamped: int", "conversions: int"},
                 R"doc(What a run through a device under test shows, as lockin-board --dut
prints it: the device as written and as parsed, VREF; its transfer function
at the reference frequency (response, complex) and the staircase the
sampler sees of it through DAC1's hold (staircase, sample_after_step_s,
droop); the settled code, the PA2 amplitude in volts and the gain the
detector reads (measured_gain) and its relative error against each; PA2
conversions clamped outside 0..VREF.)doc");
  summary_record = MakeRecord(
      m, "BoardSummary",
      {"seconds: float", "cycles: int", "stopped: str", "ok: bool", "samples: int",
       "sample_rate_hz: float", "boot_ms: float", "settled_dac2: int",
       "implied_amplitude: float", "isr_min: int", "isr_median: int", "isr_max: int",
       "dac2_pin_volts: float", "dac2_pin_code: int", "dac2_wraps: bool", "overruns: int",
       "unmodelled_accesses: int", "bus_faults: int", "faults: int",
       "clock_off_accesses: int", "settled: bool", "problems: Tuple[str, ...]"},
      R"doc(lockin-board's summary of a run: simulated seconds and cycles (estimates
from the cycle model) and why the run stopped; ok is False where the tool
exits with status 1 (an unmodelled access, a lockup, an engine error), and
problems lists the accesses as the tool prints them. samples, sample rate
from the trigger times, boot to the first trigger, the settled dac2Code
(median of the last quarter) and the amplitude it implies, the interrupt's
cycles, what DAC2's pin shows of the settled code (volts at VREF, the
12-bit code; dac2_wraps when the code passes 4095 and the pin shows bits
11:0 only), the overruns, the unmodelled accesses, the bus faults (accesses
to no memory, writes to flash), the faults taken and the clock-off accesses
(warnings: accesses the board ignored with the peripheral's clock off);
settled is False for a run too short for its last quarter to have left the
start-up transient. stopped is the words of lockin-board's run line:
"reached the 600 samples asked for", or why and where the run ended short.)doc");
  trace_record = MakeRecord(
      m, "BoardTrace",
      {"cycle: np.ndarray", "pc: np.ndarray", "function: Tuple[str, ...]",
       "register: Tuple[str, ...]", "write: np.ndarray", "value: np.ndarray", "total: int"},
      R"doc(Every peripheral register access of a run, as lockin-board --trace
writes it: cycle, instruction address pc, the function it is in, register
(PERIPHERAL.NAME), write (False for a read) and value. total counts the
accesses including the idle-loop passes that were counted, not listed.)doc");

  run_record = MakeRecord(
      m, "BoardRun",
      {"summary: BoardSummary", "time_s: Optional[np.ndarray]",
       "trigger_cycle: Optional[np.ndarray]", "pa2_word: Optional[np.ndarray]",
       "dac1Code: Optional[np.ndarray]", "dac2Code: Optional[np.ndarray]",
       "isr_cycles: Optional[np.ndarray]", "pa4_volts: Optional[np.ndarray]",
       "pa2_volts: Optional[np.ndarray]", "device: Optional[DeviceReading]",
       "trace: Optional[BoardTrace]"},
      R"doc(One run of the image on the virtual board, one entry per conversion the
interrupt answered: time_s (the trigger time since reset), trigger_cycle,
pa2_word (ADC2's data register), dac1Code and dac2Code (the words the
interrupt wrote to the DAC), isr_cycles (entry to return, estimated),
pa4_volts (DAC1's pin at the conversion's sampling instant, before that
entry's dac1Code reaches it: the previous entry's code) and pa2_volts (PA2
as sampled).
The arrays are None for a run with records=False or on_records. summary
is a BoardSummary; device a DeviceReading when PA2 came through a device
under test, else None; trace a BoardTrace when the board was made with
trace=True, else None.)doc");
  records_record = MakeRecord(
      m, "BoardRecords",
      {"first: int", "time_s: np.ndarray", "trigger_cycle: np.ndarray", "pa2_word: np.ndarray",
       "dac1Code: np.ndarray", "dac2Code: np.ndarray", "isr_cycles: np.ndarray",
       "pa4_volts: np.ndarray", "pa2_volts: np.ndarray"},
      R"doc(A chunk of a run's conversions, as run(on_records=...) hands them on:
first is the index of its first conversion in the run, and the arrays are
those of a BoardRun for the conversions first, first + 1, ...)doc");
  py::class_<BoardSetup>(m, "Board", R"doc(
The firmware image on the virtual STM32F407VG, as lockin-board runs it.

Board(image, vref=3.3, trace=False, crystal=True, raw_adc2_words=False):
image is the firmware ELF (build/firmware/lockin.elf after the firmware
build), a str or path: resolved against the current folder and read here,
so a missing or wrong file raises ValueError at once; vref the pins' scale
in volts, 1 to 5 (lockin-board --vref); trace records
every register access; crystal=False is a board whose HSE
never starts; raw_adc2_words puts each PA2 word into ADC2's data register
whole. PA2 carries the default tone (the reference frequency, 100 counts
around 2048) until set_tone, set_words, set_constant or set_dut says
otherwise.
Each run() starts from reset on a chip of its own and lets go of the GIL,
so boards run in parallel threads.
)doc")
      .def(py::init([](const std::filesystem::path& image, double vref, bool trace, bool crystal,
                       bool raw) {
             const std::string complaint = cli::CheckVref(vref);
             Require(complaint.empty(), complaint.c_str());
             BoardSetup setup;
             setup.vref = vref;
             // Resolved and read now, so that a wrong path fails here, named as
             // given, and a later change of folder changes nothing.
             setup.image = std::filesystem::absolute(image).lexically_normal().string();
             board::ElfImage elf;
             if (std::string error; !elf.Load(setup.image, &error)) {
               if (!std::filesystem::exists(setup.image)) {
                 error = "cannot open " + image.string() + " (" + setup.image +
                         "): no such file (build it: cmake --preset firmware && cmake --build "
                         "--preset firmware)";
               }
               throw py::value_error(error);
             }
             setup.trace = trace;
             setup.crystal = crystal;
             setup.raw_adc2_words = raw;
             return setup;
           }),
           py::arg("image"), py::kw_only(), py::arg("vref") = dut::kDefaultVref,
           py::arg("trace") = false, py::arg("crystal") = true, py::arg("raw_adc2_words") = false)
      .def(
          "set_tone",
          [](BoardSetup& self, double frequency, double amplitude, double offset, double phase,
             double noise, uint64_t seed) {
            const std::string complaint = cli::CheckTone(frequency, amplitude, offset, phase, noise);
            Require(complaint.empty(), complaint.c_str());
            self.input = BoardSetup::Input::kTone;
            self.tone = bench::ToneInput{frequency, amplitude, offset, phase, noise, seed};
          },
          py::arg("frequency") = bench::ToneInput{}.frequency_hz, py::kw_only(),
          py::arg("amplitude") = 100.0, py::arg("offset") = 2048.0, py::arg("phase") = 0.0,
          py::arg("noise") = 0.0, py::arg("seed") = 1, R"doc(
PA2 carries offset + amplitude * sin(2 pi frequency t + phase) + noise, in
ADC counts, evaluated at each conversion's sampling instant t since reset,
rounded and clamped to 0..4095 (lockin-board --tone-hz and its options).)doc")
      .def(
          "set_words",
          [](BoardSetup& self, const py::handle& words) {
            auto values = std::make_shared<std::vector<uint32_t>>(WordsFrom(words));
            if (values->empty()) throw py::value_error("words holds no word");
            if (!self.raw_adc2_words) {
              for (size_t i = 0; i < values->size(); ++i) {
                if ((*values)[i] > 4095) {
                  throw py::value_error("words[" + std::to_string(i) + "] (" +
                                        std::to_string((*values)[i]) +
                                        ") is above 4095; raw_adc2_words puts such words into "
                                        "ADC2 DR whole");
                }
              }
            }
            self.input = BoardSetup::Input::kWords;
            self.words = std::move(values);
          },
          py::arg("words"), R"doc(
Conversion n of PA2 takes words[n]; after the last word the input holds it
(lockin-board --words). Words above 4095 need raw_adc2_words=True.)doc")
      .def(
          "set_constant",
          [](BoardSetup& self, const py::handle& word) {
            const std::vector<uint32_t> value = WordsFrom(word, "word");
            Require(value.size() == 1, "set_constant takes one word");
            Require(value[0] <= 4095 || self.raw_adc2_words,
                    "--constant must be 0 to 4095 (or a 32-bit word with --raw-adc2-words)");
            self.input = BoardSetup::Input::kConstant;
            self.constant = value[0];
          },
          py::arg("word"), "PA2 held at this ADC word (lockin-board --constant).")
      .def(
          "set_dut",
          [](BoardSetup& self, const std::string& description, uint64_t seed) {
            RequireNoNul(description, "the device description");
            std::string error;
            const auto parsed = dut::ParseDeviceSpec(description, &error);
            if (!parsed) throw py::value_error("--dut " + error);
            self.input = BoardSetup::Input::kDevice;
            self.device_text = description;
            self.device = *parsed;
            self.device_seed = seed;
          },
          py::arg("description"), py::kw_only(), py::arg("seed") = 1, R"doc(
PA2 comes from PA4 through a device under test (lockin-board --dut):
comma-separated elements in series, gain=G, lowpass=HZ, highpass=HZ,
resonance=HZ:Q, delay=S, and at the pin bias=V, noise=VRMS (with seed),
hum=HZ:VPEAK; at most 32 elements, with lockin-board's bounds. The run's
record then holds a DeviceReading.)doc")
      .def(
          "run",
          [](const BoardSetup& self, std::optional<double> seconds,
             std::optional<int64_t> samples, bool records, py::object on_records,
             int64_t chunk) {
            Require(!(seconds && samples), "--samples excludes --seconds");
            if (seconds) {
              const std::string complaint = cli::CheckSeconds(*seconds);
              Require(complaint.empty(), complaint.c_str());
            }
            if (samples) {
              Require(*samples >= 1, "--samples must be a whole number of at least 1");
              const std::string complaint = cli::CheckSamples(static_cast<uint64_t>(*samples));
              Require(complaint.empty(), complaint.c_str());
            }
            Require(on_records.is_none() || PyCallable_Check(on_records.ptr()),
                    "on_records must be a callable");
            Require(chunk >= 1, "chunk must be a whole number of at least 1");
            const double s = seconds.value_or(1.0);
            const uint64_t n = samples ? static_cast<uint64_t>(*samples) : 0;
            RecordsWanted wanted;
            wanted.keep = records && on_records.is_none();
            wanted.callback = std::move(on_records);
            wanted.chunk = static_cast<size_t>(chunk);
            ColumnSink sink(wanted);
            // Only the main thread takes Python's signals.
            const py::module_ threading = py::module_::import("threading");
            const bool main_thread =
                threading.attr("current_thread")().is(threading.attr("main_thread")());
            RunResult result;
            {
              py::gil_scoped_release release;
              result = Run(self, s, n, wanted, sink, main_thread);
            }
            if (result.interrupt) throw std::move(*result.interrupt);
            sink.RaiseIfFailed();
            return RunRecord(result, self.trace);
          },
          py::kw_only(), py::arg("seconds") = py::none(), py::arg("samples") = py::none(),
          py::arg("records") = true, py::arg("on_records") = py::none(),
          py::arg("chunk") = 65536,
          R"doc(
Runs the image from reset for seconds of simulated time (default 1), or
until the interrupt has answered samples conversions, and returns a
BoardRun with its summary and, by default, its arrays.

A long run need not hold its arrays: records=False returns the summary
alone (the arrays are None), and on_records=f calls f with a BoardRecords
of each chunk of conversions (chunk of them, the last one shorter) while
the run goes, and returns the arrays as None. Either way the memory of a
run does not grow with its length. An exception raised by f ends the run
and is raised by run(). In the main thread, Ctrl-C stops the run at once
and raises KeyboardInterrupt.)doc")
      .def(
          "panel",
          [](BoardSetup& self, int port, bool real_time) {
            Require(port >= 0 && port <= 65535, "--panel must be a port from 0 to 65535");
            if (self.panel) self.panel->Stop();
            panel::PanelSetup setup;
            setup.options.hse_starts = self.crystal;
            setup.options.adc2_raw_words = self.raw_adc2_words;
            setup.image = self.image;
            setup.vref = self.vref;
            setup.seed = self.device_seed;
            setup.real_time = real_time;
            const BoardSetup inputs = [&] {
              BoardSetup copy = self;
              copy.panel.reset();
              return copy;
            }();
            setup.install = [inputs](Board& board) {
              InstallInputs(inputs, board);
              switch (inputs.input) {
                case BoardSetup::Input::kTone: return "a tone on PA2, set in Python";
                case BoardSetup::Input::kWords: return "words on PA2, set in Python";
                case BoardSetup::Input::kConstant: return "a constant word on PA2, set in Python";
                case BoardSetup::Input::kDevice: break;
              }
              return "";
            };
            if (self.input == BoardSetup::Input::kDevice) setup.device = self.device_text;
            std::string error;
            auto served = std::make_shared<Panel>();
            served->run = panel::PanelRun::Make(setup, &error);
            if (!served->run) throw py::value_error(error);
            panel::ServerOptions options = panel::DefaultServerOptions();
            options.port = port;
            // The page as the package carries it, when it does.
            const std::string package = py::str(py::module_::import("os.path").attr("dirname")(
                py::module_::import("lockin").attr("__file__")));
            if (access((package + "/panel/index.html").c_str(), R_OK) == 0) {
              options.page_dir = package + "/panel";
            }
            served->server = panel::PanelServer::Start(*served->run, options, &error);
            if (!served->server) throw py::value_error(error);
            served->run->Start();
            self.panel = served;
            Panels().push_back(served);
            return served->server->Url();
          },
          py::kw_only(), py::arg("port") = 0, py::arg("real_time") = true, R"doc(
Serves lockin-board --panel's front panel for this board on 127.0.0.1:port
(0: a free port) and returns its URL, with the run's token, for a browser
or a notebook to open. The board runs from reset on a thread of its own
(paced to real time, or as fast as it goes with real_time=False) until
close_panel(), until the Board goes, or until the interpreter exits; the
calling thread goes on at once.)doc")
      .def(
          "close_panel",
          [](BoardSetup& self) {
            if (!self.panel) return;
            py::gil_scoped_release release;
            self.panel->Stop();
            self.panel.reset();
          },
          "Stops the front panel that panel() started, if any.");
  // Threads still serving at the exit would outlive the module's statics.
  py::module_::import("atexit").attr("register")(py::cpp_function([] {
    py::gil_scoped_release release;
    for (const std::weak_ptr<Panel>& p : Panels()) {
      if (const auto served = p.lock()) served->Stop();
    }
  }));
}

}  // namespace lockin::python
