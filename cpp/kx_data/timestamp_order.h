#pragma once

#include <cstdint>
#include <vector>

#include "kx_common/result.h"
#include "kx_data/store.h"

namespace kx_data {

// The rows at `rows`, in that order, every column.
kx_common::Result<BatchPtr> take_rows(const BatchPtr& batch, const std::vector<int64_t>& rows);

// Every row, stably sorted by the "timestamp" column's stored values; the batch itself when it
// is sorted already.
kx_common::Result<BatchPtr> sort_by_timestamp(const BatchPtr& batch);

// Rows in ascending timestamp order, one per timestamp: of equal timestamps the later row wins
// (so stored rows followed by new ones keep the new). The batch itself when its timestamps
// already ascend strictly.
kx_common::Result<BatchPtr> latest_row_per_timestamp(const BatchPtr& batch);

}  // namespace kx_data
