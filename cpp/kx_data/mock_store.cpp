/*
 * Answers store requests from a single batch in memory, ignoring the arguments that would select
 * data. Bar reads go through one helper that hands out the held columns, and version queries
 * through one fixed description of the batch. Features, exogenous series and writes return an
 * unsupported error, while preloading succeeds at once because there is nothing to fetch.
 */
#include "kx_data/mock_store.h"

#include <arrow/api.h>

#include <limits>

#include "kx_data/schema.h"

namespace kx_data {

using kx_common::DataError;
using kx_common::Result;
using kx_common::Status;
using kx_common::TimeRange;

MockDataStore::MockDataStore(BatchPtr batch, std::string version_id)
    : batch_(std::move(batch)), version_id_(std::move(version_id)) {
  // Holding nothing is holding no rows.
  if (batch_ == nullptr) batch_ = *arrow::RecordBatch::MakeEmpty(canonical_bar_schema());
}

// Only the id and the row count come from the held data; the other fields are constants, whatever
// the batch contains.
DatasetVersion MockDataStore::version_info() const {
  DatasetVersion version;
  version.id = version_id_;
  version.dataset = "bars_1m";
  version.created_at = 1;
  version.schema_hash = "memory";
  version.row_count = static_cast<uint64_t>(batch_->num_rows());
  // Covers every instant from the epoch on, so it says nothing about the times really present in
  // the batch.
  version.time_range = TimeRange{0, std::numeric_limits<int64_t>::max()};
  version.symbols = {1};
  version.source_hash = "memory";
  version.metadata = kx_common::json::Value::Object{};
  return version;
}

// Builds a new RecordBatch object on each call around the same column arrays, so no row data is
// copied.
BatchPtr MockDataStore::held_batch() const {
  return arrow::RecordBatch::Make(batch_->schema(), batch_->num_rows(), batch_->columns());
}

// No filtering takes place: a request for symbol 7 over a range of ten nanoseconds still gets
// every held row.
Result<BatchPtr> MockDataStore::load_bars(SymbolId, const TimeRange&,
                                          std::optional<std::string_view>) const {
  return held_batch();
}

// The interval is ignored too; bars are not resampled.
Result<BatchPtr> MockDataStore::load_bars_at(SymbolId, const TimeRange&, int64_t) const {
  return held_batch();
}

Result<BatchPtr> MockDataStore::load_features(std::string_view, SymbolId, const TimeRange&,
                                              const std::vector<std::string>&) const {
  return DataError::unsupported("in-memory store");
}

Result<BatchPtr> MockDataStore::load_exo(std::string_view, const TimeRange&) const {
  return DataError::unsupported("in-memory store");
}

// Any dataset name, even an unknown one, gets the same one-element list.
Result<std::vector<DatasetVersion>> MockDataStore::list_versions(std::string_view) const {
  return std::vector<DatasetVersion>{version_info()};
}

Result<DatasetVersion> MockDataStore::active_version(std::string_view) const {
  return version_info();
}

Result<DatasetVersion> MockDataStore::write_bars(SymbolId, BatchPtr, WriteOptions) const {
  return DataError::unsupported("in-memory store");
}

Status MockDataStore::preload(const std::vector<SymbolId>&, const TimeRange&) const {
  return kx_common::ok_status();
}

Status MockDataStore::preload_at(const std::vector<SymbolId>&, const TimeRange&, int64_t) const {
  return kx_common::ok_status();
}

}  // namespace kx_data
