// lockin-board's options, as the command line gives them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "bench.h"
#include "pins.h"

namespace lockin::board_tool {

struct Options {
  std::string image = "build/firmware/lockin.elf";
  double seconds = 1.0;
  uint64_t samples = 0;
  bench::ToneInput tone;
  std::string words_path;
  long long constant = -1;
  long long pa1_constant = 2048;
  double pa1_tone_hz = 0;
  bool raw = false;
  bool no_crystal = false;
  std::string csv, vcd, plot, trace;
  double vref = dut::kDefaultVref;
  std::vector<std::string> duts;
  std::string dut_sweep;
  unsigned jobs = 0;
};

}  // namespace lockin::board_tool
