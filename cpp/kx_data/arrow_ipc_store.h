#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "kx_data/arrow_ipc_cache.h"
#include "kx_data/arrow_ipc_layout.h"
#include "kx_data/metadata.h"
#include "kx_data/store.h"
#include "kx_data/store_support/poisonable_lock.h"

namespace kx_data {

// The store over a directory of Arrow IPC files:
//   R/bars_1m/N.arrow, R/bars_1h/N.arrow   one symbol's bars at a stored resolution
//   R/E/I/T.arrow                          ticker T of exchange or provider E at interval I
//   R/exo/S.arrow                          exogenous series S
// Bars come back at a stored resolution (a minute or an hour), never resampled. Loads are cached
// for the store's lifetime; a file write of a symbol drops its entries.
class ArrowIpcDataStore final : public StoreBackend {
 public:
  // Fails when root is not a directory or the metadata database cannot be opened.
  static kx_common::Result<std::shared_ptr<ArrowIpcDataStore>> open(
      const std::string& root, const std::string& metadata_db);

  kx_common::Result<BatchPtr> load_bars(SymbolId symbol_id, const kx_common::TimeRange& range,
                                        std::optional<std::string_view> version) const override;
  kx_common::Result<BatchPtr> load_features(std::string_view feature_set, SymbolId symbol_id,
                                            const kx_common::TimeRange& range,
                                            const std::vector<std::string>& columns) const override;
  kx_common::Result<BatchPtr> load_exo(std::string_view series,
                                       const kx_common::TimeRange& range) const override;
  kx_common::Result<BatchPtr> load_provider_bars(std::string_view provider,
                                                 std::string_view symbol,
                                                 std::string_view interval,
                                                 const kx_common::TimeRange& range) const override;
  kx_common::Result<SymbolInfo> symbol_info_for_id(SymbolId symbol_id) const override;
  kx_common::Result<std::string> equivalent_symbol(SymbolId symbol_id,
                                                   std::string_view exchange) const override;
  kx_common::Result<std::vector<DatasetVersion>> list_versions(
      std::string_view dataset) const override;
  kx_common::Result<DatasetVersion> active_version(std::string_view dataset) const override;
  kx_common::Result<DatasetVersion> write_bars(SymbolId symbol_id, BatchPtr batch,
                                               WriteOptions options) const override;
  kx_common::Status preload(const std::vector<SymbolId>& symbols,
                            const kx_common::TimeRange& range) const override;
  kx_common::Result<BatchPtr> load_bars_at(SymbolId symbol_id, const kx_common::TimeRange& range,
                                           int64_t interval_nanos) const override;
  kx_common::Status preload_at(const std::vector<SymbolId>& symbols,
                               const kx_common::TimeRange& range,
                               int64_t interval_nanos) const override;

  const std::filesystem::path& root() const { return root_; }
  // The metadata database the store was opened with.
  const MetadataDb& metadata() const { return *metadata_; }

  // The file that holds symbol N at `resolution`: the provider file of the symbol's exchange
  // (lowercased) and ticker when it exists, else R/<directory>/N.arrow when that exists, else
  // none. An unknown symbol is not an error; a ticker or exchange that is not one plain path
  // component is.
  kx_common::Result<std::optional<std::filesystem::path>> resolve_symbol_file(
      SymbolId symbol, const StoredResolution& resolution) const;

 private:
  friend class ArrowIpcDataStoreTestAccess;

  ArrowIpcDataStore(std::filesystem::path root, std::shared_ptr<MetadataDb> metadata);

  // The symbol's rows in [start, end) at the chosen resolution, read from its file.
  kx_common::Result<BatchPtr> read_symbol(SymbolId symbol, const ChosenResolution& chosen,
                                          int64_t start, int64_t end) const;
  // Merges the batch into R/bars_1m/N.arrow and returns the file's new content.
  kx_common::Result<BatchPtr> write_legacy_file(SymbolId symbol, const BatchPtr& batch) const;
  // Drops every cached entry of the symbol and bumps its generation; skipped when poisoned.
  void invalidate_symbol(SymbolId symbol) const;

  std::filesystem::path root_;
  std::shared_ptr<MetadataDb> metadata_;
  mutable PoisonableLock<IpcBarCache> cache_{"cache lock poisoned"};
};

}  // namespace kx_data
