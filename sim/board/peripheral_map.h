// Which model answers at an address: the models' ranges cut into disjoint
// intervals, each held by the first model in lookup order that covers it
// (SysTick's registers lie inside the SCS), searched by bisection. Every
// register access goes through it, so the answers are kept in a small
// direct-mapped cache by granule: the largest power of two that every
// interval's edges are multiples of, so that a granule has one answer.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "peripheral.h"

namespace lockin::board {

class PeripheralMap {
 public:
  // `models` in lookup order: where two overlap, the earlier one answers.
  void Build(const std::vector<Peripheral*>& models) {
    std::vector<uint64_t> cuts;
    for (const Peripheral* p : models) {
      cuts.push_back(p->Base());
      cuts.push_back(uint64_t{p->Base()} + p->Size());
    }
    std::sort(cuts.begin(), cuts.end());
    cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
    ranges_.clear();
    for (size_t i = 0; i + 1 < cuts.size(); ++i) {
      Peripheral* owner = nullptr;
      for (Peripheral* p : models) {
        if (cuts[i] >= p->Base() && cuts[i] < uint64_t{p->Base()} + p->Size()) {
          owner = p;
          break;
        }
      }
      if (!owner) continue;
      if (!ranges_.empty() && ranges_.back().owner == owner && ranges_.back().end == cuts[i]) {
        ranges_.back().end = cuts[i + 1];
      } else {
        ranges_.push_back({cuts[i], cuts[i + 1], owner});
      }
    }
    built_from_ = models.size();
    shift_ = kMaxShift;
    for (uint64_t cut : cuts) {
      if (cut != 0) shift_ = std::min(shift_, static_cast<unsigned>(std::countr_zero(cut)));
    }
    cache_.fill(Slot{});
  }
  // How many models the map was built from.
  size_t BuiltFrom() const { return built_from_; }

  Peripheral* Find(uint32_t address) const {
    const uint32_t granule = address >> shift_;
    Slot& slot = cache_[granule % kSlots];
    if (slot.valid && slot.granule == granule) return slot.owner;
    slot = Slot{granule, true, Search(address)};
    return slot.owner;
  }

 private:
  static constexpr unsigned kMaxShift = 12;
  static constexpr size_t kSlots = 64;
  struct Range {
    uint64_t begin, end;  // [begin, end)
    Peripheral* owner;
  };
  struct Slot {
    uint32_t granule = 0;
    bool valid = false;
    Peripheral* owner = nullptr;  // nullptr: no model there
  };

  Peripheral* Search(uint32_t address) const {
    auto after = std::upper_bound(ranges_.begin(), ranges_.end(), address,
                                  [](uint32_t a, const Range& r) { return a < r.begin; });
    if (after == ranges_.begin()) return nullptr;
    const auto at = after - 1;
    return address < at->end ? at->owner : nullptr;
  }

  std::vector<Range> ranges_;
  size_t built_from_ = 0;
  unsigned shift_ = kMaxShift;
  mutable std::array<Slot, kSlots> cache_{};
};

}  // namespace lockin::board
