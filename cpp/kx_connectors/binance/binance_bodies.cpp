/*
 * Carries out the requests behind the connector's operations. The three ranged fetches build their
 * query with one helper, await a JSON reply decoded into typed rows and convert those into a
 * record batch, while the symbol listing sends an empty query and converts to a vector. A failure
 * at any step ends the coroutine with that step's error, so later steps see only successful
 * results. Funding goes to the futures base URL, the others to the spot one.
 */
#include "kx_connectors/binance/binance_bodies.h"

#include <arrow/record_batch.h>

#include "kx_connectors/adapters/time_units.h"
#include "kx_connectors/binance/binance_connector.h"
#include "kx_connectors/binance/converters.h"
#include "kx_connectors/binance/records.h"

namespace kx_connectors::binance {

using kx_common::BarInterval;
using kx_common::Result;
using kx_common::TimeRange;

namespace {

// symbol, then startTime and endTime, then limit.
http::QueryPairs ranged_query(std::string_view symbol, const TimeRange& range,
                              std::optional<std::string> interval) {
  http::QueryPairs query;
  query.emplace_back("symbol", std::string(symbol));
  // Only klines carry an interval; trades and funding pass nullopt, and the parameter is then left
  // out of the query altogether.
  if (interval) query.emplace_back("interval", std::move(*interval));
  query.emplace_back("startTime", std::to_string(start_millis(range.start)));
  query.emplace_back("endTime", std::to_string(inclusive_end_millis(range.end)));
  query.emplace_back("limit", "1000");
  return query;
}

}  // namespace

// The frame stores the connector as a reference and the symbol as a view, and the body starts only
// when awaited, so the caller must keep both alive until the task ends.
async::Task<Result<RecordBatchPtr>> fetch_bars_body(const BinanceConnector& connector,
                                                    std::string_view symbol, TimeRange range,
                                                    BarInterval interval) {
  // Converted before anything is sent: an interval without a venue spelling returns its error and
  // costs no request.
  Result<std::string> interval_text = kline_interval(interval);
  if (!interval_text.ok()) co_return std::move(interval_text).error();
  http::QueryPairs query = ranged_query(symbol, range, std::move(*interval_text));
  Result<KlineRows> rows =
      co_await get_json<KlineRows>(kVenue, connector.client_, connector.spot_base_url_,
                                   "/api/v3/klines", std::move(query));
  if (!rows.ok()) co_return std::move(rows).error();
  Result<RecordBatchPtr> batch = parse_klines(*rows);
  if (!batch.ok()) co_return std::move(batch).error();
  // The row count is read here because the next statement moves the batch out of its result.
  KX_DEBUG(kVenue.target, "fetched bars", {"rows", static_cast<uint64_t>((*batch)->num_rows())});
  co_return std::move(*batch);
}

async::Task<Result<RecordBatchPtr>> fetch_trades_body(const BinanceConnector& connector,
                                                      std::string_view symbol, TimeRange range) {
  http::QueryPairs query = ranged_query(symbol, range, std::nullopt);
  Result<std::vector<BinanceAggTrade>> trades = co_await get_json<std::vector<BinanceAggTrade>>(
      kVenue, connector.client_, connector.spot_base_url_, "/api/v3/aggTrades",
      std::move(query));
  if (!trades.ok()) co_return std::move(trades).error();
  Result<RecordBatchPtr> batch = parse_agg_trades(symbol, *trades);
  if (!batch.ok()) co_return std::move(batch).error();
  KX_DEBUG(kVenue.target, "fetched trades",
           {"rows", static_cast<uint64_t>((*batch)->num_rows())});
  co_return std::move(*batch);
}

async::Task<Result<std::vector<VenueSymbol>>> list_symbols_body(
    const BinanceConnector& connector) {
  Result<BinanceExchangeInfo> info =
      co_await get_json<BinanceExchangeInfo>(kVenue, connector.client_, connector.spot_base_url_,
                                             "/api/v3/exchangeInfo", http::QueryPairs());
  if (!info.ok()) co_return std::move(info).error();
  // The decoded list is moved into the conversion, so `info` must not be read for symbols
  // afterwards; the logged count is that of the converted list.
  std::vector<VenueSymbol> symbols = exchange_symbol_to_symbol(std::move(info->symbols));
  KX_DEBUG(kVenue.target, "fetched symbols", {"count", static_cast<uint64_t>(symbols.size())});
  co_return std::move(symbols);
}

async::Task<Result<std::optional<RecordBatchPtr>>> fetch_funding_rates(
    const BinanceConnector& connector, std::string_view symbol, TimeRange range) {
  http::QueryPairs query = ranged_query(symbol, range, std::nullopt);
  Result<std::vector<BinanceFundingRate>> entries =
      co_await get_json<std::vector<BinanceFundingRate>>(
          kVenue, connector.client_, connector.futures_base_url_, "/fapi/v1/fundingRate",
          std::move(query));
  if (!entries.ok()) co_return std::move(entries).error();
  Result<RecordBatchPtr> batch = parse_funding_rates(symbol, *entries);
  if (!batch.ok()) co_return std::move(batch).error();
  // The optional is filled whenever parsing succeeds, even for a batch with zero rows, so an empty
  // history is not reported as nullopt.
  co_return std::optional<RecordBatchPtr>(std::move(*batch));
}

}  // namespace kx_connectors::binance
