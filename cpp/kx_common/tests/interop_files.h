#pragma once

#include <memory>
#include <string>

#include <arrow/type_fwd.h>

#include "kx_common/result.h"

namespace kx_common::interop {

// The batch both sides of the interop check agree on: every column kind the engine exchanges
// with pyarrow (UTC nanosecond timestamps, unsigned ids, floats with NaN and null, booleans,
// text), in a schema with a non-nullable field.
std::shared_ptr<arrow::RecordBatch> expected_batch();

Status write_ipc_file(const std::string& path, const std::shared_ptr<arrow::RecordBatch>& batch);
Status write_parquet_zstd(const std::string& path, const std::shared_ptr<arrow::RecordBatch>& batch);
Result<std::shared_ptr<arrow::RecordBatch>> read_ipc_file(const std::string& path);
Result<std::shared_ptr<arrow::RecordBatch>> read_parquet_file(const std::string& path);
// Compression codec name of the first column chunk ("ZSTD", ...).
Result<std::string> parquet_codec(const std::string& path);

}  // namespace kx_common::interop
