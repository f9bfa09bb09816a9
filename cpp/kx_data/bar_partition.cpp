#include <arrow/api.h>
#include <arrow/io/interfaces.h>
#include <arrow/ipc/reader.h>
#include <parquet/arrow/reader.h>
#include <parquet/arrow/schema.h>
#include <parquet/file_reader.h>
#include <parquet/metadata.h>

#include "kx_data/parquet_file.h"
#include "kx_data/parquet_statistics.h"
#include "kx_data/parquet_store.h"
#include "kx_data/store_support/batch_range.h"

namespace kx_data {

using kx_common::DataError;
using kx_common::Result;

namespace {

constexpr int64_t kBatchRows = 131'072;

Result<std::vector<BatchPtr>> read_ipc_file(std::shared_ptr<arrow::io::RandomAccessFile> file) {
  auto reader = arrow::ipc::RecordBatchFileReader::Open(file);
  if (!reader.ok()) return DataError::arrow(reader.status());
  std::vector<BatchPtr> batches;
  for (int i = 0; i < (*reader)->num_record_batches(); ++i) {
    auto batch = (*reader)->ReadRecordBatch(i);
    if (!batch.ok()) return DataError::arrow(batch.status());
    batches.push_back(*std::move(batch));
  }
  return batches;
}

// The leaf of the first top-level "timestamp" column when it reads as nanosecond timestamps.
// Pruning by any other column could skip rows, or a column of another type, that the row
// filter would have kept or refused.
std::optional<int> nanosecond_timestamp_leaf(const parquet::arrow::FileReader& reader) {
  for (const auto& field : reader.manifest().schema_fields) {
    if (field.field->name() != "timestamp") continue;
    const auto& type = *field.field->type();
    if (!field.is_leaf() || type.id() != arrow::Type::TIMESTAMP ||
        static_cast<const arrow::TimestampType&>(type).unit() != arrow::TimeUnit::NANO) {
      return std::nullopt;
    }
    return field.column_index;
  }
  return std::nullopt;
}

// Row groups whose timestamp statistics may hold [start, end); all when there is no such
// column or no statistics.
std::vector<int> row_groups_in_range(const parquet::arrow::FileReader& reader, int64_t start,
                                     int64_t end) {
  const parquet::FileMetaData& metadata = *reader.parquet_reader()->metadata();
  const std::optional<int> leaf = nanosecond_timestamp_leaf(reader);
  std::vector<int> groups;
  for (int i = 0; i < metadata.num_row_groups(); ++i) {
    if (!leaf || row_group_may_hold_times(*metadata.RowGroup(i), *leaf, start, end)) {
      groups.push_back(i);
    }
  }
  return groups;
}

}  // namespace

Result<std::vector<BatchPtr>> read_bar_partition(const std::filesystem::path& path, size_t index,
                                                 size_t count, int64_t start, int64_t end) {
  std::error_code error;
  auto file = open_for_reading(path, error);
  if (file == nullptr) return DataError::io(path.string(), error);
  const bool needs_filter = count < 3 || index == 0 || index + 1 == count;

  // The readers' own texts do not say which file they read.
  auto read = [&]() -> Result<std::vector<BatchPtr>> {
    if (path.extension() == ".arrow") return read_ipc_file(std::move(file));
    KX_ASSIGN_OR_RETURN(auto reader, open_parquet_reader(std::move(file)));
    std::optional<std::vector<int>> groups;
    // Only an end partition can hold rows outside the range worth skipping unread.
    if (needs_filter) groups = row_groups_in_range(*reader, start, end);
    return read_parquet_batches(*reader, groups, std::nullopt, kBatchRows);
  };
  KX_ASSIGN_OR_RETURN(std::vector<BatchPtr> batches, kx_common::naming(read(), path.string()));
  if (!needs_filter) return batches;
  std::vector<BatchPtr> kept;
  for (auto& batch : batches) {
    KX_ASSIGN_OR_RETURN(BatchPtr filtered, filter_time_range(batch, start, end));
    if (filtered->num_rows() > 0) kept.push_back(std::move(filtered));
  }
  return kept;
}

}  // namespace kx_data
