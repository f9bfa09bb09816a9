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

// The bars of a run over [start, end) out of what a store returned for it: the rows of
// `sort_dedup_by_timestamp` (ascending, one row per timestamp, the later row in the batch's order
// winning) whose timestamp lies in the range. Rows already strictly ascending are not copied:
// the result is the batch itself, or a slice of it when rows fall outside the range. A batch
// without a nanosecond "timestamp" column is returned as it is, for its reader to refuse.
kx_common::Result<std::shared_ptr<arrow::RecordBatch>> sorted_unique_in_range(
    const std::shared_ptr<arrow::RecordBatch>& batch, int64_t start, int64_t end);

}  // namespace kx_data
