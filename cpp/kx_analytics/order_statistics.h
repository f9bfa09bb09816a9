#pragma once

#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <utility>
#include <vector>

namespace kx_analytics {

// The values at ranks `low` and `high` (0-based, low <= high < size) of `values` sorted
// ascending with every NaN last, as a sorted copy would hold them; of equal zeros either sign
// may be given, and a NaN rank gives a quiet NaN. Two passes over the values and a selection
// among the few that share a leading key with a wanted rank, without reordering the values.
std::pair<double, double> order_statistics(std::span<const double> values, size_t low, size_t high);

// The same two ranks for a caller that walks the values itself, twice and in any chunks:
// `count` every value, then `collect` every value, then `ranks`. Up to kMaxValues values.
class TwoRanks {
 public:
  static constexpr size_t kMaxValues = std::numeric_limits<uint32_t>::max();

  TwoRanks(size_t low, size_t high);

  void count(double value) { ++counts_[bucket_of(value)]; }
  // The counts by bucket, for a loop that counts through a pointer it holds in a register.
  uint32_t* counts() { return counts_.data(); }
  static size_t bucket_of(double value) { return order_key(value) >> kDigitShift; }
  // Between the passes: finds the buckets that hold the wanted ranks.
  void start_collecting();
  void collect(double value) {
    const uint64_t key = order_key(value);
    const size_t bucket = key >> kDigitShift;
    if (bucket == low_bucket_) {
      low_keys_.push_back(key);
    } else if (bucket == high_bucket_) {
      high_keys_.push_back(key);
    }
  }
  std::pair<double, double> ranks();

  // Keys ordered as the doubles are, every NaN as the largest.
  static uint64_t order_key(double value) {
    const uint64_t bits = std::bit_cast<uint64_t>(value);
    const uint64_t key = (bits >> 63) != 0 ? ~bits : bits | (uint64_t{1} << 63);
    return std::isnan(value) ? std::numeric_limits<uint64_t>::max() : key;
  }

 private:
  static constexpr int kDigitShift = 48;
  static constexpr size_t kBuckets = size_t{1} << (64 - kDigitShift);

  size_t low_;
  size_t high_;
  std::vector<uint32_t> counts_;
  size_t low_bucket_ = 0;
  size_t high_bucket_ = 0;  // never low_bucket_: one bucket holding both collects into low_keys_
  size_t low_rank_in_bucket_ = 0;
  size_t high_rank_in_bucket_ = 0;
  bool one_bucket_ = false;
  std::vector<uint64_t> low_keys_;
  std::vector<uint64_t> high_keys_;
};

}  // namespace kx_analytics
