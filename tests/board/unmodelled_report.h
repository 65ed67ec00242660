// What the board reports after a store: nothing when every bit it changed
// has a model (`bits` 0), else one unmodelled access at its address for
// exactly the bits without a model, named by their fields.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "board.h"

namespace lockin::board {

inline ::testing::AssertionResult ReportedUnmodelled(const Board& board, uint32_t address,
                                                     uint32_t bits) {
  const auto& problems = board.Problems();
  if (bits == 0) {
    if (problems.empty()) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "reported: " << Describe(problems[0]);
  }
  char hex[16];
  std::snprintf(hex, sizeof hex, "0x%08X", bits);
  if (problems.size() != 1) {
    return ::testing::AssertionFailure() << problems.size() << " problems, not one for " << hex;
  }
  const Problem& p = problems[0];
  if (p.kind != Problem::Kind::kUnmodelledAccess || p.address != address || p.bits != bits ||
      !(p.what.ends_with(" has no model") || p.what.ends_with(" have no model"))) {
    return ::testing::AssertionFailure() << "reported instead: " << Describe(p);
  }
  return ::testing::AssertionSuccess();
}

}  // namespace lockin::board
