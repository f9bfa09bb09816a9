#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "kx_connectors/venue_json.h"

namespace kx_connectors::massive {

struct MassiveAgg {
  double o = 0.0, h = 0.0, l = 0.0, c = 0.0, v = 0.0;
  std::optional<double> vw;  // volume-weighted average price
  int64_t t = 0;             // milliseconds
  std::optional<uint32_t> n;  // number of trades
};
inline auto json_record(kx_common::json::Tag<MassiveAgg>) {
  namespace json = kx_common::json;
  return json::record<MassiveAgg>(
      "MassiveAgg", json::field("o", &MassiveAgg::o), json::field("h", &MassiveAgg::h),
      json::field("l", &MassiveAgg::l), json::field("c", &MassiveAgg::c),
      json::field("v", &MassiveAgg::v), json::field("vw", &MassiveAgg::vw),
      json::field("t", &MassiveAgg::t), json::field("n", &MassiveAgg::n));
}

struct MassiveTrade {
  double price = 0.0;
  double size = 0.0;
  int64_t sip_timestamp = 0;  // nanoseconds
  std::optional<std::string> id;
  std::optional<std::vector<int32_t>> conditions;
};
inline auto json_record(kx_common::json::Tag<MassiveTrade>) {
  namespace json = kx_common::json;
  return json::record<MassiveTrade>(
      "MassiveTrade", json::field("price", &MassiveTrade::price),
      json::field("size", &MassiveTrade::size),
      json::field("sip_timestamp", &MassiveTrade::sip_timestamp),
      json::field("id", &MassiveTrade::id), json::field("conditions", &MassiveTrade::conditions));
}

struct MassiveTicker {
  std::string ticker;
  std::optional<std::string> name;
  std::optional<std::string> market;
  std::optional<bool> active;
  std::optional<std::string> currency_name;
};
inline auto json_record(kx_common::json::Tag<MassiveTicker>) {
  namespace json = kx_common::json;
  return json::record<MassiveTicker>(
      "MassiveTicker", json::field("ticker", &MassiveTicker::ticker),
      json::field("name", &MassiveTicker::name), json::field("market", &MassiveTicker::market),
      json::field("active", &MassiveTicker::active),
      json::field("currency_name", &MassiveTicker::currency_name));
}

// The answers of the three requests: only `results` is read; absent or null, there are none.
// Other members (counts, links to further pages) are ignored: there is no paging.
template <class Record>
struct MassiveResults {
  std::optional<std::vector<Record>> results;
};
// The records of an answer; none when `results` was absent or null.
template <class Record>
const std::vector<Record>& results_of(const MassiveResults<Record>& response) {
  static const std::vector<Record> kNone;
  return response.results ? *response.results : kNone;
}

using MassiveAggsResponse = MassiveResults<MassiveAgg>;
using MassiveTradesResponse = MassiveResults<MassiveTrade>;
using MassiveTickersResponse = MassiveResults<MassiveTicker>;

template <class Record>
constexpr std::string_view results_name();
template <>
constexpr std::string_view results_name<MassiveAgg>() { return "MassiveAggsResponse"; }
template <>
constexpr std::string_view results_name<MassiveTrade>() { return "MassiveTradesResponse"; }
template <>
constexpr std::string_view results_name<MassiveTicker>() { return "MassiveTickersResponse"; }

template <class Record>
auto json_record(kx_common::json::Tag<MassiveResults<Record>>) {
  namespace json = kx_common::json;
  // An empty array form is an answer without results, not a length error.
  return json::record<MassiveResults<Record>>(
      results_name<Record>(),
      json::field("results", &MassiveResults<Record>::results).may_end_array_form());
}

}  // namespace kx_connectors::massive
