#include "tail_median.h"

#include <algorithm>
#include <map>

namespace lockin::bench {

void TailMedian::MergePairs() {
  Compact();
  // Built apart and swapped in: the old array goes, so that a long run holds
  // one array of values, not two. Merges are rare (each doubles the blocks).
  std::vector<Entry> merged;
  merged.reserve(values_.size());
  size_t kept = 0;
  for (size_t i = 0; i < blocks_.size(); i += 2) {
    Block block{blocks_[i].first, blocks_[i].count, merged.size()};
    auto a = values_.cbegin() + static_cast<std::ptrdiff_t>(blocks_[i].begin);
    const auto a_end = values_.cbegin() + static_cast<std::ptrdiff_t>(End(i));
    auto b = a_end, b_end = a_end;
    if (i + 1 < blocks_.size()) {
      block.count += blocks_[i + 1].count;
      b_end = values_.cbegin() + static_cast<std::ptrdiff_t>(End(i + 1));
    }
    while (a != a_end || b != b_end) {
      if (b == b_end || (a != a_end && a->first < b->first)) {
        merged.push_back(*a++);
      } else if (a == a_end || b->first < a->first) {
        merged.push_back(*b++);
      } else {
        merged.push_back({a->first, a->second + b->second});
        ++a;
        ++b;
      }
    }
    blocks_[kept++] = block;  // kept <= i: no block still to be read is overwritten
  }
  blocks_.resize(kept);
  values_.swap(merged);
  block_size_ *= 2;
}

void TailMedian::Compact() {
  // The first kept block's begin is also the number of dropped entries, hence the amount by which
  // each remaining begin shifts.
  const size_t values = first_ < blocks_.size() ? blocks_[first_].begin : values_.size();
  values_.erase(values_.begin(), values_.begin() + static_cast<std::ptrdiff_t>(values));
  blocks_.erase(blocks_.begin(), blocks_.begin() + static_cast<std::ptrdiff_t>(first_));
  for (Block& b : blocks_) b.begin -= values;
  first_ = 0;
}

void TailMedian::Add(uint64_t index, int32_t value) {
  // Without this the value could be added to a last block that is already dropped, and would never
  // be counted.
  if (first_ == blocks_.size()) Compact();  // all dropped: start afresh
  if (blocks_.empty() || blocks_.back().count >= block_size_ ||
      blocks_.back().first + blocks_.back().count != index) {
    blocks_.push_back(Block{index, 1, values_.size()});
    values_.push_back({value, 1});
  } else {
    AddToLast(value);
  }
  ++count_;
  if (Blocks() > kMaxBlocks) MergePairs();
}

void TailMedian::AddToLast(int32_t value) {
  Block& b = blocks_.back();
  auto it = std::lower_bound(values_.begin() + static_cast<std::ptrdiff_t>(b.begin),
                             values_.end(), value,
                             [](const Entry& e, int32_t v) { return e.first < v; });
  if (it != values_.end() && it->first == value) {
    ++it->second;
  } else {
    // Inserting here moves no other block's entries, since the last block's lie at the end of the
    // array.
    values_.insert(it, {value, 1});
  }
  ++b.count;
}

bool TailMedian::Counts(const Block& b, uint64_t from) {
  const uint64_t end = b.first + b.count;
  if (end <= from) return false;
  // For a block of indices 8 to 11, from 9 leaves three of four and it counts; from 10 leaves two,
  // exactly half, and it does not.
  return b.first >= from || 2 * (end - from) > b.count;  // not mostly before `from`
}

double TailMedian::Mean(uint64_t from) const {
  int64_t sum = 0;
  uint64_t n = 0;
  for (size_t i = first_; i < blocks_.size(); ++i) {
    const Block& b = blocks_[i];
    if (!Counts(b, from)) continue;
    for (size_t v = b.begin; v < End(i); ++v) {
      // The count is unsigned; without its cast a negative value would be converted to a huge
      // positive one.
      sum += static_cast<int64_t>(values_[v].first) * static_cast<int64_t>(values_[v].second);
    }
    n += b.count;
  }
  return n ? static_cast<double>(sum) / static_cast<double>(n) : 0;
}

int32_t TailMedian::Median(uint64_t from) const {
  std::map<int32_t, uint64_t> counts;
  uint64_t n = 0;
  for (size_t i = first_; i < blocks_.size(); ++i) {
    const Block& b = blocks_[i];
    if (!Counts(b, from)) continue;
    for (size_t v = b.begin; v < End(i); ++v) counts[values_[v].first] += values_[v].second;
    n += b.count;
  }
  // For an even number this picks the upper of the middle two: 1, 2, 3, 4 start at position 2,
  // pass 1 and 2, and return 3.
  uint64_t position = n / 2;
  for (const auto& [value, count] : counts) {
    if (position < count) return value;
    position -= count;
  }
  return 0;
}

}  // namespace lockin::bench
