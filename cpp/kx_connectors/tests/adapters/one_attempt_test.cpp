/*
 * Runs one bar request per venue against a loopback server, first throttled and then answered, to
 * show that a connector sends a single request per call. venues() builds the connectors and
 * pointed() redirects them to the server. The test then makes two fetches on the same connector,
 * changing the server's route in between. The evidence is the server's request count, which has to
 * grow by exactly one per fetch.
 */
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "kx_connectors/binance/binance_connector.h"
#include "kx_connectors/bitstamp/bitstamp_connector.h"
#include "kx_connectors/bybit/bybit_connector.h"
#include "kx_connectors/databento/databento_connector.h"
#include "kx_connectors/dydx/dydx_connector.h"
#include "kx_connectors/hyperliquid/hyperliquid_connector.h"
#include "kx_connectors/massive/massive_connector.h"
#include "kx_connectors/tests/support/venue_fixture.h"

namespace kx_connectors {
namespace {

using kx_common::BarInterval;
using kx_common::Result;
using kx_common::TimeRange;
using testing::Route;

// A venue's bar request as the loopback server sees it, and an answer with no bars.
struct VenueCase {
  std::unique_ptr<DataConnector> connector;
  std::string symbol;
  std::string path;
  std::string empty_answer;
};

class OneAttemptTest : public testing::HelperFixture {
 protected:
  // Takes the concrete connector type because point_connector_at is given the connector itself;
  // the pointer turns into one to the base class on return.
  template <class Connector>
  std::unique_ptr<DataConnector> pointed(std::unique_ptr<Connector> connector) {
    http::HttpClientTestAccess::point_connector_at(*connector, server_.origin(),
                                                   server_.ca_file(), short_limits());
    return connector;
  }

  std::vector<VenueCase> venues() {
    // The keys have to be in place before the two create() calls below. They are gone again when
    // this function returns, before a fetch runs.
    testing::ScopedEnv databento_key("DATABENTO_API_KEY", std::string("key"));
    testing::ScopedEnv massive_key("MASSIVE_API_KEY", std::string("key"));
    std::vector<VenueCase> out;
    out.push_back({pointed(std::make_unique<binance::BinanceConnector>()), "BTCUSDT",
                   "/api/v3/klines", "[]"});
    out.push_back({pointed(std::make_unique<bybit::BybitConnector>()), "BTCUSDT",
                   "/v5/market/kline", R"({"retCode":0,"retMsg":"OK","result":{"list":[]}})"});
    out.push_back({pointed(std::make_unique<dydx::DydxConnector>()), "BTC",
                   "/v4/candles/perpetualMarkets/BTC-USD", R"({"candles":[]})"});
    out.push_back({pointed(std::make_unique<HyperliquidConnector>()), "BTC-PERP", "/info", "[]"});
    out.push_back({pointed(std::make_unique<BitstampConnector>()), "BTC/USD",
                   "/api/v2/ohlc/btcusd/", R"({"data":{"ohlc":[]}})"});
    // For this venue an answer without bars is a body of zero bytes, not an empty JSON list.
    out.push_back({pointed(DatabentoConnector::create("GLBX.MDP3").value()), "ESM4",
                   "/v0/timeseries.get_range", ""});
    // The path itself carries interval and range, so it has to agree with the test's:
    // 60'000'000'000 ns gives 60000, with the end not lowered by one.
    out.push_back({pointed(MassiveConnector::create().value()), "AAPL",
                   "/v2/aggs/ticker/AAPL/range/1/minute/0/60000", R"({"results":[]})"});
    return out;
  }
};

// Being throttled is the caller's concern: the adapter fails on the first answer, however the
// venue asks to wait, and the next call goes out at once as if nothing had happened.
TEST_F(OneAttemptTest, AThrottledAnswerFailsAtOnceAndLeavesTheConnectorAsItWas) {
  const TimeRange range = TimeRange::make(0, 60'000'000'000).value();
  for (VenueCase& venue : venues()) {
    const std::string name(venue.connector->name());
    const size_t before = server_.requests().size();
    // A Retry-After of 0 invites an immediate retry, so a connector that honoured it would show up
    // at once as a second request.
    server_.set_routes({{venue.path, Route{429, "slow down", "normal", {{"Retry-After", "0"}}}}});
    Result<RecordBatchPtr> throttled =
        run(venue.connector->fetch_bars(venue.symbol, range, BarInterval::minutes(1)));
    ASSERT_FALSE(throttled.ok()) << name;
    EXPECT_EQ(throttled.error().display(),
              "data error: " + name + " request returned 429 Too Many Requests: slow down");
    EXPECT_EQ(server_.requests().size(), before + 1) << name;

    server_.set_routes({{venue.path, Route{200, venue.empty_answer}}});
    Result<RecordBatchPtr> next =
        run(venue.connector->fetch_bars(venue.symbol, range, BarInterval::minutes(1)));
    ASSERT_TRUE(next.ok()) << name << ": " << next.error().display();
    EXPECT_EQ((*next)->num_rows(), 0) << name;
    EXPECT_EQ(server_.requests().size(), before + 2) << name;
  }
}

}  // namespace
}  // namespace kx_connectors
