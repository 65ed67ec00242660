// Long and short time constants stay sound in single precision: the
// chain's settled mean reading within 0.1 % of the double-precision model
// of the same filter, where plain single-precision sections stall short of
// it (the control that shows the comparison can fail).
#include <gtest/gtest.h>

#include <string>

#include "instrument_soak.h"
#include "settings_text.h"

namespace lockin::analysis {
namespace {

design::Design Rc(const char* tau, const char* slope) {
  design::Settings s;
  std::string error;
  EXPECT_TRUE(design::SetSetting(s, "LOCKIN_TIME_CONSTANT_S", tau, error)) << error;
  EXPECT_TRUE(design::SetSetting(s, "LOCKIN_SLOPE_DB_OCT", slope, error)) << error;
  const design::Design d = design::Designer(s);
  EXPECT_TRUE(d.ok);
  return d;
}

TEST(Numerics, SettledMeanWithinATenthOfAPercentOfTheIdeal) {
  struct Case {
    const char* tau;
    const char* slope;
  } cases[] = {{"0.0001", "6"}, {"0.01", "24"}, {"1", "12"}, {"10", "6"}, {"10", "12"}};
  for (const auto& c : cases) {
    const SettledComparison r = CompareSettled(Rc(c.tau, c.slope), 200.0);
    EXPECT_LT(std::abs(r.ChainError()), 1e-3) << c.tau << " s, " << c.slope << " dB/oct";
    EXPECT_GT(r.ideal_mean, 1e5) << "a reading worth comparing";
  }
}

TEST(Numerics, PlainSinglePrecisionStallsAtLongTimeConstants) {
  const SettledComparison r = CompareSettled(Rc("10", "12"), 200.0);
  EXPECT_GT(std::abs(r.PlainError()), 1e-3);
  EXPECT_LT(std::abs(r.ChainError()), 1e-5);
}

}  // namespace
}  // namespace lockin::analysis
