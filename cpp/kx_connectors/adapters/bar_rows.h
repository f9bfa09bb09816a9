#pragma once

#include <cstdint>

#include <arrow/builder.h>

#include "kx_common/result.h"
#include "kx_connectors/adapters/builder_status.h"
#include "kx_connectors/data_connector.h"

namespace kx_connectors::adapters {

// The venue values of one downloaded bar; the other columns of the bar schema are fixed
// (buy and sell volume, bid, ask and spread null, is_gap false, gap_fill_method 0).
struct BarRow {
  int64_t timestamp = 0;  // open time, UTC nanoseconds
  uint32_t symbol_id = 0;
  double open = 0.0;
  double high = 0.0;
  double low = 0.0;
  double close = 0.0;
  double vwap = 0.0;
  double volume = 0.0;
  uint32_t trade_count = 0;
};

// Collects bars into columns reserved for the expected row count, then builds one batch in
// the bar schema (zero rows included). Building failures are DataError::Arrow.
class BarRows {
 public:
  explicit BarRows(int64_t expected_rows);
  void append(const BarRow& row);
  kx_common::Result<RecordBatchPtr> finish();

 private:
  std::shared_ptr<arrow::Schema> schema_;
  BuilderStatus status_;
  int64_t rows_ = 0;
  arrow::TimestampBuilder timestamp_;
  arrow::UInt32Builder symbol_id_;
  arrow::DoubleBuilder open_, high_, low_, close_, vwap_, volume_;
  arrow::UInt32Builder trade_count_;
};

// The vwap rule of venues that report a quote turnover: turnover / volume when volume > 0,
// otherwise (zero, negative or NaN volume) the close.
double turnover_vwap(double turnover, double volume, double close);

}  // namespace kx_connectors::adapters
