#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "kx_connectors/venue_json.h"

namespace kx_connectors::databento {

struct DbHeader {
  int64_t ts_event = 0;  // nanoseconds, sent as a decimal text
  uint32_t instrument_id = 0;
};
inline auto json_record(kx_common::json::Tag<DbHeader>) {
  namespace json = kx_common::json;
  return json::record<DbHeader>(
      "DbHeader",
      json::field("ts_event", &DbHeader::ts_event).with_codec<IntegerTextCodec<int64_t>>(),
      json::with_default("instrument_id", &DbHeader::instrument_id, uint32_t{0}));
}

struct DbOhlcv {
  std::optional<DbHeader> hd;
  std::string open, high, low, close;  // fixed-point integers in units of 1e-9
  std::string volume;                  // decimal text
  size_t line = 0;                     // of the body it came on; not a member of the JSON
};
inline auto json_record(kx_common::json::Tag<DbOhlcv>) {
  namespace json = kx_common::json;
  return json::record<DbOhlcv>("DbOhlcv", json::field("hd", &DbOhlcv::hd),
                               json::field("open", &DbOhlcv::open),
                               json::field("high", &DbOhlcv::high),
                               json::field("low", &DbOhlcv::low),
                               json::field("close", &DbOhlcv::close),
                               json::field("volume", &DbOhlcv::volume));
}

struct DbTrade {
  std::optional<DbHeader> hd;
  std::string price;  // fixed-point integer in units of 1e-9
  uint32_t size = 0;
  std::optional<std::string> side;    // "B" buy, "A" sell
  std::optional<std::string> action;  // the vendor's action code
  std::optional<int64_t> ts_recv;     // nanoseconds
  std::optional<uint64_t> sequence;
  size_t line = 0;  // of the body it came on; not a member of the JSON
};
inline auto json_record(kx_common::json::Tag<DbTrade>) {
  namespace json = kx_common::json;
  return json::record<DbTrade>("DbTrade", json::field("hd", &DbTrade::hd),
                               json::field("price", &DbTrade::price),
                               json::with_default("size", &DbTrade::size, uint32_t{0}),
                               json::field("side", &DbTrade::side),
                               json::field("action", &DbTrade::action),
                               json::field("ts_recv", &DbTrade::ts_recv),
                               json::field("sequence", &DbTrade::sequence));
}

}  // namespace kx_connectors::databento
