/*
 * Serves bars, provider files and exogenous series from a directory of Arrow IPC files, with
 * symbol details from a metadata database. A bar load picks a resolution, looks in the shared
 * cache, and on a miss resolves the symbol's file and reads the range from it. The result enters
 * the cache only if the symbol's generation is unchanged since the lookup. Preloading follows the
 * same path for many symbols in parallel, while provider and exogenous loads go past the cache.
 */
#include "kx_data/arrow_ipc_store.h"

#include <arrow/api.h>

#include <atomic>
#include <mutex>
#include <utility>

#include "kx_common/concat.h"
#include "kx_common/log.h"
#include "kx_common/pool.h"
#include "kx_data/arrow_ipc_io.h"
#include "kx_data/store_support/batch_range.h"
#include "kx_data/store_support/compute_kernels.h"
#include "kx_data/store_support/path_components.h"
#include "kx_data/unicode_lower.h"

namespace kx_data {

namespace fs = std::filesystem;
using kx_common::DataError;
using kx_common::Result;
using kx_common::Status;
using kx_common::TimeRange;

namespace {

constexpr std::string_view kTarget = "kx_data::arrow_ipc_store";

constexpr IpcReadTexts kExoTexts{"failed to open exo file ", "failed to read exo Arrow IPC ",
                                 "exo IPC read error: "};

// Exchange names compare ignoring ASCII case only.
bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  // Adding 32 turns 'A' (65) into 'a' (97). Other bytes, including those of non-ASCII letters,
  // must match exactly.
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// Symbol 42 is stored as "42.arrow".
fs::path symbol_file_name(SymbolId symbol) { return std::to_string(symbol) + ".arrow"; }

}  // namespace

ArrowIpcDataStore::ArrowIpcDataStore(fs::path root, std::shared_ptr<MetadataDb> metadata)
    : root_(std::move(root)), metadata_(std::move(metadata)) {}

Result<std::shared_ptr<ArrowIpcDataStore>> ArrowIpcDataStore::open(const std::string& root,
                                                                   const std::string& metadata_db) {
  KX_INFO(kTarget, "opening Arrow IPC data store", {"path", root});
  // Registering the kernels changes the function registry, which lookups of other threads
  // must not meet halfway: done before the store is handed out, not at its first sort.
  KX_TRY(ensure_compute_kernels());
  std::error_code error;
  if (!fs::is_directory(root, error)) {
    return DataError::data("Arrow IPC directory not found: " + root);
  }
  // For the log only, and it looks just at files named by id. A store with neither directory still
  // opens, since provider files may serve it.
  for (const StoredResolution& resolution : kStoredResolutions) {
    const fs::path directory = fs::path(root) / resolution.directory;
    if (has_arrow_files(directory)) {
      KX_INFO(kTarget, "resolution available", {"resolution", resolution.label},
              {"dir", directory.string()});
    }
  }
  KX_ASSIGN_OR_RETURN(MetadataDb db, MetadataDb::open(metadata_db));
  return std::shared_ptr<ArrowIpcDataStore>(
      new ArrowIpcDataStore(root, std::make_shared<MetadataDb>(std::move(db))));
}

Result<std::optional<fs::path>> ArrowIpcDataStore::resolve_symbol_file(
    SymbolId symbol, const StoredResolution& resolution) const {
  using Found = std::optional<fs::path>;
  // An unknown id, a database failure or a ticker that names no single file (such a ticker
  // can have no provider file) falls back to the file named by the id.
  if (auto info = metadata_->symbol_by_id(symbol);
      info.ok() && check_path_component("ticker", info->ticker).ok()) {
    KX_ASSIGN_OR_RETURN(std::string exchange, unicode_lowercase(info->exchange));
    KX_ASSIGN_OR_RETURN(fs::path provider_file,
                        provider_file_path(root_, exchange, resolution.label, info->ticker));
    KX_ASSIGN_OR_RETURN(auto presence, file_presence(provider_file));
    // A provider file wins over the file named by the id when both exist.
    if (presence) return Found(std::move(provider_file));
  }
  fs::path own_file = root_ / resolution.directory / symbol_file_name(symbol);
  KX_ASSIGN_OR_RETURN(auto presence, file_presence(own_file));
  if (presence) return Found(std::move(own_file));
  return Found();
}

Result<BatchPtr> ArrowIpcDataStore::read_symbol(SymbolId symbol, const ChosenResolution& chosen,
                                                int64_t start, int64_t end) const {
  KX_ASSIGN_OR_RETURN(auto file, resolve_symbol_file(symbol, chosen.resolution));
  // With no file found, the id's path is passed on anyway: read_bar_file_range finds it missing
  // and gives an empty batch, so an unknown symbol is not an error here.
  return read_bar_file_range(file ? *file : chosen.directory / symbol_file_name(symbol), start,
                             end);
}

Result<BatchPtr> ArrowIpcDataStore::load_bars_at(SymbolId symbol, const TimeRange& range,
                                                 int64_t interval_nanos) const {
  const ChosenResolution chosen = choose_resolution(root_, interval_nanos);
  // The key holds the resolution that was chosen, so one-minute and five-minute requests for the
  // same range share an entry when both are served from minutes.
  const IpcCacheKey key{symbol, range.start, range.end, chosen.resolution.base_interval};
  uint64_t generation = 0;
  KX_ASSIGN_OR_RETURN(BatchPtr cached, cache_.read([&](const IpcBarCache& cache) {
    // Taken in the same cache read as the lookup and before the file is opened. Taken after
    // reading, it could already include a write that the rows do not.
    generation = cache.generation(symbol);
    const auto found = cache.entries.find(key);
    return found == cache.entries.end() ? BatchPtr() : found->second;
  }));
  // Null means a miss. A cached range without bars is a real batch with zero rows and is returned
  // as a hit.
  if (cached != nullptr) return cached;

  // The file is read outside the cache callbacks, so a slow read does not hold up other users of
  // the cache. Two threads missing the same key may both read it.
  KX_ASSIGN_OR_RETURN(BatchPtr batch, read_symbol(symbol, chosen, range.start, range.end));
  KX_DEBUG(kTarget, "Arrow IPC: loaded bars", {"symbol", symbol},
           {"resolution", chosen.resolution.label}, {"rows", batch->num_rows()});
  // If the generation was 3 at the lookup and a write has made it 4, the batch still goes to the
  // caller but is not kept, and the next load reads the file again.
  KX_TRY(cache_.write_whole_changes([&](IpcBarCache& cache) {
    // A write of the symbol since the lookup may have replaced what was read.
    if (cache.generation(symbol) == generation) cache.entries.insert_or_assign(key, batch);
  }));
  return batch;
}

Result<BatchPtr> ArrowIpcDataStore::load_bars(SymbolId symbol, const TimeRange& range,
                                              std::optional<std::string_view>) const {
  // Asks for minutes, but choose_resolution may still answer with hour bars when only those are
  // stored. The last argument has no effect.
  return load_bars_at(symbol, range, kMinuteNanos);
}

Status ArrowIpcDataStore::preload_at(const std::vector<SymbolId>& symbols, const TimeRange& range,
                                     int64_t interval_nanos) const {
  const ChosenResolution chosen = choose_resolution(root_, interval_nanos);
  KX_INFO(kTarget, "Arrow IPC store: parallel preload", {"symbols", symbols.size()},
          {"resolution", chosen.resolution.label});
  // generations[i] belongs to symbols[i], as batches[i] does below. All are taken before any file
  // is read, for the same reason as in load_bars_at.
  KX_ASSIGN_OR_RETURN(std::vector<uint64_t> generations,
                      cache_.read([&](const IpcBarCache& cache) {
                        std::vector<uint64_t> seen;
                        seen.reserve(symbols.size());
                        for (SymbolId symbol : symbols) seen.push_back(cache.generation(symbol));
                        return seen;
                      }));

  // Each task writes only its own slot, so the vector needs no lock. It is sized in advance
  // because growing it would move slots under other threads.
  std::vector<BatchPtr> batches(symbols.size());
  std::atomic<bool> failed{false};
  std::mutex first_error_mutex;
  std::optional<DataError> first_error;
  kx_common::parallel_for(symbols.size(), [&](size_t i) {
    // Only a hint to skip work that no longer matters, so relaxed order is enough: a task that
    // misses the flag merely reads one more file. The error itself is guarded by the mutex.
    if (failed.load(std::memory_order_relaxed)) return;
    auto batch = read_symbol(symbols[i], chosen, range.start, range.end);
    if (batch.ok()) {
      batches[i] = std::move(batch).value();
      return;
    }
    std::lock_guard lock(first_error_mutex);
    // Keeps the error that takes the lock first, which need not belong to the earliest symbol in
    // the list.
    if (!first_error) first_error = std::move(batch).error();
    failed.store(true, std::memory_order_relaxed);
  });
  // Returns before the cache is touched, so a failed preload adds no entries. Past this point no
  // task was skipped and each slot holds a batch.
  if (first_error) return std::move(*first_error);

  // One cache change covers all symbols. A symbol written since the start is left out on its own
  // while the others are still inserted.
  KX_ASSIGN_OR_RETURN(int64_t total_rows, cache_.write_whole_changes([&](IpcBarCache& cache) {
    int64_t total = 0;
    for (size_t i = 0; i < symbols.size(); ++i) {
      // Counted before the generation check, so the logged total is rows read, not rows cached. A
      // symbol listed twice is counted twice.
      total += batches[i]->num_rows();
      if (cache.generation(symbols[i]) != generations[i]) continue;
      cache.entries.insert_or_assign(
          IpcCacheKey{symbols[i], range.start, range.end, chosen.resolution.base_interval},
          batches[i]);
    }
    return total;
  }));
  KX_INFO(kTarget, "Arrow IPC store: preload complete", {"total_rows", total_rows});
  return kx_common::ok_status();
}

Status ArrowIpcDataStore::preload(const std::vector<SymbolId>& symbols,
                                  const TimeRange& range) const {
  return preload_at(symbols, range, kMinuteNanos);
}

Result<BatchPtr> ArrowIpcDataStore::load_provider_bars(std::string_view provider,
                                                       std::string_view symbol,
                                                       std::string_view interval,
                                                       const TimeRange& range) const {
  // Asking for "5m" tries 5m, then 1h, then 1m, and returns the bars of the first file found as
  // they are stored, without resampling. A found file with no rows in range gives an empty batch
  // and ends the search.
  for (std::string_view tried : {interval, std::string_view("1h"), std::string_view("1m")}) {
    KX_ASSIGN_OR_RETURN(fs::path path, provider_file_path(root_, provider, tried, symbol));
    KX_ASSIGN_OR_RETURN(auto presence, file_presence(path));
    // Anything but a regular file, such as a directory of that name, is passed over. A status that
    // cannot be read ends the search with an error.
    if (presence && presence->type() == fs::file_type::regular) {
      return read_bar_file_range(path, range.start, range.end);
    }
  }
  return DataError::data("provider data not found: " + std::string(provider) + "/" +
                         std::string(interval) + "/" + std::string(symbol) +
                         ".arrow (also tried 1h, 1m)");
}

Result<BatchPtr> ArrowIpcDataStore::load_exo(std::string_view series,
                                             const TimeRange& range) const {
  // Checked before the name becomes part of a path, so a series cannot name a file outside the exo
  // directory.
  KX_TRY(check_path_component("exogenous series name", series));
  const std::string name(series);
  const fs::path path = root_ / "exo" / (name + ".arrow");
  KX_ASSIGN_OR_RETURN(auto presence, file_presence(path));
  if (!presence || presence->type() != fs::file_type::regular) {
    return DataError::data("exo data file not found: " + path.string() +
                           ". Use kx.register_exo() to create it.");
  }
  KX_ASSIGN_OR_RETURN(auto batches, read_ipc_batches(path, kExoTexts));
  // front() below needs at least one batch. A file whose batches have no rows passes this test and
  // yields an empty result.
  if (batches.empty()) return DataError::data("exo '" + name + "' file is empty");
  KX_ASSIGN_OR_RETURN(BatchPtr joined, kx_common::concat_batches(batches.front()->schema(),
                                                                 batches));
  auto timestamps = timestamp_column(*joined);
  if (!timestamps.ok()) {
    // The two cases are told apart by the exact text from timestamp_column; if that text changes,
    // a missing column would be reported as one of the wrong type.
    return DataError::data(timestamps.error().detail() == "missing timestamp column"
                               ? "exo '" + name + "' missing 'timestamp' column"
                               : "exo '" + name + "' timestamp is not TimestampNanosecond");
  }
  // Filters the joined rows one by one, so unlike read_bar_file_range this does not judge batches
  // by their first and last rows.
  return filter_rows_by_timestamp(joined, **timestamps, range.start, range.end);
}

Result<std::string> ArrowIpcDataStore::equivalent_symbol(SymbolId symbol,
                                                         std::string_view exchange) const {
  KX_ASSIGN_OR_RETURN(SymbolInfo info, metadata_->symbol_by_id(symbol));
  // On the symbol's own exchange the answer is its own ticker, with no search.
  if (equal_ignoring_ascii_case(info.exchange, exchange)) return info.ticker;
  const std::string_view asset_class = asset_class_name(info.asset_class);
  // The symbol's own quote currency comes first, then the fixed list in this order. A symbol
  // quoted in USD tries USD, USDT, USD, USDC and EUR; the repeat costs a lookup but cannot change
  // the answer. The views point into info, which must outlive the loop.
  const std::string_view quotes[] = {info.quote_currency, "USDT", "USD", "USDC", "EUR"};
  for (std::string_view quote : quotes) {
    // Any failure of one lookup, a missing symbol or the database alike, moves to the next.
    auto found = metadata_->find_symbol(info.base_currency, quote, asset_class, exchange);
    if (found.ok()) return found->ticker;
  }
  return DataError::symbol_not_found("no " + std::string(asset_class) + " equivalent for " +
                                     info.ticker + " (" + info.base_currency + ") on " +
                                     std::string(exchange));
}

Result<SymbolInfo> ArrowIpcDataStore::symbol_info_for_id(SymbolId symbol) const {
  // Unlike resolve_symbol_file, which falls back to the id's file, this passes a failed lookup on
  // to the caller.
  return metadata_->symbol_by_id(symbol);
}

Result<std::vector<DatasetVersion>> ArrowIpcDataStore::list_versions(
    std::string_view dataset) const {
  return metadata_->list_versions(dataset);
}

Result<DatasetVersion> ArrowIpcDataStore::active_version(std::string_view dataset) const {
  return metadata_->active_version(dataset);
}

Result<BatchPtr> ArrowIpcDataStore::load_features(std::string_view, SymbolId, const TimeRange&,
                                                  const std::vector<std::string>&) const {
  // Fails for any arguments, so a caller learns that features are unsupported and does not mistake
  // an empty batch for missing data.
  return DataError::data("ArrowIpcDataStore does not support load_features");
}

}  // namespace kx_data
