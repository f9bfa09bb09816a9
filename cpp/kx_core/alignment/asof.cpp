/*
 * Reads batches and series as of a list of target timestamps, giving each target the values of the
 * last source row at or before it. asof_align returns a whole batch, asof_join_exo_columns a set
 * of named Float64 columns and asof_join_f64 a single column. They share one scheme: asof_row_map
 * turns timestamps into row numbers, then a gather copies those rows. The two batch forms order
 * their input first, while asof_join_f64 relies on the caller's series being ascending already.
 */
#include "kx_core/alignment/asof.h"

#include <string>
#include <utility>
#include <vector>

#include "kx_core/alignment/gather.h"
#include "kx_core/alignment/sort_rows.h"

namespace kx_core::alignment {

namespace {

using kx_common::DataError;
using kx_common::Result;

// The batch's rows in ascending timestamp order, with its timestamp column; stores may deliver
// rows in file order, and every as-of pass assumes ascending rows. `sorted` holds the reordered
// copy when one was needed; `view` is the batch to read.
struct SortedView {
  BatchPtr sorted;
  // Points either into `sorted` or at the caller's batch, so this struct must not outlive that
  // batch.
  const arrow::RecordBatch* view = nullptr;
  std::shared_ptr<arrow::TimestampArray> timestamps;
};

// The two messages come from the caller, so each entry point reports a missing or wrongly typed
// column in its own words.
Result<SortedView> sorted_by_timestamp(const arrow::RecordBatch& batch, const char* missing,
                                       const char* not_nanos) {
  const auto column = first_column_named(batch, "timestamp");
  if (column == nullptr) return DataError::data(missing);
  if (!is_nanosecond_timestamp(*column)) return DataError::data(not_nanos);
  SortedView source;
  KX_ASSIGN_OR_RETURN(source.sorted,
                      sorted_copy_or_null(batch, static_cast<const arrow::TimestampArray&>(*column)));
  source.view = source.sorted != nullptr ? source.sorted.get() : &batch;
  // The timestamps must belong to the batch behind `view`; after a reorder the original column no
  // longer matches its rows.
  source.timestamps = std::static_pointer_cast<arrow::TimestampArray>(
      source.sorted != nullptr ? first_column_named(*source.sorted, "timestamp") : column);
  return source;
}

}  // namespace

Result<BatchPtr> asof_align(const BatchPtr& batch, std::span<const int64_t> grid) {
  KX_ASSIGN_OR_RETURN(SortedView source,
                      sorted_by_timestamp(*batch, "asof_align: missing timestamp column",
                                          "asof_align: timestamp not i64 nanos"));
  // The row numbers refer to source.view, so the columns below are read from there and not from
  // `batch`.
  const std::vector<int64_t> rows = asof_row_map(timestamp_values(*source.timestamps), grid);
  const auto& schema = source.view->schema();
  arrow::ArrayVector columns;
  columns.reserve(static_cast<size_t>(schema->num_fields()));
  for (int i = 0; i < schema->num_fields(); ++i) {
    const auto& field = schema->field(i);
    const auto& column = source.view->column(i);
    if (field->name() == "timestamp") {
      KX_ASSIGN_OR_RETURN(auto stamps, grid_timestamp_array(grid));
      columns.push_back(std::move(stamps));
      continue;
    }
    // Chosen by the array's actual type. AbsentFill::Default applies even to nullable fields, so
    // grid rows before the first source row become NaN, 0 or false, while nulls in the source stay
    // null.
    switch (column->type_id()) {
      case arrow::Type::DOUBLE:
      case arrow::Type::UINT32:
      case arrow::Type::UINT8:
      case arrow::Type::BOOL: {
        KX_ASSIGN_OR_RETURN(auto gathered,
                            gather_rows(*column, rows, AbsentFill::Default, column->type()));
        columns.push_back(std::move(gathered));
        break;
      }
      default: {
        auto nulls = arrow::MakeArrayOfNull(field->type(), static_cast<int64_t>(grid.size()));
        if (!nulls.ok()) return DataError::arrow(nulls.status());
        columns.push_back(std::move(nulls).ValueUnsafe());
      }
    }
  }
  return assemble_batch(schema, static_cast<int64_t>(grid.size()), std::move(columns));
}

Result<std::shared_ptr<arrow::DoubleArray>> asof_join_f64(std::span<const int64_t> series,
                                                          const arrow::DoubleArray& values,
                                                          std::span<const int64_t> targets) {
  // values[i] belongs to series[i], so `values` needs at least as many rows as `series`. With
  // series {10, 20} and targets {5, 10, 25} the result is NaN, values[0], values[1].
  return gather_f64_nulls_as_nan(values, asof_row_map(series, targets));
}

Result<ExoColumns> asof_join_exo_columns(const arrow::RecordBatch& batch,
                                         std::span<const int64_t> targets) {
  KX_ASSIGN_OR_RETURN(SortedView source,
                      sorted_by_timestamp(batch, "exo batch missing 'timestamp' column",
                                          "exo timestamp is not i64 nanos"));
  const std::vector<int64_t> rows = asof_row_map(timestamp_values(*source.timestamps), targets);
  ExoColumns joined;
  const auto& schema = *source.view->schema();
  for (int i = 0; i < schema.num_fields(); ++i) {
    const std::string& name = schema.field(i)->name();
    if (name == "timestamp" || name == "symbol_id" || name == "is_gap" ||
        name == "gap_fill_method") {
      continue;
    }
    const auto& column = source.view->column(i);
    // Columns of other types are left out without an error, so the result may be empty.
    if (column->type_id() != arrow::Type::DOUBLE) continue;
    KX_ASSIGN_OR_RETURN(
        auto values,
        gather_f64_nulls_as_nan(static_cast<const arrow::DoubleArray&>(*column), rows));
    // Of two Float64 columns with the same name, the later one replaces the earlier.
    joined["exo." + name] = std::move(values);
  }
  return joined;
}

}  // namespace kx_core::alignment
