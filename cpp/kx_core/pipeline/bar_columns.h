#pragma once

#include <arrow/array.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

#include "kx_common/result.h"
#include "kx_data/store.h"

namespace kx_core {

// What one fill reads from its bar.
struct FillInputs {
  std::optional<double> spread;  // none when the slot is null
  double volume = 0.0;
  double high = 0.0;
  double low = 0.0;
  bool is_gap = false;  // false when the slot is null
};

// A typed, read-only view of one bar batch, built once per symbol before the simulation so the
// bar loop reads plain values by row.
struct BarColumns {
  kx_data::BatchPtr batch;
  std::shared_ptr<arrow::TimestampArray> timestamp;
  std::shared_ptr<arrow::DoubleArray> open;
  std::shared_ptr<arrow::DoubleArray> high;
  std::shared_ptr<arrow::DoubleArray> low;
  std::shared_ptr<arrow::DoubleArray> close;
  std::shared_ptr<arrow::DoubleArray> vwap;
  std::shared_ptr<arrow::DoubleArray> volume;
  std::shared_ptr<arrow::DoubleArray> bid;
  std::shared_ptr<arrow::DoubleArray> ask;
  std::shared_ptr<arrow::DoubleArray> spread;
  std::shared_ptr<arrow::BooleanArray> is_gap;

  // Looks the columns up in the order timestamp, open, high, low, close, vwap, volume, bid, ask,
  // spread, is_gap and fails at the first one missing or mistyped.
  static kx_common::Result<BarColumns> from_batch(const kx_data::BatchPtr& batch);

  size_t length() const { return static_cast<size_t>(timestamp->length()); }
  // Raw timestamp (nanoseconds), null flag not read.
  int64_t timestamp_at(size_t row) const { return timestamp->raw_values()[row]; }
  // False when the slot is null.
  bool is_gap_at(size_t row) const { return is_gap->IsValid(row) && is_gap->Value(row); }
  // Reads volume, then spread, is_gap, high and low; a null volume, high or low fails with
  // Data "column '{}' is null at row {}".
  kx_common::Result<FillInputs> fill_inputs_at(size_t row) const;
};

// The value stored at the row, validity not consulted.
inline double f64_value_at(const arrow::DoubleArray& array, size_t row) {
  return array.raw_values()[row];
}

}  // namespace kx_core
