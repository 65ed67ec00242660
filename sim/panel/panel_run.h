// The board behind the front panel: one virtual board run on a thread of its
// own, paced to real time or as fast as it goes, with what the page shows
// gathered on the board's side (the reading, a chart recorder decimated to
// one point per block of samples, triggered scope frames, the summary's
// figures) and handed over as copies under a lock held only for the copy.
// The board thread never waits on a reader: controls are queued, and the
// run stops for them at the end of the next sample.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "board.h"
#include "device_spec.h"
#include "pins.h"

namespace lockin::panel {

// How a board is made, again at each reset.
struct PanelSetup {
  board::BoardOptions options;
  std::string image;
  double vref = dut::kDefaultVref;
  uint64_t seed = 1;  // the device's noise
  // Installs PA1's source and, without a device, PA2's; says what PA2
  // takes, in words, for the page.
  std::function<std::string(board::Board&)> install;
  std::string device;  // SPEC text; empty: PA2 from `install`
  bool real_time = true;
};

// Samples per chart recorder point, and the points kept: ten minutes.
inline constexpr uint64_t kRecorderBlock = 200;
inline constexpr size_t kRecorderPoints = 30000;
// The reading is the median of the latest samples.
inline constexpr size_t kReadingWindow = 2048;
// The scope's longest frame and the points a frame carries at most.
inline constexpr double kScopeLongestSeconds = 0.5;
inline constexpr uint32_t kScopePoints = 1000;

struct RecorderPoint {
  uint64_t sample = 0;  // the block's last sample, counted from 1
  double seconds = 0;   // its trigger time since reset
  double mean = 0;      // dac2Code over the block
  int32_t min = 0, max = 0;
};

// One trigger's worth of PA4, PA2 and PA5 in volts, at the conversions
// first, first + stride, ... (sample numbers counted from 1, as the CSV's
// rows). PA4 and PA5 are the pins at the conversion (the codes of the
// sample before), PA2 as sampled.
struct ScopeFrame {
  uint64_t id = 0;
  uint64_t first = 0;
  uint32_t stride = 1;
  double seconds = 0;  // trigger time of `first`
  std::vector<double> pa4, pa2, pa5;
};

struct ScopeSettings {
  double seconds = 0.01;  // the time base: the frame's length
  bool single = false;    // single shot: one frame, then wait to be armed
  bool armed = true;
};

// What the page shows, copied out whole.
struct PanelState {
  uint64_t generation = 0;  // counts the board thread's publications
  std::string status;       // "booting", "running", "paused", or why it stopped
  bool running = false;
  bool real_time = true;
  double seconds = 0;       // simulated since reset
  uint64_t cycles = 0;
  uint64_t samples = 0;
  double wall_rate = 0;     // samples per wall-clock second lately
  // The reading.
  bool have_reading = false;
  int32_t last_code = 0;
  int32_t reading = 0;      // median of the window
  uint64_t reading_sample = 0;  // the window's last sample, counted from 1
  double reading_mean = 0;
  int32_t window_min = 0, window_max = 0;
  double band_low = 0, band_high = 0;  // the settled band around the window
  double pin_volts = 0;
  uint32_t pin_code = 0;
  double implied_amplitude = 0;
  bool wraps = false;
  std::string warning;
  // The summary's figures.
  int32_t settled_dac2 = 0;  // median of the run's last quarter
  uint64_t isr_min = 0, isr_median = 0, isr_max = 0, isr_budget = 0;
  uint64_t overruns = 0, unmodelled = 0, bus_faults = 0, faults = 0, clock_off = 0;
  std::vector<std::string> problems;  // the first few, described
  // The input and the device.
  double vref = 0;
  std::string input;
  std::string device_text;  // empty without a device
  std::string device_chain;
  dut::DeviceSpec device_spec;  // as the parser read it, for the page's controls
  double response_gain = 0, response_degrees = 0;
  double staircase_gain = 0, staircase_degrees = 0;
  double detector_gain = 0;
  uint64_t clamped = 0, conversions = 0;
  ScopeSettings scope;
};

class PanelRun {
 public:
  // Loads the image and boots nothing yet; *error says why it could not.
  static std::unique_ptr<PanelRun> Make(PanelSetup setup, std::string* error);
  ~PanelRun();
  PanelRun(const PanelRun&) = delete;
  PanelRun& operator=(const PanelRun&) = delete;

  void Start();  // the board thread
  void Stop();   // ends it and waits

  // The controls, applied by the board thread at the end of the next sample.
  void Run();
  void Pause();
  void Step();   // one sample, then paused
  void Reset();  // the chip from reset, with the device as it is now
  void SetRealTime(bool real_time);
  // Parses the SPEC; on an error, false and the parser's line in *error.
  bool SetDevice(const std::string& spec, std::string* error);
  void SetScope(double seconds, bool single);
  void ArmScope();

  PanelState State() const;
  // The recorder points from number `from` on (numbered from 0 since the
  // last reset), at most `most`; *next the number after the last one.
  std::vector<RecorderPoint> Recorder(uint64_t from, size_t most, uint64_t* next,
                                      uint64_t* epoch) const;
  // The latest scope frame, or none.
  std::shared_ptr<const ScopeFrame> Frame() const;
  // Waits up to `ms` for a publication after `generation`.
  void WaitForChange(uint64_t generation, int ms) const;

 private:
  struct Machine;
  struct Command {
    enum class Kind { kRun, kPause, kStep, kReset, kSpeed, kDevice, kScope, kArm };
    explicit Command(Kind what) : kind(what) {}
    Kind kind;
    bool flag = false;
    double value = 0;
    std::string text;
    dut::DeviceSpec device;
  };
  explicit PanelRun(PanelSetup setup);
  void Post(Command c);
  void Loop();
  bool Apply(std::vector<Command>& commands);
  void Publish(double wall_rate);

  PanelSetup setup_;
  std::unique_ptr<Machine> machine_;  // touched by the board thread only, once started
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> pending_{false};  // a command waits: the run stops after its sample
  // The controls as the board thread holds them (published with the state).
  bool running_ = false;
  bool real_time_ = true;
  ScopeSettings scope_;

  mutable std::mutex mutex_;  // guards what follows
  mutable std::condition_variable changed_;
  std::vector<Command> commands_;
  PanelState state_;
  std::deque<RecorderPoint> recorder_;
  uint64_t recorder_first_ = 0;  // number of recorder_.front()
  uint64_t epoch_ = 0;           // counts resets
  std::shared_ptr<const ScopeFrame> frame_;
};

}  // namespace lockin::panel
