/*
 * Plain records for the venue's JSON answers, each with a json_record overload that ties JSON keys
 * to members. The overloads take a Tag of the record type and share its namespace, which lets
 * argument-dependent lookup find them. Decimal numbers stay as text here and are parsed in the
 * conversion step, where a bad one can be reported by field.
 */
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "kx_connectors/venue_json.h"

namespace kx_connectors::bitstamp {

struct BitstampOhlc {
  // Scaled to nanoseconds by parse_ohlc, which fails the call if the result leaves int64; the
  // limit lies near 9,223,372,036 seconds.
  int64_t timestamp = 0;  // whole seconds
  std::string open, high, low, close, volume;  // decimal texts
};
inline auto json_record(kx_common::json::Tag<BitstampOhlc>) {
  namespace json = kx_common::json;
  return json::record<BitstampOhlc>(
      "BitstampOhlc", json::field("timestamp", &BitstampOhlc::timestamp),
      json::field("open", &BitstampOhlc::open), json::field("high", &BitstampOhlc::high),
      json::field("low", &BitstampOhlc::low), json::field("close", &BitstampOhlc::close),
      json::field("volume", &BitstampOhlc::volume));
}

// Exists only to mirror the nesting {"data": {"ohlc": [...]}}; fetch_bars reads straight through
// both wrappers.
struct BitstampOhlcData {
  std::vector<BitstampOhlc> ohlc;
};
inline auto json_record(kx_common::json::Tag<BitstampOhlcData>) {
  namespace json = kx_common::json;
  return json::record<BitstampOhlcData>("BitstampOhlcData",
                                        json::field("ohlc", &BitstampOhlcData::ohlc));
}

struct BitstampOhlcResponse {
  BitstampOhlcData data;
};
inline auto json_record(kx_common::json::Tag<BitstampOhlcResponse>) {
  namespace json = kx_common::json;
  return json::record<BitstampOhlcResponse>("BitstampOhlcResponse",
                                            json::field("data", &BitstampOhlcResponse::data));
}

struct BitstampTransaction {
  int64_t date = 0;  // whole seconds
  // Turned into decimal text for the trade row's id.
  uint64_t tid = 0;
  std::string price;   // decimal text
  std::string amount;  // decimal text
  std::string type;    // "0" buys
};
inline auto json_record(kx_common::json::Tag<BitstampTransaction>) {
  namespace json = kx_common::json;
  return json::record<BitstampTransaction>(
      "BitstampTransaction", json::field("date", &BitstampTransaction::date),
      json::field("tid", &BitstampTransaction::tid),
      json::field("price", &BitstampTransaction::price),
      json::field("amount", &BitstampTransaction::amount),
      json::field("type", &BitstampTransaction::type));
}

// The two names serve different ends: url_symbol, uppercased, becomes the listed symbol, while
// name is used only to split base from quote.
struct BitstampPairInfo {
  std::string name;        // "BTC/USD"
  std::string url_symbol;  // "btcusd"
  std::string trading;     // the venue's status word
};
inline auto json_record(kx_common::json::Tag<BitstampPairInfo>) {
  namespace json = kx_common::json;
  return json::record<BitstampPairInfo>("BitstampPairInfo",
                                        json::field("name", &BitstampPairInfo::name),
                                        json::field("url_symbol", &BitstampPairInfo::url_symbol),
                                        json::field("trading", &BitstampPairInfo::trading));
}

}  // namespace kx_connectors::bitstamp
