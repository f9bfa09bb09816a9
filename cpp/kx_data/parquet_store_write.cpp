/*
 * Splits a batch of one symbol's bars into UTC days, writes one Parquet partition per day and
 * records the write as a new dataset version. All checks on the batch, the dataset name and
 * existing partitions come before the first file is touched. Each partition is then merged, sorted
 * and committed on its own under a file lock, so the days are not one transaction: a failure
 * midway keeps the days already committed and registers no version. The bar cache is cleared for
 * the symbol as soon as at least one day has been written.
 */
#include <arrow/api.h>
#include <parquet/arrow/reader.h>

#include <algorithm>
#include <map>
#include <system_error>

#include "kx_common/civil.h"
#include "kx_common/concat.h"
#include "kx_common/log.h"
#include "kx_common/uuid.h"
#include "kx_data/parquet_file.h"
#include "kx_data/parquet_store.h"
#include "kx_data/schema.h"
#include "kx_data/store_support/atomic_file.h"
#include "kx_data/store_support/batch_range.h"
#include "kx_data/store_support/file_write_lock.h"
#include "kx_data/store_support/path_components.h"
#include "kx_data/store_support/version_registration.h"
#include "kx_data/sort_dedup.h"
#include "kx_data/timestamp_order.h"
#include "kx_data/write_options_debug.h"

namespace kx_data {

using kx_common::DataError;
using kx_common::Result;
using kx_common::Status;
namespace log = kx_common::log;

namespace {

constexpr std::string_view kTarget = "kx_data::store";
constexpr int64_t kNanosPerDay = 86'400'000'000'000;

// A status query that fails counts as absence, so the caller goes on as if the partition were new.
bool entry_exists(const std::filesystem::path& path) {
  std::error_code error;
  return std::filesystem::exists(std::filesystem::status(path, error)) && !error;
}

// Every row of a stored partition, in the canonical layout.
Result<BatchPtr> read_whole_partition(const std::filesystem::path& path) {
  // The error code is kept so that an open failure is reported as an I/O error with the system's
  // reason, while a file that opens but is not Parquet gives a Parquet error carrying the path.
  std::error_code error;
  auto file = open_for_reading(path, error);
  if (file == nullptr) return DataError::io(path.string(), error);
  KX_ASSIGN_OR_RETURN(auto reader,
                      kx_common::naming(open_parquet_reader(std::move(file)), path.string()));
  KX_ASSIGN_OR_RETURN(auto batches,
                      kx_common::naming(read_parquet_batches(*reader, std::nullopt, std::nullopt,
                                                             131'072),
                                        path.string()));
  return kx_common::concat_batches(canonical_bar_schema(), batches);
}

}  // namespace

Status ParquetDataStore::write_partition(const std::filesystem::path& path, const BatchPtr& rows,
                                         bool overwrite_existing) const {
  // Serialises writers of this partition across every store object and process, so a merge
  // never loses a concurrent write's rows.
  const FileWriteLock lock(path);
  // Must come before the existence test below; otherwise two writers could both find no partition
  // and the second would replace the first one's rows.
  KX_TRY(lock.status());
  BatchPtr content = rows;
  if (entry_exists(path)) {
    // Created since the batch's paths were checked.
    if (!overwrite_existing) {
      return DataError::data("partition already exists and overwrite is disabled: " +
                             path.string());
    }
    // Keep the stored bars of the day that the new rows do not replace.
    KX_ASSIGN_OR_RETURN(BatchPtr stored, read_whole_partition(path));
    // Stored rows go first and new rows second. Keep this order: it is the only thing that tells
    // old from new when the deduplication below meets equal timestamps.
    KX_ASSIGN_OR_RETURN(content, kx_common::concat_batches(rows->schema(), {stored, rows}));
  }
  // Runs for a new partition as well, so unsorted input or repeated timestamps within the batch
  // are settled before the file is written.
  KX_ASSIGN_OR_RETURN(content, sort_dedup_by_timestamp(content));
  KX_ASSIGN_OR_RETURN(auto file, AtomicFile::create(path));
  // A failed write returns before commit, so the target path is given its new content only after
  // the whole batch has been encoded.
  KX_TRY(write_parquet_batch(*content, file->stream()));
  return file->commit();
}

Result<DatasetVersion> ParquetDataStore::write_bars(SymbolId symbol_id, BatchPtr batch,
                                                    WriteOptions options) const {
  const log::Span span(log::Level::Debug, kTarget, "write_bars",
                       {{"symbol", symbol_id},
                        {"opts", log::Field::Raw{write_options_debug(options)}}});
  const auto entered = span.enter();
  // Has to come first: the static casts of columns 0 and 1 below do no type check of their own and
  // rely on the canonical bar layout.
  KX_TRY(validate_bar_batch(*batch));
  const auto& ids = static_cast<const arrow::UInt32Array&>(*batch->column(1));
  for (int64_t row = 0; row < ids.length(); ++row) {
    if (ids.Value(row) != symbol_id) {
      return DataError::data("symbol mismatch at row " + std::to_string(row) + ": expected " +
                             std::to_string(symbol_id) + ", got " +
                             std::to_string(ids.Value(row)));
    }
  }
  KX_TRY(check_path_component("dataset", options.dataset));
  // Before any partition is written, so a batch whose range cannot be recorded writes nothing.
  KX_ASSIGN_OR_RETURN(const kx_common::TimeRange range, batch_time_range(*batch));

  // Rows grouped by UTC day, in day order (which is the partition paths' order).
  const auto& timestamps = static_cast<const arrow::TimestampArray&>(*batch->column(0));
  std::map<int64_t, std::vector<int64_t>> days;
  for (int64_t row = 0; row < timestamps.length(); ++row) {
    // Floor division keeps times before 1970 in the right day: timestamp -1 gives day -1, whereas
    // truncating division would give 0 and mix it with 1 January 1970.
    days[kx_common::floor_div(timestamps.Value(row), kNanosPerDay)].push_back(row);
  }
  std::vector<std::filesystem::path> paths;
  paths.reserve(days.size());
  for (const auto& [day, rows] : days) {
    // Any row of the group would give the same path, as the path depends only on the day. A group
    // has at least one row, since it is created by adding one.
    paths.push_back(layout_->partition_path(options.dataset, symbol_id, timestamps.Value(rows[0])));
  }
  // A refused write leaves every partition as it was.
  if (!options.overwrite_existing) {
    // Checks all days before writing any. write_partition repeats the test under its lock, because
    // a partition may appear between the two.
    for (const auto& path : paths) {
      if (entry_exists(path)) {
        return DataError::data("partition already exists and overwrite is disabled: " +
                               path.string());
      }
    }
  }

  size_t written = 0;
  Status outcome;
  auto day = days.begin();
  // The map iterator advances in step with i, so paths[i] and day->second describe the same day;
  // paths was filled by walking the same map.
  for (size_t i = 0; i < paths.size() && outcome.ok(); ++i, ++day) {
    std::error_code error;
    std::filesystem::create_directories(paths[i].parent_path(), error);
    if (error) {
      // Failures leave the loop instead of returning, so that the cache invalidation below still
      // runs for days already written.
      outcome = DataError::io(paths[i].parent_path().string(), error);
      break;
    }
    auto rows = take_rows(batch, day->second);
    if (!rows.ok()) {
      outcome = std::move(rows).error();
      break;
    }
    outcome = write_partition(paths[i], *rows, options.overwrite_existing);
    if (outcome.ok()) ++written;
  }
  // Loads must see what reached the disk, even when a later partition failed.
  if (written > 0) bar_cache_.invalidate(symbol_id);
  if (!outcome.ok()) return outcome.error();

  DatasetVersion version;
  KX_ASSIGN_OR_RETURN(version.id, kx_common::uuid_v4());
  version.dataset = options.dataset;
  KX_ASSIGN_OR_RETURN(version.created_at, current_time_nanos());
  version.schema_hash = compute_schema_hash(*batch->schema());
  // Counts the rows handed in, not those in the files, which can differ after merging and
  // deduplication.
  version.row_count = static_cast<uint64_t>(batch->num_rows());
  version.time_range = range;
  version.symbols = {symbol_id};
  version.source_hash = std::move(options.source_hash);
  version.metadata = std::move(options.metadata);
  // Comes last, so a version is registered only once all its partitions are committed. If
  // registration fails, the error is returned but the files stay.
  KX_TRY(metadata_.register_version(options.dataset, version, root_.string(), options.set_active));
  KX_DEBUG(kTarget, "wrote bars", {"rows", static_cast<uint64_t>(batch->num_rows())});
  return version;
}

}  // namespace kx_data
