#pragma once

// Changes to single columns of a test batch: nullable values, extra columns, other types.

#include <arrow/api.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kx_core/tests/support/bar_fixtures.h"

namespace kx_core::testing {

// The batch with column `name` replaced by (or, when absent, extended with) Float64 `values`,
// nullopt giving a null slot.
inline kx_data::BatchPtr with_f64_column(const kx_data::BatchPtr& batch, const std::string& name,
                                         const std::vector<std::optional<double>>& values) {
  auto array = optional_f64_array(values, values.size());
  auto field = arrow::field(name, arrow::float64());
  const int index = batch->schema()->GetFieldIndex(name);
  if (index < 0) return batch->AddColumn(batch->num_columns(), field, array).ValueOrDie();
  return batch->SetColumn(index, field, array).ValueOrDie();
}

// The batch with column `name` replaced by (or extended with) an array of another type.
inline kx_data::BatchPtr with_column(const kx_data::BatchPtr& batch, const std::string& name,
                                     const std::shared_ptr<arrow::Array>& array) {
  auto field = arrow::field(name, array->type());
  const int index = batch->schema()->GetFieldIndex(name);
  if (index < 0) return batch->AddColumn(batch->num_columns(), field, array).ValueOrDie();
  return batch->SetColumn(index, field, array).ValueOrDie();
}

inline std::shared_ptr<arrow::Array> i64_array(const std::vector<int64_t>& values) {
  arrow::Int64Builder builder;
  (void)builder.AppendValues(values);
  return builder.Finish().ValueOrDie();
}

}  // namespace kx_core::testing
