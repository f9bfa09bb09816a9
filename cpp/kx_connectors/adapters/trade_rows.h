#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include <arrow/builder.h>

#include "kx_common/result.h"
#include "kx_connectors/adapters/builder_status.h"
#include "kx_connectors/data_connector.h"

namespace kx_connectors::adapters {

// Trade sides of the trade schema.
inline constexpr uint8_t kSideUnknown = 0;
inline constexpr uint8_t kSideBuy = 1;
inline constexpr uint8_t kSideSell = 2;

struct TradeRow {
  int64_t timestamp = 0;    // UTC nanoseconds
  int64_t received_at = 0;  // the timestamp where the venue gives no separate time
  std::string_view provider;
  std::string_view symbol_raw;
  uint32_t symbol_id = 0;
  double price = 0.0;
  double quantity = 0.0;
  uint8_t side = kSideUnknown;
  std::string_view trade_id;
  std::optional<std::string_view> conditions;  // null when absent
};

// Collects trades, then builds one batch in the trade schema (zero rows included). Building
// failures are DataError::Arrow.
class TradeRows {
 public:
  explicit TradeRows(int64_t expected_rows);
  void append(const TradeRow& row);
  kx_common::Result<RecordBatchPtr> finish();

 private:
  std::shared_ptr<arrow::Schema> schema_;
  BuilderStatus status_;
  arrow::TimestampBuilder timestamp_, received_at_;
  arrow::StringBuilder provider_, symbol_raw_;
  arrow::UInt32Builder symbol_id_;
  arrow::DoubleBuilder price_, quantity_;
  arrow::UInt8Builder side_;
  arrow::StringBuilder trade_id_, conditions_;
};

}  // namespace kx_connectors::adapters
