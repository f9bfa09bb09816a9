#pragma once

#include <cstdint>
#include <string>

#include "kx_etl/ingest_pipeline.h"

namespace kx_etl::testing {

// A binance BTCUSDT ingest from 2025-01-01T00:00:00Z to `end` into the given store paths.
inline IngestRequest btcusdt_request(uint32_t symbol_id, std::string end, std::string data_root,
                                     std::string metadata_db) {
  IngestRequest request;
  request.provider = "binance";
  request.symbol = "BTCUSDT";
  request.symbol_id = symbol_id;
  request.start = "2025-01-01T00:00:00Z";
  request.end = std::move(end);
  request.data_root = std::move(data_root);
  request.metadata_db = std::move(metadata_db);
  return request;
}

}  // namespace kx_etl::testing
