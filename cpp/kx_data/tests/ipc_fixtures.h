/*
 * Makes bar batches with varied column values, stores them as Arrow IPC files, and extracts
 * timestamps and closes for comparison. bar_run computes evenly spaced inputs and passes them to
 * bars_at, which fills each schema column; write_ipc_file then puts the batches on disk.
 * bar_batches.h defines some of the same names in the same namespace, so a source file can include
 * just one of the two headers.
 */
#pragma once

// Bar batches and Arrow IPC files for the tests of the Arrow IPC store.

#include <arrow/api.h>
#include <arrow/io/file.h>
#include <arrow/ipc/writer.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <vector>

#include "kx_data/schema.h"

namespace kx_data::testing_support {

inline constexpr int64_t kSecondNanos = 1'000'000'000;
inline constexpr int64_t kMinute = 60 * kSecondNanos;
inline constexpr int64_t kHour = 60 * kMinute;

// Canonical bars at the given timestamps; close holds `closes` (or 100 + row), the other prices
// follow it, bid is null on odd rows so that nulls travel too.
inline std::shared_ptr<arrow::RecordBatch> bars_at(const std::vector<int64_t>& timestamps,
                                                   const std::vector<double>& closes = {},
                                                   uint32_t symbol_id = 7) {
  const auto rows = static_cast<int64_t>(timestamps.size());
  auto schema = canonical_bar_schema();
  arrow::ArrayVector columns;
  for (const auto& field : schema->fields()) {
    std::unique_ptr<arrow::ArrayBuilder> builder;
    EXPECT_TRUE(arrow::MakeBuilder(arrow::default_memory_pool(), field->type(), &builder).ok());
    for (int64_t row = 0; row < rows; ++row) {
      // A non-empty closes list must cover every row, since it is indexed without a bounds check.
      const double close = closes.empty() ? 100.0 + static_cast<double>(row) : closes[row];
      arrow::Status status;
      // Values differ by row so that lost or reordered rows show up in a comparison. Row 3 with
      // default closes gets 103 in the price columns, null in bid, true in the flags and 3 in the
      // small integer columns. The default branch casts to UInt8Builder unchecked, so a column of
      // a type not listed needs its own case.
      switch (field->type()->id()) {
        case arrow::Type::TIMESTAMP:
          status = static_cast<arrow::TimestampBuilder&>(*builder).Append(timestamps[row]);
          break;
        case arrow::Type::UINT32:
          status = static_cast<arrow::UInt32Builder&>(*builder).Append(
              field->name() == "symbol_id" ? symbol_id : static_cast<uint32_t>(row));
          break;
        case arrow::Type::DOUBLE:
          status = field->name() == "bid" && row % 2 == 1
                       ? builder->AppendNull()
                       : static_cast<arrow::DoubleBuilder&>(*builder).Append(close);
          break;
        case arrow::Type::BOOL:
          status = static_cast<arrow::BooleanBuilder&>(*builder).Append(row % 3 == 0);
          break;
        default:
          status = static_cast<arrow::UInt8Builder&>(*builder).Append(static_cast<uint8_t>(row % 4));
      }
      EXPECT_TRUE(status.ok());
    }
    columns.push_back(*builder->Finish());
  }
  return arrow::RecordBatch::Make(schema, rows, columns);
}

// `count` bars `step` apart from `first`, closes base, base + 1, ...
inline std::shared_ptr<arrow::RecordBatch> bar_run(int64_t first, int count, double base = 100.0,
                                                   int64_t step = kMinute) {
  std::vector<int64_t> timestamps;
  std::vector<double> closes;
  for (int i = 0; i < count; ++i) {
    // The product is computed in 64 bits because step is int64_t. From first 0 with count 3 and
    // base 50, the bars lie at 0, 60 and 120 seconds with closes 50, 51 and 52.
    timestamps.push_back(first + i * step);
    closes.push_back(base + i);
  }
  return bars_at(timestamps, closes);
}

// An IPC file holding the batches in order, written as any outside producer would.
inline void write_ipc_file(const std::filesystem::path& path,
                           const std::vector<std::shared_ptr<arrow::RecordBatch>>& batches,
                           std::shared_ptr<arrow::Schema> schema = nullptr) {
  std::filesystem::create_directories(path.parent_path());
  // Without a schema argument the list must hold at least one batch. Passing a schema makes it
  // possible to write a file with no batches at all.
  if (schema == nullptr) schema = batches.front()->schema();
  auto sink = arrow::io::FileOutputStream::Open(path.string()).ValueOrDie();
  auto writer = arrow::ipc::MakeFileWriter(sink, schema).ValueOrDie();
  for (const auto& batch : batches) ASSERT_TRUE(writer->WriteRecordBatch(*batch).ok());
  // Closing the writer adds the footer that file readers use to locate the batches, so it has to
  // happen while the sink is still open.
  ASSERT_TRUE(writer->Close().ok());
  ASSERT_TRUE(sink->Close().ok());
}

inline std::vector<int64_t> timestamps_of(const arrow::RecordBatch& batch) {
  const auto& column = static_cast<const arrow::TimestampArray&>(*batch.GetColumnByName("timestamp"));
  // raw_values already accounts for the array's offset, so a sliced batch yields its own rows.
  // Validity is not looked at, so the column should hold no nulls.
  return {column.raw_values(), column.raw_values() + column.length()};
}

inline std::vector<double> closes_of(const arrow::RecordBatch& batch) {
  const auto& column = static_cast<const arrow::DoubleArray&>(*batch.GetColumnByName("close"));
  return {column.raw_values(), column.raw_values() + column.length()};
}

}  // namespace kx_data::testing_support
