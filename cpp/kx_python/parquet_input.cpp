#include "kx_python/parquet_input.h"

#include <arrow/io/file.h>
#include <arrow/record_batch.h>
#include <arrow/table.h>
#include <fcntl.h>
#include <parquet/arrow/reader.h>
#include <parquet/file_reader.h>
#include <parquet/metadata.h>
#include <parquet/properties.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <vector>

#include "kx_common/concat.h"
#include "kx_common/pool.h"

namespace kx_python {

namespace {

// What a record-batch reader at its default batch size yields, one row group at a time.
constexpr int64_t kDefaultBatchRows = 64 * 1024;

// One row group decoded by a reader of its own over the shared file and footer, so that row
// groups decode in parallel; its batches are the table's chunks, in order.
std::variant<std::vector<kx_data::BatchPtr>, std::string> read_row_group(
    const std::shared_ptr<arrow::io::RandomAccessFile>& file,
    const std::shared_ptr<parquet::FileMetaData>& metadata, int row_group) {
  std::unique_ptr<parquet::arrow::FileReader> reader;
  try {
    auto opened = parquet::arrow::FileReader::Make(
        arrow::default_memory_pool(),
        parquet::ParquetFileReader::Open(file, parquet::default_reader_properties(), metadata));
    if (!opened.ok()) return opened.status().message();
    reader = *std::move(opened);
  } catch (const std::exception& error) {
    return std::string(error.what());
  }
  std::shared_ptr<arrow::Table> table;
  arrow::Status read;
  try {
    read = reader->ReadRowGroup(row_group, &table);
  } catch (const std::exception& error) {
    return std::string(error.what());
  }
  if (!read.ok()) return read.message();
  arrow::TableBatchReader chunks(*table);
  std::vector<kx_data::BatchPtr> batches;
  while (true) {
    kx_data::BatchPtr batch;
    if (arrow::Status next = chunks.ReadNext(&batch); !next.ok()) {
      return next.message();
    }
    if (batch == nullptr) return batches;
    if (batch->num_rows() > 0) batches.push_back(std::move(batch));
  }
}

}  // namespace

std::variant<kx_data::BatchPtr, std::string> read_parquet_file(const std::string& path) {
  // Opened here rather than by Arrow, so that the refusal carries the system's own text. Each
  // refusal names the file after its own words.
  const std::string named = path + ": ";
  const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (descriptor < 0) return "cannot open parquet: " + named + std::strerror(errno);
  // The file object owns the descriptor from here on, also when it fails.
  auto file = arrow::io::ReadableFile::Open(descriptor);
  if (!file.ok()) return "cannot open parquet: " + named + file.status().message();

  parquet::arrow::FileReaderBuilder builder;
  arrow::Status opened = builder.Open(*file);
  if (!opened.ok()) return "invalid parquet: " + named + opened.message();
  auto reader = builder.Build();
  if (!reader.ok()) return "reader build: " + named + reader.status().message();
  auto batches_reader = (*reader)->GetRecordBatchReader();
  if (!batches_reader.ok()) return "reader build: " + named + batches_reader.status().message();

  // The row groups decode in parallel; their batches, in file order, hold the same rows as
  // the sequential reader's, and are joined the same way.
  const std::shared_ptr<parquet::FileMetaData> metadata = (*reader)->parquet_reader()->metadata();
  const int row_groups = metadata->num_row_groups();
  int64_t sequential_batches = 0;
  for (int group = 0; group < row_groups; ++group) {
    const int64_t rows = metadata->RowGroup(group)->num_rows();
    sequential_batches += (rows + kDefaultBatchRows - 1) / kDefaultBatchRows;
  }
  const auto decoded = kx_common::parallel_map(
      static_cast<size_t>(row_groups),
      [&](size_t group) { return read_row_group(*file, metadata, static_cast<int>(group)); });
  std::vector<kx_data::BatchPtr> batches;
  for (const auto& group : decoded) {
    if (const auto* refusal = std::get_if<std::string>(&group)) {
      return "read batch: " + named + *refusal;
    }
    for (const auto& batch : std::get<std::vector<kx_data::BatchPtr>>(group)) {
      batches.push_back(batch);
    }
  }
  if (batches.empty()) return std::string("parquet file is empty");
  if (sequential_batches == 1 && batches.size() == 1) return batches.front();
  auto joined = kx_common::concat_batches(batches.front()->schema(), batches);
  if (!joined.ok()) return joined.error().display();
  return std::move(joined).value();
}

}  // namespace kx_python
