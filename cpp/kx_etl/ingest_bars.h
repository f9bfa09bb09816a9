#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "kx_common/result.h"
#include "kx_data/records.h"
#include "kx_data/store.h"
#include "kx_etl/gap_check.h"

namespace kx_etl {

// What one ingest wrote.
struct IngestOutcome {
  std::shared_ptr<arrow::RecordBatch> written;  // the batch handed to the store, ids stamped
  kx_data::DatasetVersion version;
  std::vector<SymbolGapReport> gap_reports;
};

// The one way ingested bars enter the store: every row stamped with `symbol_id` (the other
// columns shared, not copied), the gap check run, then the store's write. Nothing is written
// when a step before the write fails; a gap finding never fails the call.
kx_common::Result<IngestOutcome> ingest_bars_to_store(
    const std::shared_ptr<const kx_data::StoreBackend>& store,
    const std::shared_ptr<arrow::RecordBatch>& batch, uint32_t symbol_id,
    kx_data::WriteOptions options);

}  // namespace kx_etl
