#pragma once

#include <memory>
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

// The databento historical data vendor, bound to one dataset. Requests authenticate with the
// key of DATABENTO_API_KEY as basic-authentication user and answer in JSON lines.
class DatabentoConnector final : public DataConnector {
 public:
  // Reads DATABENTO_API_KEY; "DATABENTO_API_KEY environment variable not set" without it.
  static kx_common::Result<std::unique_ptr<DatabentoConnector>> create(std::string dataset);

  std::string_view name() const override { return "databento"; }
  std::span<const kx_data::AssetClass> supported_asset_classes() const override;
  async::Task<kx_common::Result<RecordBatchPtr>> fetch_trades(
      std::string_view symbol, kx_common::TimeRange range) const override;
  async::Task<kx_common::Result<RecordBatchPtr>> fetch_bars(
      std::string_view symbol, kx_common::TimeRange range,
      kx_common::BarInterval interval) const override;
  async::Task<kx_common::Result<std::optional<RecordBatchPtr>>> fetch_funding_rates(
      std::string_view symbol, kx_common::TimeRange range) const override;
  async::Task<kx_common::Result<std::vector<VenueSymbol>>> list_symbols() const override;
  RateLimits rate_limits() const override { return {}; }

  const std::string& dataset() const { return dataset_; }

 private:
  friend struct http::HttpClientTestAccess;

  DatabentoConnector(std::string api_key, std::string dataset);

  std::string base_url_;
  std::string api_key_;
  std::string dataset_;
  http::HttpClient client_;
};

}  // namespace kx_connectors
