// Settled error of configured chains for time constants from 100 us to
// 10 s (and past): a tone at the reference through the bit-exact twin and
// through the double-precision model of the same filter, the mean magnitude
// of the filtered arms compared once both have settled; beside it the plain
// single-precision sections without their error term.
#include <cstdio>
#include <string>

#include "instrument_soak.h"
#include "settings_text.h"

int main() {
  using namespace lockin;
  std::printf("%-10s %-6s %12s %16s %16s %16s\n", "tau (s)", "slope", "samples", "chain error",
              "plain float", "ideal mean");
  for (const char* tau : {"0.0001", "0.001", "0.01", "0.1", "1", "10", "100"}) {
    for (const char* slope : {"6", "12", "24"}) {
      design::Settings s;
      std::string error;
      design::SetSetting(s, "LOCKIN_TIME_CONSTANT_S", tau, error);
      design::SetSetting(s, "LOCKIN_SLOPE_DB_OCT", slope, error);
      const design::Design d = design::Designer(s);
      if (!d.ok) {
        std::printf("%s\n", design::RefusalLine(d).c_str());
        continue;
      }
      const auto c = analysis::CompareSettled(d, 200.0);
      std::printf("%-10s %-6s %12zu %15.2e%% %15.4f%% %16.2f\n", tau, slope, c.samples,
                  100.0 * c.ChainError(), 100.0 * c.PlainError(), c.ideal_mean);
      std::fflush(stdout);
    }
  }
  return 0;
}
