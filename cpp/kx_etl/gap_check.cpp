/*
 * Measures, per symbol, how many bars are flagged as gaps and how long the longest run of them is.
 * check_bar_gaps validates three columns, splits the rows by symbol and has report_of sort each
 * group by time and count. Only the is_gap flag matters: a bar absent from the batch is not
 * noticed. Bad columns or nulls fail the whole check, whereas an overlong run is just an issue
 * inside that symbol's report.
 */
#include "kx_etl/gap_check.h"

#include <arrow/api.h>

#include <algorithm>
#include <map>
#include <utility>

namespace kx_etl {

using kx_common::DataError;
using kx_common::Result;

namespace {

// The limit is inclusive: a run of 60 passes and 61 raises an issue. The message in report_of
// spells out 60 as text, so both have to change together.
constexpr uint64_t kMaxConsecutiveGap = 60;

// Fetches a column and tests its type through `accepts`, which the caller's unchecked casts depend
// on. `expected` only words the error.
Result<std::shared_ptr<arrow::Array>> typed_column(const arrow::RecordBatch& batch,
                                                   const std::string& name,
                                                   bool (*accepts)(const arrow::DataType&),
                                                   const char* expected) {
  const auto column = batch.GetColumnByName(name);
  if (column == nullptr) return DataError::data("missing bar column '" + name + "'");
  if (!accepts(*column->type())) {
    return DataError::data("column '" + name + "' must be " + expected);
  }
  return column;
}

// The two values of a row that matter once it has been assigned to its symbol.
struct Entry {
  int64_t timestamp;
  bool is_gap;
};

// Reorders `entries` in place and needs at least one of them, because the ratio divides by their
// number.
SymbolGapReport report_of(uint32_t symbol_id, std::vector<Entry>& entries) {
  // Runs are counted over neighbouring rows, so time order must come first. Stability keeps rows
  // with equal timestamps in batch order, which makes the run length repeatable.
  std::stable_sort(entries.begin(), entries.end(),
                   [](const Entry& a, const Entry& b) { return a.timestamp < b.timestamp; });
  SymbolGapReport report;
  report.symbol_id = symbol_id;
  report.rows = entries.size();
  uint64_t run = 0;
  for (const Entry& entry : entries) {
    if (entry.is_gap) {
      ++report.gap_count;
      // The run is incremented before the comparison, so the current row is included. Flags gap,
      // gap, bar, gap give a count of 3, a longest run of 2 and a ratio of 0.75.
      report.max_consecutive_gap = std::max(report.max_consecutive_gap, ++run);
    } else {
      run = 0;
    }
  }
  report.gap_ratio = static_cast<double>(report.gap_count) / static_cast<double>(report.rows);
  if (report.max_consecutive_gap > kMaxConsecutiveGap) {
    report.issues.push_back("symbol " + std::to_string(symbol_id) + ": max consecutive gap (" +
                            std::to_string(report.max_consecutive_gap) +
                            ") exceeded threshold 60");
  }
  return report;
}

}  // namespace

Result<std::vector<SymbolGapReport>> check_bar_gaps(const arrow::RecordBatch& batch) {
  std::vector<SymbolGapReport> reports;
  // Returns before the column checks, so an empty batch passes even without the required columns.
  if (batch.num_rows() == 0) return reports;
  KX_ASSIGN_OR_RETURN(
      auto ids, typed_column(batch, "symbol_id",
                             [](const arrow::DataType& type) { return type.id() == arrow::Type::UINT32; },
                             "UInt32"));
  KX_ASSIGN_OR_RETURN(
      auto stamps,
      typed_column(batch, "timestamp",
                   [](const arrow::DataType& type) {
                     // The type id is tested first because the cast to TimestampType is valid only
                     // for timestamps. The time zone is not examined.
                     return type.id() == arrow::Type::TIMESTAMP &&
                            static_cast<const arrow::TimestampType&>(type).unit() ==
                                arrow::TimeUnit::NANO;
                   },
                   "Timestamp(ns)"));
  KX_ASSIGN_OR_RETURN(
      auto gaps, typed_column(batch, "is_gap",
                              [](const arrow::DataType& type) { return type.id() == arrow::Type::BOOL; },
                              "Boolean"));
  const auto& id_values = static_cast<const arrow::UInt32Array&>(*ids);
  const auto& stamp_values = static_cast<const arrow::TimestampArray&>(*stamps);
  const auto& gap_values = static_cast<const arrow::BooleanArray&>(*gaps);

  // An ordered map, so reports come out by ascending symbol id whatever the row order. A group
  // exists only once a row is added, so none is empty.
  std::map<uint32_t, std::vector<Entry>> groups;
  for (int64_t row = 0; row < batch.num_rows(); ++row) {
    // When several columns are null in one row, the first in this order is named. The first such
    // row ends the check without any reports.
    const char* null_column = id_values.IsNull(row)      ? "symbol_id"
                              : stamp_values.IsNull(row) ? "timestamp"
                              : gap_values.IsNull(row)   ? "is_gap"
                                                         : nullptr;
    if (null_column != nullptr) {
      return DataError::data("column '" + std::string(null_column) + "' contains null at row " +
                             std::to_string(row));
    }
    groups[id_values.Value(row)].push_back({stamp_values.Value(row), gap_values.Value(row)});
  }
  reports.reserve(groups.size());
  for (auto& [symbol_id, entries] : groups) reports.push_back(report_of(symbol_id, entries));
  return reports;
}

}  // namespace kx_etl
