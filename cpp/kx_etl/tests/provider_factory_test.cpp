/*
 * Checks what provider_factory returns for a provider name and an optional dataset: a connector
 * that reports the same name, or an error whose kind or exact text is compared. Vendor keys reach
 * the factory through environment variables, so the tests that depend on them set or clear them
 * with ScopedEnv before the call. The expected texts are spelled out in full, so rewording a
 * message means changing it here too.
 */
#include "kx_etl/provider_factory.h"

#include <gtest/gtest.h>

#include "kx_connectors/databento/databento_connector.h"
#include "kx_connectors/tests/support/venue_fixture.h"

namespace kx_etl {
namespace {

using kx_common::DataError;
using kx_connectors::testing::ScopedEnv;

// Begins with the quote that closes the rejected name, so it can be appended straight after it.
// The order of the venues is part of the expected text.
constexpr std::string_view kAvailable =
    "'. Available: binance, bybit, bitstamp, dydx, hyperliquid, databento, massive";

TEST(ProviderFactory, EachNameBuildsItsVenueAndOnlyDatabentoReadsTheDataset) {
  ScopedEnv databento_key("DATABENTO_API_KEY", "db-key");
  ScopedEnv massive_key("MASSIVE_API_KEY", "ms-key");
  for (std::string_view name :
       {"dydx", "bybit", "binance", "massive", "bitstamp", "databento", "hyperliquid"}) {
    for (const std::optional<std::string>& dataset :
         {std::optional<std::string>("GLBX.MDP3"), std::optional<std::string>()}) {
      // This pair is an error rather than a connector; VendorSettingsThatAreMissing covers it.
      if (name == "databento" && !dataset) continue;
      auto connector = provider_factory(name, dataset);
      ASSERT_TRUE(connector.ok()) << name << ": " << connector.error().display();
      EXPECT_EQ((*connector)->name(), name);
    }
  }
  // An empty dataset is the vendor's to refuse, not the factory's.
  auto empty = provider_factory("databento", std::string());
  ASSERT_TRUE(empty.ok()) << empty.error().display();
  // A cast to a reference throws std::bad_cast if the factory built some other connector type, so
  // the test fails either way.
  EXPECT_EQ(dynamic_cast<const kx_connectors::DatabentoConnector&>(**empty).dataset(), "");
}

TEST(ProviderFactory, NamesAreMatchedExactly) {
  // Covers wrong case, surrounding blanks, the empty name, an unlisted venue and a trailing
  // newline; the factory must not trim or lower-case. The empty name, for instance, is reported as
  // ''.
  for (std::string name : {"Binance", "BINANCE", " binance", "binance ", "", "kraken", "dydx\n"}) {
    auto connector = provider_factory(name, std::nullopt);
    ASSERT_FALSE(connector.ok()) << name;
    EXPECT_EQ(connector.error().kind(), DataError::Kind::Unsupported);
    EXPECT_EQ(connector.error().display(),
              "unsupported operation: unknown provider '" + name + std::string(kAvailable));
  }
}

TEST(ProviderFactory, VendorSettingsThatAreMissing) {
  {
    // The dataset is checked before the key: its message wins even without a key.
    ScopedEnv no_key("DATABENTO_API_KEY", std::nullopt);
    auto connector = provider_factory("databento", std::nullopt);
    ASSERT_FALSE(connector.ok());
    EXPECT_EQ(connector.error().display(),
              "data error: dataset is required for databento (e.g. 'GLBX.MDP3')");
    // With a dataset given, the check moves on to the key, which is still cleared in this block.
    connector = provider_factory("databento", "GLBX.MDP3");
    ASSERT_FALSE(connector.ok());
    EXPECT_EQ(connector.error().display(),
              "data error: DATABENTO_API_KEY environment variable not set");
  }
  ScopedEnv no_key("MASSIVE_API_KEY", std::nullopt);
  auto connector = provider_factory("massive", std::nullopt);
  ASSERT_FALSE(connector.ok());
  EXPECT_EQ(connector.error().display(), "data error: MASSIVE_API_KEY environment variable not set");
}

}  // namespace
}  // namespace kx_etl
