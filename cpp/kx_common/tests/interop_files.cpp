/*
 * Builds one fixed record batch and moves it to and from Arrow IPC and Parquet files for the
 * exchange check with pyarrow. The writers take a batch and a path, and the readers give back a
 * single batch however many the file holds, so a result can be compared with the expected batch
 * directly. Failures come back as error values, with those from the Parquet library mostly kept
 * under their own kind.
 */
#include "interop_files.h"

#include <arrow/api.h>
#include <arrow/io/file.h>
#include <arrow/ipc/reader.h>
#include <arrow/ipc/writer.h>
#include <parquet/arrow/reader.h>
#include <parquet/arrow/writer.h>
#include <parquet/file_reader.h>
#include <parquet/metadata.h>

#include <cmath>
#include <limits>

#include "kx_common/arrow_util.h"

namespace kx_common::interop {

// Both the written files and the comparison use this batch, so a changed value here also has to
// change on the pyarrow side.
std::shared_ptr<arrow::RecordBatch> expected_batch() {
  auto schema = arrow::schema({
      arrow::field("timestamp", arrow::timestamp(arrow::TimeUnit::NANO, "UTC"), false),
      arrow::field("symbol_id", arrow::uint32(), false),
      arrow::field("close", arrow::float64()),
      arrow::field("gap", arrow::boolean()),
      arrow::field("name", arrow::utf8()),
  });
  arrow::TimestampBuilder timestamps(arrow::timestamp(arrow::TimeUnit::NANO, "UTC"),
                                     arrow::default_memory_pool());
  arrow::UInt32Builder ids;
  arrow::DoubleBuilder closes;
  arrow::BooleanBuilder gaps;
  arrow::StringBuilder names;
  // One day before the epoch, the epoch itself, a time whose last digits are lost at anything
  // coarser than nanoseconds, and the largest int64.
  const int64_t stamps[] = {-86'400'000'000'000, 0, 1'700'000'000'123'456'789,
                            std::numeric_limits<int64_t>::max()};
  (void)timestamps.AppendValues(stamps, 4);
  (void)ids.AppendValues({0u, 7u, 4'294'967'295u, 1u});
  (void)closes.Append(100.0);
  (void)closes.Append(std::nan(""));
  (void)closes.AppendNull();
  (void)closes.Append(-0.1);
  (void)gaps.AppendValues(std::vector<bool>{true, false});
  (void)gaps.AppendNull();
  (void)gaps.Append(true);
  (void)names.Append("BTCUSDT");
  (void)names.Append("");
  (void)names.Append("\xc3\xa9t\xc3\xa9");
  (void)names.AppendNull();
  std::shared_ptr<arrow::Array> a, b, c, d, e;
  (void)timestamps.Finish(&a);
  (void)ids.Finish(&b);
  (void)closes.Finish(&c);
  (void)gaps.Finish(&d);
  (void)names.Finish(&e);
  // Make does not check the columns, so each builder above must hold exactly four entries, in
  // schema order.
  return arrow::RecordBatch::Make(schema, 4, {a, b, c, d, e});
}

Status write_ipc_file(const std::string& path, const std::shared_ptr<arrow::RecordBatch>& batch) {
  KX_ARROW_ASSIGN(auto sink, arrow::io::FileOutputStream::Open(path));
  KX_ARROW_ASSIGN(auto writer, arrow::ipc::MakeFileWriter(sink, batch->schema()));
  KX_ARROW_TRY(writer->WriteRecordBatch(*batch));
  // Closing the writer puts the footer in place, which the file reader needs, so it has to come
  // before the sink is closed.
  KX_ARROW_TRY(writer->Close());
  KX_ARROW_TRY(sink->Close());
  return ok_status();
}

Status write_parquet_zstd(const std::string& path,
                          const std::shared_ptr<arrow::RecordBatch>& batch) {
  KX_ARROW_ASSIGN(auto sink, arrow::io::FileOutputStream::Open(path));
  auto properties =
      parquet::WriterProperties::Builder().compression(parquet::Compression::ZSTD)->build();
  // Keeps the Arrow schema in the file's metadata, so that a reader can restore types Parquet has
  // no exact form for.
  auto arrow_properties = parquet::ArrowWriterProperties::Builder().store_schema()->build();
  KX_ARROW_ASSIGN(auto table, arrow::Table::FromRecordBatches({batch}));
  // The chunk size equals the row count, so all four rows land in one row group.
  auto status = parquet::arrow::WriteTable(*table, arrow::default_memory_pool(), sink,
                                           batch->num_rows(), properties, arrow_properties);
  if (!status.ok()) return DataError::parquet(status);
  KX_ARROW_TRY(sink->Close());
  return ok_status();
}

Result<std::shared_ptr<arrow::RecordBatch>> read_ipc_file(const std::string& path) {
  KX_ARROW_ASSIGN(auto file, arrow::io::ReadableFile::Open(path));
  KX_ARROW_ASSIGN(auto reader, arrow::ipc::RecordBatchFileReader::Open(file));
  std::vector<std::shared_ptr<arrow::RecordBatch>> batches;
  for (int i = 0; i < reader->num_record_batches(); ++i) {
    KX_ARROW_ASSIGN(auto batch, reader->ReadRecordBatch(i));
    batches.push_back(std::move(batch));
  }
  // Passing the reader's schema lets a file without batches still give an empty table with the
  // right columns.
  KX_ARROW_ASSIGN(auto table, arrow::Table::FromRecordBatches(reader->schema(), batches));
  // Joins the chunks of each column, so a file of several batches compares as one.
  KX_ARROW_ASSIGN(auto combined, table->CombineChunksToBatch());
  return combined;
}

Result<std::shared_ptr<arrow::RecordBatch>> read_parquet_file(const std::string& path) {
  KX_ARROW_ASSIGN(auto file, arrow::io::ReadableFile::Open(path));
  auto opened = parquet::arrow::OpenFile(file, arrow::default_memory_pool());
  if (!opened.ok()) return DataError::parquet(opened.status());
  std::unique_ptr<parquet::arrow::FileReader> reader = std::move(opened).ValueUnsafe();
  auto table_result = reader->ReadTable();
  if (!table_result.ok()) return DataError::parquet(table_result.status());
  std::shared_ptr<arrow::Table> table = std::move(table_result).ValueUnsafe();
  KX_ARROW_ASSIGN(auto combined, table->CombineChunksToBatch());
  return combined;
}

Result<std::string> parquet_codec(const std::string& path) {
  // This part of the Parquet library reports failures by throwing, so they are caught here and
  // turned into an error value.
  try {
    auto reader = parquet::ParquetFileReader::OpenFile(path);
    auto metadata = reader->metadata();
    // Only the first column chunk of the first row group is looked at, so the file needs at least
    // one of each.
    auto codec = metadata->RowGroup(0)->ColumnChunk(0)->compression();
    return arrow::util::Codec::GetCodecAsString(codec);
  } catch (const std::exception& error) {
    return DataError::parquet(error.what());
  }
}

}  // namespace kx_common::interop
