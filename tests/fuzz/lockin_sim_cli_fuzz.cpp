// lockin-sim's command line, as main builds it, on arbitrary arguments:
// each parses or is refused with CLI11's error. The commands are not run.
#include <cstdint>

#include "cli.h"
#include "cli_args.h"
#include "commands.h"

namespace {
// Thrown once every option is parsed and checked, before any command's
// callback runs: the commands keep their state alive in those callbacks.
struct Parsed {};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  lockin::fuzz::Arguments args("lockin-sim", data, size);
  CLI::App app{"lockin-sim", "lockin-sim"};
  app.require_subcommand(1);
  int status = 0;
  lockin::sim::AddStreamCommand(app, &status);
  lockin::sim::AddToneCommand(app, &status);
  lockin::sim::AddSweepCommand(app, &status);
  lockin::sim::AddResponseCommand(app, &status);
  app.parse_complete_callback([] { throw Parsed{}; });
  try {
    app.parse(args.argc(), args.argv.data());
  } catch (const Parsed&) {
  } catch (const CLI::ParseError&) {
  }
  return 0;
}
