#include "problem.h"

#include <cstdio>

namespace lockin::board {

std::string Describe(const Problem& p) {
  const char* kind = "";
  switch (p.kind) {
    case Problem::Kind::kUnmodelledAccess: kind = "unmodelled access"; break;
    case Problem::Kind::kClockOff: kind = "access with the peripheral clock off"; break;
    case Problem::Kind::kInvalidAccess: kind = "invalid access (bus fault)"; break;
    case Problem::Kind::kFault: {
      char text[200];
      std::snprintf(text, sizeof text, "fault: %s by the instruction at 0x%08X (cycle %llu)",
                    p.what.c_str(), p.pc, static_cast<unsigned long long>(p.cycle));
      return text;
    }
    case Problem::Kind::kUnsupported: kind = "unsupported"; break;
  }
  char text[160];
  std::snprintf(text, sizeof text, "%s: %s at 0x%08X by the instruction at 0x%08X (cycle %llu)",
                kind, p.write ? "write" : "read", p.address, p.pc,
                static_cast<unsigned long long>(p.cycle));
  std::string s = text;
  if (!p.what.empty()) s += ": " + p.what;
  return s;
}

}  // namespace lockin::board
