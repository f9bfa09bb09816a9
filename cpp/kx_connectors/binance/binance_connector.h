#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kx_connectors/binance/binance_bodies.h"
#include "kx_connectors/data_connector.h"
#include "kx_connectors/http/http_client.h"
#include "kx_connectors/venue_http.h"

namespace kx_connectors::http {
struct HttpClientTestAccess;
}

namespace kx_connectors::binance {

inline constexpr Venue kVenue{"binance", "kx_connectors::binance"};

// Spot klines, aggregate trades and symbols from the spot endpoint; the funding history of the
// USD-margined perpetuals from the futures endpoint. Ranges are sent in milliseconds, the end
// as an inclusive bound. The funding operation runs without a span or event of its own.
class BinanceConnector final : public DataConnector {
 public:
  BinanceConnector();

  std::string_view name() const override { return kVenue.name; }
  std::span<const kx_data::AssetClass> supported_asset_classes() const override;
  async::Task<kx_common::Result<RecordBatchPtr>> fetch_trades(
      std::string_view symbol, kx_common::TimeRange range) const override;
  async::Task<kx_common::Result<RecordBatchPtr>> fetch_bars(
      std::string_view symbol, kx_common::TimeRange range,
      kx_common::BarInterval interval) const override;
  async::Task<kx_common::Result<std::optional<RecordBatchPtr>>> fetch_funding_rates(
      std::string_view symbol, kx_common::TimeRange range) const override;
  async::Task<kx_common::Result<std::vector<VenueSymbol>>> list_symbols() const override;
  RateLimits rate_limits() const override { return {1200, 50}; }

 private:
  friend struct http::HttpClientTestAccess;
  friend async::Task<kx_common::Result<RecordBatchPtr>> fetch_bars_body(
      const BinanceConnector&, std::string_view, kx_common::TimeRange, kx_common::BarInterval);
  friend async::Task<kx_common::Result<RecordBatchPtr>> fetch_trades_body(
      const BinanceConnector&, std::string_view, kx_common::TimeRange);
  friend async::Task<kx_common::Result<std::vector<VenueSymbol>>> list_symbols_body(
      const BinanceConnector&);
  friend async::Task<kx_common::Result<std::optional<RecordBatchPtr>>> fetch_funding_rates(
      const BinanceConnector&, std::string_view, kx_common::TimeRange);

  std::string spot_base_url_;
  std::string futures_base_url_;
  http::HttpClient client_;
};

}  // namespace kx_connectors::binance
