// lockin-board with a device under test between PA4 and PA2: the devices
// the command line names, and the run of several at once.
#pragma once

#include <string>
#include <vector>

#include "bench.h"
#include "device_reading.h"
#include "options.h"

namespace lockin::board_tool {

// "%g" of a value, for texts.
std::string FormatNumber(double v);

// The devices of every --dut and of --dut-sweep NAME=FROM:TO:POINTS (one per
// value, each after the elements of the one --dut given with it). A bad
// device is a cli::UsageError naming its element.
std::vector<bench::DeviceJob> DeviceJobs(const std::vector<std::string>& duts,
                                         const std::string& sweep);

// PA1's input (converted and discarded) from the options.
void SetPa1(const Options& o, bench::Board& board);

// One board per device on all cores: prints the table and draws --plot.
int RunDevices(const Options& o, const std::vector<bench::DeviceJob>& devices);

}  // namespace lockin::board_tool
