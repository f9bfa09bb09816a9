#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "kx_common/bar_interval.h"
#include "kx_common/log.h"
#include "kx_common/result.h"
#include "kx_common/time_range.h"
#include "kx_connectors/async/task.h"
#include "kx_connectors/venue_symbol.h"
#include "kx_data/asset_class.h"

namespace arrow {
class RecordBatch;
}

namespace kx_connectors {

using RecordBatchPtr = std::shared_ptr<arrow::RecordBatch>;

// Two venue rate figures, each present or absent; nothing in the engine reads them.
struct RateLimits {
  std::optional<uint32_t> requests_per_minute;
  std::optional<uint32_t> burst;

  bool operator==(const RateLimits&) const = default;
};

// The interface of one market-data venue. Connectors are immutable once built and shared by
// concurrent operations. The data operations are coroutines: calling one only captures its
// arguments (borrowing the connector and the symbol text until the task completes or is
// dropped); the request goes out when the task is driven on a Runtime, inside a debug span
// named after the operation. Each completes once, with its value or the DataError of the step
// that failed.
class DataConnector {
 public:
  virtual ~DataConnector() = default;

  // "binance", "bybit", ...: also the `provider` field of the operation spans.
  virtual std::string_view name() const = 0;
  virtual std::span<const kx_data::AssetClass> supported_asset_classes() const = 0;
  // A batch in the trade schema.
  virtual async::Task<kx_common::Result<RecordBatchPtr>> fetch_trades(
      std::string_view symbol, kx_common::TimeRange range) const = 0;
  // A batch in the bar schema.
  virtual async::Task<kx_common::Result<RecordBatchPtr>> fetch_bars(
      std::string_view symbol, kx_common::TimeRange range,
      kx_common::BarInterval interval) const = 0;
  // A batch in the funding schema, or none when the venue serves no funding data.
  virtual async::Task<kx_common::Result<std::optional<RecordBatchPtr>>> fetch_funding_rates(
      std::string_view symbol, kx_common::TimeRange range) const = 0;
  virtual async::Task<kx_common::Result<std::vector<VenueSymbol>>> list_symbols() const = 0;
  virtual RateLimits rate_limits() const = 0;
};

// Span field values of the operations: `range` and `interval` in their debug forms.
inline kx_common::log::Field range_field(std::string_view name, const kx_common::TimeRange& range) {
  return {name, kx_common::log::Field::Raw{range.debug()}};
}
inline kx_common::log::Field interval_field(const kx_common::BarInterval& interval) {
  return {"interval", kx_common::log::Field::Raw{interval.debug()}};
}

}  // namespace kx_connectors
