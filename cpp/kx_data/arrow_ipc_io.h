#pragma once

#include <arrow/ipc/type_fwd.h>
#include <arrow/type_fwd.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <vector>

#include "kx_common/result.h"

namespace kx_data {

// The message prefixes of one kind of IPC file read: "<open><path>: <system error>",
// "<header><path>: <library error>" and "<batch><library error>".
struct IpcReadTexts {
  const char* open;
  const char* header;
  const char* batch;
};

inline constexpr IpcReadTexts kBarFileTexts{"opening ", "reading IPC ", "reading IPC batch: "};

// Opens an Arrow IPC file (the random-access format) and reads its footer.
kx_common::Result<std::shared_ptr<arrow::ipc::RecordBatchFileReader>> open_ipc_file(
    const std::filesystem::path& path, const IpcReadTexts& texts);

kx_common::Result<std::shared_ptr<arrow::RecordBatch>> read_ipc_batch(
    arrow::ipc::RecordBatchFileReader& reader, int index, const IpcReadTexts& texts);

// Every record batch of the file, in file order.
kx_common::Result<std::vector<std::shared_ptr<arrow::RecordBatch>>> read_ipc_batches(
    const std::filesystem::path& path, const IpcReadTexts& texts);

// The rows of a bar file with start <= timestamp < end, judging each record batch by its first
// and last rows (the file is in timestamp order): batches wholly inside are shared, not copied,
// and only those straddling an end are filtered. A missing file, or no row in range, gives an
// empty batch of the canonical bar schema; otherwise the result has the file's schema.
kx_common::Result<std::shared_ptr<arrow::RecordBatch>> read_bar_file_range(
    const std::filesystem::path& path, int64_t start, int64_t end);

// The message prefixes of one kind of IPC file write: the temporary file's creation
// ("<create><path>: <detail>", or the Io error unchanged when `create` is null), then
// "<init><library error>", "<write><library error>" and "<finish><library error>".
struct IpcWriteTexts {
  const char* create;
  const char* init;
  const char* write;
  const char* finish;
};

inline constexpr IpcWriteTexts kBarFileWriteTexts{"creating ", "IPC writer init: ", "IPC write: ",
                                                  "IPC finish: "};

// Replaces `path` with an IPC file holding `batch` as its one record batch (64-byte buffer
// alignment, metadata V5, no compression): written beside it and renamed into place, so the
// old file stays whole until the new one is complete on disk.
kx_common::Status write_bar_file(const std::filesystem::path& path,
                                 const std::shared_ptr<arrow::RecordBatch>& batch,
                                 const IpcWriteTexts& texts = kBarFileWriteTexts);

}  // namespace kx_data
