// The stream's code formatter against std::to_chars: every value from
// -1000 to 200000 (all of its short paths and their edges), and the
// extremes of a 32-bit code.
#include <gtest/gtest.h>

#include <charconv>
#include <climits>
#include <string_view>

#include "code_text.h"

namespace lockin::sim {
namespace {

TEST(CodeText, DecimalIsToCharsForEveryShortCodeAndTheExtremes) {
  auto same = [](int32_t code) {
    char want[16], got[16];
    const char* want_end = std::to_chars(want, want + sizeof want, code).ptr;
    const char* got_end = Decimal(got, code);
    return std::string_view(want, static_cast<size_t>(want_end - want)) ==
           std::string_view(got, static_cast<size_t>(got_end - got));
  };
  int wrong = 0;
  for (int32_t code = -1000; code <= 200000; ++code) wrong += same(code) ? 0 : 1;
  EXPECT_EQ(wrong, 0);
  for (const int32_t code : {INT_MIN, INT_MIN + 1, -100000, 999999, 1000000, INT_MAX - 1, INT_MAX}) {
    EXPECT_TRUE(same(code)) << code;
  }
}

}  // namespace
}  // namespace lockin::sim
