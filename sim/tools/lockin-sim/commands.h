// Each lockin-sim subcommand registers itself on the top-level app. A handler
// writes its exit status to *status; bad input throws cli::UsageError.
#pragma once

#include <CLI/CLI.hpp>

#include <string>

namespace lockin::sim {

void AddStreamCommand(CLI::App& app, int* status);
void AddToneCommand(CLI::App& app, int* status);
void AddSweepCommand(CLI::App& app, int* status);
void AddResponseCommand(CLI::App& app, int* status);
void AddDesignCommand(CLI::App& app, int* status);

// The fixed filter's response table, as lockin-sim response prints it.
std::string FixedResponseTable();

}  // namespace lockin::sim
