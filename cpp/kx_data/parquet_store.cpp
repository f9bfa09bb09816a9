/*
 * Opens a bar store over a data directory and serves bar loads from an in-memory range cache,
 * falling back to the partition files. A load asks the cache first; on a miss it checks any
 * requested version against the metadata database, lists the partitions through the layout, reads
 * them in parallel and joins them in path order. Both a slice cut from a wider cached range and a
 * fresh read are put back into the cache under the caller's own range. The version queries pass
 * straight to the metadata database.
 */
#include "kx_data/parquet_store.h"

#include <arrow/api.h>

#include <atomic>
#include <system_error>

#include "kx_common/concat.h"
#include "kx_common/log.h"
#include "kx_common/pool.h"
#include "kx_common/text.h"
#include "kx_data/schema.h"
#include "kx_data/store_support/batch_range.h"
#include "kx_data/store_support/compute_kernels.h"
#include "kx_data/store_support/path_components.h"

namespace kx_data {

using kx_common::DataError;
using kx_common::Result;
using kx_common::Status;
using kx_common::TimeRange;
namespace log = kx_common::log;

namespace {

constexpr std::string_view kTarget = "kx_data::store";

// Tells an absent version from a present one in the span: nullopt reads None, while text is quoted
// and wrapped in Some().
std::string optional_debug(std::optional<std::string_view> text) {
  return text ? "Some(" + kx_common::debug_quote(*text) + ")" : "None";
}

}  // namespace

// The layout is built from the member root_, not the parameter, which has already been moved from
// by then. This relies on root_ being declared ahead of layout_ in the class, since members are
// initialised in declaration order.
ParquetDataStore::ParquetDataStore(std::filesystem::path root, std::string dataset,
                                   MetadataDb metadata)
    : root_(std::move(root)),
      dataset_(std::move(dataset)),
      layout_(std::make_shared<DailyPartitionLayout>(root_)),
      metadata_(std::move(metadata)) {}

Result<std::shared_ptr<ParquetDataStore>> ParquetDataStore::open(
    const std::filesystem::path& data_root, const std::string& metadata_db,
    const std::string& dataset) {
  KX_INFO(kTarget, "opening parquet data store", {"root", data_root.string()},
          {"dataset", dataset});
  // The dataset names the directory every load reads below the root.
  KX_TRY(check_path_component("dataset", dataset));
  // Registering the kernels changes the function registry, which lookups of other threads
  // must not meet halfway: done before the store is handed out, not at its first sort.
  KX_TRY(ensure_compute_kernels());
  std::error_code error;
  // An existing directory is no error here. It runs ahead of MetadataDb::open, so a database path
  // inside the root finds the root in place.
  std::filesystem::create_directories(data_root, error);
  if (error) return DataError::io(data_root.string(), error);
  KX_ASSIGN_OR_RETURN(MetadataDb metadata, MetadataDb::open(metadata_db));
  return std::shared_ptr<ParquetDataStore>(
      new ParquetDataStore(data_root, dataset, std::move(metadata)));
}

Result<BatchPtr> ParquetDataStore::read_bars(SymbolId symbol_id, int64_t start,
                                             int64_t end) const {
  KX_ASSIGN_OR_RETURN(const std::vector<std::filesystem::path> paths,
                      layout_->partitions_in_range(dataset_, symbol_id, start, end));
  // One slot per path, each filled by the task with that index, so tasks share no element and need
  // no lock. A slot stays empty when its task was skipped after a failure.
  std::vector<std::optional<Result<std::vector<BatchPtr>>>> read(paths.size());
  std::atomic<bool> failed{false};
  kx_common::parallel_for(paths.size(), [&](size_t i) {
    if (failed.load(std::memory_order_relaxed)) return;  // a partition failed: skip the rest
    // The index and count tell the reader whether this is an end partition to be cut to [start,
    // end) or an interior one taken whole, so paths must stay in date order.
    read[i].emplace(read_bar_partition(paths[i], i, paths.size(), start, end));
    if (!read[i]->ok()) failed.store(true, std::memory_order_relaxed);
  });
  std::vector<BatchPtr> batches;
  // Walking the slots by index restores date order whatever order the tasks finished in. An empty
  // slot can be passed over without losing rows, because it implies that some other slot holds an
  // error, which is returned here. With several failures the one with the lowest index is
  // reported.
  for (auto& partition : read) {
    if (!partition) continue;
    if (!partition->ok()) return partition->error();
    for (auto& batch : partition->value()) batches.push_back(std::move(batch));
  }
  // The schema is given explicitly rather than taken from the first batch, as a range without
  // partitions has no batch to take it from.
  KX_ASSIGN_OR_RETURN(BatchPtr bars, kx_common::concat_batches(canonical_bar_schema(), batches));
  KX_DEBUG(kTarget, "loaded bars", {"symbol", symbol_id},
           {"partitions", static_cast<uint64_t>(paths.size())},
           {"rows", static_cast<uint64_t>(bars->num_rows())});
  return bars;
}

Result<BatchPtr> ParquetDataStore::load_bars(SymbolId symbol_id, const TimeRange& range,
                                             std::optional<std::string_view> version) const {
  const log::Span span(log::Level::Debug, kTarget, "load_bars",
                       {{"symbol", symbol_id},
                        {"range", log::Field::Raw{range.debug()}},
                        {"version", log::Field::Raw{optional_debug(version)}}});
  const auto entered = span.enter();
  // The version is part of the key, though it selects no files: read_bars takes no version, and
  // the name is only checked for existence below.
  BarCacheKey key{symbol_id, range.start, range.end,
                  version ? std::optional<std::string>(*version) : std::nullopt};
  // The generation in the result is obtained before any file is read and handed back with either
  // insert. Keep this value rather than asking for a newer one after the read, or the insert would
  // no longer refer to the state the lookup saw.
  KX_ASSIGN_OR_RETURN(const BarRangeCache::Lookup found,
                      bar_cache_.lookup(key, [&](const BatchPtr& covering) {
                        return filter_time_range(covering, range.start, range.end);
                      }));
  if (found.hit == BarRangeCache::Hit::Exact) {
    KX_DEBUG(kTarget, "cache hit (exact)", {"symbol", symbol_id},
             {"rows", static_cast<uint64_t>(found.batch->num_rows())});
    return found.batch;
  }
  if (found.hit == BarRangeCache::Hit::Covering) {
    KX_DEBUG(kTarget, "cache hit (superset slice)", {"symbol", symbol_id},
             {"rows", static_cast<uint64_t>(found.batch->num_rows())},
             {"superset_rows", static_cast<uint64_t>(found.superset_rows)});
    // Stored under the requested range too, beside the wider entry it was cut from.
    KX_TRY(bar_cache_.insert(std::move(key), found.batch, found.generation));
    return found.batch;
  }
  // Reached on a cache miss only, and before any partition is read, so an unknown version costs no
  // file access.
  if (version) {
    KX_ASSIGN_OR_RETURN(const bool known, metadata_.check_version(dataset_, *version));
    if (!known) {
      return DataError::data("requested version '" + std::string(*version) +
                             "' does not exist for dataset '" + dataset_ + "'");
    }
  }
  KX_ASSIGN_OR_RETURN(BatchPtr bars, read_bars(symbol_id, range.start, range.end));
  KX_TRY(bar_cache_.insert(std::move(key), bars, found.generation));
  return bars;
}

Result<std::vector<DatasetVersion>> ParquetDataStore::list_versions(
    std::string_view dataset) const {
  return metadata_.list_versions(dataset);
}

Result<DatasetVersion> ParquetDataStore::active_version(std::string_view dataset) const {
  return metadata_.active_version(dataset);
}

// Does nothing and reports success; bars enter the cache when load_bars reads them.
Status ParquetDataStore::preload(const std::vector<SymbolId>&, const TimeRange&) const {
  return kx_common::ok_status();
}

// The interval is ignored: the stored bars come back as they are, with no version check.
Result<BatchPtr> ParquetDataStore::load_bars_at(SymbolId symbol_id, const TimeRange& range,
                                                int64_t) const {
  return load_bars(symbol_id, range, std::nullopt);
}

Status ParquetDataStore::preload_at(const std::vector<SymbolId>&, const TimeRange&,
                                    int64_t) const {
  return kx_common::ok_status();
}

}  // namespace kx_data
