// The repeat test of one column of a sheet's check: which rows hold a value
// that an earlier row holds. Values come in by their hash, a block of rows
// at a time, and are grouped by the hash's top bits into partitions small
// enough for each one's table to stay in a core's cache; a partition is
// then judged on its own, its rows in row order, and texts are compared
// only where hashes meet. Blocks may be added and partitions judged by
// several threads at once, each block and each partition by one.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

namespace rc {

class TRepeatFinder {
 public:
  // Rows a block holds (blocks are numbered from the first row, 0-based).
  static constexpr size_t kBlockRows = 4096;

  explicit TRepeatFinder(size_t rows)
      : rows_(rows),
        blocks_((rows + kBlockRows - 1) / kBlockRows),
        partitionBits_(PartitionBitsFor(rows)),
        partitions_(size_t{1} << partitionBits_),
        // Every row is written by its block before a partition reads it.
        keys_(std::make_unique_for_overwrite<uint32_t[]>(rows)),
        start_(blocks_ * (partitions_ + 1)) {}

  size_t Blocks() const { return blocks_; }
  size_t Partitions() const { return partitions_; }

  // The rows of block b, hash[k] the hash of row b * kBlockRows + k.
  void AddBlock(size_t b, const uint64_t* hash) {
    const size_t from = b * kBlockRows, n = std::min(rows_, from + kBlockRows) - from;
    uint32_t* at = &start_[b * (partitions_ + 1)];
    std::fill(at, at + partitions_ + 1, 0);
    for (size_t k = 0; k < n; ++k) ++at[PartitionOf(hash[k]) + 1];
    for (size_t p = 0; p < partitions_; ++p) at[p + 1] += at[p];
    // A counting sort by partition; a block's rows stay in order within it.
    std::vector<uint32_t> next(at, at + partitions_);
    uint32_t* keys = &keys_[from];
    for (size_t k = 0; k < n; ++k) keys[next[PartitionOf(hash[k])]++] = (KeyOf(hash[k]) << 12) | static_cast<uint32_t>(k);
  }

  struct Slot {
    uint32_t key;
    uint32_t rowPlus1;  // 0: free
  };
  // What judging a partition uses, kept by the caller from one partition
  // to the next.
  struct TScratch {
    std::vector<Slot> table;
    std::vector<std::pair<uint32_t, uint32_t>> pairs;
  };

  // Judges partition p: repeat[row] = 1 for each of its rows whose value an
  // earlier row has. Rows whose hashes agree in many bits are taken for
  // equal at first and handed to verify(pairs) together ((earlier, later)
  // in the later rows' order), so that their texts can be fetched side by
  // side; when verify finds a pair that differs (false), the partition is
  // judged again asking same(earlier, later) of each such pair as it is met.
  template <class Verify, class Same>
  void JudgePartition(size_t p, Verify&& verify, Same&& same, uint8_t* repeat, TScratch& scratch) const {
    size_t count = 0;
    for (size_t b = 0; b < blocks_; ++b) count += Begin(b, p + 1) - Begin(b, p);
    if (count == 0) return;
    const size_t cap = std::bit_ceil(std::max<size_t>(16, count * 2));
    if (scratch.table.size() < cap) scratch.table.resize(cap);
    auto judge = [&](bool exact) {
      std::memset(scratch.table.data(), 0, cap * sizeof(Slot));
      scratch.pairs.clear();
      const size_t mask = cap - 1;
      for (size_t b = 0; b < blocks_; ++b) {
        const uint32_t from = Begin(b, p), to = Begin(b, p + 1);
        // The next blocks' rows of the partition lie far apart: ask ahead.
        constexpr size_t kAheadBlocks = 4;
        if (b + kAheadBlocks < blocks_)
          __builtin_prefetch(&keys_[(b + kAheadBlocks) * kBlockRows + Begin(b + kAheadBlocks, p)]);
        const uint32_t* keys = &keys_[b * kBlockRows];
        for (uint32_t k = from; k < to; ++k) {
          const uint32_t key = keys[k] >> 12;
          const auto row = static_cast<uint32_t>(b * kBlockRows + (keys[k] & 0xFFF));
          for (size_t i = key & mask;; i = (i + 1) & mask) {
            Slot& s = scratch.table[i];
            if (s.rowPlus1 == 0) {
              s = {key, row + 1};
              break;
            }
            if (s.key != key) continue;
            if (!exact) {
              scratch.pairs.emplace_back(s.rowPlus1 - 1, row);
              repeat[row] = 1;
              break;
            }
            if (same(s.rowPlus1 - 1, row)) {
              repeat[row] = 1;
              break;
            }
          }
        }
      }
    };
    judge(false);
    if (scratch.pairs.empty() || verify(scratch.pairs)) return;
    for (const auto& pair : scratch.pairs) repeat[pair.second] = 0;
    judge(true);
  }

 private:
  // About 2,000 to 4,000 rows a partition: 2^bits partitions, at most 1024.
  static unsigned PartitionBitsFor(size_t rows) {
    const size_t want = std::clamp<size_t>(rows / 2048, 1, 1024);
    return static_cast<unsigned>(std::countr_zero(std::bit_floor(want)));
  }
  size_t PartitionOf(uint64_t h) const { return partitionBits_ ? static_cast<size_t>(h >> (64 - partitionBits_)) : 0; }
  // 20 bits of the hash below the partition's: a row's key and the offset
  // of its row in its block (12 bits) share 32 bits.
  uint32_t KeyOf(uint64_t h) const { return static_cast<uint32_t>(h >> (44 - partitionBits_)) & 0xFFFFF; }
  uint32_t Begin(size_t b, size_t p) const { return start_[b * (partitions_ + 1) + p]; }

  size_t rows_;
  size_t blocks_;
  unsigned partitionBits_;
  size_t partitions_;
  std::unique_ptr<uint32_t[]> keys_;  // by block, each block's rows by partition: key << 12 | offset
  std::vector<uint32_t> start_;       // block b, partition p: keys [start_[b][p], start_[b][p + 1]) of the block
};

}  // namespace rc
