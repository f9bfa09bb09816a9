/*
 * Creates the massive connector from an environment key and wraps its operations in spans. Bars,
 * trades and symbols open a span and then await the matching body function, which does the request
 * and conversion. Funding is answered at once without a request.
 */
#include "kx_connectors/massive/massive_connector.h"

#include "kx_connectors/adapters/api_key.h"
#include "kx_connectors/adapters/operation_spans.h"

namespace kx_connectors {

using kx_common::BarInterval;
using kx_common::Result;
using kx_common::TimeRange;

using massive::kVenue;

Result<std::unique_ptr<MassiveConnector>> MassiveConnector::create() {
  KX_ASSIGN_OR_RETURN(std::string key, api_key_from_environment("MASSIVE_API_KEY"));
  // Uses new because the constructor is private and std::make_unique could not call it.
  return std::unique_ptr<MassiveConnector>(new MassiveConnector(std::move(key)));
}

MassiveConnector::MassiveConnector(std::string api_key)
    : base_url_("https://api.massive.com"), api_key_(std::move(api_key)) {}

std::span<const kx_data::AssetClass> MassiveConnector::supported_asset_classes() const {
  using kx_data::AssetClass;
  // Static, since the returned span refers to the array after the call.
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
  // Awaits the body here instead of handing its task to the caller: the local span must stay open
  // until the body has finished.
  co_return co_await massive::fetch_bars_body(*this, symbol, range, interval);
}

async::Task<Result<RecordBatchPtr>> MassiveConnector::fetch_trades(std::string_view symbol,
                                                                   TimeRange range) const {
  async::DriveContext& context = co_await async::current_context();
  async::SpanScope span(context, trades_span(kVenue, symbol, range));
  co_return co_await massive::fetch_trades_body(*this, symbol, range);
}

// Succeeds with an empty optional, so callers can tell "no such data" from a failure and from a
// batch without rows. It opens no span, as there is no work to time.
async::Task<Result<std::optional<RecordBatchPtr>>> MassiveConnector::fetch_funding_rates(
    std::string_view, TimeRange) const {
  co_return std::optional<RecordBatchPtr>();  // the vendor serves no funding data
}

async::Task<Result<std::vector<VenueSymbol>>> MassiveConnector::list_symbols() const {
  async::DriveContext& context = co_await async::current_context();
  async::SpanScope span(context, symbols_span(kVenue));
  co_return co_await massive::list_symbols_body(*this);
}

}  // namespace kx_connectors
