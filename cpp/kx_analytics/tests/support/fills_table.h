/*
 * Turns plain vectors into an Arrow record batch, so a test can state its trades column by column.
 * A test fills Columns and hands it to batch_of, which runs each vector through build and pairs
 * the arrays with a matching schema.
 */
#pragma once

// A trades table with the columns round trips are rebuilt from, for tests.

#include <arrow/api.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace kx_analytics::testing {

// The vectors must be equally long, because batch_of takes the row count from side alone.
struct Columns {
  std::vector<uint32_t> symbol_id;
  std::vector<int64_t> execution_timestamp;
  std::vector<uint8_t> side;
  std::vector<double> quantity;
  std::vector<double> fill_price;
  std::vector<double> fees;
};

// A failed append is only recorded, since fatal gtest assertions need a void function; a failed
// Finish aborts the process.
template <typename Builder, typename Value>
std::shared_ptr<arrow::Array> build(Builder builder, const std::vector<Value>& values) {
  EXPECT_TRUE(builder.AppendValues(values).ok());
  return builder.Finish().ValueOrDie();
}

inline std::shared_ptr<arrow::RecordBatch> batch_of(
    const Columns& columns, std::shared_ptr<arrow::DataType> timestamp_type =
                                arrow::timestamp(arrow::TimeUnit::NANO, "UTC")) {
  // The integers are stored unscaled, so another timestamp_type changes the unit they are read in.
  auto timestamps = build(arrow::TimestampBuilder(timestamp_type, arrow::default_memory_pool()),
                          columns.execution_timestamp);
  auto schema = arrow::schema(
      {arrow::field("symbol_id", arrow::uint32()),
       arrow::field("execution_timestamp", timestamp_type), arrow::field("side", arrow::uint8()),
       arrow::field("quantity", arrow::float64()), arrow::field("fill_price", arrow::float64()),
       arrow::field("fees", arrow::float64())});
  // Arrays are matched to schema fields by position, so both lists must keep the same order.
  return arrow::RecordBatch::Make(
      schema, static_cast<int64_t>(columns.side.size()),
      {build(arrow::UInt32Builder(), columns.symbol_id), timestamps,
       build(arrow::UInt8Builder(), columns.side), build(arrow::DoubleBuilder(), columns.quantity),
       build(arrow::DoubleBuilder(), columns.fill_price),
       build(arrow::DoubleBuilder(), columns.fees)});
}

}  // namespace kx_analytics::testing
