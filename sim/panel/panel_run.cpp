#include "panel_run.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <complex>

#include "bench.h"
#include "detector.h"
#include "linear_chain.h"
#include "output_pin.h"
#include "tone.h"

namespace lockin::panel {

namespace {

using Clock = std::chrono::steady_clock;
using board::StopReason;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

double Degrees(std::complex<double> h) { return std::arg(h) * 180 / analysis::kPi; }

// Publications at most this often while the board runs.
constexpr double kPublishSeconds = 0.05;
// A real-time run goes in slices of at most this much simulated time, and
// lets a lag of more than half a second go instead of racing to make it up.
constexpr double kSliceSeconds = 0.02;
constexpr double kMostLag = 0.5;
constexpr size_t kProblemsShown = 5;

// What the page needs from each conversion, gathered as they come.
class Gatherer : public bench::ConversionSink {
 public:
  explicit Gatherer(double vref) : vref_(vref) {}

  void OnConversion(const bench::ConversionRecord& r) override {
    ++seen_;
    const int32_t code = r.dac2_code;
    window_[position_] = code;
    position_ = (position_ + 1) % window_.size();
    filled_ = std::min(filled_ + 1, window_.size());
    last_code_ = code;

    block_sum_ += code;
    block_min_ = block_count_ == 0 ? code : std::min(block_min_, code);
    block_max_ = block_count_ == 0 ? code : std::max(block_max_, code);
    if (++block_count_ == kRecorderBlock) {
      points_.push_back({seen_, r.time_s, block_sum_ / static_cast<double>(block_count_),
                         block_min_, block_max_});
      block_count_ = 0;
      block_sum_ = 0;
    }

    const double pa5 = dut::DacVolts(static_cast<uint32_t>(previous_dac2_), vref_);
    const bool rising = have_pa4_ && previous_pa4_ < vref_ / 2 && r.pa4_volts >= vref_ / 2;
    previous_pa4_ = r.pa4_volts;
    have_pa4_ = true;
    previous_dac2_ = code;
    if (!building_ && armed_ && rising) {
      building_ = std::make_shared<ScopeFrame>();
      building_->id = ++frames_;
      building_->first = seen_;
      building_->seconds = r.time_s;
      building_->stride = stride_;
    }
    if (!building_) return;
    const uint64_t offset = seen_ - building_->first;
    if (offset % building_->stride == 0) {
      building_->pa4.push_back(r.pa4_volts);
      building_->pa2.push_back(r.pa2_volts);
      building_->pa5.push_back(pa5);
    }
    if (offset + 1 >= length_) {
      ready_ = std::move(building_);
      building_.reset();
      armed_ = false;
    }
  }

  // The time base in samples, and the stride that keeps a frame within
  // the points the page draws.
  void SetTimeBase(double seconds) {
    length_ = std::max<uint64_t>(
        2, static_cast<uint64_t>(std::ceil(seconds * analysis::kSampleRateHz)));
    stride_ = static_cast<uint32_t>((length_ + kScopePoints - 1) / kScopePoints);
    building_.reset();  // a frame half taken at the old time base is of no use
  }
  void Arm() { armed_ = true; }
  bool Armed() const { return armed_ || building_ != nullptr; }
  std::shared_ptr<const ScopeFrame> TakeFrame() { return std::move(ready_); }

  std::vector<RecorderPoint> TakePoints() { return std::exchange(points_, {}); }
  bool HaveReading() const { return filled_ > 0; }
  uint64_t Seen() const { return seen_; }
  int32_t LastCode() const { return last_code_; }
  // Median, mean, min and max of the window.
  void Window(int32_t* median, double* mean, int32_t* lo, int32_t* hi) const {
    std::vector<int32_t> codes(window_.begin(), window_.begin() + static_cast<long>(filled_));
    double sum = 0;
    for (int32_t c : codes) sum += c;
    *mean = sum / static_cast<double>(codes.size());
    auto [mn, mx] = std::minmax_element(codes.begin(), codes.end());
    *lo = *mn;
    *hi = *mx;
    auto middle = codes.begin() + static_cast<long>(codes.size() / 2);
    std::nth_element(codes.begin(), middle, codes.end());
    *median = *middle;
  }
  int32_t PreviousDac1() const { return previous_dac1_; }
  void NoteDac1(int32_t code) { previous_dac1_ = code; }

 private:
  double vref_;
  uint64_t seen_ = 0;
  std::array<int32_t, kReadingWindow> window_{};
  size_t position_ = 0, filled_ = 0;
  int32_t last_code_ = 0;
  uint64_t block_count_ = 0;
  double block_sum_ = 0;
  int32_t block_min_ = 0, block_max_ = 0;
  std::vector<RecorderPoint> points_;
  bool have_pa4_ = false;
  double previous_pa4_ = 0;
  int32_t previous_dac2_ = 0, previous_dac1_ = 0;
  uint64_t length_ = 100;
  uint32_t stride_ = 1;
  bool armed_ = true;
  uint64_t frames_ = 0;
  std::shared_ptr<ScopeFrame> building_;
  std::shared_ptr<const ScopeFrame> ready_;
};

// DAC1's output register as the latest conversion left it, for a device
// put in while the board runs.
class Dac1Watch : public bench::ConversionSink {
 public:
  void OnConversion(const bench::ConversionRecord& r) override {
    if (r.has_codes) code = static_cast<uint32_t>(r.dac1_code) & dut::kFullScaleCode;
  }
  uint32_t code = 0;
};

}  // namespace

// One chip from reset with its sources and capture: made again at a reset.
struct PanelRun::Machine {
  explicit Machine(const PanelSetup& setup) : board(setup.options), gatherer(setup.vref) {}

  // The capture, streamed: it keeps running figures only, and the core no
  // record of its exception passes.
  void Record(double vref, double scope_seconds) {
    capture.emplace(board);
    if (device) {
      capture->SetPins(vref, [this] { return device->LastPa2Volts(); });
    } else {
      capture->SetPins(vref);
    }
    capture->KeepInMemory(false);
    capture->AddSink(&gatherer);
    capture->AddSink(&dac1);
    board.cpu().SetKeepExceptionPasses(false);
    gatherer.SetTimeBase(scope_seconds);
  }

  // In this order: the capture, which calls the sinks and reads the
  // device, goes first, the board last.
  bench::Board board;
  Gatherer gatherer;
  Dac1Watch dac1;
  std::optional<bench::DeviceSource> device;
  dut::DeviceSpec device_spec;
  std::string device_text;
  std::optional<bench::Capture> capture;
  bool at_sample_end = true;  // the board stands between two samples
  std::string stopped;        // why the run cannot go on, if it cannot
  // The device's figures at the reference, worked out once per device and
  // sampling position.
  double figures_for = -1;
  std::complex<double> response, staircase;
};

std::unique_ptr<PanelRun> PanelRun::Make(PanelSetup setup, std::string* error) {
  // A run without end keeps no access trace: it would fill to its limit.
  setup.options.trace = false;
  std::unique_ptr<PanelRun> run(new PanelRun(std::move(setup)));
  dut::DeviceSpec device;
  if (!run->setup_.device.empty()) {
    std::optional<dut::DeviceSpec> parsed = dut::ParseDeviceSpec(run->setup_.device, error);
    if (!parsed) return nullptr;
    device = *parsed;
  }
  auto m = std::make_unique<Machine>(run->setup_);
  if (!m->board.Load(run->setup_.image, error)) return nullptr;
  run->machine_ = std::move(m);
  // The first machine is made here so that a bad image is refused at once.
  Machine& first = *run->machine_;
  if (run->setup_.install) run->state_.input = run->setup_.install(first.board);
  if (!run->setup_.device.empty()) {
    first.device_spec = device;
    first.device_text = run->setup_.device;
    first.device.emplace(first.board, device, run->setup_.vref, run->setup_.seed);
  }
  first.Record(run->setup_.vref, run->scope_.seconds);
  return run;
}

PanelRun::PanelRun(PanelSetup setup) : setup_(std::move(setup)), real_time_(setup_.real_time) {
  state_.real_time = real_time_;
  state_.status = "booting";
  state_.vref = setup_.vref;
}

PanelRun::~PanelRun() { Stop(); }

void PanelRun::Start() {
  Publish(0);
  thread_ = std::thread([this] { Loop(); });
}

void PanelRun::Stop() {
  stop_ = true;
  pending_ = true;
  changed_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void PanelRun::Post(Command c) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    commands_.push_back(std::move(c));
  }
  pending_ = true;
  changed_.notify_all();
}

void PanelRun::Run() { Post(Command(Command::Kind::kRun)); }
void PanelRun::Pause() { Post(Command(Command::Kind::kPause)); }
void PanelRun::Step() { Post(Command(Command::Kind::kStep)); }
void PanelRun::Reset() { Post(Command(Command::Kind::kReset)); }
void PanelRun::ArmScope() { Post(Command(Command::Kind::kArm)); }

void PanelRun::SetRealTime(bool real_time) {
  Command c(Command::Kind::kSpeed);
  c.flag = real_time;
  Post(std::move(c));
}

bool PanelRun::SetDevice(const std::string& spec, std::string* error) {
  std::optional<dut::DeviceSpec> parsed = dut::ParseDeviceSpec(spec, error);
  if (!parsed) return false;
  Command c(Command::Kind::kDevice);
  c.text = spec;
  c.device = *parsed;
  Post(std::move(c));
  return true;
}

void PanelRun::SetScope(double seconds, bool single) {
  Command c(Command::Kind::kScope);
  c.value = std::clamp(seconds, 1 / analysis::kSampleRateHz, kScopeLongestSeconds);
  c.flag = single;
  Post(std::move(c));
}

PanelState PanelRun::State() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return state_;
}

std::vector<RecorderPoint> PanelRun::Recorder(uint64_t from, size_t most, uint64_t* next,
                                              uint64_t* epoch) const {
  std::lock_guard<std::mutex> lock(mutex_);
  *epoch = epoch_;
  const uint64_t end = recorder_first_ + recorder_.size();
  from = std::clamp(from, recorder_first_, end);
  const uint64_t count = std::min<uint64_t>(end - from, most);
  const auto begin = recorder_.begin() + static_cast<long>(from - recorder_first_);
  *next = from + count;
  return {begin, begin + static_cast<long>(count)};
}

std::shared_ptr<const ScopeFrame> PanelRun::Frame() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return frame_;
}

void PanelRun::WaitForChange(uint64_t generation, int ms) const {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait_for(lock, std::chrono::milliseconds(ms),
                    [&] { return state_.generation != generation || stop_; });
}

// Applies the queued controls; true when the board was made again.
bool PanelRun::Apply(std::vector<Command>& commands) {
  bool reset = false;
  for (Command& c : commands) {
    Machine& m = *machine_;
    switch (c.kind) {
      case Command::Kind::kRun: running_ = true; break;
      case Command::Kind::kPause: running_ = false; break;
      case Command::Kind::kStep: break;  // the loop takes it
      case Command::Kind::kSpeed: real_time_ = c.flag; break;
      case Command::Kind::kArm: m.gatherer.Arm(); break;
      case Command::Kind::kScope:
        scope_.seconds = c.value;
        scope_.single = c.flag;
        m.gatherer.SetTimeBase(c.value);
        m.gatherer.Arm();
        break;
      case Command::Kind::kDevice:
        if (m.device) {
          m.device->Replace(c.device);
        } else {
          m.device.emplace(m.board, c.device, setup_.vref, setup_.seed, m.dac1.code);
          m.capture->SetPins(setup_.vref, [&m] { return m.device->LastPa2Volts(); });
        }
        m.device_spec = c.device;
        m.device_text = c.text;
        m.figures_for = -1;
        break;
      case Command::Kind::kReset: {
        // The chip from reset, keeping the device as it now is.
        auto fresh = std::make_unique<Machine>(setup_);
        std::string error;
        if (!fresh->board.Load(setup_.image, &error)) {
          m.stopped = "reset failed: " + error;
          break;
        }
        if (setup_.install) setup_.install(fresh->board);
        if (!m.device_text.empty()) {
          fresh->device_spec = m.device_spec;
          fresh->device_text = m.device_text;
          fresh->device.emplace(fresh->board, m.device_spec, setup_.vref, setup_.seed);
        }
        fresh->Record(setup_.vref, scope_.seconds);
        machine_ = std::move(fresh);
        {
          std::lock_guard<std::mutex> lock(mutex_);
          recorder_.clear();
          recorder_first_ = 0;
          ++epoch_;
          frame_.reset();
        }
        reset = true;
        break;
      }
    }
  }
  return reset;
}

void PanelRun::Loop() {
  running_ = true;
  Clock::time_point anchor_wall = Clock::now();
  double anchor_sim = 0;
  Clock::time_point last_publish = Clock::now();
  std::deque<std::pair<Clock::time_point, uint64_t>> recent;  // publications: when, samples
  bool dirty = true;
  while (!stop_) {
    Machine* m = machine_.get();
    bool step = false;
    if (pending_) {
      // Controls land between two samples: finish the one under way.
      if (!m->at_sample_end && m->stopped.empty() && m->capture->Samples() > 0) {
        const uint64_t target = m->capture->Samples() + 1;
        const StopReason reason = bench::RunSamples(m->board, *m->capture, target);
        if (!bench::RanAsAsked(reason)) m->stopped = board::Describe(reason);
        m->at_sample_end = true;
      }
      std::vector<Command> commands;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        commands.swap(commands_);
        pending_ = false;
      }
      const bool was_running = running_, was_real = real_time_;
      if (Apply(commands)) {
        m = machine_.get();
        recent.clear();
      }
      for (const Command& c : commands) step = step || c.kind == Command::Kind::kStep;
      if (step) running_ = false;
      if (running_ != was_running || real_time_ != was_real || step ||
          m->board.Cycles() == 0) {
        anchor_wall = Clock::now();
        anchor_sim = m->board.SecondsAt(m->board.Cycles());
      }
      dirty = true;
    }
    if (stop_) break;
    const double now_sim = m->board.SecondsAt(m->board.Cycles());
    double until = -1;  // simulated seconds to run to
    if (!m->stopped.empty()) {
      running_ = false;
    } else if (step) {
      const StopReason reason =
          bench::RunSamples(m->board, *m->capture, m->capture->Samples() + 1);
      if (!bench::RanAsAsked(reason)) m->stopped = board::Describe(reason);
      m->at_sample_end = true;
      dirty = true;
    } else if (running_ && real_time_) {
      double target = anchor_sim + Seconds(Clock::now() - anchor_wall);
      if (target - now_sim > kMostLag) {  // fell behind: go on from here
        anchor_wall = Clock::now();
        anchor_sim = now_sim;
        target = now_sim;
      }
      until = std::min(target, now_sim + kSliceSeconds);
    } else if (running_) {
      until = now_sim + kSliceSeconds;
    }
    if (until > now_sim) {
      board::RunLimits limits;
      uint64_t mark = UINT64_MAX;
      bench::Capture& capture = *m->capture;
      // A control stops the run at the end of the next sample.
      limits.stop = [&] {
        if (!pending_.load(std::memory_order_relaxed)) return false;
        if (mark == UINT64_MAX) mark = capture.Samples();
        return capture.Samples() > mark;
      };
      const StopReason reason = m->board.RunUntilSeconds(until, limits);
      m->at_sample_end = reason == StopReason::kPredicate;
      if (!bench::RanAsAsked(reason)) m->stopped = board::Describe(reason);
      dirty = true;
    }
    const Clock::time_point now = Clock::now();
    const double since = Seconds(now - last_publish);
    if (dirty && (since >= kPublishSeconds || !running_)) {
      // The speed over the last second of wall time or so.
      const uint64_t samples = m->capture->Samples();
      while (recent.size() > 1 && Seconds(now - recent.front().first) > 1.0) recent.pop_front();
      double rate = 0;
      if (running_ && !recent.empty() && samples >= recent.front().second) {
        const double span = Seconds(now - recent.front().first);
        if (span > 0) rate = static_cast<double>(samples - recent.front().second) / span;
      }
      if (!running_) recent.clear();  // the speed starts afresh at the next run
      recent.emplace_back(now, samples);
      Publish(rate);
      last_publish = now;
      dirty = false;
    }
    if (pending_ || stop_) continue;
    if (!running_) {
      std::unique_lock<std::mutex> lock(mutex_);
      changed_.wait_for(lock, std::chrono::milliseconds(100),
                        [&] { return pending_.load() || stop_.load(); });
    } else if (real_time_ && until <= now_sim) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
}

// Copies what the page shows into the shared state.
void PanelRun::Publish(double wall_rate) {
  Machine& m = *machine_;
  bench::Capture& capture = *m.capture;
  const bench::RunSummary summary = capture.Summarize();
  PanelState s;
  s.running = running_;
  s.real_time = real_time_;
  s.scope = scope_;
  s.vref = setup_.vref;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    s.input = state_.input;  // set once, before the board thread starts
  }
  s.cycles = m.board.Cycles();
  s.seconds = m.board.SecondsAt(s.cycles);
  s.samples = capture.Samples();
  s.wall_rate = wall_rate;
  s.status = !m.stopped.empty() ? "stopped: " + m.stopped
             : s.samples == 0   ? (s.running ? "booting" : "paused")
             : s.running        ? "running"
                                : "paused";
  s.have_reading = m.gatherer.HaveReading();
  if (s.have_reading) {
    s.last_code = m.gatherer.LastCode();
    s.reading_sample = m.gatherer.Seen();
    m.gatherer.Window(&s.reading, &s.reading_mean, &s.window_min, &s.window_max);
    // The band the settled reading stays in: its window's range widened as
    // the tone analysis widens it.
    const double margin =
        std::max(1.0, analysis::kSettleFraction * std::abs(s.reading_mean - analysis::kIdleCode));
    s.band_low = s.window_min - margin;
    s.band_high = s.window_max + margin;
    const analysis::Dac2Pin pin = analysis::ReadDac2Pin(s.reading, setup_.vref);
    s.pin_volts = pin.volts;
    s.pin_code = pin.pin_code;
    s.wraps = pin.wraps;
    s.warning = analysis::WrapWarning(pin, setup_.vref);
    s.implied_amplitude = (s.reading - bench::kDac2Floor) / bench::kDac2PerCount;
    s.detector_gain = bench::GainFromCode(s.reading_mean, setup_.vref);
  }
  s.settled_dac2 = summary.settled_dac2;
  s.isr_min = summary.isr_min;
  s.isr_median = summary.isr_median;
  s.isr_max = summary.isr_max;
  s.isr_budget = bench::kSamplePeriodCycles;
  s.overruns = summary.overruns;
  s.unmodelled = summary.unmodelled;
  s.bus_faults = summary.bus_faults;
  s.faults = summary.faults;
  s.clock_off = summary.clock_off;
  s.problems.clear();
  for (const board::Problem& p : m.board.Problems()) {
    if (p.kind == board::Problem::Kind::kClockOff) continue;
    if (s.problems.size() == kProblemsShown) break;
    s.problems.push_back(board::Describe(p));
  }
  s.device_text = m.device_text;
  if (m.device) {
    s.device_chain = dut::DescribeDevice(m.device_spec, setup_.vref);
    s.device_spec = m.device_spec;
    const double after = m.device->SampleAfterStep();
    if (after != m.figures_for) {
      m.response = dut::ChainResponse(m.device_spec, analysis::kReferenceHz);
      m.staircase = dut::HoldResponse(m.device_spec, analysis::kReferenceHz,
                                      analysis::kSampleRateHz, after);
      m.figures_for = after;
    }
    s.response_gain = std::abs(m.response);
    s.response_degrees = Degrees(m.response);
    s.staircase_gain = std::abs(m.staircase);
    s.staircase_degrees = Degrees(m.staircase);
    s.clamped = m.device->Clamped();
    s.conversions = m.device->Conversions();
  }
  std::vector<RecorderPoint> points = m.gatherer.TakePoints();
  std::shared_ptr<const ScopeFrame> frame = m.gatherer.TakeFrame();
  if (!scope_.single) m.gatherer.Arm();
  s.scope.armed = m.gatherer.Armed();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    s.generation = state_.generation + 1;
    state_ = std::move(s);
    for (const RecorderPoint& p : points) recorder_.push_back(p);
    while (recorder_.size() > kRecorderPoints) {
      recorder_.pop_front();
      ++recorder_first_;
    }
    if (frame) frame_ = std::move(frame);
  }
  changed_.notify_all();
}

}  // namespace lockin::panel
