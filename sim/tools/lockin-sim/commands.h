// Each lockin-sim subcommand registers itself on the top-level app. A handler
// writes its exit status to *status; bad input throws cli::UsageError.
#pragma once

#include <CLI/CLI.hpp>

namespace lockin::sim {

void AddStreamCommand(CLI::App& app, int* status);
void AddToneCommand(CLI::App& app, int* status);
void AddSweepCommand(CLI::App& app, int* status);
void AddResponseCommand(CLI::App& app, int* status);

}  // namespace lockin::sim
