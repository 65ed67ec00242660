#include "trace.h"

namespace lockin::board {

std::string DescribeFields(const Access& a) {
  // The fields of the bytes accessed, from the value where they lie.
  const uint32_t shift = 8 * (a.address & 3);
  const uint32_t bytes = (a.size >= 4 ? ~0u : (1u << (8 * a.size)) - 1) << shift;
  return DescribeFields(a.fields, a.value << shift, MaskOf(a.fields) & bytes);
}

// The sink is called before the limit is tested, so it still receives accesses once the list is
// full.
void Trace::Keep(const Access& a) {
  if (sink_) sink_(a);
  if (accesses_.size() < limit_) accesses_.push_back(a);
}

long Trace::Find(const std::function<bool(const Access&)>& match, size_t from) const {
  for (size_t i = from; i < accesses_.size(); ++i) {
    if (match(accesses_[i])) return static_cast<long>(i);
  }
  return -1;
}

long Trace::FindLast(const std::function<bool(const Access&)>& match) const {
  // Testing before decrementing lets the unsigned index stop at 0, and an empty list goes straight
  // to -1.
  for (size_t i = accesses_.size(); i-- > 0;) {
    if (match(accesses_[i])) return static_cast<long>(i);
  }
  return -1;
}

long Trace::FindAccess(bool write, const std::string& peripheral, const std::string& name,
                       uint32_t mask, uint32_t value, size_t from) const {
  return Find(
      [&](const Access& a) {
        return a.write == write && peripheral == a.peripheral && name == a.name &&
               (a.value & mask) == value;
      },
      from);
}

}  // namespace lockin::board
