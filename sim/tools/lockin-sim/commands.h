// Each lockin-sim subcommand registers itself on the top-level app. A handler
// writes its exit status to *status; bad input throws cli::UsageError.
#pragma once

#include <CLI/CLI.hpp>

#include <string>

#include "instrument_design.h"

namespace lockin::sim {

void AddStreamCommand(CLI::App& app, int* status);
void AddToneCommand(CLI::App& app, int* status);
void AddSweepCommand(CLI::App& app, int* status);
void AddResponseCommand(CLI::App& app, int* status);
void AddDesignCommand(CLI::App& app, int* status);

// The fixed filter's response table, as lockin-sim response prints it.
std::string FixedResponseTable();
// The instrument a firmware image was built as; a usage error naming the
// file when it is not a sound image or its record is unsound.
design::Design ImageDesign(const std::string& path);

}  // namespace lockin::sim
