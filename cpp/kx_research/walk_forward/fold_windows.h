#pragma once

#include <cstddef>
#include <vector>

#include "kx_common/result.h"
#include "kx_common/time_range.h"
#include "kx_core/config/research_config.h"

namespace kx_research {

struct FoldWindow {
  kx_common::TimeRange train;
  kx_common::TimeRange test;
  bool operator==(const FoldWindow&) const = default;
};

// The train and test windows of every fold over `range`, in fold order. Rolling folds tile the
// range, each training on the first `train_ratio` of its own span; anchored folds all train from
// the range's start and test on consecutive pieces of its last 1 - `train_ratio`. The first
// window that is empty or inverted is the TimeRange error of TimeRange::make. Lengths are worked
// out in 128 bits, so a range wider than the signed 64-bit span still cuts correctly.
kx_common::Result<std::vector<FoldWindow>> fold_windows(const kx_common::TimeRange& range,
                                                        size_t n_splits, double train_ratio,
                                                        kx_core::WalkForwardMethod method);

}  // namespace kx_research
