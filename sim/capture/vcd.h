// Value change dump writer (IEEE 1364 VCD), for looking at the board's pins
// and DAC codes in GTKWave. Times are in nanoseconds; changes must come in
// time order. Only changed values are written.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace lockin::capture {

class VcdWriter {
 public:
  using SignalId = size_t;

  // Declares a signal of `width` bits (1 for a wire, more for a vector, at
  // most 64).
  // All signals are declared before the first Change.
  SignalId AddSignal(const std::string& name, unsigned width, uint64_t initial = 0);
  // Declares a real-valued signal (a pin's voltage): GTKWave draws it as an
  // analog waveform.
  SignalId AddRealSignal(const std::string& name, double initial = 0);

  // Opens the file ("-": standard output) and writes the header; false on
  // failure.
  bool Open(const std::string& path, const std::string& scope = "board");

  void Change(uint64_t timeNs, SignalId id, uint64_t value);
  void ChangeReal(uint64_t timeNs, SignalId id, double value);

  // Writes the last timestamp and closes; false if any write failed.
  bool Close(uint64_t endTimeNs);

  ~VcdWriter();

 private:
  struct Signal {
    std::string name;
    unsigned width;
    uint64_t value;
    std::string code;
    bool real = false;
    double real_value = 0;
  };
  void WriteValue(const Signal& s);
  void WriteTime(uint64_t timeNs);

  std::vector<Signal> signals_;
  std::FILE* out_ = nullptr;
  uint64_t lastTime_ = 0;
  bool timeWritten_ = false;
  bool failed_ = false;
};

}  // namespace lockin::capture
