// Bar writing of the Arrow IPC store: the one operation that changes its files.
#include <arrow/api.h>

#include "kx_common/log.h"
#include "kx_data/arrow_ipc_io.h"
#include "kx_data/arrow_ipc_store.h"
#include "kx_data/bar_file_merge.h"
#include "kx_data/schema.h"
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
  if (error) return DataError::io(directory.string(), error);
  const fs::path path = directory / (std::to_string(symbol) + ".arrow");

  // The cache is invalidated before the file's lock is released, so no reader caches rows that
  // a concurrent writer has already replaced.
  KX_ASSIGN_OR_RETURN(BatchPtr content,
                      merge_into_bar_file(path, batch, kBarFileWriteTexts,
                                          [&] { invalidate_symbol(symbol); }));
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
