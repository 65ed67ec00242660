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
  // The values before `index` will never be asked for again.
  void Drop(uint64_t index);
  // The median (the element at position n/2 of the sorted values, n their
  // number) of the values at index `from` and after; 0 when there is none.
  int32_t Median(uint64_t from) const;
  // Their mean (exact: the sum is kept in integers); 0 when there is none.
  double Mean(uint64_t from) const;

  uint64_t Count() const { return count_; }
  size_t Blocks() const { return blocks_.size() - first_; }
  uint64_t BlockSize() const { return block_size_; }

 private:
  struct Block {
    uint64_t first = 0;
    uint64_t count = 0;
    std::vector<std::pair<int32_t, uint64_t>> values;  // sorted by value
  };
  static void Merge(Block& into, const Block& from);
  // Whether a block's values count for the tail from `from`.
  static bool Counts(const Block& b, uint64_t from);

  // Removes the dropped blocks from the front.
  void Compact();

  std::vector<Block> blocks_;  // those before first_ are dropped
  size_t first_ = 0;
  uint64_t block_size_ = 1;
  uint64_t count_ = 0;
};

}  // namespace lockin::bench
