// Bar writing of the Arrow IPC store: the one operation that changes its files.
#include <arrow/api.h>

#include "kx_common/concat.h"
#include "kx_common/log.h"
#include "kx_data/arrow_ipc_io.h"
#include "kx_data/arrow_ipc_store.h"
#include "kx_data/schema.h"
#include "kx_data/sort_dedup.h"
#include "kx_data/store_support/file_write_lock.h"
#include "kx_data/store_support/version_registration.h"

namespace kx_data {

namespace fs = std::filesystem;
using kx_common::DataError;
using kx_common::Result;

namespace {

constexpr std::string_view kTarget = "kx_data::arrow_ipc_store";

}  // namespace

Result<DatasetVersion> ArrowIpcDataStore::write_bars(SymbolId symbol, BatchPtr batch,
                                                     WriteOptions options) const {
  KX_TRY(validate_bar_batch(*batch));
  if (options.skip_legacy_write) {
    KX_ASSIGN_OR_RETURN(DatasetVersion version,
                        register_written_version(*metadata_, root_.string(), symbol, *batch,
                                                 options));
    KX_DEBUG(kTarget, "wrote bars (skip_legacy)", {"symbol", symbol},
             {"rows", batch->num_rows()});
    return version;
  }
  KX_ASSIGN_OR_RETURN(BatchPtr written, write_legacy_file(symbol, batch));
  return register_written_version(*metadata_, root_.string(), symbol, *written, options);
}

Result<BatchPtr> ArrowIpcDataStore::write_legacy_file(SymbolId symbol,
                                                      const BatchPtr& batch) const {
  const fs::path directory = root_ / kMinuteResolution.directory;
  std::error_code error;
  fs::create_directories(directory, error);
  if (error) return DataError::io(error);
  const fs::path path = directory / (std::to_string(symbol) + ".arrow");

  // Held from the read of the stored rows to the invalidation, against every other writer of
  // this file in the process, whichever store object it goes through.
  const FileWriteLock file_lock(path);
  BatchPtr stored;
  KX_ASSIGN_OR_RETURN(auto presence, file_presence(path));
  if (presence) {
    KX_ASSIGN_OR_RETURN(auto batches, read_ipc_batches(path, kBarFileTexts));
    if (!batches.empty()) {
      KX_ASSIGN_OR_RETURN(stored, kx_common::concat_batches(batches.front()->schema(), batches));
    }
  }
  BatchPtr merged = batch;
  if (stored != nullptr && stored->num_rows() > 0) {
    // Stored rows first, so that the new batch's row wins a repeated timestamp.
    KX_ASSIGN_OR_RETURN(merged, kx_common::concat_batches(batch->schema(), {stored, batch}));
  }
  // A first write is sorted too: the range reads rely on timestamp order.
  KX_ASSIGN_OR_RETURN(BatchPtr content, sort_dedup_by_timestamp(merged));
  KX_TRY(write_bar_file(path, content));

  invalidate_symbol(symbol);
  KX_DEBUG(kTarget, "wrote Arrow IPC bars", {"symbol", symbol}, {"rows", content->num_rows()},
           {"path", path.string()});
  return content;
}

void ArrowIpcDataStore::invalidate_symbol(SymbolId symbol) const {
  // A poisoned cache serves nothing any more, so there is nothing stale to drop.
  (void)cache_.write([&](IpcBarCache& cache) {
    std::erase_if(cache.entries, [&](const auto& entry) { return entry.first.symbol == symbol; });
    ++cache.generations[symbol];
  });
}

}  // namespace kx_data
