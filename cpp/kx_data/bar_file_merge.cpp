#include "kx_data/bar_file_merge.h"

#include <arrow/api.h>

#include "kx_common/concat.h"
#include "kx_data/sort_dedup.h"
#include "kx_data/arrow_ipc_layout.h"
#include "kx_data/store_support/file_write_lock.h"

namespace kx_data {

using BatchPtr = std::shared_ptr<arrow::RecordBatch>;

kx_common::Result<BatchPtr> merge_into_bar_file(const std::filesystem::path& path,
                                                const BatchPtr& batch, const IpcWriteTexts& texts,
                                                const std::function<void()>& while_locked) {
  const FileWriteLock file_lock(path);
  KX_TRY(file_lock.status());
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
  KX_TRY(write_bar_file(path, content, texts));
  if (while_locked) while_locked();
  return content;
}

}  // namespace kx_data
