/*
 * Carries out the massive requests for bars, trades and symbols. Each body prepares a path and
 * query, awaits the decoded answer, converts its results and logs the count. The connector passes
 * itself in for its client, base URL and key, and its operations keep their span open around these
 * calls. Failures come back as error results, and a refused symbol never reaches the network.
 */
#include "kx_connectors/massive/massive_bodies.h"

#include <arrow/record_batch.h>

#include "kx_connectors/adapters/time_units.h"
#include "kx_connectors/massive/massive_connector.h"
#include "kx_connectors/massive/massive_convert.h"
#include "kx_connectors/massive/massive_records.h"

namespace kx_connectors::massive {

using kx_common::BarInterval;
using kx_common::Result;
using kx_common::TimeRange;

namespace {

// The bar request's path; the ticker is one path segment, so a symbol cannot reach another
// path or the query that holds the key.
Result<std::string> aggs_path(std::string_view symbol, const TimeRange& range,
                              BarInterval interval) {
  // The macro leaves by a plain return, which works in this ordinary function but is not allowed
  // in the coroutines below; they test the result and use co_return.
  KX_ASSIGN_OR_RETURN(std::string ticker, http::path_segment(kVenue.name, symbol));
  auto [multiplier, timespan] = multiplier_timespan(interval);
  return "/v2/aggs/ticker/" + ticker + "/range/" + multiplier + "/" + timespan + "/" +
         std::to_string(kx_common::floor_div(range.start, kNanosPerMilli)) + "/" +
         std::to_string(kx_common::floor_div(range.end, kNanosPerMilli));
}

}  // namespace

// A friend of the connector, as it reads private members. The connector is held by reference and
// the symbol as a view, so both must outlive the task.
async::Task<Result<RecordBatchPtr>> fetch_bars_body(const MassiveConnector& connector,
                                                    std::string_view symbol, TimeRange range,
                                                    BarInterval interval) {
  Result<std::string> path = aggs_path(symbol, range, interval);
  if (!path.ok()) co_return std::move(path).error();
  // Asks for ascending order because parse_aggs keeps the rows as they arrive and does not sort.
  http::QueryPairs query{{"adjusted", "true"}, {"sort", "asc"}, {"limit", "50000"}};
  Result<MassiveAggsResponse> response = co_await get_json<MassiveAggsResponse>(
      kVenue, connector.client_, connector.base_url_, std::move(*path), std::move(query),
      Credentials::query_pair("apiKey", connector.api_key_));
  if (!response.ok()) co_return std::move(response).error();
  Result<RecordBatchPtr> batch = parse_aggs(results_of(*response));
  // Conversion errors arise after get_json has returned, so they get their own redaction with the
  // key before they leave.
  if (!batch.ok()) co_return detail::redact_error(std::move(batch).error(), connector.api_key_);
  KX_DEBUG(kVenue.target, "fetched bars", {"rows", static_cast<uint64_t>((*batch)->num_rows())});
  co_return std::move(batch);
}

async::Task<Result<RecordBatchPtr>> fetch_trades_body(const MassiveConnector& connector,
                                                      std::string_view symbol, TimeRange range) {
  // Escapes the symbol for the path only. A symbol "a/b" is requested as "a%2Fb", while
  // parse_trades below receives "a/b" for the rows.
  Result<std::string> ticker = http::path_segment(kVenue.name, symbol);
  if (!ticker.ok()) co_return std::move(ticker).error();
  // Trades take nanosecond bounds, the end included as the vendor's upper bound.
  http::QueryPairs query{{"timestamp.gte", std::to_string(range.start)},
                         {"timestamp.lte", std::to_string(range.end)},
                         {"limit", "50000"},
                         {"order", "asc"}};
  Result<MassiveTradesResponse> response =
      co_await get_json<MassiveTradesResponse>(
          kVenue, connector.client_, connector.base_url_, "/v3/trades/" + *ticker, std::move(query),
          Credentials::query_pair("apiKey", connector.api_key_));
  if (!response.ok()) co_return std::move(response).error();
  Result<RecordBatchPtr> batch = parse_trades(symbol, results_of(*response));
  if (!batch.ok()) co_return detail::redact_error(std::move(batch).error(), connector.api_key_);
  KX_DEBUG(kVenue.target, "fetched trades", {"rows", static_cast<uint64_t>((*batch)->num_rows())});
  co_return std::move(batch);
}

async::Task<Result<std::vector<VenueSymbol>>> list_symbols_body(
    const MassiveConnector& connector) {
  http::QueryPairs query{{"active", "true"}, {"limit", "1000"}};
  Result<MassiveTickersResponse> response =
      co_await get_json<MassiveTickersResponse>(
          kVenue, connector.client_, connector.base_url_, "/v3/reference/tickers", std::move(query),
          Credentials::query_pair("apiKey", connector.api_key_));
  if (!response.ok()) co_return std::move(response).error();
  // May refer into the response, which therefore has to stay alive and unmoved until the loop is
  // done.
  const std::vector<MassiveTicker>& tickers = results_of(*response);
  std::vector<VenueSymbol> symbols;
  symbols.reserve(tickers.size());
  for (const MassiveTicker& ticker : tickers) {
    // This conversion returns a plain value and has no error result, so no redaction step follows.
    symbols.push_back(ticker_to_symbol(ticker));
  }
  KX_DEBUG(kVenue.target, "fetched symbols", {"count", static_cast<uint64_t>(symbols.size())});
  co_return std::move(symbols);
}

}  // namespace kx_connectors::massive
