/*
 * Serves Bybit market data as Arrow batches and symbol lists. Each fetch is a coroutine that opens
 * a span, builds an owned query, awaits one get_result call for decoded records and passes them to
 * the converters, which turn the texts into rows. An error at any step ends the coroutine and
 * reaches the caller as the failed Result. The methods share only the base URL and the HTTP
 * client, and need no order among themselves.
 */
#include "kx_connectors/bybit/bybit_connector.h"

#include <arrow/record_batch.h>

#include "kx_connectors/adapters/operation_spans.h"
#include "kx_connectors/adapters/time_units.h"
#include "kx_connectors/bybit/converters.h"
#include "kx_connectors/bybit/records.h"

namespace kx_connectors::bybit {

using kx_common::BarInterval;
using kx_common::Result;
using kx_common::TimeRange;

BybitConnector::BybitConnector() : base_url_("https://api.bybit.com") {}

std::span<const kx_data::AssetClass> BybitConnector::supported_asset_classes() const {
  // Static storage is required: the returned span only points at this array, and a plain local
  // would be gone once the function returns.
  static constexpr kx_data::AssetClass kClasses[] = {kx_data::AssetClass::CryptoSpot,
                                                     kx_data::AssetClass::CryptoPerpetual};
  return kClasses;
}

// The coroutine keeps only a view of the symbol, not its text, so the caller must keep that text
// alive until the task has finished. The same holds for the other methods that take a symbol.
async::Task<Result<RecordBatchPtr>> BybitConnector::fetch_bars(std::string_view symbol,
                                                               TimeRange range,
                                                               BarInterval interval) const {
  async::DriveContext& context = co_await async::current_context();
  // A local of the coroutine frame, so the span stays open across the awaits and closes on every
  // co_return, early errors included.
  async::SpanScope span(context, bars_span(kVenue, symbol, range, interval));
  // Resolved before the query is built, so an unsupported interval fails without a request.
  Result<std::string_view> interval_code = kline_interval(interval);
  if (!interval_code.ok()) co_return std::move(interval_code).error();
  // Texts are copied into the pairs because the query is moved into get_result and must not depend
  // on views. One request is made, with no paging for a longer range.
  http::QueryPairs query{{"category", "spot"},
                         {"symbol", std::string(symbol)},
                         {"interval", std::string(*interval_code)},
                         {"start", std::to_string(start_millis(range.start))},
                         {"end", std::to_string(inclusive_end_millis(range.end))},
                         {"limit", "1000"}};
  Result<BybitKlineResult> klines = co_await get_result<BybitKlineResult>(
      kVenue, client_, base_url_, "/v5/market/kline", std::move(query));
  if (!klines.ok()) co_return std::move(klines).error();
  Result<RecordBatchPtr> batch = parse_klines(klines->list);
  if (!batch.ok()) co_return std::move(batch).error();
  // The row count is read here because the next statement moves the batch away.
  KX_DEBUG(kVenue.target, "fetched bars", {"rows", static_cast<uint64_t>((*batch)->num_rows())});
  co_return std::move(*batch);
}

async::Task<Result<RecordBatchPtr>> BybitConnector::fetch_trades(std::string_view symbol,
                                                                 TimeRange range) const {
  async::DriveContext& context = co_await async::current_context();
  async::SpanScope span(context, trades_span(kVenue, symbol, range, "_range"));
  http::QueryPairs query{{"category", "spot"}, {"symbol", std::string(symbol)}, {"limit", "1000"}};
  Result<BybitListResult<BybitTrade>> trades = co_await get_result<BybitListResult<BybitTrade>>(
      kVenue, client_, base_url_, "/v5/market/recent-trade", std::move(query));
  if (!trades.ok()) co_return std::move(trades).error();
  // The trade records hold no symbol, so the requested one labels the rows.
  Result<RecordBatchPtr> batch = parse_trades(symbol, trades->list);
  if (!batch.ok()) co_return std::move(batch).error();
  KX_DEBUG(kVenue.target, "fetched recent trades",
           {"rows", static_cast<uint64_t>((*batch)->num_rows())});
  co_return std::move(*batch);
}

async::Task<Result<std::optional<RecordBatchPtr>>> BybitConnector::fetch_funding_rates(
    std::string_view symbol, TimeRange range) const {
  async::DriveContext& context = co_await async::current_context();
  async::SpanScope span(context, funding_span(kVenue, symbol, range));
  // Funding is asked for in the linear category, whereas bars, trades and symbols use spot.
  http::QueryPairs query{{"category", "linear"},
                         {"symbol", std::string(symbol)},
                         {"startTime", std::to_string(start_millis(range.start))},
                         {"endTime", std::to_string(inclusive_end_millis(range.end))},
                         {"limit", "200"}};
  Result<BybitListResult<BybitFunding>> entries =
      co_await get_result<BybitListResult<BybitFunding>>(
          kVenue, client_, base_url_, "/v5/market/funding/history", std::move(query));
  if (!entries.ok()) co_return std::move(entries).error();
  Result<RecordBatchPtr> batch = parse_funding(symbol, entries->list);
  if (!batch.ok()) co_return std::move(batch).error();
  // A successful answer always holds an engaged optional; an empty history goes through
  // parse_funding like any other and is not reported as nullopt.
  co_return std::optional<RecordBatchPtr>(std::move(*batch));
}

async::Task<Result<std::vector<VenueSymbol>>> BybitConnector::list_symbols() const {
  async::DriveContext& context = co_await async::current_context();
  async::SpanScope span(context, symbols_span(kVenue));
  http::QueryPairs query{{"category", "spot"}};
  Result<BybitListResult<BybitInstrument>> instruments =
      co_await get_result<BybitListResult<BybitInstrument>>(
          kVenue, client_, base_url_, "/v5/market/instruments-info", std::move(query));
  if (!instruments.ok()) co_return std::move(instruments).error();
  // The decoded list is given up here, so its strings can be moved into the symbols;
  // instruments->list must not be read afterwards.
  std::vector<VenueSymbol> symbols = instrument_to_symbol(std::move(instruments->list));
  KX_DEBUG(kVenue.target, "fetched symbols", {"count", static_cast<uint64_t>(symbols.size())});
  co_return std::move(symbols);
}

}  // namespace kx_connectors::bybit
