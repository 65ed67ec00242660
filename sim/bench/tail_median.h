// The median of a run's values from some index onward (the last quarter of
// the run), in bounded memory however long the run: values are kept as
// histograms of blocks of consecutive indices, and blocks wholly before the
// index that will be asked for are dropped.
//
// Exact while the kept range holds at most kMaxBlocks values; beyond, blocks
// hold 2, 4, … values each, and the block that straddles the asked index
// counts when more than half of it lies at or after it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace lockin::bench {

class TailMedian {
 public:
  static constexpr size_t kMaxBlocks = 4096;

  // Values come in increasing index order (gaps allowed).
  void Add(uint64_t index, int32_t value);
  // The values before `index` will never be asked for again. Inline: each
  // trigger drops, and most drop a block or none.
  void Drop(uint64_t index) {
    while (first_ < blocks_.size() && blocks_[first_].first + blocks_[first_].count <= index) {
      ++first_;
    }
    // The dropped blocks go once they are as many as the kept ones: each
    // block is moved a bounded number of times, not once per drop.
    if (first_ >= Blocks()) Compact();
  }
  // The median (the element at position n/2 of the sorted values, n their
  // number) of the values at index `from` and after; 0 when there is none.
  int32_t Median(uint64_t from) const;
  // Their mean (exact: the sum is kept in integers); 0 when there is none.
  double Mean(uint64_t from) const;

  uint64_t Count() const { return count_; }
  size_t Blocks() const { return blocks_.size() - first_; }
  uint64_t BlockSize() const { return block_size_; }

 private:
  // A value and how many times it came in one block: half the size of a
  // 64-bit count, and a block never nears 2^32 values (each holds about
  // 1/4096 of a run's last quarter, and a run stops at 10^9 samples).
  using Entry = std::pair<int32_t, uint32_t>;
  // Indices first .. first + count - 1; their histogram, sorted by value, is
  // values_[begin, the next block's begin or values_' end). All blocks share
  // one array, so a new block or a dropped one allocates nothing.
  struct Block {
    uint64_t first = 0;
    uint64_t count = 0;
    size_t begin = 0;
  };
  size_t End(size_t block) const {
    return block + 1 < blocks_.size() ? blocks_[block + 1].begin : values_.size();
  }
  // Whether a block's values count for the tail from `from`.
  static bool Counts(const Block& b, uint64_t from);

  // Counts `value` in the last block, whose values are the array's end;
  // apart from Add, whose common case (a block of its own) it would slow.
  void AddToLast(int32_t value);
  // Removes the dropped blocks and their values from the front.
  void Compact();
  // Twice as many values a block: merges neighbours.
  void MergePairs();

  std::vector<Block> blocks_;  // those before first_ are dropped
  std::vector<Entry> values_;
  size_t first_ = 0;
  uint64_t block_size_ = 1;
  uint64_t count_ = 0;
};

}  // namespace lockin::bench
