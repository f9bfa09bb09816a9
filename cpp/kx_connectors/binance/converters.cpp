#include "kx_connectors/binance/converters.h"

#include <limits>

#include "kx_connectors/adapters/bar_rows.h"
#include "kx_connectors/adapters/funding_rows.h"
#include "kx_connectors/adapters/interval_refusal.h"
#include "kx_connectors/adapters/payload_float.h"
#include "kx_connectors/adapters/time_units.h"
#include "kx_connectors/adapters/trade_rows.h"

namespace kx_connectors::binance {

namespace json = kx_common::json;
using kx_common::BarInterval;
using kx_common::DataError;
using kx_common::Result;

namespace {

constexpr std::string_view kVenue = "binance";

Result<double> decimal(std::string_view field, std::string_view text) {
  return parse_payload_float(kVenue, field, text);
}

DataError kline_fault(std::string_view field, size_t index) {
  return DataError::data("invalid kline " + std::string(field) + " at index " +
                         std::to_string(index));
}

// A kline price value: a JSON string holding a decimal number.
Result<double> kline_decimal(const json::Value& value, std::string_view field, size_t index) {
  if (!value.is_string()) return kline_fault(field, index);
  return decimal(field, value.as_string());
}

}  // namespace

Result<std::string> kline_interval(const BarInterval& interval) {
  const uint32_t count = interval.count();
  const std::string digits = std::to_string(count);
  switch (interval.unit()) {
    case BarInterval::Unit::Seconds:
      if (count == 1) return std::string("1s");
      break;
    case BarInterval::Unit::Minutes:
      if (count == 1 || count == 3 || count == 5 || count == 15 || count == 30) {
        return digits + "m";
      }
      break;
    case BarInterval::Unit::Hours:
      if (count == 1 || count == 2 || count == 4 || count == 6 || count == 8 || count == 12) {
        return digits + "h";
      }
      break;
    case BarInterval::Unit::Days:
      if (count == 1) return std::string("1d");
      break;
  }
  return unsupported_interval(kVenue, interval);
}

Result<RecordBatchPtr> parse_klines(const KlineRows& rows) {
  BarRows bars(static_cast<int64_t>(rows.size()));
  for (size_t index = 0; index < rows.size(); ++index) {
    const std::vector<json::Value>& row = rows[index];
    if (row.size() < 9) {
      return DataError::data("binance kline at index " + std::to_string(index) + " has " +
                             std::to_string(row.size()) + " fields, expected >= 9");
    }
    const json::Value& open_time = row[0];
    if (!open_time.is_number() || !open_time.as_number().is_integer() ||
        (open_time.as_number().kind == json::Number::Kind::Unsigned &&
         open_time.as_number().u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))) {
      return kline_fault("open_time", index);
    }
    const int64_t open_millis = open_time.as_number().kind == json::Number::Kind::Signed
                                    ? open_time.as_number().i
                                    : static_cast<int64_t>(open_time.as_number().u);
    BarRow bar;
    KX_ASSIGN_OR_RETURN(bar.open, kline_decimal(row[1], "open", index));
    KX_ASSIGN_OR_RETURN(bar.high, kline_decimal(row[2], "high", index));
    KX_ASSIGN_OR_RETURN(bar.low, kline_decimal(row[3], "low", index));
    KX_ASSIGN_OR_RETURN(bar.close, kline_decimal(row[4], "close", index));
    KX_ASSIGN_OR_RETURN(bar.volume, kline_decimal(row[5], "volume", index));
    KX_ASSIGN_OR_RETURN(const double quote_volume, kline_decimal(row[7], "quote_volume", index));
    const json::Value& trades = row[8];
    if (!trades.is_number() || trades.as_number().kind != json::Number::Kind::Unsigned) {
      return kline_fault("trade_count", index);
    }
    const std::optional<int64_t> timestamp = to_nanos(open_millis, kNanosPerMilli);
    if (!timestamp) return DataError::data("kline timestamp overflow");
    const uint64_t trade_count = trades.as_number().u;
    if (trade_count > std::numeric_limits<uint32_t>::max()) {
      return DataError::data("kline trade_count too large at index " + std::to_string(index) +
                             ": " + std::to_string(trade_count));
    }
    bar.timestamp = *timestamp;
    bar.vwap = turnover_vwap(quote_volume, bar.volume, bar.close);
    bar.trade_count = static_cast<uint32_t>(trade_count);
    bars.append(bar);
  }
  return bars.build();
}

Result<RecordBatchPtr> parse_agg_trades(std::string_view symbol,
                                        const std::vector<BinanceAggTrade>& trades) {
  TradeRows rows(static_cast<int64_t>(trades.size()), kVenue, symbol);
  std::string trade_id;
  for (const BinanceAggTrade& trade : trades) {
    const std::optional<int64_t> timestamp = to_nanos(trade.t, kNanosPerMilli);
    if (!timestamp) return DataError::data("timestamp overflow");
    TradeRow row;
    row.timestamp = *timestamp;
    row.received_at = *timestamp;
    KX_ASSIGN_OR_RETURN(row.price, decimal("price", trade.p));
    KX_ASSIGN_OR_RETURN(row.quantity, decimal("quantity", trade.q));
    // The buyer made the market, so the taker sold.
    row.side = trade.m ? kSideSell : kSideBuy;
    trade_id = std::to_string(trade.a);
    row.trade_id = trade_id;
    rows.append(row);
  }
  return rows.build();
}

Result<RecordBatchPtr> parse_funding_rates(std::string_view symbol,
                                           const std::vector<BinanceFundingRate>& entries) {
  FundingRows rows(static_cast<int64_t>(entries.size()), symbol);
  for (const BinanceFundingRate& entry : entries) {
    const std::optional<int64_t> timestamp = to_nanos(entry.funding_time, kNanosPerMilli);
    if (!timestamp) return DataError::data("funding timestamp overflow");
    KX_ASSIGN_OR_RETURN(const double rate, decimal("funding_rate", entry.funding_rate));
    std::optional<double> mark;
    if (entry.mark_price) {
      KX_ASSIGN_OR_RETURN(mark, decimal("mark_price", *entry.mark_price));
    }
    rows.append(*timestamp, rate, mark);
  }
  return rows.build();
}

std::vector<VenueSymbol> exchange_symbol_to_symbol(std::vector<BinanceExchangeSymbol> symbols) {
  std::vector<VenueSymbol> out;
  out.reserve(symbols.size());
  for (BinanceExchangeSymbol& symbol : symbols) {
    out.push_back({std::move(symbol.symbol), std::move(symbol.base_asset),
                   std::move(symbol.quote_asset), std::move(symbol.status),
                   kx_data::AssetClass::CryptoSpot});
  }
  return out;
}

}  // namespace kx_connectors::binance
