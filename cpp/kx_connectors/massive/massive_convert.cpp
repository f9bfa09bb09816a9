/*
 * Turns massive records into row batches and symbols, and a bar interval into the two path parts
 * of a bar request. Optional fields that the vendor leaves out get a fallback here. Bar times are
 * scaled to nanoseconds and can overflow, whereas trade times are taken as they are.
 */
#include "kx_connectors/massive/massive_convert.h"

#include <optional>

#include "kx_connectors/adapters/bar_rows.h"
#include "kx_connectors/adapters/time_units.h"
#include "kx_connectors/adapters/trade_rows.h"

namespace kx_connectors::massive {

using kx_common::BarInterval;
using kx_common::DataError;
using kx_common::Result;
using kx_data::AssetClass;

std::pair<std::string, std::string> multiplier_timespan(BarInterval interval) {
  // Indexed by the interval's unit, so the order must follow BarInterval::Unit, and a new unit
  // needs an entry here. Five minutes give "5" and "minute".
  static constexpr std::string_view kTimespans[] = {"second", "minute", "hour", "day"};
  return {std::to_string(interval.count()),
          std::string(kTimespans[static_cast<size_t>(interval.unit())])};
}

Result<RecordBatchPtr> parse_aggs(const std::vector<MassiveAgg>& aggs) {
  BarRows rows(static_cast<int64_t>(aggs.size()));
  for (size_t index = 0; index < aggs.size(); ++index) {
    const MassiveAgg& agg = aggs[index];
    const std::optional<int64_t> timestamp = to_nanos(agg.t, kNanosPerMilli);
    if (!timestamp) {
      return DataError::data("massive agg timestamp overflow at index " + std::to_string(index));
    }
    // Without a vwap the mean of high, low and close stands in: 12, 9 and 9 give 10. A missing
    // trade count becomes 0 and then looks like a real zero.
    rows.append(BarRow{.timestamp = *timestamp,
                       .open = agg.o,
                       .high = agg.h,
                       .low = agg.l,
                       .close = agg.c,
                       .vwap = agg.vw.value_or((agg.h + agg.l + agg.c) / 3.0),
                       .volume = agg.v,
                       .trade_count = agg.n.value_or(0)});
  }
  return rows.build();
}

Result<RecordBatchPtr> parse_trades(std::string_view symbol,
                                    const std::vector<MassiveTrade>& trades) {
  TradeRows rows(static_cast<int64_t>(trades.size()), "massive", symbol);
  // Kept outside the loop so the text is still alive when its row is appended; each trade with
  // conditions clears and refills it.
  std::string conditions;
  for (const MassiveTrade& trade : trades) {
    // The record's one timestamp serves as both event and receipt time. No side is derived, and a
    // missing id becomes an empty text.
    TradeRow row{.timestamp = trade.sip_timestamp,
                 .received_at = trade.sip_timestamp,
                 .price = trade.price,
                 .quantity = trade.size,
                 .side = kSideUnknown,
                 .trade_id = trade.id ? std::string_view(*trade.id) : std::string_view(),
                 .conditions = std::nullopt};
    // Codes 12 and 37 become "12,37". A list that is present but empty gives an empty text, while
    // a missing one leaves the field unset.
    if (trade.conditions) {
      conditions.clear();
      for (size_t i = 0; i < trade.conditions->size(); ++i) {
        if (i > 0) conditions += ',';
        conditions += std::to_string((*trade.conditions)[i]);
      }
      row.conditions = conditions;
    }
    rows.append(row);
  }
  return rows.build();
}

VenueSymbol ticker_to_symbol(const MassiveTicker& ticker) {
  struct Market {
    std::string_view name;
    AssetClass asset_class;
  };
  static constexpr Market kMarkets[] = {
      {"crypto", AssetClass::CryptoSpot}, {"stocks", AssetClass::Equity},
      {"otc", AssetClass::Equity},        {"options", AssetClass::EquityOption},
      {"futures", AssetClass::Future},    {"fx", AssetClass::Forex},
      {"forex", AssetClass::Forex},       {"indices", AssetClass::Index}};
  AssetClass asset_class = AssetClass::Custom;
  // Names are compared exactly, including case, and a missing or unlisted market stays Custom. The
  // table's names are distinct, so at most one entry matches and the loop needs no break.
  if (ticker.market) {
    for (const Market& market : kMarkets) {
      if (*ticker.market == market.name) asset_class = market.asset_class;
    }
  }
  // Only an explicit false makes a ticker inactive. A missing name becomes empty and a missing
  // currency becomes "USD".
  return VenueSymbol{ticker.ticker, ticker.name.value_or(""),
                     ticker.currency_name.value_or("USD"),
                     ticker.active == false ? "inactive" : "active", asset_class};
}

}  // namespace kx_connectors::massive
