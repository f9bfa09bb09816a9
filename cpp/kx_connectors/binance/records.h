#pragma once

// The spot and futures answers. Klines arrive as arrays of mixed values read by position;
// prices and quantities as decimal texts; times as integers in milliseconds.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kx_common/error.h"
#include "kx_common/json/json.h"

namespace kx_connectors::binance {

// One kline row as the converter needs it, read value by value without keeping the values:
// an answer of a million rows would otherwise hold a million arrays of twelve JSON values. The
// first fault of the row, in the order the converter tests its values, is kept for it to
// report with the row's index.
struct KlineRow {
  enum class Fault : uint8_t { None, TooShort, NotAValue, Payload };
  uint64_t count = 0;  // values in the row
  int64_t open_millis = 0;
  double open = 0, high = 0, low = 0, close = 0, volume = 0, quote_volume = 0;
  uint64_t trade_count = 0;
  Fault fault = Fault::None;
  const char* fault_field = nullptr;  // NotAValue: the field's name
  std::unique_ptr<kx_common::DataError> payload_error;  // Payload: the number parser's error
};
bool json_read(kx_common::json::Reader& reader, KlineRow& row);

using KlineRows = std::vector<KlineRow>;

struct BinanceAggTrade {
  uint64_t a = 0;  // aggregate trade id
  std::string p;   // price
  std::string q;   // quantity
  int64_t t = 0;   // trade time, milliseconds
  bool m = false;  // the buyer was the maker
};
inline auto json_record(kx_common::json::Tag<BinanceAggTrade>) {
  namespace json = kx_common::json;
  return json::record<BinanceAggTrade>(
      "BinanceAggTrade", json::field("a", &BinanceAggTrade::a),
      json::field("p", &BinanceAggTrade::p), json::field("q", &BinanceAggTrade::q),
      json::field("T", &BinanceAggTrade::t), json::field("m", &BinanceAggTrade::m));
}

struct BinanceFundingRate {
  std::string funding_rate;
  int64_t funding_time = 0;
  std::optional<std::string> mark_price;
};
inline auto json_record(kx_common::json::Tag<BinanceFundingRate>) {
  namespace json = kx_common::json;
  return json::record<BinanceFundingRate>(
      "BinanceFundingRate", json::field("fundingRate", &BinanceFundingRate::funding_rate),
      json::field("fundingTime", &BinanceFundingRate::funding_time),
      json::field("markPrice", &BinanceFundingRate::mark_price));
}

struct BinanceExchangeSymbol {
  std::string symbol;
  std::string status;
  std::string base_asset;
  std::string quote_asset;
};
inline auto json_record(kx_common::json::Tag<BinanceExchangeSymbol>) {
  namespace json = kx_common::json;
  return json::record<BinanceExchangeSymbol>(
      "BinanceExchangeSymbol", json::field("symbol", &BinanceExchangeSymbol::symbol),
      json::field("status", &BinanceExchangeSymbol::status),
      json::field("baseAsset", &BinanceExchangeSymbol::base_asset),
      json::field("quoteAsset", &BinanceExchangeSymbol::quote_asset));
}

struct BinanceExchangeInfo {
  std::vector<BinanceExchangeSymbol> symbols;
};
inline auto json_record(kx_common::json::Tag<BinanceExchangeInfo>) {
  namespace json = kx_common::json;
  return json::record<BinanceExchangeInfo>("BinanceExchangeInfo",
                                           json::field("symbols", &BinanceExchangeInfo::symbols));
}

}  // namespace kx_connectors::binance
