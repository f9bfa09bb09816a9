#pragma once

#include <arrow/type_fwd.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kx_common/result.h"
#include "kx_common/time_range.h"
#include "kx_data/records.h"
#include "kx_data/symbol_id.h"

namespace kx_data {

using BatchPtr = std::shared_ptr<arrow::RecordBatch>;

// The one interface through which the engine reads and writes local market data. Stores are
// shared between threads and every operation is const: implementations keep caches and database
// handles behind their own locks. Operations a store does not provide keep the refusals below.
class StoreBackend {
 public:
  virtual ~StoreBackend() = default;

  // Bars of the symbol at the store's base resolution within the range; no rows is an empty
  // batch of the bar schema, not an error. `version` names a registered version.
  virtual kx_common::Result<BatchPtr> load_bars(SymbolId symbol_id,
                                                const kx_common::TimeRange& range,
                                                std::optional<std::string_view> version) const = 0;
  virtual kx_common::Result<BatchPtr> load_features(
      std::string_view feature_set, SymbolId symbol_id, const kx_common::TimeRange& range,
      const std::vector<std::string>& columns) const = 0;
  // A `timestamp` column of nanosecond timestamps and Float64 value columns.
  virtual kx_common::Result<BatchPtr> load_exo(std::string_view series,
                                               const kx_common::TimeRange& range) const = 0;
  // Refuses with Data "load_provider_bars not supported by this store".
  virtual kx_common::Result<BatchPtr> load_provider_bars(std::string_view provider,
                                                         std::string_view symbol,
                                                         std::string_view interval,
                                                         const kx_common::TimeRange& range) const;
  // Refuses with Data "symbol_info_for_id not supported by this store".
  virtual kx_common::Result<SymbolInfo> symbol_info_for_id(SymbolId symbol_id) const;
  // The ticker of the same instrument on `exchange`; refuses with the symbol_info_for_id text.
  virtual kx_common::Result<std::string> equivalent_symbol(SymbolId symbol_id,
                                                           std::string_view exchange) const;
  // Newest first.
  virtual kx_common::Result<std::vector<DatasetVersion>> list_versions(
      std::string_view dataset) const = 0;
  virtual kx_common::Result<DatasetVersion> active_version(std::string_view dataset) const = 0;
  // Validates the batch, stores it for the symbol and registers a new version.
  virtual kx_common::Result<DatasetVersion> write_bars(SymbolId symbol_id, BatchPtr batch,
                                                       WriteOptions options) const = 0;
  // May warm a cache; no other visible effect. Does nothing by default.
  virtual kx_common::Status preload(const std::vector<SymbolId>& symbols,
                                    const kx_common::TimeRange& range) const;
  // load_bars for a caller that states its bar interval (nanoseconds); by default the interval
  // is not used.
  virtual kx_common::Result<BatchPtr> load_bars_at(SymbolId symbol_id,
                                                   const kx_common::TimeRange& range,
                                                   int64_t interval_nanos) const;
  // preload at the stated interval; by default preload.
  virtual kx_common::Status preload_at(const std::vector<SymbolId>& symbols,
                                       const kx_common::TimeRange& range,
                                       int64_t interval_nanos) const;
};

}  // namespace kx_data
