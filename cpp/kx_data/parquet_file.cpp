/*
 * Reads and writes Parquet files through Arrow, turning the library's error statuses and the
 * exceptions caught around its calls into the data layer's errors. A read opens the file, may
 * fetch the footer on its own, builds a reader from source and footer, then streams the chosen row
 * groups and columns batch by batch to a callback. Collecting batches into a vector is a thin
 * layer over that stream. Column choices are leaf indices, which can be derived from top-level
 * field names.
 */
#include "kx_data/parquet_file.h"

#include <arrow/io/file.h>
#include <arrow/api.h>
#include <fcntl.h>
#include <parquet/arrow/reader.h>
#include <parquet/arrow/schema.h>
#include <parquet/arrow/writer.h>
#include <parquet/exception.h>
#include <parquet/file_reader.h>
#include <parquet/metadata.h>
#include <parquet/properties.h>

#include <algorithm>
#include <cerrno>

namespace kx_data {

using kx_common::DataError;
using kx_common::Result;
using kx_common::Status;

// Returns null with `error` set on failure, and clears `error` on success.
std::shared_ptr<arrow::io::RandomAccessFile> open_for_reading(const std::filesystem::path& path,
                                                              std::error_code& error) {
  const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (descriptor < 0) {
    // errno is taken at once, before another call can overwrite it.
    error = std::error_code(errno, std::system_category());
    return nullptr;
  }
  auto file = arrow::io::ReadableFile::Open(descriptor);
  if (!file.ok()) {
    ::close(descriptor);
    // Arrow reports a status rather than an errno value, so the caller gets a general I/O error
    // here.
    error = std::make_error_code(std::errc::io_error);
    return nullptr;
  }
  error.clear();
  return *std::move(file);
}

Result<std::shared_ptr<parquet::FileMetaData>> read_parquet_footer(
    std::shared_ptr<arrow::io::RandomAccessFile> source) {
  // The Parquet library reports malformed footers by throwing.
  try {
    return parquet::ReadMetaData(source);
  } catch (const std::exception& error) {
    return DataError::parquet(error.what());
  }
}

// With `metadata` given, the footer is not read again; with null, opening the file reads it from
// the source.
Result<std::unique_ptr<parquet::arrow::FileReader>> open_parquet_reader(
    std::shared_ptr<arrow::io::RandomAccessFile> source,
    std::shared_ptr<parquet::FileMetaData> metadata) {
  std::unique_ptr<parquet::ParquetFileReader> file;
  try {
    file = parquet::ParquetFileReader::Open(std::move(source), parquet::default_reader_properties(),
                                            std::move(metadata));
  } catch (const std::exception& error) {
    return DataError::parquet(error.what());
  }
  // Reads run one file per task; threads inside a file would only compete with them.
  parquet::ArrowReaderProperties properties;
  properties.set_use_threads(false);
  auto reader = parquet::arrow::FileReader::Make(arrow::default_memory_pool(), std::move(file),
                                                 properties);
  if (!reader.ok()) return DataError::parquet(reader.status());
  return *std::move(reader);
}

// An absent `row_groups` or `columns` selects all of them, whereas an empty `row_groups` selects
// nothing and `consume` is never called. Batches go to `consume` one at a time, and its first
// error stops the read and is returned.
Status for_each_parquet_batch(
    parquet::arrow::FileReader& reader, const std::optional<std::vector<int>>& row_groups,
    const std::optional<std::vector<int>>& columns, int64_t batch_rows,
    const std::function<Status(std::shared_ptr<arrow::RecordBatch>)>& consume) {
  const int64_t file_rows = reader.parquet_reader()->metadata()->num_rows();
  // Keeps the batch size between 1 and the file's row count: 500 rows with batch_rows 65536 gives
  // 500, and an empty file gives 1 rather than 0.
  reader.set_batch_size(std::max<int64_t>(1, std::min(file_rows, batch_rows)));
  std::vector<int> groups;
  if (row_groups) {
    groups = *row_groups;
  } else {
    groups.resize(static_cast<size_t>(reader.num_row_groups()));
    for (size_t i = 0; i < groups.size(); ++i) groups[i] = static_cast<int>(i);
  }
  if (groups.empty()) return kx_common::ok_status();
  arrow::Result<std::unique_ptr<arrow::RecordBatchReader>> stream =
      columns ? reader.GetRecordBatchReader(groups, *columns) : reader.GetRecordBatchReader(groups);
  if (!stream.ok()) return DataError::parquet(stream.status());
  while (true) {
    std::shared_ptr<arrow::RecordBatch> batch;
    arrow::Status status;
    // Decoding a damaged page can throw inside the Parquet library.
    try {
      status = (*stream)->ReadNext(&batch);
    } catch (const std::exception& error) {
      return DataError::arrow(error.what());
    }
    if (!status.ok()) return DataError::arrow(status);
    // A null batch with an OK status is how Arrow marks the end of the stream.
    if (batch == nullptr) return kx_common::ok_status();
    KX_TRY(consume(std::move(batch)));
  }
}

// Holds the whole selection in memory at once; on an error the batches gathered so far are
// dropped.
Result<std::vector<std::shared_ptr<arrow::RecordBatch>>> read_parquet_batches(
    parquet::arrow::FileReader& reader, const std::optional<std::vector<int>>& row_groups,
    const std::optional<std::vector<int>>& columns, int64_t batch_rows) {
  std::vector<std::shared_ptr<arrow::RecordBatch>> batches;
  KX_TRY(for_each_parquet_batch(reader, row_groups, columns, batch_rows,
                                [&batches](std::shared_ptr<arrow::RecordBatch> batch) {
                                  batches.push_back(std::move(batch));
                                  return kx_common::ok_status();
                                }));
  return batches;
}

namespace {

// Parquet numbers only leaf columns, so a nested field stands for all the leaves below it,
// gathered depth first.
void collect_leaves(const parquet::arrow::SchemaField& field, std::vector<int>& leaves) {
  if (field.is_leaf()) {
    leaves.push_back(field.column_index);
    return;
  }
  for (const auto& child : field.children) collect_leaves(child, leaves);
}

}  // namespace

// `keep` sees top-level names only. With fields a, b {x, y} and c, the leaves are numbered 0 to 3,
// and keeping b gives {1, 2}.
std::vector<int> leaf_columns_of_fields(const parquet::arrow::FileReader& reader,
                                        const std::function<bool(std::string_view)>& keep) {
  std::vector<int> leaves;
  for (const auto& field : reader.manifest().schema_fields) {
    if (keep(field.field->name())) collect_leaves(field, leaves);
  }
  return leaves;
}

Status write_parquet_batch(const arrow::RecordBatch& batch,
                           std::shared_ptr<arrow::io::OutputStream> sink) {
  const auto properties = parquet::WriterProperties::Builder()
                              .compression(parquet::Compression::ZSTD)
                              ->compression_level(1)
                              ->build();
  // Building a table takes shared pointers, and the batch comes as a reference; Slice(0) yields a
  // shared batch over all its rows without copying the data.
  auto table = arrow::Table::FromRecordBatches(batch.schema(), {batch.Slice(0)});
  if (!table.ok()) return DataError::parquet(table.status());
  // The writer can fail by status or by throwing, and both end as a Parquet error. Output already
  // sent to the sink is not taken back.
  try {
    const arrow::Status status =
        parquet::arrow::WriteTable(**table, arrow::default_memory_pool(), std::move(sink),
                                   parquet::DEFAULT_MAX_ROW_GROUP_LENGTH, properties);
    if (!status.ok()) return DataError::parquet(status);
  } catch (const std::exception& error) {
    return DataError::parquet(error.what());
  }
  return kx_common::ok_status();
}

}  // namespace kx_data
