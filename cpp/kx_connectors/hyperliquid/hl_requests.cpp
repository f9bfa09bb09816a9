/*
 * Derives the venue's coin from a symbol and builds the JSON bodies that the connector posts. Each
 * body function may list its members in any order, because sorted_object puts them in order before
 * the value is made.
 */
#include "kx_connectors/hyperliquid/hl_requests.h"

#include <algorithm>

namespace kx_connectors::hyperliquid {

namespace json = kx_common::json;

namespace {

// The venue reads the body as an object whose members are kept sorted by name.
json::Value sorted_object(json::Value::Object members) {
  // Sorts one level only, so a nested object needs its own call. Keys must be distinct, as
  // std::sort leaves the order of equal ones open.
  std::sort(members.begin(), members.end(),
            [](const json::Value::Member& a, const json::Value::Member& b) {
              return a.key < b.key;
            });
  return json::Value(std::move(members));
}

}  // namespace

// The result views the caller's text and must not outlive it. At most one suffix goes:
// "BTC-USD-PERP" has 12 characters, keeps 7 and gives "BTC-USD".
std::string_view coin(std::string_view symbol) {
  if (symbol.ends_with("-PERP")) return symbol.substr(0, symbol.size() - 5);
  if (symbol.ends_with("-USD")) return symbol.substr(0, symbol.size() - 4);
  return symbol;
}

json::Value candle_snapshot_body(std::string_view coin, std::string_view interval,
                                 int64_t start_ms, int64_t end_ms) {
  // Sorted before it is nested, giving coin, endTime, interval, startTime.
  json::Value request = sorted_object({{"coin", json::Value(coin)},
                                       {"interval", json::Value(interval)},
                                       {"startTime", json::Value(start_ms)},
                                       {"endTime", json::Value(end_ms)}});
  return sorted_object({{"type", json::Value("candleSnapshot")}, {"req", std::move(request)}});
}

json::Value recent_trades_body(std::string_view coin, int64_t start_ms) {
  return sorted_object({{"type", json::Value("recentTrades")},
                        {"coin", json::Value(coin)},
                        {"startTime", json::Value(start_ms)}});
}

json::Value funding_history_body(std::string_view coin, int64_t start_ms, int64_t end_ms) {
  return sorted_object({{"type", json::Value("fundingHistory")},
                        {"coin", json::Value(coin)},
                        {"startTime", json::Value(start_ms)},
                        {"endTime", json::Value(end_ms)}});
}

json::Value meta_body() { return sorted_object({{"type", json::Value("meta")}}); }

}  // namespace kx_connectors::hyperliquid
