#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include <arrow/type_fwd.h>

#include "kx_common/result.h"
#include "kx_etl/ingest_store.h"


namespace kx_etl {

// The arguments of one CSV import, defaults applied.
struct CsvImportRequest {
  std::string csv_path;
  std::string symbol;
  uint32_t symbol_id = 0;
  std::string interval = "1m";
  std::string data_root = "data";
  std::string metadata_db = "metadata/metadata.sqlite";
  std::string exchange = "CSV";
  std::string asset_class = "crypto_spot";
};

// Imports a local bar file into the ingest store: read (any of the three layouts), converted to
// the bar schema in file order, the symbol registered from the first row's time, written, and
// merged into the provider file. A fault before the store is opened leaves nothing on disk.
kx_common::Result<IngestPaths> import_csv_to_store(const CsvImportRequest& request);

// The named column of a CSV batch as doubles, shared. Data "CSV missing '{name}' column" or
// "CSV column '{name}' is not f64".
kx_common::Result<std::shared_ptr<arrow::DoubleArray>> csv_f64_column(
    const arrow::RecordBatch& batch, std::string_view name);

}  // namespace kx_etl
