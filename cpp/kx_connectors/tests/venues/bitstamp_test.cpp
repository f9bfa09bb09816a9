/*
 * Checks the Bitstamp conversions on hand-built records, then the connector end to end against the
 * fixture's server. The conversion tests pin values, messages and which of several faults is
 * reported first. The connector tests mostly install a canned route, run a fetch, then read the
 * server's request list and the captured log, so a route has to be set before the fetch it
 * answers, and indexes into the request list follow call order.
 */
#include <gtest/gtest.h>

#include "kx_connectors/bitstamp/bitstamp_connector.h"
#include "kx_connectors/bitstamp/bitstamp_convert.h"
#include "kx_connectors/bitstamp/unicode_upper.h"
#include "kx_connectors/tests/support/venue_fixture.h"

namespace kx_connectors {
namespace {

using kx_common::BarInterval;
using kx_common::Result;
using kx_common::TimeRange;
using testing::Route;

// Slashes are dropped and the rest is lower-cased, non-ASCII letters included. Upper-casing may
// lengthen the text, as `ß` becomes `SS` and the `ﬁ` ligature becomes `FI`, so a letter-for-letter
// mapping would fail here.
TEST(BitstampConvertTest, PairsAndSymbolsFollowFullUnicodeCasing) {
  const std::pair<std::string_view, std::string_view> pairs[] = {
      {"BTC/USD", "btcusd"}, {"btc/usd", "btcusd"}, {"BTCUSD", "btcusd"},
      {"ETH/EUR/X", "etheurx"}, {"ÄÖ/Ü", "äöü"}};
  for (const auto& [symbol, pair] : pairs) EXPECT_EQ(bitstamp::pair(symbol).value(), pair);
  EXPECT_EQ(unicode_uppercase("straße").value(), "STRASSE");
  EXPECT_EQ(unicode_uppercase("ﬁat").value(), "FIAT");

  struct Case {
    bitstamp::BitstampPairInfo info;
    VenueSymbol symbol;
  };
  const auto spot = kx_data::AssetClass::CryptoSpot;
  // Base and quote are filled for the name with one slash; with none or two, both become UNKNOWN,
  // while the symbol is still the name without slashes. The status text passes through as it came.
  const Case cases[] = {
      {{"BTC/USD", "btcusd", "Enabled"}, {"BTCUSD", "BTC", "USD", "Enabled", spot}},
      {{"BTCUSD", "btcusd", "Disabled"}, {"BTCUSD", "UNKNOWN", "UNKNOWN", "Disabled", spot}},
      {{"A/B/C", "abc", "Enabled"}, {"ABC", "UNKNOWN", "UNKNOWN", "Enabled", spot}}};
  for (const Case& c : cases) EXPECT_EQ(bitstamp::pair_to_symbol(c.info).value(), c.symbol);
}

TEST(BitstampConvertTest, StepsServedAndRefused) {
  const std::pair<BarInterval, uint32_t> served[] = {
      {BarInterval::seconds(60), 60},   {BarInterval::minutes(1), 60},
      {BarInterval::minutes(3), 180},   {BarInterval::minutes(5), 300},
      {BarInterval::minutes(15), 900},  {BarInterval::minutes(30), 1800},
      {BarInterval::hours(1), 3600},    {BarInterval::hours(2), 7200},
      {BarInterval::hours(4), 14400},   {BarInterval::days(1), 86400}};
  for (const auto& [interval, step] : served) {
    EXPECT_EQ(bitstamp::step_seconds(interval).value(), step) << interval.debug();
  }
  // 2 minutes and 6 hours lie between served steps, so comparing with the smallest and largest
  // step would not be enough to refuse them.
  for (BarInterval refused : {BarInterval::minutes(2), BarInterval::hours(6), BarInterval::days(7),
                              BarInterval::seconds(1), BarInterval::seconds(30)}) {
    EXPECT_EQ(bitstamp::step_seconds(refused).error().detail(),
              "unsupported bitstamp bar interval: " + refused.debug() +
                  ". Supported: 1m, 3m, 5m, 15m, 30m, 1h, 2h, 4h, 1d");
  }
}

bitstamp::BitstampOhlc bar(int64_t timestamp, std::string open, std::string high = "10",
                           std::string low = "8", std::string close = "9",
                           std::string volume = "1") {
  return {timestamp, std::move(open), std::move(high), std::move(low), std::move(close),
          std::move(volume)};
}

TEST(BitstampConvertTest, OhlcRowsAndTheirFailures) {
  // Seconds are scaled to nanoseconds. 9,223,372,036 is the largest whole second that still fits
  // int64_t, and one more overflows; -1 shows that negative times are kept. The input rows carry
  // no trade count, so that column is 0.
  Result<RecordBatchPtr> batch = bitstamp::parse_ohlc({bar(9'223'372'036, "100"), bar(-1, "1")});
  ASSERT_TRUE(batch.ok()) << batch.error().display();
  EXPECT_EQ(testing::values<arrow::TimestampType>(**batch, "timestamp"),
            (std::vector<int64_t>{9'223'372'036'000'000'000, -1'000'000'000}));
  EXPECT_EQ(testing::values<arrow::DoubleType>(**batch, "vwap"), (std::vector<double>{9, 9}));
  EXPECT_EQ(testing::values<arrow::UInt32Type>(**batch, "trade_count"),
            (std::vector<uint32_t>{0, 0}));

  // The second row has an overflowing timestamp as well as a bad high and low, yet the high is
  // reported: prices are parsed before the timestamp is scaled, and high before low. With good
  // prices, the third row lets the overflow through. Transactions are checked the other way round,
  // timestamp first.
  const std::pair<bitstamp::BitstampOhlc, std::string> failures[] = {
      {bar(0, ""),
       "bitstamp ohlc invalid open at index 0: '' (cannot parse float from empty string)"},
      {bar(9'223'372'037, "1", "h", "l"),
       "bitstamp ohlc invalid high at index 0: 'h' (invalid float literal)"},
      {bar(9'223'372'037, "1"), "ohlc timestamp overflow"}};
  for (const auto& [record, message] : failures) {
    EXPECT_EQ(bitstamp::parse_ohlc({record}).error().detail(), message);
  }
}

TEST(BitstampConvertTest, TransactionsReadTheSideCodeAndKeepTheSymbol) {
  std::vector<bitstamp::BitstampTransaction> transactions;
  // Exactly `0` maps to side 1. The other codes here, even `00` and the empty text, map to 2 and
  // raise no error.
  for (const char* type : {"0", "1", "00", "buy", ""}) {
    transactions.push_back({1, 123, "2.5", "0.1", type});
  }
  Result<RecordBatchPtr> batch = bitstamp::parse_transactions("BTC/USD", transactions);
  ASSERT_TRUE(batch.ok()) << batch.error().display();
  EXPECT_EQ(testing::values<arrow::UInt8Type>(**batch, "side"),
            (std::vector<uint8_t>{1, 2, 2, 2, 2}));
  EXPECT_EQ(testing::texts(**batch, "trade_id")[0], "123");
  EXPECT_EQ(testing::texts(**batch, "symbol_raw")[4], "BTC/USD");

  // The overflow first, then the price, then the amount.
  const std::pair<bitstamp::BitstampTransaction, std::string> failures[] = {
      {{INT64_MAX, 1, "x", "y", "0"}, "timestamp overflow"},
      {{0, 1, "x", "y", "0"},
       "bitstamp payload contains invalid float for price: 'x' (invalid float literal)"},
      {{0, 1, "1", "", "0"},
       "bitstamp payload contains invalid float for amount: '' "
       "(cannot parse float from empty string)"}};
  for (const auto& [record, message] : failures) {
    EXPECT_EQ(bitstamp::parse_transactions("S", {record}).error().detail(), message);
  }
}

class BitstampConnectorTest : public testing::VenueFixture<BitstampConnector> {
 protected:
  // An override replaces the base version, so the fixture's own set-up has to be called explicitly
  // before the connector is aimed at the server.
  void SetUp() override {
    VenueFixture::SetUp();
    point(connector_);
  }
  BitstampConnector connector_;
};

TEST_F(BitstampConnectorTest, BarsRequestTheirPairStepAndWholeSeconds) {
  const std::string body = R"({"data":{"pair":"BTC/USD","ohlc":[{"timestamp":1,)"
                           R"("open":"1","high":"2","low":"1","close":"2","volume":"3"}]}})";
  server_.set_routes({{"/api/v2/ohlc/btcusd/", Route{200, body}}});
  struct Case {
    int64_t start, end;
    BarInterval interval;
    std::string target;
  };
  // Nanoseconds are rounded down to whole seconds, not towards zero: 7,999,999,999 gives 7, -1
  // gives -1 and -1,000,000,001 gives -2. Truncation would turn the last two into 0 and -1 and
  // move the start too late.
  const Case cases[] = {
      {2'500'000'000, 7'999'999'999, BarInterval::minutes(1),
       "/api/v2/ohlc/btcusd/?step=60&start=2&end=7&limit=1000"},
      {-1, 1, BarInterval::seconds(60), "/api/v2/ohlc/btcusd/?step=60&start=-1&end=0&limit=1000"},
      {-1'000'000'001, 3'000'000'000, BarInterval::days(1),
       "/api/v2/ohlc/btcusd/?step=86400&start=-2&end=3&limit=1000"}};
  for (const Case& c : cases) {
    Result<RecordBatchPtr> batch = run(
        connector_.fetch_bars("BTC/USD", TimeRange::make(c.start, c.end).value(), c.interval));
    ASSERT_TRUE(batch.ok()) << batch.error().display();
    EXPECT_EQ(server_.requests().back().target, c.target);
  }
  EXPECT_TRUE(any_record_contains("fetched bars rows=1"));
  // The closing quote right after the path checks that the logged url leaves out the query.
  EXPECT_TRUE(
      any_record_contains("get_json; url=\"" + server_.origin() + "/api/v2/ohlc/btcusd/\""));

  Result<RecordBatchPtr> refused = run(connector_.fetch_bars(
      "BTC/USD", TimeRange::make(0, 1).value(), BarInterval::minutes(2)));
  ASSERT_FALSE(refused.ok());
  // The count stays at the loop's three requests, so an unsupported interval is refused before
  // anything is sent.
  EXPECT_EQ(server_.requests().size(), 3u);
}

TEST_F(BitstampConnectorTest, RecordShapesAreChecked) {
  const TimeRange range = TimeRange::make(0, 1).value();
  const std::pair<std::string, std::string> cases[] = {
      {R"({"data":{"ohlc":[{"timestamp":"1","open":"1","high":"1","low":"1","close":"1",)"
       R"("volume":"1"}]}})",
       "invalid type: string \"1\", expected i64"},
      {R"({"data":{"pair":"x"}})", "missing field `ohlc`"},
      {R"({"data":{"ohlc":[]}, "data":{"ohlc":[]}})", "duplicate field `data`"}};
  // Messages are compared as prefixes, which leaves the position after them unchecked.
  for (const auto& [body, error] : cases) {
    server_.set_routes({{"/api/v2/ohlc/btcusd/", Route{200, body}}});
    Result<RecordBatchPtr> batch =
        run(connector_.fetch_bars("btcusd", range, BarInterval::hours(1)));
    ASSERT_FALSE(batch.ok());
    EXPECT_TRUE(batch.error().detail().starts_with("bitstamp json decode failed: " + error))
        << batch.error().detail();
  }
  server_.set_routes({{"/api/v2/ohlc/btcusd/", Route{200, R"({"data":{"ohlc":[]}})"}}});
  Result<RecordBatchPtr> empty = run(connector_.fetch_bars("btcusd", range, BarInterval::hours(1)));
  // A reply without bars is a success: the batch has no rows but keeps its 16 columns. This reply
  // also omits `pair`, so that member is not required.
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ((*empty)->num_columns(), 16);
  EXPECT_TRUE(any_record_contains("fetched bars rows=0"));
}

TEST_F(BitstampConnectorTest, TradesIgnoreTheRangeAndSymbolsKeepEveryPair) {
  server_.set_routes(
      {{"/api/v2/transactions/btcusd/",
        Route{200, R"([{"date":1,"tid":7,"price":"1","amount":"2","type":"0"}])"}},
       {"/api/v2/trading-pairs-info/",
        Route{200, R"([{"name":"BTC/USD","url_symbol":"btcusd","trading":"Enabled"},)"
                   R"({"name":"X/Y","url_symbol":"xy","trading":"Disabled","extra":[1]}])"}}});
  // Both ranges produce the same target, so the range reaches the log and not the request. The
  // reply's trade is dated second 1, outside a range of 0 to 1 nanoseconds, and still counts as a
  // fetched row.
  ASSERT_TRUE(run(connector_.fetch_trades("BTC/USD", TimeRange::make(0, 1).value())).ok());
  ASSERT_TRUE(run(connector_.fetch_trades("BTC/USD", TimeRange::make(-9, 99).value())).ok());
  EXPECT_EQ(server_.requests().at(0).target, "/api/v2/transactions/btcusd/?time=hour");
  EXPECT_EQ(server_.requests().at(1).target, server_.requests().at(0).target);
  EXPECT_TRUE(any_record_contains(
      "fetch_trades; symbol=\"BTC/USD\" _range=TimeRange { start: 0, end: 1 } "
      "provider=\"bitstamp\""));
  EXPECT_TRUE(any_record_contains("fetched trades rows=1"));

  Result<std::vector<VenueSymbol>> symbols = run(connector_.list_symbols());
  ASSERT_TRUE(symbols.ok()) << symbols.error().display();
  // Disabled pairs are listed too, and the unknown `extra` member does not stop the decode.
  ASSERT_EQ(symbols->size(), 2u);
  EXPECT_EQ((*symbols)[1].status, "Disabled");
  EXPECT_EQ(server_.requests().at(2).target, "/api/v2/trading-pairs-info/");
  EXPECT_TRUE(any_record_contains("fetched symbols count=2"));

  // The trade id is read as unsigned, so -1 fails while decoding and yields no row.
  const std::string negative_tid = R"([{"date":1,"tid":-1,"price":"1","amount":"2","type":"0"}])";
  server_.set_routes({{"/api/v2/transactions/btcusd/", Route{200, negative_tid}}});
  EXPECT_TRUE(run(connector_.fetch_trades("btcusd", TimeRange::make(0, 1).value()))
                  .error()
                  .detail()
                  .starts_with("bitstamp json decode failed: invalid value: integer `-1`"));
}

TEST_F(BitstampConnectorTest, APairThatWouldChangeThePathIsRefusedUnsent) {
  // "." and ".." would climb the API path; a pair is one segment or nothing.
  for (const char* symbol : {"..", "/./", ""}) {
    Result<RecordBatchPtr> batch =
        run(connector_.fetch_trades(symbol, TimeRange::make(0, 1).value()));
    ASSERT_FALSE(batch.ok()) << symbol;
    EXPECT_TRUE(
        batch.error().detail().starts_with("bitstamp request refused: invalid path segment"));
  }
  EXPECT_TRUE(server_.requests().empty());
}

TEST(BitstampConnectorFacts, FixedAnswersAndNoFunding) {
  BitstampConnector connector;
  EXPECT_EQ(connector.name(), "bitstamp");
  EXPECT_EQ(connector.rate_limits(), (RateLimits{800, 40}));
  ASSERT_EQ(connector.supported_asset_classes().size(), 1u);
  EXPECT_EQ(connector.supported_asset_classes()[0], kx_data::AssetClass::CryptoSpot);
  auto capture = std::make_shared<kx_common::log::CaptureSink>(kx_common::log::Level::Trace);
  // The sink has to be in place before the call, at Trace, so that even the most detailed record
  // would be seen.
  kx_common::log::replace_sink(capture);
  async::Runtime runtime(1);
  auto funding =
      runtime.block_on(connector.fetch_funding_rates("BTC/USD", TimeRange::make(0, 1).value()));
  // Removed ahead of the assertions, because a failed ASSERT returns at once and would leave the
  // capture installed for later tests.
  kx_common::log::replace_sink(nullptr);
  ASSERT_TRUE(funding.ok());
  // Success with no value tells callers that funding rates are not offered, as distinct from a
  // fetch that failed.
  EXPECT_FALSE(funding->has_value());
  EXPECT_TRUE(capture->records().empty());
}

}  // namespace
}  // namespace kx_connectors
