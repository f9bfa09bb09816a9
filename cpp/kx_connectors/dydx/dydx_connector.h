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

namespace kx_connectors::dydx {

inline constexpr Venue kVenue{"dydx", "kx_connectors::dydx"};

// The perpetual markets of the dydx indexer. Bars are requested over the range; trades and
// funding rates with the range's end as their only bound (at most 100 of each). Every list the
// indexer returns is reversed before it is converted.
class DydxConnector final : public DataConnector {
 public:
  DydxConnector();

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
  RateLimits rate_limits() const override { return {600, 50}; }

 private:
  friend struct http::HttpClientTestAccess;

  // "/v4/..." + the ticker as one path segment.
  kx_common::Result<std::string> market_path(std::string_view prefix,
                                             std::string_view symbol) const;

  std::string base_url_;
  http::HttpClient client_;
};

}  // namespace kx_connectors::dydx
