#include "kx_analytics/order_statistics.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace kx_analytics {

namespace {

// Keys ordered as the doubles are, every NaN as the largest.
inline uint64_t order_key(double value) {
  const uint64_t bits = std::bit_cast<uint64_t>(value);
  const uint64_t key = (bits >> 63) != 0 ? ~bits : bits | (uint64_t{1} << 63);
  return std::isnan(value) ? std::numeric_limits<uint64_t>::max() : key;
}

inline double from_order_key(uint64_t key) {
  if (key == std::numeric_limits<uint64_t>::max()) {
    return std::numeric_limits<double>::quiet_NaN();
  }
  return std::bit_cast<double>((key >> 63) != 0 ? key & ~(uint64_t{1} << 63) : ~key);
}

constexpr int kDigitShift = 48;
constexpr size_t kBuckets = size_t{1} << (64 - kDigitShift);

struct Place {
  size_t bucket = 0;
  size_t rank_in_bucket = 0;
};

// The bucket holding `rank` and the rank within it, from the counts of every bucket.
Place place_of(const std::vector<uint32_t>& counts, size_t rank) {
  size_t before = 0;
  for (size_t bucket = 0; bucket < kBuckets; ++bucket) {
    if (rank < before + counts[bucket]) return {bucket, rank - before};
    before += counts[bucket];
  }
  return {kBuckets - 1, 0};  // unreachable for rank < size
}

}  // namespace

std::pair<double, double> order_statistics(std::span<const double> values, size_t low,
                                           size_t high) {
  // Counts fit 32 bits per bucket only up to that many values; beyond, sort keys directly.
  std::vector<uint64_t> candidates;
  if (values.size() > std::numeric_limits<uint32_t>::max()) {
    candidates.reserve(values.size());
    for (double value : values) candidates.push_back(order_key(value));
    std::nth_element(candidates.begin(), candidates.begin() + high, candidates.end());
    const uint64_t high_key = candidates[high];
    std::nth_element(candidates.begin(), candidates.begin() + low, candidates.begin() + high);
    return {from_order_key(candidates[low]), from_order_key(high_key)};
  }
  std::vector<uint32_t> counts(kBuckets, 0);
  for (double value : values) ++counts[order_key(value) >> kDigitShift];
  const Place low_place = place_of(counts, low);
  const Place high_place = place_of(counts, high);

  // The keys of the one or two buckets that hold the wanted ranks.
  std::vector<uint64_t> upper;
  const bool one_bucket = low_place.bucket == high_place.bucket;
  candidates.reserve(counts[low_place.bucket]);
  if (!one_bucket) upper.reserve(counts[high_place.bucket]);
  for (double value : values) {
    const uint64_t key = order_key(value);
    const size_t bucket = key >> kDigitShift;
    if (bucket == low_place.bucket) {
      candidates.push_back(key);
    } else if (bucket == high_place.bucket) {
      upper.push_back(key);
    }
  }
  std::vector<uint64_t>& high_keys = one_bucket ? candidates : upper;
  const auto high_at = high_keys.begin() + static_cast<std::ptrdiff_t>(high_place.rank_in_bucket);
  std::nth_element(high_keys.begin(), high_at, high_keys.end());
  const uint64_t high_key = *high_at;
  // In one bucket the low rank lies before the high one, which the selection above placed.
  const auto low_at = candidates.begin() + static_cast<std::ptrdiff_t>(low_place.rank_in_bucket);
  std::nth_element(candidates.begin(), low_at, one_bucket ? high_at : candidates.end());
  return {from_order_key(*low_at), from_order_key(high_key)};
}

}  // namespace kx_analytics
