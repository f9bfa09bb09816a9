#include "kx_connectors/massive/massive_connector.h"

#include <arrow/record_batch.h>

#include "kx_connectors/adapters/api_key.h"
#include "kx_connectors/adapters/time_units.h"
#include "kx_connectors/massive/massive_convert.h"
#include "kx_connectors/massive/massive_records.h"
#include "kx_connectors/adapters/operation_spans.h"
#include "kx_connectors/venue_http.h"

namespace kx_connectors {

using kx_common::BarInterval;
using kx_common::Result;
using kx_common::TimeRange;

namespace {

constexpr Venue kVenue{"massive", "kx_connectors::massive"};

// The bar request's path; the ticker is one path segment, so a symbol cannot reach another
// path or the query that holds the key.
Result<std::string> aggs_path(std::string_view symbol, const TimeRange& range,
                              BarInterval interval) {
  KX_ASSIGN_OR_RETURN(std::string ticker, http::path_segment(kVenue.name, symbol));
  auto [multiplier, timespan] = massive::multiplier_timespan(interval);
  return "/v2/aggs/ticker/" + ticker + "/range/" + multiplier + "/" + timespan + "/" +
         std::to_string(floor_div(range.start, kNanosPerMilli)) + "/" +
         std::to_string(floor_div(range.end, kNanosPerMilli));
}

}  // namespace

Result<std::unique_ptr<MassiveConnector>> MassiveConnector::create() {
  KX_ASSIGN_OR_RETURN(std::string key, api_key_from_environment("MASSIVE_API_KEY"));
  return std::unique_ptr<MassiveConnector>(new MassiveConnector(std::move(key)));
}

MassiveConnector::MassiveConnector(std::string api_key)
    : base_url_("https://api.massive.com"), api_key_(std::move(api_key)) {}

std::span<const kx_data::AssetClass> MassiveConnector::supported_asset_classes() const {
  using kx_data::AssetClass;
  static constexpr AssetClass kClasses[] = {AssetClass::Equity,       AssetClass::Index,
                                            AssetClass::Future,       AssetClass::EquityOption,
                                            AssetClass::Forex,        AssetClass::CryptoSpot};
  return kClasses;
}

async::Task<Result<RecordBatchPtr>> MassiveConnector::fetch_bars(std::string_view symbol,
                                                                 TimeRange range,
                                                                 BarInterval interval) const {
  async::DriveContext& context = co_await async::current_context();
  async::SpanScope span(context, bars_span(kVenue, symbol, range, interval));
  Result<std::string> path = aggs_path(symbol, range, interval);
  if (!path.ok()) co_return std::move(path).error();
  http::QueryPairs query{{"adjusted", "true"}, {"sort", "asc"}, {"limit", "50000"}};
  Result<massive::MassiveAggsResponse> response = co_await get_json<massive::MassiveAggsResponse>(
      kVenue, client_, base_url_, std::move(*path), std::move(query),
      Credentials::query_pair("apiKey", api_key_));
  if (!response.ok()) co_return std::move(response).error();
  Result<RecordBatchPtr> batch =
      massive::parse_aggs(massive::results_of(*response));
  if (!batch.ok()) co_return std::move(batch).error();
  KX_DEBUG(kVenue.target, "fetched bars", {"rows", (*batch)->num_rows()});
  co_return std::move(batch);
}

async::Task<Result<RecordBatchPtr>> MassiveConnector::fetch_trades(std::string_view symbol,
                                                                   TimeRange range) const {
  async::DriveContext& context = co_await async::current_context();
  async::SpanScope span(context, trades_span(kVenue, symbol, range));
  Result<std::string> ticker = http::path_segment(kVenue.name, symbol);
  if (!ticker.ok()) co_return std::move(ticker).error();
  // Trades take nanosecond bounds, the end included as the vendor's upper bound.
  http::QueryPairs query{{"timestamp.gte", std::to_string(range.start)},
                         {"timestamp.lte", std::to_string(range.end)},
                         {"limit", "50000"},
                         {"order", "asc"}};
  Result<massive::MassiveTradesResponse> response =
      co_await get_json<massive::MassiveTradesResponse>(
          kVenue, client_, base_url_, "/v3/trades/" + *ticker, std::move(query),
          Credentials::query_pair("apiKey", api_key_));
  if (!response.ok()) co_return std::move(response).error();
  Result<RecordBatchPtr> batch = massive::parse_trades(symbol, massive::results_of(*response));
  if (!batch.ok()) co_return std::move(batch).error();
  KX_DEBUG(kVenue.target, "fetched trades", {"rows", (*batch)->num_rows()});
  co_return std::move(batch);
}

async::Task<Result<std::optional<RecordBatchPtr>>> MassiveConnector::fetch_funding_rates(
    std::string_view, TimeRange) const {
  co_return std::optional<RecordBatchPtr>();  // the vendor serves no funding data
}

async::Task<Result<std::vector<VenueSymbol>>> MassiveConnector::list_symbols() const {
  async::DriveContext& context = co_await async::current_context();
  async::SpanScope span(context, symbols_span(kVenue));
  http::QueryPairs query{{"active", "true"}, {"limit", "1000"}};
  Result<massive::MassiveTickersResponse> response =
      co_await get_json<massive::MassiveTickersResponse>(
          kVenue, client_, base_url_, "/v3/reference/tickers", std::move(query),
          Credentials::query_pair("apiKey", api_key_));
  if (!response.ok()) co_return std::move(response).error();
  const std::vector<massive::MassiveTicker>& tickers = massive::results_of(*response);
  std::vector<VenueSymbol> symbols;
  symbols.reserve(tickers.size());
  for (const massive::MassiveTicker& ticker : tickers) {
    symbols.push_back(massive::ticker_to_symbol(ticker));
  }
  KX_DEBUG(kVenue.target, "fetched symbols", {"count", symbols.size()});
  co_return std::move(symbols);
}

}  // namespace kx_connectors
