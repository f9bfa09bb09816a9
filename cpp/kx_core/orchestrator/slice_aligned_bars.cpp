/*
 * Cuts a half-open time range out of aligned bars. Two binary searches on the master grid give a
 * row range, and that same range is applied to each symbol's batch and own-row flags, so grid and
 * columns stay in step.
 */
#include <algorithm>
#include <string>

#include "kx_core/orchestrator/orchestrator.h"

namespace kx_core::orchestrator {

kx_common::Result<AlignedBars> slice_aligned_bars(const AlignedBars& bars, int64_t start_ns,
                                                  int64_t end_ns) {
  if (bars.timestamps.empty()) {
    return kx_common::DataError::data("cannot slice empty aligned bars");
  }
  const auto begin = bars.timestamps.begin();
  // Both searches need ascending timestamps. With 10, 20, 30 and the range [10, 30), lo is 0 and
  // hi is 2, so 30 is left out.
  const auto lo = static_cast<size_t>(
      std::lower_bound(begin, bars.timestamps.end(), start_ns) - begin);
  const auto hi =
      static_cast<size_t>(std::lower_bound(begin, bars.timestamps.end(), end_ns) - begin);
  // Also catches a reversed range and one that falls between two bars.
  if (lo >= hi) {
    return kx_common::DataError::data("slice_aligned_bars: no bars in range [" +
                                      std::to_string(start_ns) + ", " + std::to_string(end_ns) +
                                      ")");
  }
  AlignedBars sliced;
  sliced.timestamps.assign(begin + static_cast<std::ptrdiff_t>(lo),
                           begin + static_cast<std::ptrdiff_t>(hi));
  const auto offset = static_cast<int64_t>(lo);
  const auto length = static_cast<int64_t>(hi - lo);
  for (const auto& [symbol, batch] : bars.bars) {
    // The grid offset is used as the batch offset, which holds only because a batch has one row
    // per grid timestamp.
    sliced.bars.emplace(symbol, batch->Slice(offset, length));
  }
  for (const auto& [symbol, own] : bars.own_rows) {
    // A symbol with null flags gets no entry in the slice.
    if (own == nullptr) continue;
    sliced.own_rows.emplace(
        symbol, std::static_pointer_cast<arrow::BooleanArray>(own->Slice(offset, length)));
  }
  return sliced;
}

}  // namespace kx_core::orchestrator
