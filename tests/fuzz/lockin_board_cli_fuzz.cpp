// lockin-board's own main on arbitrary arguments: each run must end with one
// of its documented exit statuses, never a crash or an escaped exception.
// The harness runs where no firmware image lies at the default path, so no
// run gets past loading the image; every option check before it is fuzzed.
#include <cstdint>

#include "cli_args.h"

int LockinBoardMain(int argc, char** argv);

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  lockin::fuzz::Arguments args("lockin-board", data, size);
  const int status = LockinBoardMain(args.argc(), args.argv.data());
  if (status < 0 || status > 2) __builtin_trap();
  return 0;
}
