#pragma once

#include <arrow/type_fwd.h>

#include <memory>

#include "kx_common/result.h"

namespace kx_data {

// The batch in ascending timestamp order (nulls last) with one row per timestamp. The sort is
// stable and the last row of each run of equal timestamps survives, so of two rows with one
// timestamp the later one wins: in [stored, new] the new batch's row, within one batch its later
// row. Data "missing timestamp column" without a nanosecond "timestamp" column.
kx_common::Result<std::shared_ptr<arrow::RecordBatch>> sort_dedup_by_timestamp(
    const std::shared_ptr<arrow::RecordBatch>& batch);

}  // namespace kx_data
