/*
 * Runs the venue's operations by wrapping the request bodies in log spans. Bars, trades and
 * symbols each fetch the drive context, open a span and then await their body, which inherits the
 * same context; the funding operation awaits its body directly.
 */
#include "kx_connectors/binance/binance_connector.h"

#include "kx_connectors/adapters/operation_spans.h"

namespace kx_connectors::binance {

using kx_common::BarInterval;
using kx_common::Result;
using kx_common::TimeRange;

BinanceConnector::BinanceConnector()
    : spot_base_url_("https://api.binance.com"), futures_base_url_("https://fapi.binance.com") {}

std::span<const kx_data::AssetClass> BinanceConnector::supported_asset_classes() const {
  // Static storage keeps the returned span valid after the call.
  static constexpr kx_data::AssetClass kClasses[] = {kx_data::AssetClass::CryptoSpot,
                                                     kx_data::AssetClass::CryptoPerpetual};
  return kClasses;
}

async::Task<Result<RecordBatchPtr>> BinanceConnector::fetch_bars(std::string_view symbol,
                                                                 TimeRange range,
                                                                 BarInterval interval) const {
  async::DriveContext& context = co_await async::current_context();
  async::SpanScope span(context, bars_span(kVenue, symbol, range, interval));
  // Awaiting here keeps this frame, and with it the span, alive until the body has finished,
  // including its closing event and its error returns.
  co_return co_await fetch_bars_body(*this, symbol, range, interval);
}

async::Task<Result<RecordBatchPtr>> BinanceConnector::fetch_trades(std::string_view symbol,
                                                                   TimeRange range) const {
  async::DriveContext& context = co_await async::current_context();
  async::SpanScope span(context, trades_span(kVenue, symbol, range));
  co_return co_await fetch_trades_body(*this, symbol, range);
}

async::Task<Result<std::optional<RecordBatchPtr>>> BinanceConnector::fetch_funding_rates(
    std::string_view symbol, TimeRange range) const {
  // The namespace qualifier is needed: inside the class the plain name finds this two-argument
  // member and hides the free function.
  co_return co_await binance::fetch_funding_rates(*this, symbol, range);
}

async::Task<Result<std::vector<VenueSymbol>>> BinanceConnector::list_symbols() const {
  async::DriveContext& context = co_await async::current_context();
  async::SpanScope span(context, symbols_span(kVenue));
  co_return co_await list_symbols_body(*this);
}

}  // namespace kx_connectors::binance
