/*
 * Describes the venue's JSON answers as plain structs, each paired with a json_record overload
 * that ties JSON member names to fields. The connector names these types when it posts a request,
 * and the convert functions turn the decoded values into rows. Numbers sent as text stay text here
 * and are parsed during conversion.
 */
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "kx_connectors/venue_json.h"

namespace kx_connectors::hyperliquid {

struct HlAsset {
  std::string name;  // also the coin of the other requests
};
// Stays in the struct's namespace, where argument-dependent lookup through Tag<HlAsset> can find
// it; the same holds for the overloads below.
inline auto json_record(kx_common::json::Tag<HlAsset>) {
  namespace json = kx_common::json;
  return json::record<HlAsset>("HlAsset", json::field("name", &HlAsset::name));
}

struct HlMeta {
  std::vector<HlAsset> universe;
};
inline auto json_record(kx_common::json::Tag<HlMeta>) {
  namespace json = kx_common::json;
  return json::record<HlMeta>("HlMeta", json::field("universe", &HlMeta::universe));
}

struct HlTrade {
  uint64_t tid = 0;
  std::string px;    // decimal text
  std::string sz;    // decimal text
  std::string side;  // "B" buys
  int64_t time = 0;  // milliseconds
};
inline auto json_record(kx_common::json::Tag<HlTrade>) {
  namespace json = kx_common::json;
  return json::record<HlTrade>("HlTrade", json::field("tid", &HlTrade::tid),
                               json::field("px", &HlTrade::px), json::field("sz", &HlTrade::sz),
                               json::field("side", &HlTrade::side),
                               json::field("time", &HlTrade::time));
}

// parse_candles reads o, h, l, c and v as open, high, low, close and volume, t as the bar's time
// and n as its trade count.
struct HlCandle {
  int64_t t = 0;  // milliseconds
  std::string o, h, l, c, v;  // decimal texts
  uint32_t n = 0;
};
inline auto json_record(kx_common::json::Tag<HlCandle>) {
  namespace json = kx_common::json;
  return json::record<HlCandle>("HlCandle", json::field("t", &HlCandle::t),
                                json::field("o", &HlCandle::o), json::field("h", &HlCandle::h),
                                json::field("l", &HlCandle::l), json::field("c", &HlCandle::c),
                                json::field("v", &HlCandle::v), json::field("n", &HlCandle::n));
}

struct HlFundingEntry {
  int64_t time = 0;  // milliseconds
  std::string funding_rate;
  std::optional<std::string> premium;
};
inline auto json_record(kx_common::json::Tag<HlFundingEntry>) {
  namespace json = kx_common::json;
  // The JSON name "fundingRate" differs from the field's name, so renaming the C++ member must
  // leave this text alone.
  return json::record<HlFundingEntry>("HlFundingEntry",
                                      json::field("time", &HlFundingEntry::time),
                                      json::field("fundingRate", &HlFundingEntry::funding_rate),
                                      json::field("premium", &HlFundingEntry::premium));
}

}  // namespace kx_connectors::hyperliquid
