/*
 * Tests the Hyperliquid connector from the inside out: request bodies first, then the conversion
 * of decoded records into Arrow batches, then whole fetches against a test server. Ranges are
 * given in nanoseconds and sent in milliseconds, and record times in milliseconds are multiplied
 * by 1,000,000 on the way back. The tested requests share one path, so the type member of the body
 * tells the calls apart. Requests stay recorded over the fetches of one test, which is why they
 * are read by index in call order.
 */
#include <gtest/gtest.h>

#include "kx_common/json/json.h"
#include "kx_connectors/download_schemas.h"
#include "kx_connectors/hyperliquid/hl_convert.h"
#include "kx_connectors/hyperliquid/hl_requests.h"
#include "kx_connectors/hyperliquid/hyperliquid_connector.h"
#include "kx_connectors/tests/support/venue_fixture.h"

namespace kx_connectors {
namespace {

namespace json = kx_common::json;
using kx_common::BarInterval;
using kx_common::Result;
using kx_common::TimeRange;
using testing::Route;

TEST(HyperliquidRequestsTest, CoinDropsOneExactSuffix) {
  // The match is case-sensitive and removes at most one suffix: "ETH-USD-PERP" loses "-PERP" but
  // keeps "-USD". A symbol that is nothing but the suffix gives an empty coin, not an error.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"BTC-PERP", "BTC"}, {"BTC-USD", "BTC"},          {"BTC", "BTC"},
      {"ETH-USD-PERP", "ETH-USD"}, {"btc-perp", "btc-perp"}, {"-PERP", ""}};
  for (const auto& [symbol, coin] : cases) EXPECT_EQ(hyperliquid::coin(symbol), coin) << symbol;
}

TEST(HyperliquidRequestsTest, BodiesAreCompactWithSortedMembers) {
  // Members are sorted by name, which puts endTime before startTime and type last. Comparing the
  // exact text pins that order and the absence of spaces.
  EXPECT_EQ(json::to_compact(hyperliquid::candle_snapshot_body("BTC", "1m", 0, 59999)),
            R"({"req":{"coin":"BTC","endTime":59999,"interval":"1m","startTime":0},)"
            R"("type":"candleSnapshot"})");
  // This body has no place for an end time. The empty coin and the negative start are written as
  // given.
  EXPECT_EQ(json::to_compact(hyperliquid::recent_trades_body("", -2)),
            R"({"coin":"","startTime":-2,"type":"recentTrades"})");
  // The end lies before the start and is still written, so these builders don't check the range; a
  // caller has to pass a sensible one.
  EXPECT_EQ(json::to_compact(hyperliquid::funding_history_body("ETH", 1, -1)),
            R"({"coin":"ETH","endTime":-1,"startTime":1,"type":"fundingHistory"})");
  EXPECT_EQ(json::to_compact(hyperliquid::meta_body()), R"({"type":"meta"})");
}

TEST(HyperliquidConvertTest, CandleIntervalsServedAndRefused) {
  const std::pair<BarInterval, std::string> served[] = {
      {BarInterval::minutes(1), "1m"},   {BarInterval::minutes(5), "5m"},
      {BarInterval::minutes(15), "15m"}, {BarInterval::minutes(30), "30m"},
      {BarInterval::hours(1), "1h"},     {BarInterval::hours(4), "4h"},
      {BarInterval::days(1), "1d"}};
  for (const auto& [interval, text] : served) {
    EXPECT_EQ(hyperliquid::candle_interval(interval).value(), text) << interval.debug();
  }
  // Intervals outside the table are refused rather than replaced by a near one, so hours(2)
  // doesn't become "1h" or "4h".
  for (BarInterval refused : {BarInterval::minutes(3), BarInterval::hours(2),
                              BarInterval::seconds(1), BarInterval::days(7)}) {
    Result<std::string> text = hyperliquid::candle_interval(refused);
    ASSERT_FALSE(text.ok());
    EXPECT_EQ(text.error().display(),
              "data error: unsupported hyperliquid bar interval: " + refused.debug());
  }
}

// Takes time in milliseconds, then open, high, low, close and volume as text. The trade count
// defaults to 0 for tests that don't look at it.
hyperliquid::HlCandle candle(int64_t t, std::string o, std::string h, std::string l,
                             std::string c, std::string v, uint32_t n = 0) {
  return {t, std::move(o), std::move(h), std::move(l), std::move(c), std::move(v), n};
}

TEST(HyperliquidConvertTest, CandlesBecomeBarsInOrder) {
  // The later candle comes first on purpose: rows keep the order of the input and are not sorted
  // by time.
  Result<RecordBatchPtr> batch = hyperliquid::parse_candles(
      {candle(2, "1", "10", "8", "2", "5.5", 7), candle(1, "3", "4", "2", "3", "1e3", 0)});
  ASSERT_TRUE(batch.ok()) << batch.error().display();
  const arrow::RecordBatch& bars = **batch;
  EXPECT_TRUE(bars.schema()->Equals(*bar_schema()));
  // Milliseconds become nanoseconds, so 2 turns into 2,000,000.
  EXPECT_EQ(testing::values<arrow::TimestampType>(bars, "timestamp"),
            (std::vector<int64_t>{2'000'000, 1'000'000}));
  // Derived as the middle of high and low: (10 + 8) / 2 = 9 and (4 + 2) / 2 = 3. Open and close
  // play no part, or the first value would be lower.
  EXPECT_EQ(testing::values<arrow::DoubleType>(bars, "vwap"), (std::vector<double>{9.0, 3.0}));
  EXPECT_EQ(testing::values<arrow::DoubleType>(bars, "volume"),
            (std::vector<double>{5.5, 1000.0}));
  EXPECT_EQ(testing::values<arrow::UInt32Type>(bars, "trade_count"),
            (std::vector<uint32_t>{7, 0}));
}

TEST(HyperliquidConvertTest, CandleFailuresNameTheFirstBadMember) {
  // The smallest millisecond count whose product with 1,000,000 no longer fits int64_t: the
  // division gives 9223372036854, and one more is too large.
  const int64_t too_late = INT64_MAX / 1'000'000 + 1;
  struct Case {
    std::vector<hyperliquid::HlCandle> candles;
    std::string message;
  };
  // Indexes count from 0, and members are checked in the order open, high, low, close, volume. In
  // the second case both high and close are bad, and high is the one reported. An empty text has
  // its own reason, apart from other unreadable numbers.
  const Case cases[] = {
      {{candle(0, "", "1", "1", "1", "1")},
       "hyperliquid candle invalid open at index 0: '' (cannot parse float from empty string)"},
      {{candle(0, "1", "1", "1", "1", "1"), candle(0, "1", "x", "1", "y", "1")},
       "hyperliquid candle invalid high at index 1: 'x' (invalid float literal)"},
      // A bad member is reported before the overflow of the same candle.
      {{candle(too_late, "1", "1", "1", "1", " 2")},
       "hyperliquid candle invalid volume at index 0: ' 2' (invalid float literal)"},
      {{candle(too_late, "1", "1", "1", "1", "2")}, "candle timestamp overflow"},
  };
  for (const Case& c : cases) {
    Result<RecordBatchPtr> batch = hyperliquid::parse_candles(c.candles);
    ASSERT_FALSE(batch.ok());
    // display() puts "data error: " before the text that detail() returns on its own.
    EXPECT_EQ(batch.error().display(), "data error: " + c.message);
  }
}

TEST(HyperliquidConvertTest, TradesKeepTheSymbolAndReadTheSide) {
  std::vector<hyperliquid::HlTrade> trades;
  // The exact text "B" maps to 1 and anything else, even "b", "Buy" or an empty text, maps to 2.
  // There is no neutral value for an unknown side.
  for (const char* side : {"B", "A", "b", "Buy", ""}) {
    // The id is taken from the list size before the trade is added, so the five ids are 0, 10, 20,
    // 30 and 40.
    trades.push_back({static_cast<uint64_t>(trades.size() * 10), "1.5", "2", side, 3});
  }
  Result<RecordBatchPtr> batch = hyperliquid::parse_trades("ETH-PERP", trades);
  ASSERT_TRUE(batch.ok()) << batch.error().display();
  EXPECT_EQ(testing::values<arrow::UInt8Type>(**batch, "side"),
            (std::vector<uint8_t>{1, 2, 2, 2, 2}));
  EXPECT_EQ(testing::texts(**batch, "trade_id")[0], "0");
  EXPECT_EQ(testing::texts(**batch, "trade_id")[4], "40");
  // The caller's symbol is stored as passed in, with its suffix, not the shortened coin that goes
  // into requests.
  EXPECT_EQ(testing::texts(**batch, "symbol_raw")[0], "ETH-PERP");
  EXPECT_EQ(testing::texts(**batch, "provider")[0], "hyperliquid");
  EXPECT_EQ(testing::texts(**batch, "conditions")[0], std::nullopt);
  // A trade carries a single time, so received_at is filled from it: 3 ms is 3,000,000 ns.
  EXPECT_EQ(testing::values<arrow::TimestampType>(**batch, "received_at")[0], 3'000'000);

  // The overflow is reported before the price, the price before the size.
  const auto error_of = [](hyperliquid::HlTrade trade) {
    return hyperliquid::parse_trades("X", {trade}).error().detail();
  };
  // INT64_MIN milliseconds overflows downwards when scaled. Price and size are bad here too, so
  // the result also shows which check runs first.
  EXPECT_EQ(error_of({1, "x", "y", "B", INT64_MIN}), "timestamp overflow");
  EXPECT_EQ(error_of({1, "x", "y", "B", 0}), "invalid price 'x': invalid float literal");
  EXPECT_EQ(error_of({1, "1", "", "B", 0}),
            "invalid size '': cannot parse float from empty string");
}

TEST(HyperliquidConvertTest, FundingIsKeyedByTheCoinWithThePremiumAsMarkPrice) {
  // The first entry has no premium and yields a null mark_price, not 0, which would look like a
  // real value.
  Result<RecordBatchPtr> batch = hyperliquid::parse_funding(
      "ETH", {{1, "0.0001", std::nullopt}, {2, "-0.5", "0.0005"}});
  ASSERT_TRUE(batch.ok()) << batch.error().display();
  EXPECT_TRUE((*batch)->schema()->Equals(*funding_schema()));
  EXPECT_EQ(testing::texts(**batch, "symbol"), (std::vector<std::optional<std::string>>{
                                                   "ETH", "ETH"}));
  EXPECT_EQ(testing::nullable_doubles(**batch, "mark_price"),
            (std::vector<std::optional<double>>{std::nullopt, 0.0005}));
  // All three members are bad, and the time is reported first. The next two calls repair one
  // member at a time to show that the rate comes before the premium.
  EXPECT_EQ(hyperliquid::parse_funding("E", {{INT64_MAX, "x", "y"}}).error().detail(),
            "funding timestamp overflow");
  EXPECT_EQ(hyperliquid::parse_funding("E", {{0, "x", "y"}}).error().detail(),
            "invalid funding_rate 'x': invalid float literal");
  EXPECT_EQ(hyperliquid::parse_funding("E", {{0, "1", "y"}}).error().detail(),
            "invalid premium 'y': invalid float literal");
}

TEST(HyperliquidConvertTest, SymbolsArePerpetualsQuotedInUsd) {
  // The venue gives just the coin name; the "-PERP" suffix, the USD quote and the active status
  // are filled in. coin() takes the same suffix off again when a request is built.
  EXPECT_EQ(hyperliquid::asset_to_symbol({"BTC"}),
            (VenueSymbol{"BTC-PERP", "BTC", "USD", "active",
                         kx_data::AssetClass::CryptoPerpetual}));
}

// This connector needs no key, so it is a plain member, and GoogleTest builds a fresh one with the
// fixture for each test.
class HyperliquidConnectorTest : public testing::VenueFixture<HyperliquidConnector> {
 protected:
  void SetUp() override {
    VenueFixture::SetUp();
    // Comes after the base class set-up, because the connector is pointed at the server that the
    // fixture provides.
    point(connector_);
  }
  // All calls post to the same path, so one answer serves whichever call comes next. It must be
  // replaced before a call that expects another shape.
  void answer(int status, std::string body) {
    server_.set_routes({{"/info", Route{status, body}}});
  }

  HyperliquidConnector connector_;
};

TEST_F(HyperliquidConnectorTest, BarsArePostedToInfoAndLoggedInTheirSpan) {
  // The member "s" isn't needed by the conversion; its presence shows that unknown members are
  // ignored.
  answer(200, R"([{"t":60000,"o":"1","h":"3","l":"1","c":"2","v":"4","n":9,"s":"BTC"}])");
  // 1.5 ms to 3 ms: the start floored, the end one millisecond before the exclusive end.
  Result<RecordBatchPtr> batch = run(connector_.fetch_bars(
      "BTC-PERP", TimeRange::make(1'500'000, 3'000'000).value(), BarInterval::minutes(1)));
  ASSERT_TRUE(batch.ok()) << batch.error().display();
  EXPECT_EQ((*batch)->num_rows(), 1);
  const testing::ReceivedRequest request = server_.requests().at(0);
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.target, "/info");
  EXPECT_EQ(request.headers.at("content-type"), "application/json");
  // 1,500,000 ns is 1.5 ms and floors to 1. The exclusive end of 3 ms becomes 2, the last whole
  // millisecond inside the range.
  EXPECT_EQ(request.body,
            R"({"req":{"coin":"BTC","endTime":2,"interval":"1m","startTime":1},)"
            R"("type":"candleSnapshot"})");
  // The full list is compared, so the order of the span records and the single closing event with
  // its row count are pinned too.
  const std::vector<std::string> expected = {
      "fetch_bars; symbol=\"BTC-PERP\" range=TimeRange { start: 1500000, end: 3000000 } "
      "interval=Minutes(1) provider=\"hyperliquid\"",
      "post_info;", "received HTTP response status=200 OK", "fetched bars rows=1"};
  EXPECT_EQ(debug_texts(), expected);
}

TEST_F(HyperliquidConnectorTest, RefusedIntervalsAndFailuresEndWithoutAClosingEvent) {
  // A valid empty answer is ready, so the refusal has to come from the interval check and not from
  // the server.
  answer(200, "[]");
  const TimeRange range = TimeRange::make(0, 60'000'000'000).value();
  Result<RecordBatchPtr> refused = run(connector_.fetch_bars("BTC", range, BarInterval::hours(2)));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().detail(), "unsupported hyperliquid bar interval: Hours(2)");
  // The interval is checked before anything is sent, so a refused one costs no request.
  EXPECT_TRUE(server_.requests().empty());

  answer(503, "busy");
  Result<RecordBatchPtr> failed = run(connector_.fetch_bars("BTC", range, BarInterval::hours(1)));
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().detail(), "hyperliquid request returned 503 Service Unavailable: busy");
  // No clearing of the log is needed first, since no bars fetch has succeeded in this test.
  EXPECT_FALSE(any_record_contains("fetched bars"));
}

TEST_F(HyperliquidConnectorTest, RecordsThatBreakTheirShapeFailTheDecode) {
  const TimeRange range = TimeRange::make(0, 60'000'000'000).value();
  struct Case {
    std::string body;
    std::string error;
  };
  // Each body breaks one rule: a repeated member, a fractional time, a price sent as a number, a
  // count of 2^32 that is one too large for u32, a missing count, and a string where the list
  // should be.
  const Case cases[] = {
      {R"([{"t":1,"t":1,"o":"1","h":"1","l":"1","c":"1","v":"1","n":1}])",
       "duplicate field `t`"},
      {R"([{"t":1.5,"o":"1","h":"1","l":"1","c":"1","v":"1","n":1}])",
       "invalid type: floating point `1.5`, expected i64"},
      {R"([{"t":1,"o":1,"h":"1","l":"1","c":"1","v":"1","n":1}])",
       "invalid type: integer `1`, expected a string"},
      {R"([{"t":1,"o":"1","h":"1","l":"1","c":"1","v":"1","n":4294967296}])",
       "invalid value: integer `4294967296`, expected u32"},
      {R"([{"t":1,"o":"1","h":"1","l":"1","c":"1","v":"1"}])", "missing field `n`"},
      {"\"x\"", "invalid type: string \"x\", expected a sequence"},
  };
  for (const Case& c : cases) {
    answer(200, c.body);
    Result<RecordBatchPtr> batch = run(connector_.fetch_bars("BTC", range, BarInterval::days(1)));
    ASSERT_FALSE(batch.ok());
    EXPECT_TRUE(batch.error().detail().starts_with("hyperliquid json decode failed: " + c.error))
        << batch.error().detail();
  }
  // Trade ids are unsigned, so -1 is refused instead of wrapping to a huge id.
  answer(200, R"([{"tid":-1,"px":"1","sz":"1","side":"B","time":1}])");
  EXPECT_TRUE(run(connector_.fetch_trades("BTC", range))
                  .error()
                  .detail()
                  .starts_with("hyperliquid json decode failed: invalid value: integer `-1`"));
  // A record may also come as an array read by position, so the complaint is about its length, two
  // elements instead of three, and not about its type.
  answer(200, R"([[1,"0.1"]])");
  EXPECT_TRUE(run(connector_.fetch_funding_rates("BTC", range))
                  .error()
                  .detail()
                  .starts_with("hyperliquid json decode failed: invalid length 2, expected "
                               "struct HlFundingEntry with 3 elements"));
}

TEST_F(HyperliquidConnectorTest, TradesFundingAndSymbols) {
  // The two ranges differ only in their end. The start of -1 ns floors to -1 ms, as the bodies
  // below show; cutting towards zero would send 0.
  const TimeRange early = TimeRange::make(-1, 10).value();
  const TimeRange late = TimeRange::make(-1, 99'000'000'000).value();
  answer(200, R"([{"tid":5,"px":"2.5","sz":"1","side":"B","time":7}])");
  Result<RecordBatchPtr> trades = run(connector_.fetch_trades("ETH-PERP", early));
  ASSERT_TRUE(trades.ok()) << trades.error().display();
  EXPECT_EQ(testing::texts(**trades, "symbol_raw")[0], "ETH-PERP");
  ASSERT_TRUE(run(connector_.fetch_trades("ETH-PERP", late)).ok());
  // The end of the range is not sent: both requests are the same.
  EXPECT_EQ(server_.requests().at(0).body,
            R"({"coin":"ETH","startTime":-1,"type":"recentTrades"})");
  EXPECT_EQ(server_.requests().at(1).body, server_.requests().at(0).body);
  EXPECT_TRUE(any_record_contains("fetched trades rows=1"));

  // One entry has a null premium and the other leaves it out; both are accepted.
  answer(200, R"([{"time":1,"fundingRate":"0.01","premium":null},{"time":2,"fundingRate":"0"}])");
  auto funding = run(connector_.fetch_funding_rates("ETH-PERP", late));
  ASSERT_TRUE(funding.ok()) << funding.error().display();
  ASSERT_TRUE(funding->has_value());
  // Funding rows are keyed by the coin, unlike trades, which keep the full symbol that was asked
  // for.
  EXPECT_EQ(testing::texts(***funding, "symbol")[1], "ETH");
  // 99,000,000,000 ns is 99,000 ms, and one less gives the last millisecond before the exclusive
  // end. Unlike the trades request, this one does send an end.
  EXPECT_EQ(server_.requests().at(2).body,
            R"({"coin":"ETH","endTime":98999,"startTime":-1,"type":"fundingHistory"})");

  // Unknown members are ignored and szDecimals may be absent, as in the second entry.
  answer(200, R"({"universe":[{"name":"BTC","szDecimals":5},{"name":"ETH"}],"extra":1})");
  Result<std::vector<VenueSymbol>> symbols = run(connector_.list_symbols());
  ASSERT_TRUE(symbols.ok()) << symbols.error().display();
  ASSERT_EQ(symbols->size(), 2u);
  EXPECT_EQ((*symbols)[1].symbol, "ETH-PERP");
  // Index 3 follows from the calls above: two for trades, one for funding, then this one. A fetch
  // added earlier in the test would shift it.
  EXPECT_EQ(server_.requests().at(3).body, R"({"type":"meta"})");
  EXPECT_TRUE(any_record_contains("fetched symbols count=2"));

  // An empty universe is a success with no symbols, and the closing event is still logged with its
  // count.
  answer(200, R"({"universe":[]})");
  ASSERT_TRUE(run(connector_.list_symbols()).value().empty());
  EXPECT_TRUE(any_record_contains("fetched symbols count=0"));
}

TEST(HyperliquidConnectorFacts, FixedAnswers) {
  // These answers come from the object alone, so neither the server nor the fixture is needed.
  HyperliquidConnector connector;
  EXPECT_EQ(connector.name(), "hyperliquid");
  // Stops the test if the size is wrong, since the next line reads element 0.
  ASSERT_EQ(connector.supported_asset_classes().size(), 1u);
  EXPECT_EQ(connector.supported_asset_classes()[0], kx_data::AssetClass::CryptoPerpetual);
  EXPECT_EQ(connector.rate_limits(), (RateLimits{1200, 100}));
}

}  // namespace
}  // namespace kx_connectors
