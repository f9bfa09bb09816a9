/*
 * Serves bars, trades and symbols of the venue as coroutines, each built on one GET. A request
 * method takes the current drive context, opens a span, builds its query, awaits the decoded
 * answer, converts it with the bitstamp:: functions and logs the size of the result. Each step's
 * Result is tested before its value is used, and a failure ends the coroutine with that error.
 * Intervals and symbols are checked before the request, so a refused one causes no traffic.
 */
#include "kx_connectors/bitstamp/bitstamp_connector.h"

#include <arrow/record_batch.h>

#include "kx_connectors/adapters/time_units.h"
#include "kx_connectors/bitstamp/bitstamp_convert.h"
#include "kx_connectors/bitstamp/bitstamp_records.h"
#include "kx_connectors/adapters/operation_spans.h"
#include "kx_connectors/venue_http.h"

namespace kx_connectors {

using kx_common::BarInterval;
using kx_common::Result;
using kx_common::TimeRange;
using kx_common::floor_div;

namespace {

constexpr Venue kVenue{"bitstamp", "kx_connectors::bitstamp"};

// The pair as one path segment: a symbol that would leave or add a segment is refused.
Result<std::string> pair_segment(std::string_view symbol) {
  // The slash goes before the segment check: "BTC/USD" is tested as "btcusd", so its separator
  // cannot count as a path break.
  KX_ASSIGN_OR_RETURN(std::string pair, bitstamp::pair(symbol));
  return http::path_segment(kVenue.name, pair);
}

}  // namespace

// No trailing slash, because the request paths below begin with one.
BitstampConnector::BitstampConnector() : base_url_("https://www.bitstamp.net/api/v2") {}

std::span<const kx_data::AssetClass> BitstampConnector::supported_asset_classes() const {
  // Static storage keeps the returned span valid after the call.
  static constexpr kx_data::AssetClass kClasses[] = {kx_data::AssetClass::CryptoSpot};
  return kClasses;
}

async::Task<Result<RecordBatchPtr>> BitstampConnector::fetch_bars(std::string_view symbol,
                                                                  TimeRange range,
                                                                  BarInterval interval) const {
  async::DriveContext& context = co_await async::current_context();
  // Opened before the arguments are checked, so a refused interval or symbol still falls within
  // the span.
  async::SpanScope span(context, bars_span(kVenue, symbol, range, interval));
  Result<uint32_t> step = bitstamp::step_seconds(interval);
  if (!step.ok()) co_return std::move(step).error();
  Result<std::string> pair = pair_segment(symbol);
  if (!pair.ok()) co_return std::move(pair).error();
  // The range is in nanoseconds and the venue takes whole seconds. Floor division rounds down on
  // both sides of zero: 1,900,000,000 gives 1 and -1 gives -1, so the start never moves later.
  // There is one request and no paging; 1000 bars at step 60 cover 60,000 seconds.
  http::QueryPairs query{{"step", std::to_string(*step)},
                         {"start", std::to_string(floor_div(range.start, kNanosPerSecond))},
                         {"end", std::to_string(floor_div(range.end, kNanosPerSecond))},
                         {"limit", "1000"}};
  Result<bitstamp::BitstampOhlcResponse> response =
      co_await get_json<bitstamp::BitstampOhlcResponse>(kVenue, client_, base_url_,
                                                        "/ohlc/" + *pair + "/", std::move(query));
  if (!response.ok()) co_return std::move(response).error();
  // The bars sit two levels deep in the answer, under "data" and then "ohlc".
  Result<RecordBatchPtr> batch = bitstamp::parse_ohlc(response->data.ohlc);
  if (!batch.ok()) co_return std::move(batch).error();
  KX_DEBUG(kVenue.target, "fetched bars", {"rows", (*batch)->num_rows()});
  co_return std::move(batch);
}

async::Task<Result<RecordBatchPtr>> BitstampConnector::fetch_trades(std::string_view symbol,
                                                                    TimeRange range) const {
  async::DriveContext& context = co_await async::current_context();
  // The venue serves the last hour of trades; the range is recorded but not sent.
  async::SpanScope span(context, trades_span(kVenue, symbol, range, "_range"));
  Result<std::string> pair = pair_segment(symbol);
  if (!pair.ok()) co_return std::move(pair).error();
  // A fixed window whatever `range` says. Neither this method nor parse_transactions filters by
  // time, so the batch can hold trades outside the range.
  http::QueryPairs query{{"time", "hour"}};
  Result<std::vector<bitstamp::BitstampTransaction>> transactions =
      co_await get_json<std::vector<bitstamp::BitstampTransaction>>(
          kVenue, client_, base_url_, "/transactions/" + *pair + "/", std::move(query));
  if (!transactions.ok()) co_return std::move(transactions).error();
  Result<RecordBatchPtr> batch = bitstamp::parse_transactions(symbol, *transactions);
  if (!batch.ok()) co_return std::move(batch).error();
  KX_DEBUG(kVenue.target, "fetched trades", {"rows", (*batch)->num_rows()});
  co_return std::move(batch);
}

async::Task<Result<std::optional<RecordBatchPtr>>> BitstampConnector::fetch_funding_rates(
    std::string_view, TimeRange) const {
  // A successful result holding an empty optional, which callers can tell apart from an error and
  // from a batch without rows.
  co_return std::optional<RecordBatchPtr>();  // a spot venue: no funding
}

async::Task<Result<std::vector<VenueSymbol>>> BitstampConnector::list_symbols() const {
  async::DriveContext& context = co_await async::current_context();
  async::SpanScope span(context, symbols_span(kVenue));
  Result<std::vector<bitstamp::BitstampPairInfo>> pairs =
      co_await get_json<std::vector<bitstamp::BitstampPairInfo>>(
          kVenue, client_, base_url_, "/trading-pairs-info/", http::QueryPairs{});
  if (!pairs.ok()) co_return std::move(pairs).error();
  std::vector<VenueSymbol> symbols;
  symbols.reserve(pairs->size());
  for (const bitstamp::BitstampPairInfo& info : *pairs) {
    // One pair that cannot be converted fails the whole list; no partial list is returned.
    Result<VenueSymbol> symbol = bitstamp::pair_to_symbol(info);
    if (!symbol.ok()) co_return std::move(symbol).error();
    symbols.push_back(std::move(*symbol));
  }
  KX_DEBUG(kVenue.target, "fetched symbols", {"count", symbols.size()});
  co_return std::move(symbols);
}

}  // namespace kx_connectors
