// lockin-board --panel: the board served to a browser until stopped.
#pragma once

#include <vector>

#include "bench.h"
#include "options.h"

namespace lockin::board_tool {

// Serves the front panel for the run the options describe, prints its URL
// and runs until SIGINT or SIGTERM; the exit status.
int RunPanel(const Options& o, const std::vector<bench::DeviceJob>& devices);

}  // namespace lockin::board_tool
