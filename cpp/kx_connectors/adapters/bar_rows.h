#pragma once

#include <cstdint>
#include <memory>

#include "kx_common/result.h"
#include "kx_connectors/data_connector.h"

namespace kx_connectors {

// One downloaded bar; the columns no venue fills (buy and sell volume, bid, ask, spread: null;
// is_gap false, gap_fill_method 0) are added when the batch is built.
struct BarRow {
  int64_t timestamp = 0;  // nanoseconds
  uint32_t symbol_id = 0;
  double open = 0.0;
  double high = 0.0;
  double low = 0.0;
  double close = 0.0;
  double vwap = 0.0;
  double volume = 0.0;
  uint32_t trade_count = 0;
};

// The columns of a bar batch, sized once for the expected rows and filled in one pass.
class BarRows {
 public:
  explicit BarRows(int64_t capacity);
  ~BarRows();
  BarRows(const BarRows&) = delete;
  BarRows& operator=(const BarRows&) = delete;

  void append(const BarRow& row);
  // A batch in the bar schema; DataError::Arrow when the columns cannot be built.
  kx_common::Result<RecordBatchPtr> build();

 private:
  struct Columns;
  std::unique_ptr<Columns> columns_;
};

}  // namespace kx_connectors
