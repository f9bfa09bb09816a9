#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kx_common/json/value.h"
#include "kx_common/result.h"
#include "kx_data/records.h"

struct sqlite3;

namespace kx_data {

// One provider's raw symbol mapped to a symbol id from `valid_from` (UTC nanoseconds) on.
struct SymbolMapping {
  std::string provider;
  std::string raw_symbol;
  SymbolId symbol_id = 0;
  int64_t valid_from = 0;
  std::optional<int64_t> valid_to;
};

// The SQLite database of datasets, dataset versions, symbols and symbol mappings beside the bar
// files. A handle shares one connection between its copies; a mutex serialises every operation
// on it, and SQLite's file locks arbitrate between handles on the same file (each connection
// waits a few seconds for a lock instead of failing at once).
class MetadataDb {
 public:
  // Creates the parent directory and the file when missing and brings the schema to migration
  // "0001_initial".
  static kx_common::Result<MetadataDb> open(const std::string& path);

  kx_common::Result<SymbolInfo> symbol_by_id(SymbolId id) const;
  // Ordered by id.
  kx_common::Result<std::vector<SymbolInfo>> list_symbols() const;
  // Currencies and exchange compare ignoring ASCII case, the asset-class name exactly.
  kx_common::Result<SymbolInfo> find_symbol(std::string_view base_currency,
                                            std::string_view quote_currency,
                                            std::string_view asset_class,
                                            std::string_view exchange) const;
  // Inserts the symbol or replaces every column of the row with its id.
  kx_common::Status upsert_symbol(const SymbolInfo& symbol, std::optional<int64_t> active_from,
                                  std::optional<int64_t> active_to,
                                  const kx_common::json::Value& metadata) const;
  // Inserts the mapping or replaces symbol_id and valid_to of the row with the same provider,
  // raw symbol and valid_from.
  kx_common::Status upsert_symbol_mapping(const SymbolMapping& mapping) const;
  // Both upserts in one write transaction: either both rows are written or neither is.
  kx_common::Status upsert_symbol_with_mapping(const SymbolInfo& symbol,
                                               std::optional<int64_t> active_from,
                                               std::optional<int64_t> active_to,
                                               const kx_common::json::Value& metadata,
                                               const SymbolMapping& mapping) const;

  // Newest first; an unknown dataset has none.
  kx_common::Result<std::vector<DatasetVersion>> list_versions(std::string_view dataset) const;
  // The newest active version.
  kx_common::Result<DatasetVersion> active_version(std::string_view dataset) const;
  kx_common::Result<bool> check_version(std::string_view dataset,
                                        std::string_view version_id) const;
  // In one write transaction: creates the dataset when it is new, deactivates its versions when
  // `set_active`, inserts the version. Nothing remains of a failed registration.
  kx_common::Status register_version(std::string_view dataset, const DatasetVersion& version,
                                     std::string_view parquet_root, bool set_active) const;

 private:
  struct Connection;
  friend class MetadataDbTestAccess;

  explicit MetadataDb(std::shared_ptr<Connection> connection)
      : connection_(std::move(connection)) {}

  kx_common::Status migrate() const;
  // Runs `body`, which may write, on the connection under the mutex. An allocation that fails
  // inside it rolls back its open transaction and returns the out-of-memory error; any other
  // exception escaping `body`, or a transaction that cannot be rolled back, marks the connection
  // unusable ("sqlite connection mutex poisoned") and propagates.
  kx_common::Status with_lock(const std::function<kx_common::Status(sqlite3*)>& body) const;
  // Runs `body`, which only reads, under the mutex: it changes nothing, so nothing escaping it
  // marks the connection unusable (a failed allocation returns the out-of-memory error).
  kx_common::Status with_read_lock(const std::function<kx_common::Status(sqlite3*)>& body) const;

  std::shared_ptr<Connection> connection_;
};

// The record of a symbols row selecting id, ticker, asset_class, exchange, base_currency,
// quote_currency, tick_size, lot_size and margin_required, in this order.
kx_common::Result<SymbolInfo> symbol_from_row(const SqliteRow& row);

}  // namespace kx_data
