// lockin-sim: the detector's signal chain on the host, bit-exact with the
// firmware image.
#include "cli.h"
#include "commands.h"

int main(int argc, char** argv) {
  CLI::App app{"lockin-sim: the lock-in detector's signal chain on the host, "
               "bit-exact with the firmware",
               "lockin-sim"};
  app.require_subcommand(1);
  int status = lockin::cli::kExitOk;
  lockin::sim::AddStreamCommand(app, &status);
  lockin::sim::AddToneCommand(app, &status);
  lockin::sim::AddSweepCommand(app, &status);
  lockin::sim::AddResponseCommand(app, &status);
  lockin::sim::AddDesignCommand(app, &status);
  return lockin::cli::Run(app, argc, argv, &status);
}
