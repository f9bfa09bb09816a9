/*
 * Puts the bars of several symbols on one ascending timestamp grid. align_symbols orders each
 * batch by time, then either passes the batches through when their timestamp columns are
 * identical, or merges the timestamps and lays each symbol on the result. Laying out is driven by
 * one row map per symbol: it picks the source row for each column value and also tells which grid
 * rows carry a bar of the symbol's own. build_symbol_bar_batch takes the same route for one symbol
 * on a grid the caller supplies. Ordering has to come first, because the merge and the row map
 * only ever move forward.
 */
#include "kx_core/alignment/align.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "kx_common/log.h"
#include "kx_common/pool.h"
#include "kx_common/arrow_util.h"
#include "kx_core/alignment/gather.h"
#include "kx_core/alignment/sort_rows.h"
#include "kx_core/pipeline/phase_clock.h"

namespace kx_core::alignment {

namespace {

using kx_common::DataError;
using kx_common::Result;

// One symbol's batch in ascending timestamp order, with its timestamp column.
struct Prepared {
  SymbolId symbol = 0;
  BatchPtr batch;
  // Must come from `batch` as stored here: positions in this column are used as row numbers of
  // that batch.
  std::shared_ptr<arrow::TimestampArray> timestamps;
};

// Unsorted input is stable-sorted first: the merge and the as-of scan assume ascending rows.
// Sorted input keeps its buffers.
Result<Prepared> prepare(SymbolId symbol, const BatchPtr& batch) {
  KX_ASSIGN_OR_RETURN(auto timestamps, timestamp_column_of(*batch));
  KX_ASSIGN_OR_RETURN(BatchPtr sorted, sorted_copy_or_null(*batch, *timestamps));
  if (sorted == nullptr) return Prepared{symbol, batch, std::move(timestamps)};
  // The column read above is still in the input's order, so it is fetched again from the sorted
  // copy. Keeping the old one would make the row map point at the wrong rows.
  KX_ASSIGN_OR_RETURN(auto sorted_timestamps, timestamp_column_of(*sorted));
  return Prepared{symbol, std::move(sorted), std::move(sorted_timestamps)};
}

// Compares the stored 64-bit values as one block; raw_values() already includes a slice's offset.
// Two empty columns are equal without reaching memcmp, whose pointers might then be null.
bool same_timestamps(const arrow::TimestampArray& a, const arrow::TimestampArray& b) {
  return a.length() == b.length() &&
         (a.length() == 0 || std::memcmp(a.raw_values(), b.raw_values(),
                                         static_cast<size_t>(a.length()) * sizeof(int64_t)) == 0);
}

// Two-cursor merge; equal values are emitted once, a value repeated inside one input stays.
std::vector<int64_t> merge_grid(const std::vector<int64_t>& grid, std::span<const int64_t> more) {
  std::vector<int64_t> merged;
  // A lower bound on the result, since each step takes at most one value from each side. It is
  // also the exact size when both sides hold the same timestamps.
  merged.reserve(std::max(grid.size(), more.size()));
  size_t a = 0;
  size_t b = 0;
  while (a < grid.size() && b < more.size()) {
    // Both cursors move on a match, so {10, 20, 20} merged with {20, 30} gives {10, 20, 20, 30}:
    // the first 20 pairs up and the second is emitted alone.
    if (grid[a] == more[b]) {
      merged.push_back(grid[a]);
      ++a;
      ++b;
    } else if (more[b] < grid[a]) {
      merged.push_back(more[b++]);
    } else {
      merged.push_back(grid[a++]);
    }
  }
  // The loop ends when one side runs out, so at least one of these two inserts adds nothing.
  merged.insert(merged.end(), grid.begin() + static_cast<std::ptrdiff_t>(a), grid.end());
  merged.insert(merged.end(), more.begin() + static_cast<std::ptrdiff_t>(b), more.end());
  return merged;
}

// Own rows are those where the mapped source row changes; nullptr when every row is own.
Result<std::shared_ptr<arrow::BooleanArray>> own_rows_of(const std::vector<int64_t>& rows) {
  const auto n = static_cast<int64_t>(rows.size());
  KX_ARROW_ASSIGN(std::shared_ptr<arrow::Buffer> bits, arrow::AllocateEmptyBitmap(n));
  uint8_t* bitmap = bits->mutable_data();
  int64_t own = 0;
  for (int64_t k = 0; k < n; ++k) {
    const int64_t row = rows[static_cast<size_t>(k)];
    // A negative row means the symbol has no bar yet, and a row equal to the one before it is a
    // bar carried forward. Rows {-1, 0, 0, 1} therefore set bits 1 and 3 only.
    if (row >= 0 && (k == 0 || row != rows[static_cast<size_t>(k - 1)])) {
      arrow::bit_util::SetBit(bitmap, k);
      ++own;
    }
  }
  // An empty grid also ends here, as 0 equals 0.
  if (own == n) return std::shared_ptr<arrow::BooleanArray>();
  return std::make_shared<arrow::BooleanArray>(n, std::move(bits));
}

// The type an array must have to be gathered for a field of `field_type`, with the message
// naming it; nullopt for field types that are not carried (their column becomes all null).
struct Carried {
  arrow::Type::type array_type;
  const char* message;
};
std::optional<Carried> carried(const arrow::DataType& field_type) {
  switch (field_type.id()) {
    case arrow::Type::BOOL:
      return Carried{arrow::Type::BOOL, "expected BooleanArray"};
    case arrow::Type::UINT8:
      return Carried{arrow::Type::UINT8, "expected UInt8Array"};
    case arrow::Type::UINT32:
      return Carried{arrow::Type::UINT32, "expected UInt32Array"};
    case arrow::Type::DOUBLE:
      return Carried{arrow::Type::DOUBLE, "expected Float64Array"};
    case arrow::Type::TIMESTAMP:
      // The unit is checked because gather_rows copies timestamps as plain 64-bit integers
      // whatever their unit.
      if (static_cast<const arrow::TimestampType&>(field_type).unit() == arrow::TimeUnit::NANO) {
        return Carried{arrow::Type::TIMESTAMP, "expected TimestampNanosecondArray"};
      }
      return std::nullopt;
    default:
      return std::nullopt;
  }
}

Result<SymbolAlignment> lay_on_grid(const Prepared& source, std::span<const int64_t> grid,
                                    const std::shared_ptr<arrow::Array>& grid_array) {
  // One map serves every column, which keeps the values of a source bar together on the same grid
  // row.
  const std::vector<int64_t> rows = asof_row_map(timestamp_values(*source.timestamps), grid);
  const auto& schema = source.batch->schema();
  const auto length = static_cast<int64_t>(grid.size());
  arrow::ArrayVector columns;
  columns.reserve(static_cast<size_t>(schema->num_fields()));
  for (int i = 0; i < schema->num_fields(); ++i) {
    const auto& field = schema->field(i);
    if (field->name() == "timestamp") {
      // The symbols laid on one grid share this array instead of each holding a copy.
      columns.push_back(grid_array);
      continue;
    }
    const auto& column = source.batch->column(i);
    const std::optional<Carried> kind = carried(*field->type());
    // The decision rests on the declared field type, not on the array found in the batch. The
    // nulls made here still have to pass assemble_batch, which refuses them in a field declared
    // non-nullable.
    if (!kind) {
      KX_ARROW_ASSIGN(auto nulls, arrow::MakeArrayOfNull(field->type(), length));
      columns.push_back(std::move(nulls));
      continue;
    }
    // gather_rows chooses its copy loop by the array's actual type and labels the result with the
    // field's type, so the two must agree before the call.
    if (column->type_id() != kind->array_type ||
        (kind->array_type == arrow::Type::TIMESTAMP && !is_nanosecond_timestamp(*column))) {
      return DataError::data(kind->message);
    }
    KX_ASSIGN_OR_RETURN(
        auto gathered,
        gather_rows(*column, rows,
                    field->nullable() ? AbsentFill::Null : AbsentFill::Default, field->type()));
    columns.push_back(std::move(gathered));
  }
  KX_ASSIGN_OR_RETURN(BatchPtr aligned, assemble_batch(schema, length, std::move(columns)));
  // Uses the same map as the columns, so the mask and the batch describe the same grid rows.
  KX_ASSIGN_OR_RETURN(auto own_rows, own_rows_of(rows));
  return SymbolAlignment{source.symbol, std::move(aligned), std::move(own_rows)};
}

}  // namespace

// Takes the first column of that name. The type and unit check must precede the cast, and it is
// what lets callers treat the raw values as nanoseconds.
Result<std::shared_ptr<arrow::TimestampArray>> timestamp_column_of(
    const arrow::RecordBatch& batch) {
  const auto column = first_column_named(batch, "timestamp");
  if (column == nullptr) return DataError::data("missing timestamp column");
  if (!is_nanosecond_timestamp(*column)) {
    return DataError::data("timestamp must be TimestampNanosecondArray");
  }
  return std::static_pointer_cast<arrow::TimestampArray>(column);
}

// The batch may be in any order, but `grid` must already be ascending because it is not sorted
// here. The columns are rebuilt even when the grid equals the batch's own timestamps.
Result<SymbolAlignment> build_symbol_bar_batch(SymbolId symbol, const BatchPtr& batch,
                                               std::span<const int64_t> grid) {
  KX_ASSIGN_OR_RETURN(Prepared source, prepare(symbol, batch));
  KX_ASSIGN_OR_RETURN(auto grid_array, grid_timestamp_array(grid));
  return lay_on_grid(source, grid, grid_array);
}

Result<AlignedBars> align_symbols(SymbolBatches bars) {
  if (bars.empty()) return DataError::data("no symbol bars to align");
  // Ascending ids: the merge, the fast-path test and the reported error do not depend on the
  // map's iteration order.
  std::vector<SymbolId> ids;
  ids.reserve(bars.size());
  for (const auto& entry : bars) ids.push_back(entry.first);
  std::sort(ids.begin(), ids.end());

  // at() looks up without inserting, so the workers leave the map unchanged.
  auto prepared_or = kx_common::parallel_map(
      ids.size(), [&](size_t i) { return prepare(ids[i], bars.at(ids[i])); });
  std::vector<Prepared> prepared;
  prepared.reserve(ids.size());
  for (auto& entry : prepared_or) {
    if (!entry.ok()) return std::move(entry).error();
    prepared.push_back(std::move(entry).value());
  }
  // Drops the map's references to the input batches before the aligned columns are built, so an
  // input replaced by a sorted copy need not stay in memory on the map's account.
  bars.clear();

  AlignedBars aligned;
  const arrow::TimestampArray& first = *prepared.front().timestamps;
  // With a single symbol the compared range is empty and the test holds, so a lone symbol also
  // takes the short path.
  const bool shared_grid =
      std::all_of(prepared.begin() + 1, prepared.end(),
                  [&](const Prepared& other) { return same_timestamps(first, *other.timestamps); });
  if (shared_grid) {
    if (prepared.size() > 1) {
      KX_DEBUG(kAlignmentTarget, "alignment fast-path: all symbols share identical timestamps");
    }
    const auto values = timestamp_values(first);
    aligned.timestamps.assign(values.begin(), values.end());
    // The batches move across without their columns being rebuilt. own_rows stays empty, which
    // reads as every row being the symbol's own.
    for (Prepared& entry : prepared) aligned.bars.emplace(entry.symbol, std::move(entry.batch));
    return aligned;
  }

  const auto first_values = timestamp_values(first);
  std::vector<int64_t> grid(first_values.begin(), first_values.end());
  for (size_t i = 1; i < prepared.size(); ++i) {
    // Each pass merges one more ascending column into an ascending grid, so the grid remains
    // ascending for the next pass and for the row maps.
    grid = merge_grid(grid, timestamp_values(*prepared[i].timestamps));
  }
  KX_ASSIGN_OR_RETURN(auto grid_array, grid_timestamp_array(grid));
  auto laid = kx_common::parallel_map(
      prepared.size(), [&](size_t i) { return lay_on_grid(prepared[i], grid, grid_array); });
  for (auto& entry : laid) {
    if (!entry.ok()) return std::move(entry).error();
    SymbolAlignment& symbol = entry.value();
    aligned.bars.emplace(symbol.symbol, std::move(symbol.batch));
    // A symbol without an entry has a bar of its own on every grid row.
    if (symbol.own_rows != nullptr) aligned.own_rows.emplace(symbol.symbol, std::move(symbol.own_rows));
  }
  KX_DEBUG(kAlignmentTarget, "alignment: sorted merge + parallel two-pointer fill",
           {"master_len", grid.size()}, {"symbols", prepared.size()});
  // Moved only at the end, since the workers and the log entry above still read `grid`.
  aligned.timestamps = std::move(grid);
  return aligned;
}

}  // namespace kx_core::alignment
