/*
 * Loads feature sets and exogenous series, both stored as Parquet files but found in different
 * ways. Features are kept per symbol and listed by the partition layout, while a series has one
 * directory of month files for everyone. Both paths then read the files in full, join the batches
 * and cut the result to the requested range. Neither goes through the bar cache, so a repeated
 * call reads the disk again.
 */
#include <arrow/api.h>
#include <parquet/arrow/reader.h>

#include <algorithm>
#include <limits>
#include <system_error>

#include "kx_common/concat.h"
#include "kx_data/exo_months.h"
#include "kx_data/parquet_file.h"
#include "kx_data/parquet_store.h"
#include "kx_data/store_support/batch_range.h"
#include "kx_data/store_support/path_components.h"
#include "kx_data/timestamp_order.h"

namespace kx_data {

using kx_common::DataError;
using kx_common::Result;
using kx_common::TimeRange;

namespace {

// Upper limit on rows per decoded batch; a file of 300,000 rows therefore arrives as at least
// three batches, which are joined again later.
constexpr int64_t kBatchRows = 131'072;

// The non-empty batches of the files, one after another, read as Parquet whatever their
// extension. With `columns`, only "timestamp" and the listed top-level columns are read.
Result<std::vector<BatchPtr>> read_parquet_files(const std::vector<std::filesystem::path>& paths,
                                                 const std::vector<std::string>* columns) {
  std::vector<BatchPtr> batches;
  for (const auto& path : paths) {
    std::error_code error;
    auto file = open_for_reading(path, error);
    if (file == nullptr) return DataError::data("opening " + path.string() + ": " + error.message());
    KX_ASSIGN_OR_RETURN(auto reader,
                        kx_common::naming(open_parquet_reader(std::move(file)), path.string()));
    // Left absent when no column list is given, which makes the reader return all columns. An
    // empty list is different: it still selects "timestamp" alone, which the later cut to the
    // range needs.
    std::optional<std::vector<int>> leaves;
    if (columns != nullptr) {
      leaves = leaf_columns_of_fields(*reader, [columns](std::string_view name) {
        return name == "timestamp" ||
               std::find(columns->begin(), columns->end(), name) != columns->end();
      });
    }
    KX_ASSIGN_OR_RETURN(auto read, kx_common::naming(read_parquet_batches(*reader, std::nullopt,
                                                                           leaves, kBatchRows),
                                                      path.string()));
    // Dropping empty batches lets callers use batches.empty() to detect files that exist but hold
    // no rows.
    for (auto& batch : read) {
      if (batch->num_rows() > 0) batches.push_back(std::move(batch));
    }
  }
  return batches;
}

// Needs at least one batch, because the schema comes from the first; both callers return an error
// for an empty list beforehand. The cut is needed since files are read whole: a range starting at
// noon still brings in that day's morning rows. A cut that leaves no rows is not treated as an
// error here.
Result<BatchPtr> concat_and_cut(const std::vector<BatchPtr>& batches, const TimeRange& range) {
  KX_ASSIGN_OR_RETURN(BatchPtr joined,
                      kx_common::concat_batches(batches.front()->schema(), batches));
  return filter_time_range(joined, range.start, range.end);
}

}  // namespace

Result<BatchPtr> ParquetDataStore::load_features(std::string_view feature_set, SymbolId symbol_id,
                                                 const TimeRange& range,
                                                 const std::vector<std::string>& columns) const {
  // The name becomes part of a directory path below, so it is checked before any path is built
  // from it.
  KX_TRY(check_path_component("feature set", feature_set));
  const std::string sub = "features/" + std::string(feature_set);
  KX_ASSIGN_OR_RETURN(const auto paths,
                      layout_->partitions_in_range(sub, symbol_id, range.start, range.end));
  const std::string name = "'" + std::string(feature_set) + "' symbol " + std::to_string(symbol_id);
  if (paths.empty()) return DataError::data("no feature partitions found for " + name + " in range");
  KX_ASSIGN_OR_RETURN(const auto batches, read_parquet_files(paths, &columns));
  if (batches.empty()) return DataError::data("feature partitions for " + name + " are empty");
  // Rows keep the order of the files and of the rows within them; unlike load_exo, no sort
  // follows.
  return concat_and_cut(batches, range);
}

Result<BatchPtr> ParquetDataStore::load_exo(std::string_view series,
                                            const TimeRange& range) const {
  KX_TRY(check_path_component("exogenous series", series));
  const std::filesystem::path dir = root_ / "exo" / std::string(series);
  std::error_code error;
  // A missing directory, a plain file and a failed status query all give the same error, distinct
  // from the one for a directory without months in range.
  if (!std::filesystem::is_directory(dir, error) || error) {
    return DataError::data("exo data directory not found: " + dir.string());
  }
  // The end is exclusive, and the smallest int64 has no predecessor to serve as the last included
  // instant.
  if (range.end == std::numeric_limits<int64_t>::min()) {
    return DataError::time_range("range end underflow while listing exo partitions");
  }
  KX_ASSIGN_OR_RETURN(const auto paths, exo_month_files(dir, range.start, range.end));
  if (paths.empty()) {
    return DataError::data("no exo partitions found for '" + std::string(series) + "' in range");
  }
  KX_ASSIGN_OR_RETURN(const auto batches, read_parquet_files(paths, nullptr));
  if (batches.empty()) {
    return DataError::data("exo partitions for '" + std::string(series) + "' are empty");
  }
  KX_ASSIGN_OR_RETURN(BatchPtr rows, concat_and_cut(batches, range));
  // Months come in date order; rows inside a month file may not.
  return sort_by_timestamp(rows);
}

}  // namespace kx_data
