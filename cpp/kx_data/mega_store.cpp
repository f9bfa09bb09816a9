/*
 * Serves bars from one memory-mapped Parquet file and answers version queries from a SQLite
 * metadata store. open prepares what a load needs: compute kernels, the mapping, the parsed footer
 * and the database. A load asks bar_cache_ first; on a miss, row-group statistics rule out groups,
 * the rest are decoded from the mapping, and rows are then filtered exactly, because statistics
 * can exclude a group but cannot prove that its rows match. A preload runs the same steps for many
 * symbols in parallel and fills the cache under the keys that load_bars looks up. Writes, features
 * and exogenous series are refused with an error.
 */
#include "kx_data/mega_store.h"

#include <arrow/api.h>
#include <arrow/compute/api_vector.h>
#include <arrow/io/memory.h>
#include <fcntl.h>
#include <parquet/arrow/reader.h>
#include <parquet/metadata.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <system_error>

#include "kx_common/arrow_util.h"
#include "kx_common/concat.h"
#include "kx_common/log.h"
#include "kx_common/pool.h"
#include "kx_data/parquet_file.h"
#include "kx_data/parquet_statistics.h"
#include "kx_data/schema.h"
#include "kx_data/store_support/compute_kernels.h"
#include "kx_data/store_support/mapped_file.h"

namespace kx_data {

using kx_common::DataError;
using kx_common::Result;
using kx_common::Status;
using kx_common::TimeRange;

namespace {

constexpr std::string_view kTarget = "kx_data::mega_store";
// Batch size for a single-symbol read. A larger row group arrives in several batches, so
// read_symbol collects a vector and joins it at the end.
constexpr int64_t kLoadBatchRows = 262'144;
constexpr int64_t kPreloadBatchRows = 500'000;

// Reads the calling thread's current errno, so it is meaningful only straight after the call that
// failed.
std::string system_error_text() { return std::error_code(errno, std::system_category()).message(); }

Result<std::shared_ptr<arrow::Buffer>> map_file(const std::string& path) {
  // O_CLOEXEC keeps the descriptor from leaking into programs the process starts with exec.
  const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (descriptor < 0) {
    return DataError::data("opening mega file " + path + ": " + system_error_text());
  }
  // An empty file maps to an empty buffer, which then fails as "not Parquet".
  std::error_code error;
  std::shared_ptr<arrow::Buffer> mapped = map_whole_file(descriptor, error);
  if (mapped == nullptr) return DataError::data("mmap mega file: " + path + ": " + error.message());
  return mapped;
}

// Returns nullptr when the column is missing, is no timestamp or has another unit. The unit must
// be nanoseconds because the raw values are compared directly with the int64 range bounds. The
// pointer is borrowed from the batch and must not outlive it.
const arrow::TimestampArray* nanosecond_timestamps(const arrow::RecordBatch& batch) {
  const auto column = batch.GetColumnByName("timestamp");
  if (column == nullptr || column->type_id() != arrow::Type::TIMESTAMP ||
      static_cast<const arrow::TimestampType&>(*column->type()).unit() != arrow::TimeUnit::NANO) {
    return nullptr;
  }
  return static_cast<const arrow::TimestampArray*>(column.get());
}

// Accepts exactly UINT32, since callers read the raw buffer as uint32_t and another width would be
// misread. The result is borrowed from the batch, and nullptr means missing or of another type.
const arrow::UInt32Array* symbol_ids(const arrow::RecordBatch& batch) {
  const auto column = batch.GetColumnByName("symbol_id");
  if (column == nullptr || column->type_id() != arrow::Type::UINT32) return nullptr;
  return static_cast<const arrow::UInt32Array*>(column.get());
}

// Keeps the rows where keep(row) holds; shares the batch when every row is kept.
template <typename Keep>
Result<BatchPtr> filter_rows(const std::shared_ptr<arrow::RecordBatch>& batch, int64_t rows,
                             Keep keep) {
  // `rows` may be smaller than the batch, and keep is asked only about the rows below it.
  // Reserving one slot per batch row up front is what permits the unchecked UnsafeAppend calls
  // below.
  arrow::BooleanBuilder mask;
  KX_ARROW_TRY(mask.Reserve(batch->num_rows()));
  int64_t kept = 0;
  for (int64_t row = 0; row < rows; ++row) {
    const bool take = keep(row);
    kept += take;
    mask.UnsafeAppend(take);
  }
  // Compared with the batch's full length, not with `rows`, so the batch is shared only if no row
  // at all is dropped.
  if (kept == batch->num_rows()) return batch;
  // Filter needs a mask as long as the batch, so rows past `rows` are marked as dropped. With 5
  // batch rows, rows = 4 and keep true for rows 1 to 3, the mask is 0,1,1,1,0 and 3 rows remain.
  for (int64_t row = rows; row < batch->num_rows(); ++row) mask.UnsafeAppend(false);
  KX_ARROW_ASSIGN(auto mask_array, mask.Finish());
  KX_ARROW_ASSIGN(auto filtered, arrow::compute::Filter(batch, mask_array));
  return filtered.record_batch();
}

// The range is half-open: with start 100 and end 200, a bar at 100 is kept and one at 200 is not.
// The result may be the input batch itself, when all of its rows match.
Result<BatchPtr> filter_symbol_range_shared(const std::shared_ptr<arrow::RecordBatch>& batch,
                                            SymbolId symbol_id, int64_t start, int64_t end) {
  const arrow::TimestampArray* timestamps = nanosecond_timestamps(*batch);
  if (timestamps == nullptr) return DataError::data("missing/invalid timestamp column");
  const arrow::UInt32Array* ids = symbol_ids(*batch);
  if (ids == nullptr) return DataError::data("missing/invalid symbol_id column");
  const int64_t rows = std::min(timestamps->length(), ids->length());
  // raw_values already includes the array's offset, so indexing by row is right for a sliced batch
  // too.
  const int64_t* times = timestamps->raw_values();
  const uint32_t* values = ids->raw_values();
  return filter_rows(batch, rows, [&](int64_t row) {
    return values[row] == symbol_id && times[row] >= start && times[row] < end;
  });
}

// Gives "no data" answers the canonical columns with zero rows, so callers get a batch with a
// schema instead of a null pointer.
BatchPtr empty_bars() { return *arrow::RecordBatch::MakeEmpty(canonical_bar_schema()); }

}  // namespace

// Wraps the same column arrays in a new shared batch, without copying row data, because the filter
// needs a shared_ptr it can hand back unchanged.
Result<BatchPtr> filter_symbol_range(const arrow::RecordBatch& batch, SymbolId symbol_id,
                                     int64_t start, int64_t end) {
  auto shared = arrow::RecordBatch::Make(batch.schema(), batch.num_rows(), batch.columns());
  return filter_symbol_range_shared(shared, symbol_id, start, end);
}

MegaDataStore::MegaDataStore(std::string path, std::shared_ptr<arrow::Buffer> mapped_file,
                             std::shared_ptr<parquet::FileMetaData> file_metadata, MetadataDb db)
    : path_(std::move(path)),
      mapped_file_(std::move(mapped_file)),
      file_metadata_(std::move(file_metadata)),
      db_(std::move(db)) {
  // Reads the member, as the constructor parameter has been moved from by now. If a column is not
  // found its index stays empty, and select_row_groups skips the test on that column.
  symbol_id_column_index_ = leaf_column_index(*file_metadata_->schema(), "symbol_id");
  timestamp_column_index_ = leaf_column_index(*file_metadata_->schema(), "timestamp");
}

Result<std::shared_ptr<MegaDataStore>> MegaDataStore::open(const std::string& path,
                                                           const std::string& metadata_db) {
  KX_INFO(kTarget, "opening mega data store (mmap)", {"path", path});
  // Registering the kernels changes the function registry, which lookups of other threads
  // must not meet halfway: done before the store is handed out, not at its first sort.
  KX_TRY(ensure_compute_kernels());
  KX_ASSIGN_OR_RETURN(auto mapped, map_file(path));
  // The footer is parsed straight from the mapped bytes and kept, so later readers are given it
  // instead of parsing it again.
  auto footer = read_parquet_footer(std::make_shared<arrow::io::BufferReader>(mapped));
  if (!footer.ok()) {
    return DataError::data("reading mega parquet metadata: " + path + ": " +
                           footer.error().detail());
  }
  // Opened after the footer has parsed, because MetadataDb::open creates missing directories and
  // the database file; a wrong mega path thus fails before it leaves a database behind.
  KX_ASSIGN_OR_RETURN(MetadataDb db, MetadataDb::open(metadata_db));
  // The constructor is private, which rules out make_shared, so the object is created with new
  // inside the class's own static method.
  std::shared_ptr<MegaDataStore> store(
      new MegaDataStore(path, std::move(mapped), *std::move(footer), std::move(db)));
  // The sum over the footer's row groups is used just for the log line. There, size_mb is the byte
  // count shifted right by 20, rounded down: 1,572,864 bytes is logged as 1.
  int64_t total_rows = 0;
  const int row_groups = store->file_metadata_->num_row_groups();
  for (int i = 0; i < row_groups; ++i) total_rows += store->file_metadata_->RowGroup(i)->num_rows();
  KX_INFO(kTarget, "mega store ready", {"row_groups", static_cast<uint64_t>(row_groups)},
          {"total_rows", total_rows},
          {"size_mb", static_cast<uint64_t>(store->mapped_file_->size()) >> 20});
  return store;
}

int MegaDataStore::num_row_groups() const { return file_metadata_->num_row_groups(); }

// Takes `symbols` by value so that it can sort its own copy before the statistics test; callers
// may pass ids in any order. The result is in file order, which the loads rely on to keep bars in
// order. If of groups 0 to 3 group 1 fails the symbol test and group 3 the time test, the result
// is {0, 2}.
std::vector<int> MegaDataStore::select_row_groups(std::vector<SymbolId> symbols, int64_t start,
                                                  int64_t end) const {
  std::sort(symbols.begin(), symbols.end());
  std::vector<int> kept;
  for (int i = 0; i < file_metadata_->num_row_groups(); ++i) {
    const auto row_group = file_metadata_->RowGroup(i);
    if (symbol_id_column_index_ &&
        !row_group_may_hold_symbols(*row_group, *symbol_id_column_index_, symbols)) {
      continue;
    }
    if (timestamp_column_index_ &&
        !row_group_may_hold_times(*row_group, *timestamp_column_index_, start, end)) {
      continue;
    }
    kept.push_back(i);
  }
  return kept;
}

namespace {

// A reader over the mapped bytes, reusing the parsed footer.
Result<std::unique_ptr<parquet::arrow::FileReader>> mapped_reader(
    const std::shared_ptr<arrow::Buffer>& mapped, const std::shared_ptr<parquet::FileMetaData>& meta) {
  // Callers get a reader of their own, so preload tasks on different threads share the mapping and
  // footer but no reader state.
  auto reader = open_parquet_reader(std::make_shared<arrow::io::BufferReader>(mapped), meta);
  if (!reader.ok()) return DataError::data("mega parquet reader: " + reader.error().detail());
  return reader;
}

// Reader-build failures come back as Parquet errors, batch failures as Arrow ones.
DataError reading_error(const DataError& error, std::string_view batch_text) {
  if (error.kind() == DataError::Kind::Parquet) {
    return DataError::data("mega parquet reader build: " + error.detail());
  }
  if (error.kind() == DataError::Kind::Arrow) {
    return DataError::data(std::string(batch_text) + error.detail());
  }
  return error;
}

}  // namespace

// Returns the symbol's bars in file order, or an empty canonical batch if nothing matches. It does
// not touch the cache; load_bars does that around it.
Result<BatchPtr> MegaDataStore::read_symbol(SymbolId symbol_id, int64_t start, int64_t end) const {
  const std::vector<int> kept = select_row_groups({symbol_id}, start, end);
  KX_DEBUG(kTarget, "mega store: row group pruning", {"symbol", symbol_id},
           {"total_rg", static_cast<uint64_t>(num_row_groups())},
           {"selected_rg", static_cast<uint64_t>(kept.size())});
  if (kept.empty()) return empty_bars();
  KX_ASSIGN_OR_RETURN(auto reader, mapped_reader(mapped_file_, file_metadata_));
  std::vector<BatchPtr> batches;
  // Remembers an error raised while filtering. Without it, an Arrow error from the filter would
  // come back through `read` and be labelled as a failure to read the row group.
  std::optional<DataError> filter_error;
  const Status read = for_each_parquet_batch(
      *reader, kept, std::nullopt, kLoadBatchRows, [&](BatchPtr batch) -> Status {
        auto filtered = filter_symbol_range_shared(batch, symbol_id, start, end);
        if (!filtered.ok()) {
          filter_error = filtered.error();
          return filtered.error();
        }
        // Batches without a matching row are dropped here, so an empty vector after the loop means
        // that the symbol has no bar in the range.
        if ((*filtered)->num_rows() > 0) batches.push_back(*std::move(filtered));
        return kx_common::ok_status();
      });
  if (!read.ok()) {
    if (filter_error) return *filter_error;
    return reading_error(read.error(), "reading mega row group: ");
  }
  if (batches.empty()) return empty_bars();
  // Row groups are visited in ascending order and batches are appended as they arrive, so joining
  // them keeps the file's timestamp order within the symbol.
  return kx_common::concat_batches(canonical_bar_schema(), batches);
}

// The version argument is ignored, as the store has one file and so one set of bars. A result
// comes from an exact cache entry, from a cached wider range cut down to this one, or from the
// file.
Result<BatchPtr> MegaDataStore::load_bars(SymbolId symbol_id, const TimeRange& range,
                                          std::optional<std::string_view>) const {
  const BarCacheKey key{symbol_id, range.start, range.end, std::nullopt};
  // The callback cuts a cached batch that covers the request. With [0, 100) cached, a request for
  // [20, 50) is filtered from memory and reads no row group.
  KX_ASSIGN_OR_RETURN(
      const BarRangeCache::Lookup found,
      bar_cache_.lookup(key, [&](const BatchPtr& covering) {
        return filter_symbol_range_shared(covering, symbol_id, range.start, range.end);
      }));
  if (found.hit == BarRangeCache::Hit::Exact) return found.batch;
  if (found.hit == BarRangeCache::Hit::Covering) {
    // The cut piece is stored under its own key, so that repeating the request can be an exact hit
    // without filtering again.
    KX_TRY(bar_cache_.insert(key, found.batch, found.generation));
    return found.batch;
  }
  KX_ASSIGN_OR_RETURN(BatchPtr batch, read_symbol(symbol_id, range.start, range.end));
  KX_DEBUG(kTarget, "mega store: loaded bars", {"symbol", symbol_id},
           {"rows", static_cast<uint64_t>(batch->num_rows())});
  // Hands back the generation that the lookup returned before the file was read, so the insert is
  // tied to the cache as it was then.
  KX_TRY(bar_cache_.insert(key, batch, found.generation));
  return batch;
}

// `sorted_symbols` must be ascending, for the binary search, and free of duplicates, or the
// per-symbol loop would emit the same rows twice. A symbol can appear in several pairs, one per
// batch, in file order.
Result<std::vector<std::pair<SymbolId, BatchPtr>>> MegaDataStore::read_row_group_for_symbols(
    int row_group, const std::vector<SymbolId>& sorted_symbols, int64_t start,
    int64_t end) const {
  KX_ASSIGN_OR_RETURN(auto reader, mapped_reader(mapped_file_, file_metadata_));
  std::vector<std::pair<SymbolId, BatchPtr>> pairs;
  std::optional<DataError> batch_error;
  // Records the error and returns it too, so one expression both stops the batch loop and marks
  // the failure as coming from this callback, not from the reader.
  const auto fail = [&batch_error](DataError error) {
    batch_error = error;
    return error;
  };
  const Status read = for_each_parquet_batch(
      *reader, std::vector<int>{row_group}, std::nullopt, kPreloadBatchRows,
      [&](BatchPtr batch) -> Status {
        if (batch->num_rows() == 0) return kx_common::ok_status();
        const arrow::TimestampArray* timestamps = nanosecond_timestamps(*batch);
        if (timestamps == nullptr) return fail(DataError::data("missing timestamp column"));
        const arrow::UInt32Array* ids = symbol_ids(*batch);
        if (ids == nullptr) return fail(DataError::data("missing symbol_id column"));
        const int64_t rows = std::min(timestamps->length(), ids->length());
        // Guards the reads of values[0] and values[rows - 1] below, which need at least one row.
        if (rows == 0) return kx_common::ok_status();
        const int64_t* times = timestamps->raw_values();
        const uint32_t* values = ids->raw_values();
        const auto wanted = [&](SymbolId id) {
          return std::binary_search(sorted_symbols.begin(), sorted_symbols.end(), id);
        };
        // A sorted file: equal first and last ids mean the batch holds that symbol alone.
        if (values[0] == values[rows - 1]) {
          const SymbolId only = values[0];
          if (!wanted(only)) return kx_common::ok_status();
          BatchPtr taken = batch;
          // Times ascend within a symbol, so checking the two ends is enough. For the range [100,
          // 200), times 100 to 190 pass and the batch is shared without a copy, while 90 to 150 go
          // through the row filter.
          if (!(times[0] >= start && times[rows - 1] < end)) {
            auto filtered = filter_rows(batch, rows, [&](int64_t row) {
              return times[row] >= start && times[row] < end;
            });
            if (!filtered.ok()) return fail(filtered.error());
            taken = *std::move(filtered);
          }
          if (taken->num_rows() > 0) pairs.emplace_back(only, std::move(taken));
          return kx_common::ok_status();
        }
        // A batch that spans symbols is scanned once per wanted symbol, so the cost grows with
        // symbols times rows. Symbols without a matching row add no pair.
        for (const SymbolId symbol : sorted_symbols) {
          auto filtered = filter_rows(batch, rows, [&](int64_t row) {
            return values[row] == symbol && times[row] >= start && times[row] < end;
          });
          if (!filtered.ok()) return fail(filtered.error());
          if ((*filtered)->num_rows() > 0) pairs.emplace_back(symbol, *std::move(filtered));
        }
        return kx_common::ok_status();
      });
  if (!read.ok()) {
    if (batch_error) return *batch_error;
    return reading_error(read.error(), "reading mega: ");
  }
  return pairs;
}

Status MegaDataStore::preload(const std::vector<SymbolId>& symbols, const TimeRange& range) const {
  std::vector<SymbolId> sorted = symbols;
  std::sort(sorted.begin(), sorted.end());
  // unique removes just neighbouring repeats, hence the sort before it: {7, 3, 7} becomes {3, 7}.
  // A repeated id would otherwise collect its bars twice from mixed batches.
  sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
  const std::vector<int> kept = select_row_groups(sorted, range.start, range.end);
  KX_INFO(kTarget, "mega store: parallel preload",
          {"total_rg", static_cast<uint64_t>(num_row_groups())},
          {"selected_rg", static_cast<uint64_t>(kept.size())},
          {"symbols", static_cast<uint64_t>(symbols.size())});
  // Nothing is cached on this path; a later load does its own pruning and returns an empty batch.
  if (kept.empty()) return kx_common::ok_status();

  using Pairs = std::vector<std::pair<SymbolId, BatchPtr>>;
  // One slot per row group lets tasks write without a lock, as no two share an index. A slot left
  // empty marks a task that was skipped.
  std::vector<std::optional<Result<Pairs>>> results(kept.size());
  // Relaxed ordering is enough, since the flag only saves work; results are read after
  // parallel_for returns, and errors come from the slots.
  std::atomic<bool> failed{false};
  kx_common::parallel_for(kept.size(), [&](size_t i) {
    if (failed.load(std::memory_order_relaxed)) return;  // a task failed: skip what is left
    results[i].emplace(read_row_group_for_symbols(kept[i], sorted, range.start, range.end));
    if (!results[i]->ok()) failed.store(true, std::memory_order_relaxed);
  });
  // Slots are walked by index, not by completion, so a symbol's batches are grouped in file order
  // however the threads ran. If several tasks failed, the error of the lowest slot is returned,
  // before anything reaches the cache.
  std::map<SymbolId, std::vector<BatchPtr>> grouped;
  for (auto& result : results) {
    if (!result) continue;
    if (!result->ok()) return result->error();
    for (auto& [symbol, batch] : result->value()) grouped[symbol].push_back(std::move(batch));
  }

  return bar_cache_.fill([&](const BarRangeCache::Insert& insert) -> Status {
    uint64_t total_rows = 0;
    // Walks the caller's list, not the deduplicated one. The grouped batches are not moved out, so
    // a repeated symbol gets the same bars again.
    for (const SymbolId symbol : symbols) {
      BatchPtr batch;
      if (const auto found = grouped.find(symbol); found != grouped.end()) {
        KX_ASSIGN_OR_RETURN(batch, kx_common::concat_batches(canonical_bar_schema(), found->second));
        total_rows += static_cast<uint64_t>(batch->num_rows());
      } else {
        // A symbol without bars still gets an entry, so a later load of this range can be answered
        // from the cache.
        batch = empty_bars();
      }
      // The key must be built as in load_bars, with the same range and no fourth part, or
      // preloaded bars would not be found as exact hits.
      insert(BarCacheKey{symbol, range.start, range.end, std::nullopt}, std::move(batch));
    }
    KX_INFO(kTarget, "mega store: preload complete", {"total_rows", total_rows},
            {"symbols", static_cast<uint64_t>(symbols.size())});
    return kx_common::ok_status();
  });
}

Result<BatchPtr> MegaDataStore::load_features(std::string_view, SymbolId, const TimeRange&,
                                              const std::vector<std::string>&) const {
  return DataError::data("MegaDataStore does not support load_features \u2014 use ParquetDataStore");
}

Result<BatchPtr> MegaDataStore::load_exo(std::string_view, const TimeRange&) const {
  return DataError::data("MegaDataStore does not support load_exo \u2014 use ParquetDataStore");
}

Result<std::vector<DatasetVersion>> MegaDataStore::list_versions(std::string_view dataset) const {
  return db_.list_versions(dataset);
}

Result<DatasetVersion> MegaDataStore::active_version(std::string_view dataset) const {
  return db_.active_version(dataset);
}

Result<DatasetVersion> MegaDataStore::write_bars(SymbolId, BatchPtr, WriteOptions) const {
  return DataError::data("MegaDataStore is read-only");
}

// The interval is ignored: the bars come back as the file holds them, through the same cache
// entries as load_bars.
Result<BatchPtr> MegaDataStore::load_bars_at(SymbolId symbol_id, const TimeRange& range,
                                             int64_t) const {
  return load_bars(symbol_id, range, std::nullopt);
}

// Also ignores the interval, which matches load_bars_at, so what is preloaded here is what that
// method finds.
Status MegaDataStore::preload_at(const std::vector<SymbolId>& symbols, const TimeRange& range,
                                 int64_t) const {
  return preload(symbols, range);
}

}  // namespace kx_data
