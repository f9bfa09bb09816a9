#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "kx_common/json/value.h"
#include "kx_common/result.h"
#include "kx_common/time_range.h"
#include "kx_data/asset_class.h"
#include "kx_data/symbol_id.h"

namespace kx_data {

class SqliteRow;

// One row of the symbols table.
struct SymbolInfo {
  SymbolId id = 0;
  std::string ticker;
  AssetClass asset_class = AssetClass::CryptoSpot;
  std::string exchange;
  std::string base_currency;
  std::string quote_currency;
  double tick_size = 0.0;
  double lot_size = 0.0;
  std::optional<double> margin_required;

  bool operator==(const SymbolInfo&) const = default;
};

// One registered version of a dataset.
struct DatasetVersion {
  std::string id;  // UUID v4 text for versions the writers register
  std::string dataset;
  int64_t created_at = 0;  // UTC nanoseconds
  std::string schema_hash;
  uint64_t row_count = 0;
  kx_common::TimeRange time_range;
  std::vector<SymbolId> symbols;
  std::string source_hash;
  kx_common::json::Value metadata;

  bool operator==(const DatasetVersion&) const = default;

  // The record of a row selecting version id, dataset name, created_at, schema_hash,
  // row_count, time_start, time_end, symbols_json, source_hash and metadata, in this order.
  static kx_common::Result<DatasetVersion> from_row(const SqliteRow& row);
};

// How write_bars registers the version it creates.
struct WriteOptions {
  std::string dataset;
  std::string source_hash;
  kx_common::json::Value metadata;
  bool set_active = false;          // make the new version the dataset's only active one
  bool overwrite_existing = false;  // allow replacing stored data
  bool skip_legacy_write = false;
};

}  // namespace kx_data
