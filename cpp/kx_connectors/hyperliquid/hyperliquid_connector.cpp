/*
 * Runs the Hyperliquid operations as coroutines. Each one opens a span, builds a body, posts it
 * through the shared client, decodes the answer into records and converts them. An error at any
 * step ends the operation and is returned unchanged. The operations are const and share just the
 * base URL and the client, so none depends on an earlier call.
 */
#include "kx_connectors/hyperliquid/hyperliquid_connector.h"

#include <arrow/record_batch.h>

#include "kx_connectors/adapters/time_units.h"
#include "kx_connectors/hyperliquid/hl_convert.h"
#include "kx_connectors/hyperliquid/hl_records.h"
#include "kx_connectors/hyperliquid/hl_requests.h"
#include "kx_connectors/adapters/operation_spans.h"
#include "kx_connectors/venue_http.h"

namespace kx_connectors {

using kx_common::BarInterval;
using kx_common::Result;
using kx_common::TimeRange;

namespace {

// The name identifies the venue in spans and requests; the target labels the log records below.
constexpr Venue kVenue{"hyperliquid", "kx_connectors::hyperliquid"};

}  // namespace

HyperliquidConnector::HyperliquidConnector() : base_url_("https://api.hyperliquid.xyz") {}

// The span only points at the array, so the array must be static to outlive the call.
std::span<const kx_data::AssetClass> HyperliquidConnector::supported_asset_classes() const {
  static constexpr kx_data::AssetClass kClasses[] = {kx_data::AssetClass::CryptoPerpetual};
  return kClasses;
}

// The coroutine keeps the symbol as a view, so the caller's text must stay alive until the task
// has finished, not just until this call returns.
async::Task<Result<RecordBatchPtr>> HyperliquidConnector::fetch_bars(std::string_view symbol,
                                                                     TimeRange range,
                                                                     BarInterval interval) const {
  async::DriveContext& context = co_await async::current_context();
  // Needs the context from the line before. As a local of the coroutine it lives until the end, so
  // the span covers the request and the conversion, early error returns included.
  async::SpanScope span(context, bars_span(kVenue, symbol, range, interval));
  const std::string_view coin = hyperliquid::coin(symbol);
  // Checked before the request, so an unsupported interval costs no network call.
  Result<std::string> venue_interval = hyperliquid::candle_interval(interval);
  // Errors are passed on by hand with co_return, because a coroutine may not contain the plain
  // return that KX_ASSIGN_OR_RETURN relies on.
  if (!venue_interval.ok()) co_return std::move(venue_interval).error();
  kx_common::json::Value body =
      hyperliquid::candle_snapshot_body(coin, *venue_interval, start_millis(range.start),
                                        inclusive_end_millis(range.end));
  Result<std::vector<hyperliquid::HlCandle>> candles =
      co_await post_info<std::vector<hyperliquid::HlCandle>>(kVenue, client_, base_url_,
                                                             std::move(body));
  if (!candles.ok()) co_return std::move(candles).error();
  Result<RecordBatchPtr> batch = hyperliquid::parse_candles(*candles);
  // Must come before the log line, which reads the batch through the result.
  if (!batch.ok()) co_return std::move(batch).error();
  KX_DEBUG(kVenue.target, "fetched bars", {"rows", (*batch)->num_rows()});
  co_return std::move(batch);
}

async::Task<Result<RecordBatchPtr>> HyperliquidConnector::fetch_trades(std::string_view symbol,
                                                                       TimeRange range) const {
  async::DriveContext& context = co_await async::current_context();
  async::SpanScope span(context, trades_span(kVenue, symbol, range));
  // The venue serves recent trades from a start time; the range's end is not sent.
  kx_common::json::Value body =
      hyperliquid::recent_trades_body(hyperliquid::coin(symbol), start_millis(range.start));
  Result<std::vector<hyperliquid::HlTrade>> trades =
      co_await post_info<std::vector<hyperliquid::HlTrade>>(kVenue, client_, base_url_,
                                                            std::move(body));
  if (!trades.ok()) co_return std::move(trades).error();
  // The request used the coin, but the rows carry the symbol as the caller wrote it: "BTC-PERP" is
  // asked for as "BTC" and stored as "BTC-PERP".
  Result<RecordBatchPtr> batch = hyperliquid::parse_trades(symbol, *trades);
  if (!batch.ok()) co_return std::move(batch).error();
  KX_DEBUG(kVenue.target, "fetched trades", {"rows", (*batch)->num_rows()});
  co_return std::move(batch);
}

async::Task<Result<std::optional<RecordBatchPtr>>> HyperliquidConnector::fetch_funding_rates(
    std::string_view symbol, TimeRange range) const {
  async::DriveContext& context = co_await async::current_context();
  async::SpanScope span(context, funding_span(kVenue, symbol, range));
  const std::string_view coin = hyperliquid::coin(symbol);
  kx_common::json::Value body =
      hyperliquid::funding_history_body(coin, start_millis(range.start),
                                        inclusive_end_millis(range.end));
  Result<std::vector<hyperliquid::HlFundingEntry>> entries =
      co_await post_info<std::vector<hyperliquid::HlFundingEntry>>(kVenue, client_, base_url_,
                                                                   std::move(body));
  if (!entries.ok()) co_return std::move(entries).error();
  // Unlike trades, funding rows are keyed by the coin, so "BTC-PERP" and "BTC" give rows under the
  // same name.
  Result<RecordBatchPtr> batch = hyperliquid::parse_funding(coin, *entries);
  if (!batch.ok()) co_return std::move(batch).error();
  // On success the optional is filled, even when the venue sent no entries; an empty optional
  // would mean that the connector has no funding data at all.
  co_return std::optional<RecordBatchPtr>(std::move(*batch));
}

async::Task<Result<std::vector<VenueSymbol>>> HyperliquidConnector::list_symbols() const {
  async::DriveContext& context = co_await async::current_context();
  async::SpanScope span(context, symbols_span(kVenue));
  // One request returns the whole universe, whose assets become symbols in the order received.
  Result<hyperliquid::HlMeta> meta = co_await post_info<hyperliquid::HlMeta>(
      kVenue, client_, base_url_, hyperliquid::meta_body());
  if (!meta.ok()) co_return std::move(meta).error();
  std::vector<VenueSymbol> symbols;
  symbols.reserve(meta->universe.size());
  for (const hyperliquid::HlAsset& asset : meta->universe) {
    symbols.push_back(hyperliquid::asset_to_symbol(asset));
  }
  KX_DEBUG(kVenue.target, "fetched symbols", {"count", symbols.size()});
  co_return std::move(symbols);
}

}  // namespace kx_connectors
