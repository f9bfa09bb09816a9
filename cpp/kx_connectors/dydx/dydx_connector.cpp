/*
 * Answers each data request with one HTTPS GET to the indexer. The four coroutines run alike: take
 * the drive context, open a span, build path and query, await get_json, convert the decoded
 * records to a batch or symbols, and hand back the first error they meet. Checks of the ticker and
 * of the bar interval come before the request, so a refusal there sends nothing. The methods are
 * const and keep no state between calls; base_url_ and client_ are all they share. None of them
 * asks for a second page, so the limit in the query bounds what one call can return.
 */
#include "kx_connectors/dydx/dydx_connector.h"

#include <algorithm>

#include "kx_connectors/adapters/operation_spans.h"
#include "kx_connectors/dydx/converters.h"
#include "kx_connectors/dydx/records.h"
#include "kx_connectors/dydx/request_values.h"
#include "kx_connectors/http/url_encoding.h"

namespace kx_connectors::dydx {

using kx_common::BarInterval;
using kx_common::Result;
using kx_common::TimeRange;

DydxConnector::DydxConnector() : base_url_("https://indexer.dydx.trade") {}

std::span<const kx_data::AssetClass> DydxConnector::supported_asset_classes() const {
  // Static because the returned span only points at the array; a local one would be gone by the
  // time the caller reads it.
  static constexpr kx_data::AssetClass kClasses[] = {kx_data::AssetClass::CryptoPerpetual};
  return kClasses;
}

// The ticker is caller text: it is encoded as one segment so that a '/', '?' or '#' in a
// symbol cannot change the request. Tickers of letters, digits and '-' pass unchanged.
Result<std::string> DydxConnector::market_path(std::string_view prefix,
                                               std::string_view symbol) const {
  // The ticker is completed before it is encoded, so "BTC" under "/v4/historicalFunding/" ends as
  // "/v4/historicalFunding/BTC-USD". The prefix is joined as it stands and has to bring its own
  // trailing '/'.
  Result<std::string> segment = http::path_segment(kVenue.name, market_ticker(symbol));
  if (!segment.ok()) return std::move(segment).error();
  return std::string(prefix) + *segment;
}

// The symbol is a view that is read after the first co_await, so the caller's text must stay alive
// until the task has completed; the same holds for trades and funding rates.
async::Task<Result<RecordBatchPtr>> DydxConnector::fetch_bars(std::string_view symbol,
                                                              TimeRange range,
                                                              BarInterval interval) const {
  async::DriveContext& context = co_await async::current_context();
  async::SpanScope span(context, bars_span(kVenue, symbol, range, interval));
  Result<std::string> path = market_path("/v4/candles/perpetualMarkets/", symbol);
  if (!path.ok()) co_return std::move(path).error();
  // An interval without an indexer name ends the call here, before any request is made.
  Result<std::string_view> resolution_text = resolution(interval);
  if (!resolution_text.ok()) co_return std::move(resolution_text).error();
  IsoRange bounds = range_to_iso(range);
  // Both ends of the range are sent, unlike for trades and funding. With the limit of 1000, one
  // answer of 1MIN bars spans at most 16 hours 40 minutes if no minute is missing.
  http::QueryPairs query{{"resolution", std::string(*resolution_text)},
                         {"fromISO", std::move(bounds.from)},
                         {"toISO", std::move(bounds.to)},
                         {"limit", "1000"}};
  Result<DydxCandlesResponse> response = co_await get_json<DydxCandlesResponse>(
      kVenue, client_, base_url_, std::move(*path), std::move(query));
  if (!response.ok()) co_return std::move(response).error();
  // parse_candles keeps the order it is given, so the reversal has to come first: an answer of c3,
  // c2, c1 becomes the rows c1, c2, c3.
  std::reverse(response->candles.begin(), response->candles.end());
  Result<RecordBatchPtr> batch = parse_candles(response->candles);
  if (!batch.ok()) co_return std::move(batch).error();
  KX_DEBUG(kVenue.target, "fetched bars", {"rows", static_cast<uint64_t>((*batch)->num_rows())});
  co_return std::move(*batch);
}

async::Task<Result<RecordBatchPtr>> DydxConnector::fetch_trades(std::string_view symbol,
                                                                TimeRange range) const {
  async::DriveContext& context = co_await async::current_context();
  async::SpanScope span(context, trades_span(kVenue, symbol, range));
  // This path says "perpetualMarket" in the singular where the candles path has the plural; the
  // two prefixes are not interchangeable.
  Result<std::string> path = market_path("/v4/trades/perpetualMarket/", symbol);
  if (!path.ok()) co_return std::move(path).error();
  // range.start reaches only the span, not the query, and no row is dropped for being older, so
  // callers must expect trades from before the start.
  http::QueryPairs query{{"createdBeforeOrAt", iso_millis(range.end)}, {"limit", "100"}};
  Result<DydxTradesResponse> response = co_await get_json<DydxTradesResponse>(
      kVenue, client_, base_url_, std::move(*path), std::move(query));
  if (!response.ok()) co_return std::move(response).error();
  std::reverse(response->trades.begin(), response->trades.end());
  Result<RecordBatchPtr> batch = parse_trades(symbol, response->trades);
  if (!batch.ok()) co_return std::move(batch).error();
  KX_DEBUG(kVenue.target, "fetched trades",
           {"rows", static_cast<uint64_t>((*batch)->num_rows())});
  co_return std::move(*batch);
}

async::Task<Result<std::optional<RecordBatchPtr>>> DydxConnector::fetch_funding_rates(
    std::string_view symbol, TimeRange range) const {
  async::DriveContext& context = co_await async::current_context();
  async::SpanScope span(context, funding_span(kVenue, symbol, range));
  Result<std::string> path = market_path("/v4/historicalFunding/", symbol);
  if (!path.ok()) co_return std::move(path).error();
  http::QueryPairs query{{"effectiveBeforeOrAt", iso_millis(range.end)}, {"limit", "100"}};
  Result<DydxFundingResponse> response = co_await get_json<DydxFundingResponse>(
      kVenue, client_, base_url_, std::move(*path), std::move(query));
  if (!response.ok()) co_return std::move(response).error();
  std::reverse(response->historical_funding.begin(), response->historical_funding.end());
  // An empty answer is converted like any other.
  Result<RecordBatchPtr> batch = parse_funding(symbol, response->historical_funding);
  if (!batch.ok()) co_return std::move(batch).error();
  // On success the optional is engaged, also for a batch without rows; this method does not return
  // nullopt.
  co_return std::optional<RecordBatchPtr>(std::move(*batch));
}

async::Task<Result<std::vector<VenueSymbol>>> DydxConnector::list_symbols() const {
  async::DriveContext& context = co_await async::current_context();
  async::SpanScope span(context, symbols_span(kVenue));
  // No caller text enters this request, which is why the path is a literal and market_path is not
  // involved.
  http::QueryPairs query{{"limit", "1000"}};
  Result<DydxMarketsResponse> response = co_await get_json<DydxMarketsResponse>(
      kVenue, client_, base_url_, "/v4/perpetualMarkets", std::move(query));
  if (!response.ok()) co_return std::move(response).error();
  // The map is moved into the conversion, so response->markets must not be read afterwards. The
  // symbols come out in the map's iteration order; a caller that needs a stable order has to sort
  // them.
  std::vector<VenueSymbol> symbols = collect_symbols(std::move(response->markets));
  KX_DEBUG(kVenue.target, "fetched symbols", {"count", static_cast<uint64_t>(symbols.size())});
  co_return std::move(symbols);
}

}  // namespace kx_connectors::dydx
