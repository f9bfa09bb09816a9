#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "kx_common/result.h"
#include "kx_data/arrow_ipc_store.h"
#include "kx_data/asset_class.h"
#include "kx_data/records.h"

namespace kx_etl {

// What an ingest hands back for the caller to open: the two arguments as given and the ingest
// root, {data_root}/mega.
struct IngestPaths {
  std::string data_root;
  std::string metadata_db;
  std::string ingest_root;
};

struct IngestStore {
  std::filesystem::path root;  // {data_root}/mega
  std::shared_ptr<kx_data::ArrowIpcDataStore> store;
};

// Creates {data_root}/mega with its parents and opens the Arrow IPC store there, which opens or
// creates the metadata database and brings its schema up to date.
kx_common::Result<IngestStore> open_ingest_store(std::string_view data_root,
                                                 std::string_view metadata_db);

// Refuses, before anything is registered or written, an exchange (as lower-cased for its
// directory), interval or symbol that is not one plain path component, and names of the files
// the ingest writes below `data_root` (the provider file, the symbol's bar file) that are too
// long for the file system.
kx_common::Status check_provider_file_names(std::string_view data_root, uint32_t symbol_id,
                                            std::string_view exchange, std::string_view interval,
                                            std::string_view symbol);

// Base and quote currency of a ticker: split at the first '/', else the first '-', else a
// known quote suffix (USDT, USDC, BUSD, then USD, BTC, ETH, EUR), else UNKNOWN twice.
std::pair<std::string, std::string> split_ticker(std::string_view ticker);

// Records the symbol (id, ticker, asset class, exchange as given, currencies from the ticker,
// active from `valid_from`) and its mapping from the lower-cased exchange and raw symbol, in one
// transaction, so neither row is ever left without the other.
kx_common::Status register_symbol(const kx_data::ArrowIpcDataStore& store, uint32_t symbol_id,
                                  std::string_view symbol, std::string_view exchange,
                                  kx_data::AssetClass asset_class, int64_t valid_from);

// Dataset bars_1m, active, overwriting; only 1-minute bars go to the store's own bar file.
kx_data::WriteOptions ingest_write_options(std::string source, int64_t interval_ns);

// Merges the written batch into root/{exchange lower-cased}/{interval}/{symbol}.arrow, the file
// the store reads back as the symbol's provider bars: earlier ranges stay, a repeated timestamp
// takes the new row. Returns the file's path.
kx_common::Result<std::filesystem::path> write_provider_file(
    const std::filesystem::path& root, std::string_view exchange, std::string_view interval,
    std::string_view symbol, const std::shared_ptr<arrow::RecordBatch>& written);

// The three texts for the entry points.
IngestPaths ingest_paths(std::string_view data_root, std::string_view metadata_db,
                         const std::filesystem::path& root);

}  // namespace kx_etl
