/*
 * Checks the massive venue's code at two levels. The converter tests pass structs straight to the
 * parse functions and compare columns, defaults and error texts. The connector tests run against
 * the fixture's local server: each installs routes, runs a call to its end, then compares the
 * result with the request target the server saw and the log records captured. One recognisable API
 * key is used for most of them, so the same value serves to build expected targets and to search
 * errors and logs for leaks.
 */
#include <gtest/gtest.h>

#include "kx_connectors/massive/massive_connector.h"
#include "kx_connectors/massive/massive_convert.h"
#include "kx_connectors/tests/support/venue_fixture.h"

namespace kx_connectors {
namespace {

using kx_common::BarInterval;
using kx_common::Result;
using kx_common::TimeRange;
using kx_data::AssetClass;
using testing::Route;

// Made only of letters, digits and hyphens, which form encoding leaves alone, so expected targets
// can join it in as it stands.
constexpr const char* kCanary = "mv-CANARY-51c0d2";

TEST(MassiveConvertTest, EveryIntervalMapsToMultiplierAndTimespan) {
  using Pair = std::pair<std::string, std::string>;
  // The count becomes decimal text and the unit is kept as given, without reducing to a larger
  // one: seven days stay "7" and "day".
  EXPECT_EQ(massive::multiplier_timespan(BarInterval::minutes(15)), (Pair{"15", "minute"}));
  EXPECT_EQ(massive::multiplier_timespan(BarInterval::seconds(1)), (Pair{"1", "second"}));
  EXPECT_EQ(massive::multiplier_timespan(BarInterval::hours(4)), (Pair{"4", "hour"}));
  EXPECT_EQ(massive::multiplier_timespan(BarInterval::days(7)), (Pair{"7", "day"}));
  // A zero count is passed on, not refused; the bar path test below relies on this with its
  // range/0/minute route.
  EXPECT_EQ(massive::multiplier_timespan(BarInterval::minutes(0)), (Pair{"0", "minute"}));
}

TEST(MassiveConvertTest, AggregatesFallBackForVwapAndTradeCount) {
  // Both rows hold the same prices, so only the optional values differ. Without a given average
  // the first row gets (12 + 9 + 9) / 3 = 10 from high, low and close; counting the open of 1 as
  // well would give 7.75. A missing trade count becomes 0.
  Result<RecordBatchPtr> batch = massive::parse_aggs(
      {{1, 12, 9, 9, 100, std::nullopt, 9'223'372'036'854, std::nullopt},
       {1, 12, 9, 9, 100, 10.5, -9'223'372'036'854, 17}});
  ASSERT_TRUE(batch.ok()) << batch.error().display();
  EXPECT_EQ(testing::values<arrow::DoubleType>(**batch, "vwap"), (std::vector<double>{10, 10.5}));
  EXPECT_EQ(testing::values<arrow::UInt32Type>(**batch, "trade_count"),
            (std::vector<uint32_t>{0, 17}));
  // Milliseconds are scaled by 1,000,000 to nanoseconds. This is the largest whole millisecond
  // whose product still fits in int64_t, whose maximum is 9,223,372,036,854,775,807.
  EXPECT_EQ(testing::values<arrow::TimestampType>(**batch, "timestamp")[0],
            9'223'372'036'854'000'000);

  const massive::MassiveAgg fine{1, 1, 1, 1, 1, std::nullopt, 0, std::nullopt};
  massive::MassiveAgg late = fine;
  // One millisecond more gives 9,223,372,036,855,000,000, which exceeds the maximum. The whole
  // batch fails, and the error names the zero-based row, here 2 because two good rows come first.
  late.t = 9'223'372'036'855;
  EXPECT_EQ(massive::parse_aggs({fine, fine, late}).error().display(),
            "data error: massive agg timestamp overflow at index 2");
  // The negative end has the same limit and is checked separately. detail() is the text without
  // the "data error: " prefix that display() adds.
  late.t = -9'223'372'036'855;
  EXPECT_EQ(massive::parse_aggs({late}).error().detail(),
            "massive agg timestamp overflow at index 0");
}

TEST(MassiveConvertTest, TradesJoinConditionsAndNeverNullTheirId) {
  Result<RecordBatchPtr> batch = massive::parse_trades(
      "AAPL", {{1.5, 10, 5, "t1", std::vector<int32_t>{12, 37}},
               {2, 1, 6, std::nullopt, std::vector<int32_t>{}},
               {3, 1, 7, std::nullopt, std::nullopt}});
  ASSERT_TRUE(batch.ok()) << batch.error().display();
  using Texts = std::vector<std::optional<std::string>>;
  // An empty list and a missing one stay distinct: the empty list gives an empty text, the missing
  // one a null.
  EXPECT_EQ(testing::texts(**batch, "conditions"), (Texts{"12,37", "", std::nullopt}));
  // Unlike conditions, a missing id becomes an empty text, so a reader of this column has no nulls
  // to handle.
  EXPECT_EQ(testing::texts(**batch, "trade_id"), (Texts{"t1", "", ""}));
  EXPECT_EQ(testing::values<arrow::UInt8Type>(**batch, "side"), (std::vector<uint8_t>{0, 0, 0}));
  // The input carries a single time per trade, and received_at repeats it: 5, 6 and 7 are the
  // third values of the rows above.
  EXPECT_EQ(testing::values<arrow::TimestampType>(**batch, "received_at"),
            (std::vector<int64_t>{5, 6, 7}));
  EXPECT_EQ(testing::texts(**batch, "provider")[2], "massive");
  EXPECT_EQ(testing::texts(**batch, "symbol_raw")[2], "AAPL");
}

TEST(MassiveConvertTest, TickersMapTheirMarketExactly) {
  // Matching is case sensitive, so "Stocks" falls through to Custom just as an unknown or missing
  // market does.
  const std::pair<std::optional<std::string>, AssetClass> markets[] = {
      {"stocks", AssetClass::Equity},   {"otc", AssetClass::Equity},
      {"options", AssetClass::EquityOption}, {"futures", AssetClass::Future},
      {"fx", AssetClass::Forex},        {"forex", AssetClass::Forex},
      {"indices", AssetClass::Index},   {"crypto", AssetClass::CryptoSpot},
      {"Stocks", AssetClass::Custom},   {"bonds", AssetClass::Custom},
      {std::nullopt, AssetClass::Custom}};
  for (const auto& [market, asset_class] : markets) {
    EXPECT_EQ(massive::ticker_to_symbol({"T", std::nullopt, market, std::nullopt, std::nullopt})
                  .asset_class,
              asset_class)
        << market.value_or("none");
  }
  const massive::MassiveTicker bare{"T", std::nullopt, std::nullopt, std::nullopt,
                                   std::nullopt};
  // With only a ticker given, the name is empty, the currency is USD, and a missing active flag
  // counts as active; only an explicit false gives "inactive".
  EXPECT_EQ(massive::ticker_to_symbol(bare),
            (VenueSymbol{"T", "", "USD", "active", AssetClass::Custom}));
  // A given currency is copied without being checked or normalised, so "dollar" comes out
  // unchanged.
  EXPECT_EQ(massive::ticker_to_symbol({"EURUSD", "Euro", "fx", false, "dollar"}),
            (VenueSymbol{"EURUSD", "Euro", "dollar", "inactive", AssetClass::Forex}));
}

TEST(MassiveConnectorFacts, TheKeyComesFromTheEnvironment) {
  {
    // The inner block destroys this guard before the next one is built, so the two settings of the
    // variable do not overlap.
    testing::ScopedEnv unset("MASSIVE_API_KEY", std::nullopt);
    auto connector = MassiveConnector::create();
    ASSERT_FALSE(connector.ok());
    // The missing key is reported by create() itself, before there is a connector that could send
    // a request.
    EXPECT_EQ(connector.error().display(),
              "data error: MASSIVE_API_KEY environment variable not set");
  }
  testing::ScopedEnv key("MASSIVE_API_KEY", std::string(kCanary));
  auto connector = MassiveConnector::create();
  ASSERT_TRUE(connector.ok());
  EXPECT_EQ((*connector)->name(), "massive");
  EXPECT_EQ((*connector)->rate_limits(), RateLimits{});
  // The begin and end iterators come from separate calls, so both calls must view the same
  // storage. Comparing vectors also fixes the order of the classes.
  const std::vector<AssetClass> classes((*connector)->supported_asset_classes().begin(),
                                        (*connector)->supported_asset_classes().end());
  EXPECT_EQ(classes, (std::vector<AssetClass>{AssetClass::Equity, AssetClass::Index,
                                              AssetClass::Future, AssetClass::EquityOption,
                                              AssetClass::Forex, AssetClass::CryptoSpot}));
}

// Adds to the venue fixture a connector that holds the canary key, along with shorthands for
// fetching bars and checking for leaks.
class MassiveConnectorTest : public testing::VenueFixture<MassiveConnector> {
 protected:
  void SetUp() override {
    VenueFixture::SetUp();
    connector_ = make(kCanary);
  }
  // The variable only has to be set while create() reads it. The connector keeps the key
  // afterwards, which is why later requests still carry it once the guard has gone.
  std::unique_ptr<MassiveConnector> make(const std::string& key) {
    testing::ScopedEnv variable("MASSIVE_API_KEY", key);
    std::unique_ptr<MassiveConnector> connector = MassiveConnector::create().value();
    point(*connector);
    return connector;
  }
  // Bounds are in nanoseconds. The range is unwrapped with value(), so callers must pass bounds
  // that TimeRange::make accepts.
  Result<RecordBatchPtr> bars(std::string_view symbol, int64_t start, int64_t end,
                              BarInterval interval) {
    return run(connector_->fetch_bars(symbol, TimeRange::make(start, end).value(), interval));
  }
  // Looks in both places a key could surface: the error's full text and the log records captured
  // so far.
  void expect_key_hidden(const kx_common::DataError& error) {
    EXPECT_EQ(error.display().find(kCanary), std::string::npos) << error.display();
    EXPECT_FALSE(any_record_contains(kCanary));
  }

  std::unique_ptr<MassiveConnector> connector_;
};

TEST_F(MassiveConnectorTest, BarPathsCarryTheIntervalAndMillisecondBounds) {
  const std::string results =
      R"({"status":"OK","results":[{"o":1,"h":2,"l":1,"c":2,"v":5,"t":1}]})";
  // Nanosecond bounds are floored to milliseconds: 1,500,000 becomes 1, and -1 becomes -1, where
  // plain integer division would give 0. In the third route 1 becomes 0 and 1,999,999 becomes 1. A
  // wrong rounding would ask for a path that has no route.
  server_.set_routes({{"/v2/aggs/ticker/X:BTCUSD/range/15/minute/1/3", Route{200, results}},
                      {"/v2/aggs/ticker/AAPL/range/1/second/-1/2", Route{200, results}},
                      {"/v2/aggs/ticker/AAPL/range/0/minute/0/1", Route{200, results}}});
  Result<RecordBatchPtr> batch = bars("X:BTCUSD", 1'500'000, 3'000'000, BarInterval::minutes(15));
  ASSERT_TRUE(batch.ok()) << batch.error().display();
  EXPECT_EQ((*batch)->num_rows(), 1);
  // Has to run before the two further fetches, while the server has seen a single request.
  EXPECT_EQ(only_target(), std::string("/v2/aggs/ticker/X:BTCUSD/range/15/minute/1/3?apiKey=") +
                               kCanary + "&adjusted=true&sort=asc&limit=50000");
  ASSERT_TRUE(bars("AAPL", -1, 2'000'000, BarInterval::seconds(1)).ok());
  ASSERT_TRUE(bars("AAPL", 1, 1'999'999, BarInterval::minutes(0)).ok());
  // get_json appears twice because its span opens without fields and the URL is recorded on it
  // afterwards. That URL has no query, so the key stays out of the log.
  const std::vector<std::string> expected = {
      "fetch_bars; symbol=\"X:BTCUSD\" range=TimeRange { start: 1500000, end: 3000000 } "
      "interval=Minutes(15) provider=\"massive\"",
      "get_json;",
      "get_json; url=\"" + server_.origin() + "/v2/aggs/ticker/X:BTCUSD/range/15/minute/1/3\"",
      "received HTTP response status=200 OK", "fetched bars rows=1"};
  const std::vector<std::string> texts = debug_texts();
  // Only the first five records are compared, since the later two fetches log records of their
  // own.
  EXPECT_EQ(std::vector<std::string>(texts.begin(), texts.begin() + 5), expected);
  EXPECT_FALSE(any_record_contains(kCanary));
}

TEST_F(MassiveConnectorTest, EnvelopesWithoutResultsGiveEmptyAnswers) {
  const std::string path = "/v2/aggs/ticker/AAPL/range/1/day/0/1";
  // A top-level array is read as the envelope's fields by position. An empty one therefore lacks
  // results, while the nested one supplies them as its first element and yields one row.
  const std::pair<std::string, int64_t> cases[] = {
      {R"({"status":"OK","count":0})", 0}, {R"({"results":null})", 0}, {R"({"results":[]})", 0},
      {"[]", 0}, {R"([[{"o":1,"h":1,"l":1,"c":1,"v":1,"t":1}]])", 1}};
  for (const auto& [body, rows] : cases) {
    server_.set_routes({{path, Route{200, body}}});
    Result<RecordBatchPtr> batch = bars("AAPL", 0, 1'000'000, BarInterval::days(1));
    ASSERT_TRUE(batch.ok()) << body << ": " << batch.error().display();
    EXPECT_EQ((*batch)->num_rows(), rows) << body;
    // An answer without rows still has the full set of columns, so callers need no special case
    // for it.
    EXPECT_EQ((*batch)->num_columns(), 16);
  }
  EXPECT_TRUE(any_record_contains("fetched bars rows=0"));

  // Values are not coerced: a number in quotes, a fractional time and a negative count each fail
  // the whole answer. The texts are compared as prefixes, leaving the rest of the decoder's
  // message open.
  const std::pair<std::string, std::string> refused[] = {
      {R"({"results":[{"o":1,"h":1,"l":1,"c":1,"v":1}]})", "missing field `t`"},
      {R"({"results":[{"o":"1","h":1,"l":1,"c":1,"v":1,"t":1}]})",
       "invalid type: string \"1\", expected f64"},
      {R"({"results":[{"o":1,"h":1,"l":1,"c":1,"v":1,"t":1.5}]})",
       "invalid type: floating point `1.5`, expected i64"},
      {R"({"results":[{"o":1,"h":1,"l":1,"c":1,"v":1,"t":1,"n":-1}]})",
       "invalid value: integer `-1`, expected u32"},
      {"\"x\"", "invalid type: string \"x\", expected struct MassiveAggsResponse"}};
  for (const auto& [body, error] : refused) {
    server_.set_routes({{path, Route{200, body}}});
    Result<RecordBatchPtr> batch = bars("AAPL", 0, 1'000'000, BarInterval::days(1));
    ASSERT_FALSE(batch.ok());
    EXPECT_TRUE(batch.error().detail().starts_with("massive json decode failed: " + error))
        << batch.error().detail();
  }
}

TEST_F(MassiveConnectorTest, TradesAndTickers) {
  // The next_url in the ticker answer does not alter the result: the call returns just the two
  // tickers listed here.
  server_.set_routes(
      {{"/v3/trades/AAPL",
        Route{200, R"({"results":[{"price":1.5,"size":2,"sip_timestamp":1700000000000000000,)"
                   R"("conditions":[12,37]},{"price":1,"size":1,"sip_timestamp":1}]})"}},
       {"/v3/reference/tickers",
        Route{200, R"({"results":[{"ticker":"AAPL","market":"stocks","active":true},)"
                   R"({"ticker":"OLD","active":false}],"next_url":"https://x"})"}}});
  // Trade bounds go out as the nanoseconds given, unlike bar bounds, which are cut to
  // milliseconds.
  Result<RecordBatchPtr> trades = run(connector_->fetch_trades(
      "AAPL", TimeRange::make(1'700'000'000'000'000'000, 1'700'000'060'000'000'000).value()));
  ASSERT_TRUE(trades.ok()) << trades.error().display();
  EXPECT_EQ((*trades)->num_rows(), 2);
  EXPECT_EQ(only_target(), std::string("/v3/trades/AAPL?apiKey=") + kCanary +
                               "&timestamp.gte=1700000000000000000"
                               "&timestamp.lte=1700000060000000000&limit=50000&order=asc");
  EXPECT_TRUE(any_record_contains("fetched trades rows=2"));

  Result<std::vector<VenueSymbol>> symbols = run(connector_->list_symbols());
  ASSERT_TRUE(symbols.ok()) << symbols.error().display();
  ASSERT_EQ(symbols->size(), 2u);
  // The request asks for active tickers, yet an inactive one in the answer is kept and marked, not
  // dropped.
  EXPECT_EQ((*symbols)[1].status, "inactive");
  EXPECT_EQ(server_.requests().at(1).target,
            std::string("/v3/reference/tickers?apiKey=") + kCanary + "&active=true&limit=1000");
  EXPECT_TRUE(any_record_contains("fetched symbols count=2"));

  // A trade id must be a JSON string; a number is refused, not turned into text.
  const std::string numeric_id = R"({"results":[{"price":1,"size":1,"sip_timestamp":1,"id":7}]})";
  server_.set_routes({{"/v3/trades/AAPL", Route{200, numeric_id}}});
  EXPECT_TRUE(run(connector_->fetch_trades("AAPL", TimeRange::make(0, 1).value()))
                  .error()
                  .detail()
                  .starts_with("massive json decode failed: invalid type: integer `7`"));
  // Funding rates give success without a value, so callers must test has_value() as well as ok().
  auto funding = run(connector_->fetch_funding_rates("AAPL", TimeRange::make(0, 1).value()));
  ASSERT_TRUE(funding.ok());
  EXPECT_FALSE(funding->has_value());
}

// The bodies carry the key first and log the closing event; the operation's span is the
// caller's, so a body run on its own opens none.
TEST_F(MassiveConnectorTest, BodiesRunTheRequestsWithoutTheOperationSpans) {
  // Three forms of an empty answer, one per body: no results field, a null one, and an empty array
  // as the envelope.
  server_.set_routes({{"/v2/aggs/ticker/AAPL/range/5/minute/1/2", Route{200, "{}"}},
                      {"/v3/trades/AAPL", Route{200, R"({"results":null})"}},
                      {"/v3/reference/tickers", Route{200, "[]"}}});
  // The same range shows both units: bars ask for 1 to 2 in milliseconds, trades for 1000000 to
  // 2000000.
  const TimeRange range = TimeRange::make(1'000'000, 2'000'000).value();
  Result<RecordBatchPtr> bars =
      run(massive::fetch_bars_body(*connector_, "AAPL", range, BarInterval::minutes(5)));
  ASSERT_TRUE(bars.ok()) << bars.error().display();
  EXPECT_EQ((*bars)->num_rows(), 0);
  Result<RecordBatchPtr> trades = run(massive::fetch_trades_body(*connector_, "AAPL", range));
  ASSERT_TRUE(trades.ok()) << trades.error().display();
  Result<std::vector<VenueSymbol>> symbols = run(massive::list_symbols_body(*connector_));
  ASSERT_TRUE(symbols.ok()) << symbols.error().display();
  EXPECT_TRUE(symbols->empty());

  const std::string key = std::string("?apiKey=") + kCanary;
  std::vector<std::string> targets;
  for (const auto& request : server_.requests()) targets.push_back(request.target);
  EXPECT_EQ(targets,
            (std::vector<std::string>{
                "/v2/aggs/ticker/AAPL/range/5/minute/1/2" + key + "&adjusted=true&sort=asc"
                "&limit=50000",
                "/v3/trades/AAPL" + key + "&timestamp.gte=1000000&timestamp.lte=2000000"
                "&limit=50000&order=asc",
                "/v3/reference/tickers" + key + "&active=true&limit=1000"}));
  // Only the operation spans are absent; each body must still log its closing event once, in call
  // order.
  EXPECT_TRUE(operation_span_texts().empty());
  EXPECT_EQ(closing_events(),
            (std::vector<std::string>{"fetched bars rows=0", "fetched trades rows=0",
                                      "fetched symbols count=0"}));
  EXPECT_FALSE(any_record_contains(kCanary));
}

TEST_F(MassiveConnectorTest, AnEmptyKeyIsSentAsAnEmptyPair) {
  // The connector from SetUp already holds its key, so testing another key takes a new connector;
  // make() also points it at the fixture's server.
  connector_ = make("");
  server_.set_routes({{"/v3/reference/tickers", Route{200, "{}"}}});
  ASSERT_TRUE(run(connector_->list_symbols()).value().empty());
  EXPECT_EQ(only_target(), "/v3/reference/tickers?apiKey=&active=true&limit=1000");
  EXPECT_TRUE(any_record_contains("fetched symbols count=0"));
}

TEST_F(MassiveConnectorTest, TheKeyNeverShowsInErrorsOrLogs) {
  // The server echoes the request line, query and key included, into its refusal.
  server_.set_routes({{"/v3/reference/tickers", Route{403, "denied: ", "echo_request_line"}}});
  Result<std::vector<VenueSymbol>> refused = run(connector_->list_symbols());
  ASSERT_FALSE(refused.ok());
  // The query is kept and only the key's value is masked, because this text comes from the
  // answer's body and not from the URL the client shows.
  EXPECT_TRUE(refused.error().detail().starts_with(
      "massive request returned 403 Forbidden: denied: GET /v3/reference/tickers?apiKey=***&"))
      << refused.error().detail();
  expect_key_hidden(refused.error());

  // Port 1 is expected to have no listener, so the send fails before any answer arrives, and the
  // short limits bound the wait.
  http::HttpClientTestAccess::point_connector_at(*connector_, "https://127.0.0.1:1",
                                                 server_.ca_file(), short_limits());
  Result<RecordBatchPtr> unsent = bars("AAPL", 0, 1, BarInterval::days(1));
  ASSERT_FALSE(unsent.ok());
  // The URL is shown without its query because the key travels there. An end of 1 nanosecond
  // floors to 0, hence the path ending in 0/0.
  EXPECT_EQ(unsent.error().detail(),
            "massive request failed: error sending request for url "
            "(https://127.0.0.1:1/v2/aggs/ticker/AAPL/range/1/day/0/0)");
  expect_key_hidden(unsent.error());
}

TEST_F(MassiveConnectorTest, ATickerStaysOneSegmentOfThePath) {
  // The slash and question mark in the symbol are escaped, so it can neither add a path segment
  // nor start the query; the equals sign may stay as it is.
  server_.set_routes({{"/v3/trades/A%2Fv1%3FapiKey=x", Route{200, "{}"}}});
  ASSERT_TRUE(run(connector_->fetch_trades("A/v1?apiKey=x", TimeRange::make(0, 1).value())).ok());
  EXPECT_TRUE(only_target().starts_with("/v3/trades/A%2Fv1%3FapiKey=x?apiKey="));
  // Escaping cannot help here, since dots are ordinary path characters and ".." would climb a
  // level. The call is refused instead, and the request count of 1 below shows that nothing was
  // sent.
  Result<RecordBatchPtr> refused = bars("..", 0, 1, BarInterval::days(1));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().detail(), "massive request refused: invalid path segment '..'");
  EXPECT_EQ(server_.requests().size(), 1u);
}

}  // namespace
}  // namespace kx_connectors
