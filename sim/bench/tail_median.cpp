#include "tail_median.h"

#include <algorithm>
#include <map>

namespace lockin::bench {

void TailMedian::Merge(Block& into, const Block& from) {
  std::vector<std::pair<int32_t, uint64_t>> merged;
  merged.reserve(into.values.size() + from.values.size());
  auto a = into.values.cbegin();
  auto b = from.values.cbegin();
  while (a != into.values.cend() || b != from.values.cend()) {
    if (b == from.values.cend() || (a != into.values.cend() && a->first < b->first)) {
      merged.push_back(*a++);
    } else if (a == into.values.cend() || b->first < a->first) {
      merged.push_back(*b++);
    } else {
      merged.push_back({a->first, a->second + b->second});
      ++a;
      ++b;
    }
  }
  into.values = std::move(merged);
  into.count += from.count;
}

void TailMedian::Compact() {
  blocks_.erase(blocks_.begin(), blocks_.begin() + static_cast<std::ptrdiff_t>(first_));
  first_ = 0;
}

void TailMedian::Add(uint64_t index, int32_t value) {
  if (first_ == blocks_.size()) Compact();  // all dropped: start afresh
  if (blocks_.empty() || blocks_.back().count >= block_size_ ||
      blocks_.back().first + blocks_.back().count != index) {
    blocks_.push_back(Block{index, 0, {}});
  }
  Block& b = blocks_.back();
  auto it = std::lower_bound(b.values.begin(), b.values.end(), value,
                             [](const auto& e, int32_t v) { return e.first < v; });
  if (it != b.values.end() && it->first == value) {
    ++it->second;
  } else {
    b.values.insert(it, {value, 1});
  }
  ++b.count;
  ++count_;
  if (Blocks() > kMaxBlocks) {
    // Twice as many values a block: merge neighbours.
    Compact();
    std::vector<Block> merged;
    merged.reserve(blocks_.size() / 2 + 1);
    for (size_t i = 0; i < blocks_.size(); i += 2) {
      merged.push_back(std::move(blocks_[i]));
      if (i + 1 < blocks_.size()) Merge(merged.back(), blocks_[i + 1]);
    }
    blocks_ = std::move(merged);
    block_size_ *= 2;
  }
}

void TailMedian::Drop(uint64_t index) {
  while (first_ < blocks_.size() && blocks_[first_].first + blocks_[first_].count <= index) {
    ++first_;
  }
  // The dropped blocks go once they are as many as the kept ones: each
  // block is moved a bounded number of times, not once per drop.
  if (first_ >= Blocks()) Compact();
}

bool TailMedian::Counts(const Block& b, uint64_t from) {
  const uint64_t end = b.first + b.count;
  if (end <= from) return false;
  return b.first >= from || 2 * (end - from) > b.count;  // not mostly before `from`
}

double TailMedian::Mean(uint64_t from) const {
  int64_t sum = 0;
  uint64_t n = 0;
  for (size_t i = first_; i < blocks_.size(); ++i) {
    const Block& b = blocks_[i];
    if (!Counts(b, from)) continue;
    for (const auto& [value, count] : b.values) sum += static_cast<int64_t>(value) * static_cast<int64_t>(count);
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
    for (const auto& [value, count] : b.values) counts[value] += count;
    n += b.count;
  }
  uint64_t position = n / 2;
  for (const auto& [value, count] : counts) {
    if (position < count) return value;
    position -= count;
  }
  return 0;
}

}  // namespace lockin::bench
