/*
 * Builds the Binance, Bybit and dYdX connectors and compares their name, supported asset classes
 * and rate limits with fixed values, without fetching anything.
 */
#include <memory>

#include <gtest/gtest.h>

#include "kx_connectors/binance/binance_connector.h"
#include "kx_connectors/bybit/bybit_connector.h"
#include "kx_connectors/dydx/dydx_connector.h"

namespace kx_connectors {
namespace {

using kx_data::AssetClass;

TEST(FixedAnswersTest, NamesAssetClassesAndRateLimitsPerVenue) {
  struct Case {
    std::unique_ptr<DataConnector> connector;
    std::string_view name;
    std::vector<AssetClass> classes;
    RateLimits limits;
  };
  std::vector<Case> cases;
  // A Case owns its connector through a unique_ptr, so it can be moved but not copied; a braced
  // list for the vector would have to copy.
  cases.push_back({std::make_unique<binance::BinanceConnector>(), "binance",
                   {AssetClass::CryptoSpot, AssetClass::CryptoPerpetual}, {1200, 50}});
  cases.push_back({std::make_unique<bybit::BybitConnector>(), "bybit",
                   {AssetClass::CryptoSpot, AssetClass::CryptoPerpetual}, {600, 50}});
  cases.push_back({std::make_unique<dydx::DydxConnector>(), "dydx",
                   {AssetClass::CryptoPerpetual}, {600, 50}});
  for (const Case& c : cases) {
    EXPECT_EQ(c.connector->name(), c.name);
    const auto classes = c.connector->supported_asset_classes();
    // Copying into a vector gives both sides one type, so == compares length, order and elements.
    EXPECT_EQ(std::vector<AssetClass>(classes.begin(), classes.end()), c.classes) << c.name;
    EXPECT_EQ(c.connector->rate_limits(), c.limits) << c.name;
  }
}

}  // namespace
}  // namespace kx_connectors
