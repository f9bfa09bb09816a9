/*
 * Declares the connector for the massive vendor, which holds the key, base URL and HTTP client
 * that its requests share. Instances come from create(), so a missing key shows up before any
 * operation can run. The request work lies in free functions that are friends of the class and
 * read its private members.
 */
#pragma once

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kx_connectors/data_connector.h"
#include "kx_connectors/http/http_client.h"
#include "kx_connectors/massive/massive_bodies.h"

namespace kx_connectors {

namespace http {
// Declared ahead because a friend declaration with a qualified name needs the type to be known
// already.
struct HttpClientTestAccess;
}

// The massive market-data vendor. Every request carries the key of MASSIVE_API_KEY as its first
// query pair, `apiKey`; error texts and log records never show it.
class MassiveConnector final : public DataConnector {
 public:
  // Reads MASSIVE_API_KEY; "MASSIVE_API_KEY environment variable not set" without it.
  static kx_common::Result<std::unique_ptr<MassiveConnector>> create();

  std::string_view name() const override { return "massive"; }
  std::span<const kx_data::AssetClass> supported_asset_classes() const override;
  async::Task<kx_common::Result<RecordBatchPtr>> fetch_trades(
      std::string_view symbol, kx_common::TimeRange range) const override;
  async::Task<kx_common::Result<RecordBatchPtr>> fetch_bars(
      std::string_view symbol, kx_common::TimeRange range,
      kx_common::BarInterval interval) const override;
  async::Task<kx_common::Result<std::optional<RecordBatchPtr>>> fetch_funding_rates(
      std::string_view symbol, kx_common::TimeRange range) const override;
  async::Task<kx_common::Result<std::vector<VenueSymbol>>> list_symbols() const override;
  // Default values; this connector sets no limits of its own.
  RateLimits rate_limits() const override { return {}; }

 private:
  friend struct http::HttpClientTestAccess;
  // These signatures must match massive_bodies.h exactly. That header only forward-declares the
  // class, which is how the two can refer to each other.
  friend async::Task<kx_common::Result<RecordBatchPtr>> massive::fetch_bars_body(
      const MassiveConnector&, std::string_view, kx_common::TimeRange, kx_common::BarInterval);
  friend async::Task<kx_common::Result<RecordBatchPtr>> massive::fetch_trades_body(
      const MassiveConnector&, std::string_view, kx_common::TimeRange);
  friend async::Task<kx_common::Result<std::vector<VenueSymbol>>> massive::list_symbols_body(
      const MassiveConnector&);

  // Private, so that create() remains the way in and the key has been read first.
  explicit MassiveConnector(std::string api_key);

  std::string base_url_;
  std::string api_key_;
  http::HttpClient client_;
};

}  // namespace kx_connectors
