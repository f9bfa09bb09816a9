#pragma once

#include <string>

#include "kx_data/store.h"

namespace kx_data {

// Serves one bar batch held in memory (a single Parquet file read whole), whatever the symbol,
// range or version asked for. Immutable, so it needs no lock.
class MockDataStore final : public StoreBackend {
 public:
  // The batch's columns are shared, never copied.
  MockDataStore(BatchPtr batch, std::string version_id);

  // The single built-in version of dataset "bars_1m".
  DatasetVersion version_info() const;

  kx_common::Result<BatchPtr> load_bars(SymbolId symbol_id, const kx_common::TimeRange& range,
                                        std::optional<std::string_view> version) const override;
  kx_common::Result<BatchPtr> load_features(std::string_view feature_set, SymbolId symbol_id,
                                            const kx_common::TimeRange& range,
                                            const std::vector<std::string>& columns) const override;
  kx_common::Result<BatchPtr> load_exo(std::string_view series,
                                       const kx_common::TimeRange& range) const override;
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

 private:
  BatchPtr held_batch() const;

  BatchPtr batch_;
  std::string version_id_;
};

}  // namespace kx_data
