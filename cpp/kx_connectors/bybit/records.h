/*
 * Describes how Bybit's JSON maps to plain structs, with a json_record overload beside each one
 * pairing JSON keys with members. The Tag parameter carries no data and only selects the overload
 * by type. Values stay text here; converters.cpp parses them, so a malformed number surfaces there
 * and not in these types.
 */
#pragma once

// The payloads inside the venue's answer envelope (BybitResponse, venue_http.h). Every value
// arrives as a JSON string, times as integer texts in milliseconds.

#include <string>
#include <vector>

#include "kx_common/json/json.h"

namespace kx_connectors::bybit {

// Kline rows read by position: start time, open, high, low, close, volume, turnover, ...
struct BybitKlineResult {
  // The row length is not fixed by the type, so parse_klines checks it before indexing.
  std::vector<std::vector<std::string>> list;
};
inline auto json_record(kx_common::json::Tag<BybitKlineResult>) {
  namespace json = kx_common::json;
  return json::record<BybitKlineResult>(
      "BybitKlineResult", json::with_default("list", &BybitKlineResult::list,
                                             std::vector<std::vector<std::string>>{}));
}

// The shared wrapper for trades, funding entries and instruments. T needs its own json_record
// overload.
template <class T>
struct BybitListResult {
  std::vector<T> list;
};
template <class T>
auto json_record(kx_common::json::Tag<BybitListResult<T>>) {
  namespace json = kx_common::json;
  // The list has an empty default, while the fields of the element records below are declared
  // without one.
  return json::record<BybitListResult<T>>(
      "BybitListResult", json::with_default("list", &BybitListResult<T>::list, std::vector<T>{}));
}

struct BybitTrade {
  // Stays text throughout and becomes the row's trade_id.
  std::string exec_id;
  std::string price;
  std::string size;
  std::string side;
  std::string time;
};
inline auto json_record(kx_common::json::Tag<BybitTrade>) {
  namespace json = kx_common::json;
  return json::record<BybitTrade>(
      "BybitTrade", json::field("execId", &BybitTrade::exec_id),
      json::field("price", &BybitTrade::price), json::field("size", &BybitTrade::size),
      json::field("side", &BybitTrade::side), json::field("time", &BybitTrade::time));
}

struct BybitFunding {
  std::string funding_rate;
  // Milliseconds as text, scaled to nanoseconds by parse_funding.
  std::string funding_rate_timestamp;
};
inline auto json_record(kx_common::json::Tag<BybitFunding>) {
  namespace json = kx_common::json;
  return json::record<BybitFunding>(
      "BybitFunding", json::field("fundingRate", &BybitFunding::funding_rate),
      json::field("fundingRateTimestamp", &BybitFunding::funding_rate_timestamp));
}

struct BybitInstrument {
  std::string symbol;
  std::string base_coin;
  std::string quote_coin;
  // Passed on to VenueSymbol exactly as the venue words it.
  std::string status;
};
inline auto json_record(kx_common::json::Tag<BybitInstrument>) {
  namespace json = kx_common::json;
  return json::record<BybitInstrument>(
      "BybitInstrument", json::field("symbol", &BybitInstrument::symbol),
      json::field("baseCoin", &BybitInstrument::base_coin),
      json::field("quoteCoin", &BybitInstrument::quote_coin),
      json::field("status", &BybitInstrument::status));
}

}  // namespace kx_connectors::bybit
