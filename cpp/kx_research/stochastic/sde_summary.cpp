/*
 * Reduces one array of path figures to mean, deviation, extremes and percentiles. A first chunked
 * pass finds the sum and extremes; the deviations need the finished mean, so they take a second
 * pass. Percentiles come from partial selection on a private copy, which avoids a full sort and
 * leaves the caller's values in place.
 */
#include "kx_research/stochastic/sde_summary.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numeric>
#include <vector>

#include "kx_common/nan_last_order.h"
#include "kx_common/numbers.h"
#include "kx_common/pool.h"

namespace kx_research {

namespace {

// The split of every sum; fixed so that the rounding does not depend on the thread count.
constexpr size_t kChunk = 4096;

struct Totals {
  // -0.0 is the neutral start for addition: a sum of nothing but -0.0 stays -0.0, where a start of
  // 0.0 would turn it into 0.0.
  double sum = -0.0;
  double min = std::numeric_limits<double>::infinity();
  double max = -std::numeric_limits<double>::infinity();
};

// Runs `chunk_totals` on each chunk [begin, end) in parallel, then folds the chunks' results in
// chunk order with `combine`.
template <class T, class ChunkTotals, class Combine>
T over_fixed_chunks(size_t count, ChunkTotals chunk_totals, Combine combine) {
  // Rounded up: 10000 values make 3 chunks, the last covering [8192, 10000). A count of 0 would
  // leave no first element to fold from, so callers must pass at least one value.
  const size_t chunks = (count + kChunk - 1) / kChunk;
  std::vector<T> partial(chunks);
  kx_common::parallel_for(chunks, [&](size_t k) {
    // Each chunk writes its own element, so the workers need no lock.
    partial[k] = chunk_totals(k * kChunk, std::min(count, (k + 1) * kChunk));
  });
  T total = partial.front();
  for (size_t k = 1; k < chunks; ++k) total = combine(total, partial[k]);
  return total;
}

Totals totals_of(std::span<const double> values) {
  return over_fixed_chunks<Totals>(
      values.size(),
      [&](size_t begin, size_t end) {
        Totals totals;
        for (size_t i = begin; i < end; ++i) {
          const double v = values[i];
          totals.sum += v;
          if (v < totals.min) totals.min = v;  // NaN compares false and is passed over
          if (v > totals.max) totals.max = v;
        }
        return totals;
      },
      [](Totals a, const Totals& b) {
        a.sum += b.sum;
        // Partial extremes are never NaN; a chunk holding nothing else contributes the infinities,
        // which lose to any real value.
        a.min = std::min(a.min, b.min);
        a.max = std::max(a.max, b.max);
        return a;
      });
}

double squared_deviations(std::span<const double> values, double mean) {
  return over_fixed_chunks<double>(
      values.size(),
      [&](size_t begin, size_t end) {
        double sum = -0.0;
        for (size_t i = begin; i < end; ++i) sum += (values[i] - mean) * (values[i] - mean);
        return sum;
      },
      [](double a, double b) { return a + b; });
}

uint64_t rank_of(double level, uint64_t last) {
  return std::min(kx_common::saturating_u64(std::round(level * static_cast<double>(last))), last);
}

}  // namespace

PercentileStats sde_summary(std::span<const double> values, std::span<const double> levels) {
  PercentileStats stats;
  stats.percentiles.reserve(levels.size());
  // Returning here keeps the division by n and the size() - 1 below from meeting a size of 0.
  if (values.empty()) {
    for (double level : levels) stats.percentiles.emplace_back(level, 0.0);
    return stats;
  }
  const auto n = static_cast<double>(values.size());
  const Totals totals = totals_of(values);
  stats.mean = totals.sum / n;
  // Divides by n, not n - 1, so a single finite value has deviation 0.
  stats.std = std::sqrt(squared_deviations(values, stats.mean) / n);
  stats.min = totals.min;
  stats.max = totals.max;
  if (levels.empty()) return stats;

  // Ranks served in ascending order, each selection working right of the one before.
  const uint64_t last = values.size() - 1;
  std::vector<uint64_t> ranks(levels.size());
  for (size_t i = 0; i < levels.size(); ++i) ranks[i] = rank_of(levels[i], last);
  std::vector<size_t> order(levels.size());
  std::iota(order.begin(), order.end(), size_t{0});
  std::stable_sort(order.begin(), order.end(),
                   [&](size_t a, size_t b) { return ranks[a] < ranks[b]; });
  std::vector<double> sorted(values.begin(), values.end());
  std::vector<double> picked(levels.size());
  auto from = sorted.begin();
  for (size_t i : order) {
    const auto at = sorted.begin() + static_cast<std::ptrdiff_t>(ranks[i]);
    // After a selection, everything left of `from` is final. For ranks 50, 50, 100 the second
    // finds `from` at 51 and reads its value directly, and the third selects within 51 onwards.
    if (at >= from) {
      std::nth_element(from, at, sorted.end(), kx_common::NanLastLess{});
      from = at + 1;
    }
    // Stored under the level's own index, so the output keeps the caller's order of levels.
    picked[i] = *at;
  }
  for (size_t i = 0; i < levels.size(); ++i) stats.percentiles.emplace_back(levels[i], picked[i]);
  return stats;
}

}  // namespace kx_research
