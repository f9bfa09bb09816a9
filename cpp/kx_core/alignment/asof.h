#pragma once

#include <arrow/array.h>

#include <cstdint>
#include <memory>
#include <span>

#include "kx_common/result.h"
#include "kx_core/pipeline/aligned_data.h"

namespace kx_core::alignment {

// The batch laid on `grid`: each grid row takes the batch's last row at or before it.
kx_common::Result<BatchPtr> asof_align(const BatchPtr& batch, std::span<const int64_t> grid);
inline kx_common::Result<BatchPtr> asof_align_batch(const BatchPtr& batch,
                                                    std::span<const int64_t> grid) {
  return asof_align(batch, grid);
}

// The Float64 columns of an exogenous source batch joined as of `targets`, named "exo.{column}".
kx_common::Result<ExoColumns> asof_join_exo_columns(const arrow::RecordBatch& batch,
                                                    std::span<const int64_t> targets);

// `values`, whose rows sit at the ascending `series` timestamps, as of each target: the last
// value at or before it, NaN before the first row; a null value reads as NaN.
kx_common::Result<std::shared_ptr<arrow::DoubleArray>> asof_join_f64(
    std::span<const int64_t> series, const arrow::DoubleArray& values,
    std::span<const int64_t> targets);

}  // namespace kx_core::alignment
