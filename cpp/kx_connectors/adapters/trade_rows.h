#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "kx_common/result.h"
#include "kx_connectors/data_connector.h"

namespace kx_connectors {

// Trade sides of the trade schema.
inline constexpr uint8_t kSideUnknown = 0;
inline constexpr uint8_t kSideBuy = 1;
inline constexpr uint8_t kSideSell = 2;

// One downloaded trade; `provider` and `symbol_raw` are the same for every row of a batch.
struct TradeRow {
  int64_t timestamp = 0;    // nanoseconds
  int64_t received_at = 0;  // nanoseconds; the timestamp where the venue gives no other time
  uint32_t symbol_id = 0;
  double price = 0.0;
  double quantity = 0.0;
  uint8_t side = kSideUnknown;
  std::string_view trade_id;
  std::optional<std::string_view> conditions;  // null where the venue gives none
};

// The columns of a trade batch of one provider and symbol, sized once, filled in one pass.
class TradeRows {
 public:
  TradeRows(int64_t capacity, std::string_view provider, std::string_view symbol_raw);
  ~TradeRows();
  TradeRows(const TradeRows&) = delete;
  TradeRows& operator=(const TradeRows&) = delete;

  void append(const TradeRow& row);
  // A batch in the trade schema; DataError::Arrow when the columns cannot be built.
  kx_common::Result<RecordBatchPtr> build();

 private:
  struct Columns;
  std::unique_ptr<Columns> columns_;
};

}  // namespace kx_connectors
