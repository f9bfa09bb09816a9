/*
 * Builds bar batches in memory, writes them to Parquet, and turns columns back into plain vectors
 * for comparison. A test can feed the timestamps from every into bars, pass the batches to
 * write_parquet, and check what a store returns with timestamps_of and closes_of. The helpers keep
 * no state between calls. Arrow statuses are checked with gtest macros, so a failure shows up in
 * the test that is running.
 */
#pragma once

// Bar batches in the canonical layout, and Parquet files written the way outside programs do.

#include <arrow/api.h>
#include <arrow/io/file.h>
#include <gtest/gtest.h>
#include <parquet/arrow/writer.h>
#include <parquet/properties.h>

#include <filesystem>
#include <memory>
#include <vector>

#include "kx_data/schema.h"
#include "kx_data/store.h"

namespace kx_data::testing_support {

// Time steps in nanoseconds. They are 64-bit because even one minute, 60,000,000,000, is too large
// for a 32-bit integer.
inline constexpr int64_t kSecond = 1'000'000'000;
inline constexpr int64_t kMinute = 60 * kSecond;
inline constexpr int64_t kHour = 60 * kMinute;
inline constexpr int64_t kDay = 24 * kHour;
// 2024-03-01 00:00:00 UTC.
inline constexpr int64_t kMarch1 = 1'709'251'200 * kSecond;

// One row per timestamp; close = the given value (or the row's index + 100), every other price
// follows close, nullable columns are null.
inline BatchPtr bars(uint32_t symbol, const std::vector<int64_t>& timestamps,
                     std::vector<double> close = {}) {
  if (close.empty()) {
    // Defaults are filled in for an empty list: three timestamps give closes 100, 101 and 102. A
    // list that is passed in needs at least one value per timestamp, since close[row] is read
    // without a bounds check.
    for (size_t i = 0; i < timestamps.size(); ++i) close.push_back(100.0 + double(i));
  }
  const auto schema = canonical_bar_schema();
  arrow::ArrayVector columns;
  for (const auto& field : schema->fields()) {
    std::unique_ptr<arrow::ArrayBuilder> builder;
    EXPECT_TRUE(arrow::MakeBuilder(arrow::default_memory_pool(), field->type(), &builder).ok());
    for (size_t row = 0; row < timestamps.size(); ++row) {
      arrow::Status status;
      // The column type picks the value, and among the UINT32 columns the name singles out
      // symbol_id. Whatever reaches default is cast to UInt8Builder unchecked, so a schema column
      // of any other type needs its own case.
      switch (field->type()->id()) {
        case arrow::Type::TIMESTAMP:
          status = static_cast<arrow::TimestampBuilder&>(*builder).Append(timestamps[row]);
          break;
        case arrow::Type::UINT32:
          status = static_cast<arrow::UInt32Builder&>(*builder).Append(
              field->name() == "symbol_id" ? symbol : 1);
          break;
        case arrow::Type::DOUBLE:
          status = field->nullable()
                       ? builder->AppendNull()
                       : static_cast<arrow::DoubleBuilder&>(*builder).Append(close[row]);
          break;
        case arrow::Type::BOOL:
          status = static_cast<arrow::BooleanBuilder&>(*builder).Append(false);
          break;
        default:
          status = static_cast<arrow::UInt8Builder&>(*builder).Append(0);
      }
      EXPECT_TRUE(status.ok());
    }
    columns.push_back(*builder->Finish());
  }
  return arrow::RecordBatch::Make(schema, int64_t(timestamps.size()), columns);
}

// `count` timestamps from `first`, `step` apart.
inline std::vector<int64_t> every(int64_t first, int64_t step, size_t count) {
  std::vector<int64_t> out;
  for (size_t i = 0; i < count; ++i) out.push_back(first + int64_t(i) * step);
  return out;
}

inline std::vector<int64_t> timestamps_of(const arrow::RecordBatch& batch) {
  const auto& column =
      static_cast<const arrow::TimestampArray&>(*batch.GetColumnByName("timestamp"));
  return {column.raw_values(), column.raw_values() + column.length()};
}

inline std::vector<double> closes_of(const arrow::RecordBatch& batch) {
  const auto& column = static_cast<const arrow::DoubleArray&>(*batch.GetColumnByName("close"));
  return {column.raw_values(), column.raw_values() + column.length()};
}

// Writes the batches as one Parquet file, `rows_per_group` rows per row group.
inline void write_parquet(const std::filesystem::path& path,
                          const std::vector<BatchPtr>& batches, int64_t rows_per_group = 1 << 20,
                          bool statistics = true) {
  std::filesystem::create_directories(path.parent_path());
  // The table joins the batches, so row groups run across batch boundaries: three batches of 100
  // rows at 45 per group give six groups of 45 and one of 30. At least one batch is required,
  // because the first supplies the schema.
  auto table = *arrow::Table::FromRecordBatches(batches.front()->schema(), batches);
  auto sink = *arrow::io::FileOutputStream::Open(path.string());
  parquet::WriterProperties::Builder builder;
  if (!statistics) builder.disable_statistics();
  // A failed ASSERT_TRUE returns from this helper but not from the calling test, which carries on
  // marked as failed.
  ASSERT_TRUE(parquet::arrow::WriteTable(*table, arrow::default_memory_pool(), sink,
                                         rows_per_group, builder.build())
                  .ok());
  ASSERT_TRUE(sink->Close().ok());
}

}  // namespace kx_data::testing_support
