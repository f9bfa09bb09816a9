/*
 * Describes how the indexer's JSON answers map onto plain structs. Each struct has a json_record
 * overload next to it that pairs a JSON key with a member; the Tag argument selects the overload,
 * and its template argument lets argument-dependent lookup find it in this namespace. The response
 * structs hold the lists or the map of the inner records, so decoding an answer uses the inner
 * overload as well. A new member needs a field entry too, or decoding leaves it at its default.
 */
#pragma once

// The indexer's answers. Prices, sizes, volumes and rates arrive as decimal texts and times as
// RFC 3339 texts; the converters read them.

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "kx_common/json/json.h"

namespace kx_connectors::dydx {

// One entry of the trades answer, with its numbers and time still unparsed.
struct DydxTrade {
  std::string id;
  std::string side;
  std::string size;
  std::string price;
  std::string created_at;
  // Optional so that a trade without a type stays distinct from one with an empty type.
  std::optional<std::string> type;
};
// Inline because the header may be included by several source files. "createdAt" is the one key
// here that is spelled differently from its member.
inline auto json_record(kx_common::json::Tag<DydxTrade>) {
  namespace json = kx_common::json;
  return json::record<DydxTrade>(
      "DydxTrade", json::field("id", &DydxTrade::id), json::field("side", &DydxTrade::side),
      json::field("size", &DydxTrade::size), json::field("price", &DydxTrade::price),
      json::field("createdAt", &DydxTrade::created_at), json::field("type", &DydxTrade::type));
}

// One bar; started_at is the only time it carries, so the bar's end follows from the requested
// interval.
struct DydxCandle {
  std::string started_at;
  std::string open;
  std::string high;
  std::string low;
  std::string close;
  // Divisor of the bar's vwap: a usd_volume of 150 over a base_token_volume of 3 gives 50, while a
  // volume of 0 makes the conversion use the close instead.
  std::string base_token_volume;
  std::string usd_volume;
  // A count and the one member that is not text, so it needs no parsing in the converters.
  uint32_t trades = 0;
};
// The keys are the indexer's camelCase names and must match them exactly; the members may be
// renamed freely as long as the pointers follow.
inline auto json_record(kx_common::json::Tag<DydxCandle>) {
  namespace json = kx_common::json;
  return json::record<DydxCandle>(
      "DydxCandle", json::field("startedAt", &DydxCandle::started_at),
      json::field("open", &DydxCandle::open), json::field("high", &DydxCandle::high),
      json::field("low", &DydxCandle::low), json::field("close", &DydxCandle::close),
      json::field("baseTokenVolume", &DydxCandle::base_token_volume),
      json::field("usdVolume", &DydxCandle::usd_volume),
      json::field("trades", &DydxCandle::trades));
}

// One funding entry; it names no market, which is why parse_funding is given the symbol
// separately.
struct DydxFundingRate {
  std::string rate;
  std::string price;
  std::string effective_at;
};
inline auto json_record(kx_common::json::Tag<DydxFundingRate>) {
  namespace json = kx_common::json;
  return json::record<DydxFundingRate>("DydxFundingRate",
                                       json::field("rate", &DydxFundingRate::rate),
                                       json::field("price", &DydxFundingRate::price),
                                       json::field("effectiveAt", &DydxFundingRate::effective_at));
}

// Holds no ticker: that is the key under which the market stands in DydxMarketsResponse, and
// market_to_symbol takes both.
struct DydxMarket {
  std::string status;
};
inline auto json_record(kx_common::json::Tag<DydxMarket>) {
  namespace json = kx_common::json;
  return json::record<DydxMarket>("DydxMarket", json::field("status", &DydxMarket::status));
}

struct DydxTradesResponse {
  std::vector<DydxTrade> trades;
};
inline auto json_record(kx_common::json::Tag<DydxTradesResponse>) {
  namespace json = kx_common::json;
  return json::record<DydxTradesResponse>("DydxTradesResponse",
                                          json::field("trades", &DydxTradesResponse::trades));
}

// The connector reverses this list in place before conversion, as it does with the lists of trades
// and funding rates.
struct DydxCandlesResponse {
  std::vector<DydxCandle> candles;
};
inline auto json_record(kx_common::json::Tag<DydxCandlesResponse>) {
  namespace json = kx_common::json;
  return json::record<DydxCandlesResponse>("DydxCandlesResponse",
                                           json::field("candles", &DydxCandlesResponse::candles));
}

struct DydxFundingResponse {
  std::vector<DydxFundingRate> historical_funding;
};
inline auto json_record(kx_common::json::Tag<DydxFundingResponse>) {
  namespace json = kx_common::json;
  return json::record<DydxFundingResponse>(
      "DydxFundingResponse",
      json::field("historicalFunding", &DydxFundingResponse::historical_funding));
}

// Ticker to market; the order in which the markets are visited is unspecified.
struct DydxMarketsResponse {
  std::unordered_map<std::string, DydxMarket> markets;
};
// An answer such as {"markets": {"BTC-USD": {"status": "ACTIVE"}}} becomes one map entry with the
// key "BTC-USD".
inline auto json_record(kx_common::json::Tag<DydxMarketsResponse>) {
  namespace json = kx_common::json;
  return json::record<DydxMarketsResponse>("DydxMarketsResponse",
                                           json::field("markets", &DydxMarketsResponse::markets));
}

}  // namespace kx_connectors::dydx
