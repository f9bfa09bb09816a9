#pragma once

#include <arrow/type_fwd.h>

#include <filesystem>
#include <functional>
#include <memory>

#include "kx_common/result.h"
#include "kx_data/arrow_ipc_io.h"

namespace kx_data {

// Merges `batch` into the bar file at `path` and returns the file's new content: the stored
// rows followed by the new ones, stable-sorted by timestamp with one row per timestamp (the new
// row wins), written whole beside the old file and renamed over it. Runs under the write lock of
// the file (FileWriteLock: threads and processes alike), from the read of the stored rows to
// `while_locked` (called after the rename), so concurrent writers never lose each other's rows.
// The directory must exist.
kx_common::Result<std::shared_ptr<arrow::RecordBatch>> merge_into_bar_file(
    const std::filesystem::path& path, const std::shared_ptr<arrow::RecordBatch>& batch,
    const IpcWriteTexts& texts = kBarFileWriteTexts,
    const std::function<void()>& while_locked = {});

}  // namespace kx_data
