#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kx_connectors/data_connector.h"
#include "kx_connectors/http/http_client.h"
#include "kx_connectors/venue_http.h"

namespace kx_connectors::http {
struct HttpClientTestAccess;
}

namespace kx_connectors::bybit {

inline constexpr Venue kVenue{"bybit", "kx_connectors::bybit"};

// Spot klines and recent trades, the funding history of the linear category and the spot
// instrument list. Every answer comes in the envelope checked by get_result.
class BybitConnector final : public DataConnector {
 public:
  BybitConnector();

  std::string_view name() const override { return kVenue.name; }
  std::span<const kx_data::AssetClass> supported_asset_classes() const override;
  // The venue's latest trades whatever the range: the range is not sent.
  async::Task<kx_common::Result<RecordBatchPtr>> fetch_trades(
      std::string_view symbol, kx_common::TimeRange range) const override;
  async::Task<kx_common::Result<RecordBatchPtr>> fetch_bars(
      std::string_view symbol, kx_common::TimeRange range,
      kx_common::BarInterval interval) const override;
  async::Task<kx_common::Result<std::optional<RecordBatchPtr>>> fetch_funding_rates(
      std::string_view symbol, kx_common::TimeRange range) const override;
  async::Task<kx_common::Result<std::vector<VenueSymbol>>> list_symbols() const override;
  RateLimits rate_limits() const override { return {600, 50}; }

 private:
  friend struct http::HttpClientTestAccess;

  std::string base_url_;
  http::HttpClient client_;
};

}  // namespace kx_connectors::bybit
