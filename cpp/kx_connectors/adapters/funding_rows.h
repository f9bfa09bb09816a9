#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include <arrow/builder.h>

#include "kx_common/result.h"
#include "kx_connectors/adapters/builder_status.h"
#include "kx_connectors/data_connector.h"

namespace kx_connectors::adapters {

struct FundingRow {
  int64_t timestamp = 0;  // UTC nanoseconds
  std::string_view symbol;
  double funding_rate = 0.0;
  std::optional<double> mark_price;  // null when absent
};

// Collects funding entries, then builds one batch in the funding schema (zero rows included).
// Building failures are DataError::Arrow.
class FundingRows {
 public:
  explicit FundingRows(int64_t expected_rows);
  void append(const FundingRow& row);
  kx_common::Result<RecordBatchPtr> finish();

 private:
  std::shared_ptr<arrow::Schema> schema_;
  BuilderStatus status_;
  arrow::TimestampBuilder timestamp_;
  arrow::StringBuilder symbol_;
  arrow::DoubleBuilder funding_rate_, mark_price_;
};

}  // namespace kx_connectors::adapters
