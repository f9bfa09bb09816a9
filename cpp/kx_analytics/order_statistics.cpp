#include "kx_analytics/order_statistics.h"

#include <algorithm>

namespace kx_analytics {

namespace {

double from_order_key(uint64_t key) {
  if (key == std::numeric_limits<uint64_t>::max()) {
    return std::numeric_limits<double>::quiet_NaN();
  }
  return std::bit_cast<double>((key >> 63) != 0 ? key & ~(uint64_t{1} << 63) : ~key);
}

struct Place {
  size_t bucket = 0;
  size_t rank_in_bucket = 0;
};

// The bucket holding `rank` and the rank within it, from the counts of every bucket.
Place place_of(const std::vector<uint32_t>& counts, size_t rank) {
  size_t before = 0;
  for (size_t bucket = 0; bucket < counts.size(); ++bucket) {
    if (rank < before + counts[bucket]) return {bucket, rank - before};
    before += counts[bucket];
  }
  return {counts.size() - 1, 0};  // unreachable for rank < size
}

}  // namespace

TwoRanks::TwoRanks(size_t low, size_t high) : low_(low), high_(high), counts_(kBuckets, 0) {}

void TwoRanks::start_collecting() {
  const Place low_place = place_of(counts_, low_);
  const Place high_place = place_of(counts_, high_);
  one_bucket_ = low_place.bucket == high_place.bucket;
  low_bucket_ = low_place.bucket;
  // No key reaches bucket kBuckets, so the high keys of one shared bucket go with the low ones.
  high_bucket_ = one_bucket_ ? kBuckets : high_place.bucket;
  low_rank_in_bucket_ = low_place.rank_in_bucket;
  high_rank_in_bucket_ = high_place.rank_in_bucket;
  low_keys_.reserve(counts_[low_place.bucket]);
  if (!one_bucket_) high_keys_.reserve(counts_[high_place.bucket]);
}

std::pair<double, double> TwoRanks::ranks() {
  std::vector<uint64_t>& high_keys = one_bucket_ ? low_keys_ : high_keys_;
  const auto high_at = high_keys.begin() + static_cast<std::ptrdiff_t>(high_rank_in_bucket_);
  std::nth_element(high_keys.begin(), high_at, high_keys.end());
  const uint64_t high_key = *high_at;
  // In one bucket the low rank lies before the high one, which the selection above placed.
  const auto low_at = low_keys_.begin() + static_cast<std::ptrdiff_t>(low_rank_in_bucket_);
  std::nth_element(low_keys_.begin(), low_at, one_bucket_ ? high_at : low_keys_.end());
  return {from_order_key(*low_at), from_order_key(high_key)};
}

std::pair<double, double> order_statistics(std::span<const double> values, size_t low,
                                           size_t high) {
  // Counts fit 32 bits per bucket only up to that many values; beyond, sort keys directly.
  if (values.size() > TwoRanks::kMaxValues) {
    std::vector<uint64_t> keys;
    keys.reserve(values.size());
    for (double value : values) keys.push_back(TwoRanks::order_key(value));
    std::nth_element(keys.begin(), keys.begin() + high, keys.end());
    const uint64_t high_key = keys[high];
    std::nth_element(keys.begin(), keys.begin() + low, keys.begin() + high);
    return {from_order_key(keys[low]), from_order_key(high_key)};
  }
  TwoRanks ranks(low, high);
  for (double value : values) ranks.count(value);
  ranks.start_collecting();
  for (double value : values) ranks.collect(value);
  return ranks.ranks();
}

}  // namespace kx_analytics
