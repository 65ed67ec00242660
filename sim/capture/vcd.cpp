/*
 * Writes signals as a text waveform in which a value appears only when it differs from the last
 * one stored. Signals are added first, because Open turns the list into the header and the
 * starting values. Change and ChangeReal then compare against the stored value, write a timestamp
 * if the time has moved, and store and write the new value. Close adds the end time and reports
 * write failures.
 */
#include "vcd.h"

#include "output_file.h"

namespace lockin::capture {

namespace {

// Short identifier codes from the printable range, as VCD allows.
std::string IdentifierCode(size_t index) {
  // Base 94 with the lowest digit first: index 0 gives one character, '!', while index 94 gives
  // two, '!' and then '"'. Different indexes never share a code.
  std::string code;
  do {
    code += static_cast<char>('!' + index % 94);
    index /= 94;
  } while (index != 0);
  return code;
}

}  // namespace

VcdWriter::SignalId VcdWriter::AddSignal(const std::string& name, unsigned width,
                                         uint64_t initial) {
  // Values are 64-bit words: a wider vector has nothing more to show.
  const unsigned bits = width == 0 ? 1 : width > 64 ? 64 : width;
  signals_.push_back({name, bits, initial, IdentifierCode(signals_.size())});
  return signals_.size() - 1;
}

VcdWriter::SignalId VcdWriter::AddRealSignal(const std::string& name, double initial) {
  signals_.push_back({name, 64, 0, IdentifierCode(signals_.size()), true, initial});
  return signals_.size() - 1;
}

bool VcdWriter::Open(const std::string& path, const std::string& scope) {
  out_ = OpenOutput(path);
  if (out_ == nullptr) return false;
  std::fprintf(out_, "$timescale 1ns $end\n$scope module %s $end\n", scope.c_str());
  for (const Signal& s : signals_) {
    std::fprintf(out_, "$var %s %u %s %s $end\n", s.real ? "real" : s.width == 1 ? "wire" : "reg", s.width,
                 s.code.c_str(), s.name.c_str());
  }
  std::fprintf(out_, "$upscope $end\n$enddefinitions $end\n$dumpvars\n");
  for (const Signal& s : signals_) WriteValue(s);
  std::fprintf(out_, "$end\n");
  return !std::ferror(out_);
}

void VcdWriter::WriteValue(const Signal& s) {
  if (s.real) {
    // Seventeen digits: the double read back is the one written.
    std::fprintf(out_, "r%.17g %s\n", s.real_value, s.code.c_str());
    return;
  }
  if (s.width == 1) {
    std::fprintf(out_, "%c%s\n", (s.value & 1) ? '1' : '0', s.code.c_str());
    return;
  }
  char bits[65];
  int n = 0;
  for (int bit = static_cast<int>(s.width) - 1; bit >= 0; --bit) {
    bits[n++] = ((s.value >> bit) & 1) ? '1' : '0';
  }
  bits[n] = '\0';
  // Leading zeros may be dropped; keep one digit at least.
  const char* shown = bits;
  while (shown[0] == '0' && shown[1] != '\0') ++shown;
  std::fprintf(out_, "b%s %s\n", shown, s.code.c_str());
}

void VcdWriter::Change(uint64_t timeNs, SignalId id, uint64_t value) {
  // A call before Open, with an unknown id or for a real signal is dropped and leaves the stored
  // value alone.
  if (out_ == nullptr || id >= signals_.size() || signals_[id].real) return;
  Signal& s = signals_[id];
  // Shifting a 64-bit word by 64 is undefined, so full width gets its mask directly; width 12
  // gives 0xfff. Masking comes before the comparison, so bits above the width cannot count as a
  // change.
  const uint64_t mask = s.width >= 64 ? ~uint64_t{0} : (uint64_t{1} << s.width) - 1;
  value &= mask;
  if (value == s.value) return;
  WriteTime(timeNs);
  s.value = value;
  WriteValue(s);
}

void VcdWriter::ChangeReal(uint64_t timeNs, SignalId id, double value) {
  if (out_ == nullptr || id >= signals_.size() || !signals_[id].real) return;
  Signal& s = signals_[id];
  if (value == s.real_value) return;
  WriteTime(timeNs);
  s.real_value = value;
  WriteValue(s);
}

void VcdWriter::WriteTime(uint64_t timeNs) {
  // The flag is needed because lastTime_ starts at 0: without it a first change at time 0 would
  // get no timestamp.
  if (!timeWritten_ || timeNs != lastTime_) {
    std::fprintf(out_, "#%llu\n", static_cast<unsigned long long>(timeNs));
    lastTime_ = timeNs;
    timeWritten_ = true;
  }
}

bool VcdWriter::Close(uint64_t endTimeNs) {
  if (out_ == nullptr) return false;
  // An end time at or before the last timestamp is not written, so Close never takes the time
  // backwards.
  if (!timeWritten_ || endTimeNs > lastTime_) {
    std::fprintf(out_, "#%llu\n", static_cast<unsigned long long>(endTimeNs));
  }
  // CloseOutput stands first so that the short circuit cannot skip closing when failed_ is already
  // set.
  failed_ = !CloseOutput(out_) || failed_;
  out_ = nullptr;
  return !failed_;
}

VcdWriter::~VcdWriter() {
  if (out_ != nullptr) CloseOutput(out_);
}

}  // namespace lockin::capture
