#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "kx_common/result.h"
#include "kx_connectors/async/runtime.h"
#include "kx_connectors/data_connector.h"
#include "kx_etl/ingest_store.h"

namespace kx_etl {

// Receives (stage, count, fraction, message) reports: "fetch" while downloading, then "store"
// and "done". Called on the ingest's calling thread only, one report at a time.
using ProgressCallback =
    std::function<void(std::string_view stage, uint64_t count, double fraction,
                       std::string_view message)>;

// The arguments of one network ingest, defaults applied.
struct IngestRequest {
  std::string provider;
  std::string symbol;
  uint32_t symbol_id = 0;
  std::string start;  // RFC 3339
  std::string end;    // RFC 3339, excluded
  std::string interval = "1m";
  std::optional<std::string> dataset;  // databento only
  std::string data_root = "data";
  std::string metadata_db = "metadata/metadata.sqlite";
  std::optional<std::string> exchange;  // none: the provider text
  std::string asset_class = "crypto_spot";
};

// One chunk of the requested range: [start, end), 1,000 bars wide except maybe the last.
struct FetchChunk {
  int64_t start;
  int64_t end;
};

// The range cut into 1,000-bar chunks; at least one for a non-empty range, and no sum overflows.
std::vector<FetchChunk> fetch_chunks(int64_t start, int64_t end, int64_t interval_ns);

// Concurrent downloads per provider: 2 for dydx and bitstamp, 8 for the others.
size_t fetch_permits(std::string_view provider);

// Downloads the symbol's bars over the range from the connector, chunk by chunk on `runtime`
// (with at most fetch_permits requests in flight), and writes them into the ingest store with
// their provider file. The symbol is registered before the download and stays registered when
// it fails; nothing else is written unless every chunk arrived. Downloaded rows are kept to the
// requested range, ordered by time and de-duplicated (a later chunk's row wins), since a venue
// may include the end bound or repeat a boundary bar. Blocks the calling thread, which runs
// every step except the downloads and makes every progress report.
kx_common::Result<IngestPaths> ingest_with_connector(
    kx_connectors::async::Runtime& runtime,
    std::unique_ptr<const kx_connectors::DataConnector> connector, const IngestRequest& request,
    const ProgressCallback* progress);

}  // namespace kx_etl
