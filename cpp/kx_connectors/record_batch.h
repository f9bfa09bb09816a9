#pragma once

#include <memory>
#include <vector>

#include "kx_common/result.h"
#include "kx_connectors/data_connector.h"

namespace arrow {
class Array;
class Schema;
}  // namespace arrow

namespace kx_connectors {

// Builds a batch of `schema` from its columns, refusing (DataError::Arrow) a column count,
// type (time zone included) or length that does not match, and a null in a field that is not
// nullable: Arrow itself leaves nullability unchecked.
kx_common::Result<RecordBatchPtr> make_batch(std::shared_ptr<arrow::Schema> schema,
                                             std::vector<std::shared_ptr<arrow::Array>> columns);

}  // namespace kx_connectors
