/*
 * Puts one symbol id on the rows of a batch, measures their gaps and writes them to the store,
 * each step working on the stamped batch and ending the call on an error. Gap findings travel back
 * beside the stored version.
 */
#include "kx_etl/ingest_bars.h"

#include <arrow/api.h>

#include "kx_common/arrow_util.h"
#include "kx_common/log.h"

namespace kx_etl {

using kx_common::DataError;
using kx_common::Result;

namespace {

Result<std::shared_ptr<arrow::RecordBatch>> stamp_symbol_id(
    const std::shared_ptr<arrow::RecordBatch>& batch, uint32_t symbol_id) {
  // Arrow gives -1 for an absent name and also for one shared by several columns, so both end in
  // this error.
  const int position = batch->schema()->GetFieldIndex("symbol_id");
  if (position < 0) return DataError::data("missing symbol_id column");
  KX_ARROW_ASSIGN(auto ids,
                  arrow::MakeArrayFromScalar(arrow::UInt32Scalar(symbol_id), batch->num_rows()));
  // Builds a new batch and leaves the caller's as it was. The old field is kept, so a symbol_id
  // column declared as anything but UInt32 fails here.
  KX_ARROW_ASSIGN(auto stamped, batch->SetColumn(position, batch->schema()->field(position), ids));
  return stamped;
}

}  // namespace

Result<IngestOutcome> ingest_bars_to_store(const std::shared_ptr<const kx_data::StoreBackend>& store,
                                           const std::shared_ptr<arrow::RecordBatch>& batch,
                                           uint32_t symbol_id, kx_data::WriteOptions options) {
  const kx_common::log::Span span(kx_common::log::Level::Info, "kx_etl", "ingest_bars_to_store",
                                  {{"symbol_id", symbol_id}});
  const auto entered = span.enter();
  KX_ASSIGN_OR_RETURN(auto stamped, stamp_symbol_id(batch, symbol_id));
  KX_ASSIGN_OR_RETURN(auto reports, check_bar_gaps(*stamped));
  KX_ASSIGN_OR_RETURN(auto version, store->write_bars(symbol_id, stamped, std::move(options)));
  return IngestOutcome{std::move(stamped), std::move(version), std::move(reports)};
}

}  // namespace kx_etl
