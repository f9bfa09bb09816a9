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
}  // namespace kx_data
