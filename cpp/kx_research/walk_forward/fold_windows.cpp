#include "kx_research/walk_forward/fold_windows.h"

#include <cmath>
#include <cstdint>
#include <limits>

namespace kx_research {
namespace {

using Wide = __int128;

constexpr Wide kI64Min = std::numeric_limits<int64_t>::min();
constexpr Wide kI64Max = std::numeric_limits<int64_t>::max();

// Truncation toward zero, NaN to 0. Lengths of real ranges stay below 2^65; the clamp far
// beyond that only keeps the conversion defined for any ratio.
Wide truncated(double value) {
  if (std::isnan(value)) return 0;
  constexpr double kLimit = 0x1p126;
  if (value >= kLimit) return Wide{1} << 126;
  if (value <= -kLimit) return -(Wide{1} << 126);
  return static_cast<Wide>(value);
}

// A bound back in 64 bits. A bound outside the signed 64-bit span lies beyond the range, so the
// window it closes is inverted either way; saturating keeps it so.
int64_t narrowed(Wide value) {
  if (value < kI64Min) return std::numeric_limits<int64_t>::min();
  if (value > kI64Max) return std::numeric_limits<int64_t>::max();
  return static_cast<int64_t>(value);
}

kx_common::Result<FoldWindow> window(Wide train_start, Wide train_end, Wide test_start,
                                     Wide test_end) {
  KX_ASSIGN_OR_RETURN(const kx_common::TimeRange train,
                      kx_common::TimeRange::make(narrowed(train_start), narrowed(train_end)));
  KX_ASSIGN_OR_RETURN(const kx_common::TimeRange test,
                      kx_common::TimeRange::make(narrowed(test_start), narrowed(test_end)));
  return FoldWindow{train, test};
}

}  // namespace

kx_common::Result<std::vector<FoldWindow>> fold_windows(const kx_common::TimeRange& range,
                                                        size_t n_splits, double train_ratio,
                                                        kx_core::WalkForwardMethod method) {
  const Wide start = range.start;
  const Wide end = range.end;
  const Wide span = end - start;
  const Wide n = static_cast<Wide>(n_splits);
  std::vector<FoldWindow> windows;
  if (n_splits == 0) return windows;
  if (method == kx_core::WalkForwardMethod::Rolling) {
    const Wide width = span / n;
    for (size_t k = 0; k < n_splits; ++k) {
      const Wide fold_start = start + static_cast<Wide>(k) * width;
      const Wide fold_end = k + 1 == n_splits ? end : fold_start + width;
      const Wide train_length =
          truncated(static_cast<double>(fold_end - fold_start) * train_ratio);
      const Wide boundary = fold_start + train_length;
      KX_ASSIGN_OR_RETURN(FoldWindow fold, window(fold_start, boundary, boundary, fold_end));
      windows.push_back(fold);
    }
    return windows;
  }
  const Wide tail = truncated((1.0 - train_ratio) * static_cast<double>(span));
  const Wide step = tail / n;
  Wide test_start = end - tail;
  for (size_t k = 0; k < n_splits; ++k) {
    const Wide test_end = k + 1 == n_splits ? end : test_start + step;
    KX_ASSIGN_OR_RETURN(FoldWindow fold, window(start, test_start, test_start, test_end));
    windows.push_back(fold);
    test_start += step;
  }
  return windows;
}

}  // namespace kx_research
