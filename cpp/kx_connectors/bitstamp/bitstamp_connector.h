#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kx_connectors/data_connector.h"
#include "kx_connectors/http/http_client.h"

namespace kx_connectors {

namespace http {
struct HttpClientTestAccess;
}

// The bitstamp spot exchange. Requests are GETs under the API root "/api/v2"; the venue
// names a market by its lowercase pair without separator (btcusd for BTC/USD).
class BitstampConnector final : public DataConnector {
 public:
  BitstampConnector();

  std::string_view name() const override { return "bitstamp"; }
  std::span<const kx_data::AssetClass> supported_asset_classes() const override;
  async::Task<kx_common::Result<RecordBatchPtr>> fetch_trades(
      std::string_view symbol, kx_common::TimeRange range) const override;
  async::Task<kx_common::Result<RecordBatchPtr>> fetch_bars(
      std::string_view symbol, kx_common::TimeRange range,
      kx_common::BarInterval interval) const override;
  async::Task<kx_common::Result<std::optional<RecordBatchPtr>>> fetch_funding_rates(
      std::string_view symbol, kx_common::TimeRange range) const override;
  async::Task<kx_common::Result<std::vector<VenueSymbol>>> list_symbols() const override;
  RateLimits rate_limits() const override { return {800, 40}; }

 private:
  friend struct http::HttpClientTestAccess;

  std::string base_url_;
  http::HttpClient client_;
};

}  // namespace kx_connectors
