/*
 * Maps a provider name to a newly built connector, which the caller then owns. The names are tried
 * one after another, and a name that matches none falls through to the error at the end.
 */
#include "kx_etl/provider_factory.h"

#include "kx_connectors/binance/binance_connector.h"
#include "kx_connectors/bitstamp/bitstamp_connector.h"
#include "kx_connectors/bybit/bybit_connector.h"
#include "kx_connectors/databento/databento_connector.h"
#include "kx_connectors/dydx/dydx_connector.h"
#include "kx_connectors/hyperliquid/hyperliquid_connector.h"
#include "kx_connectors/massive/massive_connector.h"

namespace kx_etl {

using kx_common::DataError;
using kx_common::Result;
using kx_connectors::DataConnector;

Result<std::unique_ptr<DataConnector>> provider_factory(std::string_view name,
                                                        const std::optional<std::string>& dataset) {
  // Case counts: Binance would reach the final error. The ingest pipeline compares the same
  // spellings when it picks its download limit.
  if (name == "dydx") return std::make_unique<kx_connectors::dydx::DydxConnector>();
  if (name == "bybit") return std::make_unique<kx_connectors::bybit::BybitConnector>();
  if (name == "binance") return std::make_unique<kx_connectors::binance::BinanceConnector>();
  // This connector and databento's come from a create() that can fail, so its error is passed on
  // in place of a connector.
  if (name == "massive") {
    KX_ASSIGN_OR_RETURN(auto connector, kx_connectors::MassiveConnector::create());
    return std::unique_ptr<DataConnector>(std::move(connector));
  }
  if (name == "bitstamp") return std::make_unique<kx_connectors::BitstampConnector>();
  if (name == "databento") {
    // Refused before the environment is read: the missing dataset is the caller's fault.
    if (!dataset) return DataError::data("dataset is required for databento (e.g. 'GLBX.MDP3')");
    KX_ASSIGN_OR_RETURN(auto connector, kx_connectors::DatabentoConnector::create(*dataset));
    return std::unique_ptr<DataConnector>(std::move(connector));
  }
  if (name == "hyperliquid") return std::make_unique<kx_connectors::HyperliquidConnector>();
  // The list is written by hand, so a provider added above needs its name here too.
  return DataError::unsupported(
      "unknown provider '" + std::string(name) +
      "'. Available: binance, bybit, bitstamp, dydx, hyperliquid, databento, massive");
}

}  // namespace kx_etl
