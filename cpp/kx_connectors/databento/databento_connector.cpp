/*
 * Fetches bars and trades of one dataset from the Databento historical service. Both fetches
 * follow the same path: open a span, build the query with range_query, await the JSON lines as
 * typed records, then convert them to a record batch with the functions in the databento
 * namespace. An error at any step is returned at once. Funding rates and the symbol list are
 * answered without a request.
 */
#include "kx_connectors/databento/databento_connector.h"

#include <arrow/record_batch.h>

#include "kx_connectors/adapters/api_key.h"
#include "kx_connectors/databento/databento_convert.h"
#include "kx_connectors/databento/databento_records.h"
#include "kx_connectors/adapters/operation_spans.h"
#include "kx_connectors/venue_http.h"

namespace kx_connectors {

using kx_common::BarInterval;
using kx_common::Result;
using kx_common::TimeRange;

namespace {

constexpr Venue kVenue{"databento", "kx_connectors::databento"};
constexpr std::string_view kPath = "/timeseries.get_range";

// The views are copied into strings, so the query owns its text and does not depend on the
// caller's buffers while the request is pending.
http::QueryPairs range_query(std::string_view dataset, std::string_view symbol,
                             std::string_view schema, const TimeRange& range) {
  return {{"dataset", std::string(dataset)},
          {"symbols", std::string(symbol)},
          {"schema", std::string(schema)},
          {"start", databento::i64_to_string(range.start)},
          {"end", databento::i64_to_string(range.end)},
          {"encoding", "json"}};
}

}  // namespace

Result<std::unique_ptr<DatabentoConnector>> DatabentoConnector::create(std::string dataset) {
  KX_ASSIGN_OR_RETURN(std::string key, api_key_from_environment("DATABENTO_API_KEY"));
  // The constructor is private, which std::make_unique cannot reach, so the object is created with
  // new. By now the key has been read; without one, no connector comes into being.
  return std::unique_ptr<DatabentoConnector>(
      new DatabentoConnector(std::move(key), std::move(dataset)));
}

DatabentoConnector::DatabentoConnector(std::string api_key, std::string dataset)
    : base_url_("https://hist.databento.com/v0"),
      api_key_(std::move(api_key)),
      dataset_(std::move(dataset)) {}

std::span<const kx_data::AssetClass> DatabentoConnector::supported_asset_classes() const {
  using kx_data::AssetClass;
  // Static storage is required because the returned span only points at the array; a plain local
  // would be gone when the function returns.
  static constexpr AssetClass kClasses[] = {AssetClass::Equity, AssetClass::Future,
                                            AssetClass::EquityOption, AssetClass::Index};
  return kClasses;
}

async::Task<Result<RecordBatchPtr>> DatabentoConnector::fetch_bars(std::string_view symbol,
                                                                   TimeRange range,
                                                                   BarInterval interval) const {
  async::DriveContext& context = co_await async::current_context();
  async::SpanScope span(context, bars_span(kVenue, symbol, range, interval, dataset_));
  // Opened after the span but before the request: an interval the vendor has no schema for fails
  // inside the span and sends nothing.
  Result<std::string_view> schema = databento::ohlcv_schema(interval);
  if (!schema.ok()) co_return std::move(schema).error();
  http::QueryPairs query = range_query(dataset_, symbol, *schema, range);
  Result<std::vector<databento::DbOhlcv>> records =
      co_await get_json_lines<databento::DbOhlcv>(kVenue, client_, base_url_, std::string(kPath),
                                                  std::move(query), api_key_);
  if (!records.ok()) co_return std::move(records).error();
  Result<RecordBatchPtr> batch = databento::parse_ohlcv(*records);
  // Conversion errors can quote text from the response, so they pass through redact_error with the
  // key before they reach the caller.
  if (!batch.ok()) co_return detail::redact_error(std::move(batch).error(), api_key_);
  KX_DEBUG(kVenue.target, "fetched bars", {"rows", (*batch)->num_rows()});
  co_return std::move(batch);
}

async::Task<Result<RecordBatchPtr>> DatabentoConnector::fetch_trades(std::string_view symbol,
                                                                     TimeRange range) const {
  async::DriveContext& context = co_await async::current_context();
  async::SpanScope span(context, trades_span(kVenue, symbol, range, "range", dataset_));
  http::QueryPairs query = range_query(dataset_, symbol, "trades", range);
  Result<std::vector<databento::DbTrade>> records =
      co_await get_json_lines<databento::DbTrade>(kVenue, client_, base_url_, std::string(kPath),
                                                  std::move(query), api_key_);
  if (!records.ok()) co_return std::move(records).error();
  // The symbol is read again here, after the request has completed, so the caller's text must stay
  // alive for the whole task and not just until the query is built.
  Result<RecordBatchPtr> batch = databento::parse_trades(symbol, *records);
  if (!batch.ok()) co_return detail::redact_error(std::move(batch).error(), api_key_);
  KX_DEBUG(kVenue.target, "fetched trades", {"rows", (*batch)->num_rows()});
  co_return std::move(batch);
}

async::Task<Result<std::optional<RecordBatchPtr>>> DatabentoConnector::fetch_funding_rates(
    std::string_view, TimeRange) const {
  // Success holding an empty optional, which callers can tell apart from a failed request.
  co_return std::optional<RecordBatchPtr>();  // the vendor serves no funding data
}

// Completes with an empty list, not an error, so a caller must not take the result as proof that a
// symbol does not exist.
async::Task<Result<std::vector<VenueSymbol>>> DatabentoConnector::list_symbols() const {
  async::DriveContext& context = co_await async::current_context();
  async::SpanScope span(context, symbols_span(kVenue));
  // The vendor's symbology is per dataset and not listed here.
  co_return std::vector<VenueSymbol>{};
}

}  // namespace kx_connectors
