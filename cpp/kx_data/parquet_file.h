#pragma once

#include <arrow/type_fwd.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <system_error>
#include <vector>

#include "kx_common/result.h"

namespace parquet {
class FileMetaData;
namespace arrow {
class FileReader;
}
}  // namespace parquet

namespace kx_data {

// Opens a local file for random-access reads. On failure returns null and sets `error` to the
// operating system's error, which callers word differently.
std::shared_ptr<arrow::io::RandomAccessFile> open_for_reading(const std::filesystem::path& path,
                                                              std::error_code& error);

// A Parquet reader over `source`; `metadata` skips parsing the footer again. Parquet error when
// the bytes are not a Parquet file.
kx_common::Result<std::unique_ptr<parquet::arrow::FileReader>> open_parquet_reader(
    std::shared_ptr<arrow::io::RandomAccessFile> source,
    std::shared_ptr<parquet::FileMetaData> metadata = nullptr);

// Parses only the footer. Parquet error when the bytes are not a Parquet file.
kx_common::Result<std::shared_ptr<parquet::FileMetaData>> read_parquet_footer(
    std::shared_ptr<arrow::io::RandomAccessFile> source);

// The batches of the chosen row groups (all when absent) and top-level columns (all when
// absent), in file order, at most `batch_rows` rows each (never more than the file holds).
// Building the reader fails with Parquet, decoding a batch with Arrow.
kx_common::Result<std::vector<std::shared_ptr<arrow::RecordBatch>>> read_parquet_batches(
    parquet::arrow::FileReader& reader, const std::optional<std::vector<int>>& row_groups,
    const std::optional<std::vector<int>>& columns, int64_t batch_rows);

// The same batches handed to `consume` one at a time as they are decoded; a failure of
// `consume` ends the read and is returned.
kx_common::Status for_each_parquet_batch(
    parquet::arrow::FileReader& reader, const std::optional<std::vector<int>>& row_groups,
    const std::optional<std::vector<int>>& columns, int64_t batch_rows,
    const std::function<kx_common::Status(std::shared_ptr<arrow::RecordBatch>)>& consume);

// Leaf column positions of the top-level columns whose name `keep` accepts, in file order (the
// column selection that read_parquet_batches takes).
std::vector<int> leaf_columns_of_fields(const parquet::arrow::FileReader& reader,
                                        const std::function<bool(std::string_view)>& keep);

// Writes the batch as one Parquet file: Zstandard level 1 for every column, every other
// property at the writer's defaults. Parquet error on failure. The sink is left open.
kx_common::Status write_parquet_batch(const arrow::RecordBatch& batch,
                                      std::shared_ptr<arrow::io::OutputStream> sink);

}  // namespace kx_data
