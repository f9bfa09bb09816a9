#pragma once

#include <memory>
#include <vector>

#include <arrow/type_fwd.h>

#include "kx_common/result.h"

namespace kx_common {

// Joins batches column by column (by position) in list order into one batch of `schema`.
// Every column must have its field's exact type (time zone included) and a non-nullable field
// may receive no null; otherwise DataError::Arrow and no partial batch.
Result<std::shared_ptr<arrow::RecordBatch>> concat_batches(
    const std::shared_ptr<arrow::Schema>& schema,
    const std::vector<std::shared_ptr<arrow::RecordBatch>>& batches);

}  // namespace kx_common
