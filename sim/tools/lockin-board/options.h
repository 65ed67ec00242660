// lockin-board's options, as the command line gives them.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "bench.h"
#include "pins.h"

namespace lockin::board_tool {

inline const char* const kDefaultImage = "build/firmware/lockin.elf";

struct Options {
  std::string image = kDefaultImage;
  double seconds = 1.0;
  uint64_t samples = 0;
  bench::ToneInput tone;
  bool tone_hz_given = false;  // else a configured image's tone is at its reference
  std::string words_path;
  long long constant = -1;
  long long pa1_constant = 2048;
  double pa1_tone_hz = 0;
  bool raw = false;
  bool no_crystal = false;
  std::string csv, vcd, vcd_logic, plot, trace;
  double vref = dut::kDefaultVref;
  std::vector<std::string> duts;
  std::string dut_sweep;
  unsigned jobs = 0;
  int gdb_port = -1;  // -1: no debugger
  int panel_port = -1;  // -1: no front panel
  std::string panel_speed = "real-time";
  bool length_given = false;  // --seconds or --samples on the command line
};

// The complaint about an image that would not load. The hint to build the
// firmware helps only where the build would have put it.
inline std::string ImageComplaint(const std::string& image, const std::string& error) {
  if (image != kDefaultImage || access(image.c_str(), F_OK) == 0) return error;
  return error + " (build it: cmake --preset firmware && cmake --build --preset firmware)";
}

}  // namespace lockin::board_tool
