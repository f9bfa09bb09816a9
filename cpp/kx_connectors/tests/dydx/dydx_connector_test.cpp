/*
 * Drives the connector's bar, trade, funding and symbol calls against canned HTTP answers and
 * checks the request target sent, the records returned and the log texts captured. A test first
 * sets the server's routes, then runs a call, and only then reads the recorded targets and events.
 * The canned time series list the newest entry first, while the batches are expected oldest first.
 * The failure cases check that one bad answer or value turns the whole call into an error instead
 * of a partial batch.
 */
#include <algorithm>

#include <gtest/gtest.h>

#include "kx_connectors/download_schemas.h"
#include "kx_connectors/dydx/dydx_connector.h"
#include "kx_connectors/tests/support/connector_fixture.h"

namespace kx_connectors::dydx {
namespace {

using kx_common::BarInterval;
using kx_common::Result;
using kx_common::TimeRange;
using testing::doubles;
using testing::Route;
using testing::texts;
using testing::timestamps;

// Newest first. The last start, 01:00 at +01:00, is midnight UTC, so the three candles lie one
// minute apart. The middle candle has no volume, and the last one carries the largest uint32 trade
// count. Only the first has ticker, resolution and startingOpenInterest, so the other two show
// that decoding does not need them.
constexpr std::string_view kCandles = R"({"candles":[
  {"startedAt":"2024-01-01T00:02:00.000Z","ticker":"BTC-USD","resolution":"1MIN","low":"99",
   "high":"103","open":"100","close":"102","baseTokenVolume":"4","usdVolume":"404",
   "trades":12,"startingOpenInterest":"1"},
  {"startedAt":"2024-01-01T00:01:00.000Z","low":"98","high":"101","open":"99","close":"100",
   "baseTokenVolume":"0","usdVolume":"0","trades":0},
  {"startedAt":"2024-01-01T01:00:00+01:00","low":"97","high":"100","open":"98","close":"99",
   "baseTokenVolume":"2","usdVolume":"197","trades":4294967295}]})";

// The type member appears in its three states: text, null and absent. The side of t1 is in lower
// case, which matters for the side column expected below.
constexpr std::string_view kTrades = R"({"trades":[
  {"id":"t3","side":"SELL","size":"0.5","price":"101.5","type":"LIMIT",
   "createdAt":"2024-01-01T00:00:03Z","createdAtHeight":"7"},
  {"id":"t2","side":"BUY","size":"1","price":"101","type":null,"createdAt":"2024-01-01T00:00:02Z"},
  {"id":"t1","side":"buy","size":"2","price":"100","createdAt":"2024-01-01T00:00:01.250Z"}]})";

// The second entry has no ticker, so the symbol column cannot depend on that member. The negative
// rate checks that the sign survives.
constexpr std::string_view kFunding = R"({"historicalFunding":[
  {"ticker":"BTC-USD","rate":"0.0002","price":"101","effectiveAt":"2024-01-01T02:00:00Z"},
  {"rate":"-0.0001","price":"100","effectiveAt":"2024-01-01T01:00:00Z"}]})";

// In nanoseconds, the unit of the batches' timestamp columns.
constexpr int64_t kHour = 3'600'000'000'000;
constexpr int64_t kNewYear = 1'704'067'200'000'000'000;  // 2024-01-01T00:00:00Z

// Adds one fixed range and a shorthand for bars to the shared fixture. The range ends in November
// 2023 while the canned entries are dated January 2024, yet the tests expect all of those rows
// back: the range shapes the request, and the returned rows are not filtered by it.
class DydxConnectorTest : public testing::ConnectorFixture<DydxConnector> {
 protected:
  Result<RecordBatchPtr> bars(std::string_view symbol, BarInterval interval) {
    return run(connector_.fetch_bars(symbol, range_, interval));
  }

  // 2023-11-14T22:13:20.123456789Z to 2023-11-14T22:14:20Z.
  TimeRange range_ = TimeRange::make(1'700'000'000'123'456'789, 1'700'000'060'000'000'000).value();
};

TEST_F(DydxConnectorTest, FetchBarsSendsOneOrderedRequestAndReversesTheCandles) {
  server_.set_routes({{"/v4/candles/perpetualMarkets/BTC-USD", Route{200, std::string(kCandles)}}});
  Result<RecordBatchPtr> batch = bars("BTC", BarInterval::minutes(1));
  ASSERT_TRUE(batch.ok()) << batch.error().display();
  // Comparing the whole list also proves that a single request was sent. The start loses its
  // digits below the millisecond (.123456789 becomes .123), and the end, a whole second, has no
  // fraction. The '+' of the offset must travel as %2B, because form decoding reads a bare '+' as
  // a space.
  EXPECT_EQ(targets(), std::vector<std::string>{
                           "/v4/candles/perpetualMarkets/BTC-USD?resolution=1MIN"
                           "&fromISO=2023-11-14T22%3A13%3A20.123%2B00%3A00"
                           "&toISO=2023-11-14T22%3A14%3A20%2B00%3A00&limit=1000"});

  const RecordBatchPtr& bars = *batch;
  EXPECT_TRUE(bars->schema()->Equals(*bar_schema()));
  // The last candle of the answer is the first row here; the columns below must be reversed in
  // step with it.
  EXPECT_EQ(timestamps(bars, "timestamp"),
            (std::vector<int64_t>{kNewYear, kNewYear + 60'000'000'000,
                                  kNewYear + 120'000'000'000}));
  EXPECT_EQ(doubles(bars, "open"), (std::vector<double>{98, 99, 100}));
  EXPECT_EQ(doubles(bars, "high"), (std::vector<double>{100, 101, 103}));
  EXPECT_EQ(doubles(bars, "low"), (std::vector<double>{97, 98, 99}));
  EXPECT_EQ(doubles(bars, "close"), (std::vector<double>{99, 100, 102}));
  EXPECT_EQ(doubles(bars, "volume"), (std::vector<double>{2, 0, 4}));
  // This is usdVolume divided by baseTokenVolume: 197 / 2 = 98.5 for the first row and 404 / 4 =
  // 101 for the third. The middle candle has zero volume, so its close of 100 takes the place of a
  // division by zero.
  EXPECT_EQ(doubles(bars, "vwap"), (std::vector<double>{98.5, 100, 101}));
  // 4294967295 is the top of the uint32 range and must pass unchanged; one more is refused in the
  // bad-answer cases.
  EXPECT_EQ(testing::column_values<arrow::UInt32Array>(bars, "trade_count"),
            (std::vector<uint32_t>{4294967295u, 0, 12}));
  // The fetch assigns no ids, so the non-nullable column is filled with 0.
  EXPECT_EQ(testing::column_values<arrow::UInt32Array>(bars, "symbol_id"),
            (std::vector<uint32_t>{0, 0, 0}));

  // The full list is compared, so an added, missing or reordered event fails the test. The logged
  // url stops at the path, although the request itself carried a query.
  const std::vector<std::string> expected = {
      "fetch_bars; symbol=\"BTC\" range=TimeRange { start: 1700000000123456789, end: "
      "1700000060000000000 } interval=Minutes(1) provider=\"dydx\"",
      "get_json;",
      "get_json; url=\"" + server_.origin() + "/v4/candles/perpetualMarkets/BTC-USD\"",
      "received HTTP response status=200 OK",
      "fetched bars rows=3"};
  EXPECT_EQ(debug_texts(), expected);
  for (const auto& record : capture_->records()) EXPECT_EQ(record.target, "kx_connectors::dydx");
}

TEST_F(DydxConnectorTest, TickersWithADashPassUnchangedAndOtherTextIsOneSegment) {
  server_.set_routes({{"/v4/candles/perpetualMarkets/ETH-USD", Route{200, R"({"candles":[]})"}},
                      {"/v4/candles/perpetualMarkets/BTC%2FUSD-USD",
                       Route{200, R"({"candles":[]})"}}});
  // The symbol already holds a dash, so no "-USD" is appended. The empty candle list is a success
  // with zero rows and the full bar schema.
  Result<RecordBatchPtr> eth = bars("ETH-USD", BarInterval::hours(4));
  ASSERT_TRUE(eth.ok()) << eth.error().display();
  EXPECT_EQ((*eth)->num_rows(), 0);
  EXPECT_TRUE((*eth)->schema()->Equals(*bar_schema()));
  EXPECT_EQ(debug_texts().back(), "fetched bars rows=0");
  // A '/' in a symbol must not add a path segment.
  ASSERT_TRUE(bars("BTC/USD", BarInterval::days(1)).ok());
  // Only the start of each target is compared below, because the encoded range is already checked
  // in full by the first test.
  const std::vector<std::string> sent = targets();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_TRUE(sent[0].starts_with("/v4/candles/perpetualMarkets/ETH-USD?resolution=4HOURS&"));
  // The slash arrives as %2F inside one segment. "BTC/USD" contains no dash, so it still gets the
  // "-USD" ending.
  EXPECT_TRUE(sent[1].starts_with("/v4/candles/perpetualMarkets/BTC%2FUSD-USD?resolution=1DAY&"));
}

// No route is set, since the interval has to be refused before the server is contacted.
TEST_F(DydxConnectorTest, UnsupportedIntervalsFailBeforeAnyRequest) {
  // None of these is rounded to a served neighbour: two hours does not become one or four.
  for (BarInterval interval : {BarInterval::hours(2), BarInterval::seconds(1),
                               BarInterval::minutes(3), BarInterval::days(7)}) {
    Result<RecordBatchPtr> batch = bars("BTC", interval);
    ASSERT_FALSE(batch.ok());
    EXPECT_EQ(batch.error().display(),
              "data error: unsupported dydx bar interval: " + interval.debug());
  }
  EXPECT_TRUE(server_.requests().empty());
  // The opening event of the call may still be logged; what must not appear is a closing one that
  // reports success.
  for (const std::string& text : debug_texts()) EXPECT_FALSE(text.starts_with("fetched"));
}

TEST_F(DydxConnectorTest, TradesAreBoundedByTheEndOnlyAndKeepTheCallersSymbol) {
  server_.set_routes({{"/v4/trades/perpetualMarket/BTC-USD", Route{200, std::string(kTrades)}}});
  Result<RecordBatchPtr> batch = run(connector_.fetch_trades("BTC", range_));
  ASSERT_TRUE(batch.ok()) << batch.error().display();
  // createdBeforeOrAt comes from the end of the range. The start, 22:13:20, is not sent at all.
  EXPECT_EQ(targets(), std::vector<std::string>{
                           "/v4/trades/perpetualMarket/BTC-USD"
                           "?createdBeforeOrAt=2023-11-14T22%3A14%3A20%2B00%3A00&limit=100"});
  const RecordBatchPtr& trades = *batch;
  EXPECT_TRUE(trades->schema()->Equals(*trade_schema()));
  // Trades older than the range start stay in the batch.
  const std::vector<int64_t> times = {kNewYear + 1'250'000'000, kNewYear + 2'000'000'000,
                                      kNewYear + 3'000'000'000};
  EXPECT_EQ(timestamps(trades, "timestamp"), times);
  // An entry holds no receive time, so createdAt fills both columns and the result does not depend
  // on the clock.
  EXPECT_EQ(timestamps(trades, "received_at"), times);
  EXPECT_EQ(texts(trades, "provider"), (std::vector<std::string>{"dydx", "dydx", "dydx"}));
  // The caller's "BTC" is stored, not the "BTC-USD" ticker used in the path.
  EXPECT_EQ(texts(trades, "symbol_raw"), (std::vector<std::string>{"BTC", "BTC", "BTC"}));
  EXPECT_EQ(doubles(trades, "price"), (std::vector<double>{100, 101, 101.5}));
  EXPECT_EQ(doubles(trades, "quantity"), (std::vector<double>{2, 1, 0.5}));
  // In row order the sides are "buy", "BUY" and "SELL". Only the exact upper-case "BUY" gives 1;
  // the lower-case text gives 2, the same value as "SELL".
  EXPECT_EQ(testing::column_values<arrow::UInt8Array>(trades, "side"),
            (std::vector<uint8_t>{2, 1, 2}));
  EXPECT_EQ(texts(trades, "trade_id"), (std::vector<std::string>{"t1", "t2", "t3"}));
  // An absent type (t1) and an explicit null (t2) must give the same result.
  EXPECT_EQ(texts(trades, "conditions"), (std::vector<std::string>{"<null>", "<null>", "LIMIT"}));
  EXPECT_EQ(debug_texts().front(),
            "fetch_trades; symbol=\"BTC\" range=TimeRange { start: 1700000000123456789, end: "
            "1700000060000000000 } provider=\"dydx\"");
  EXPECT_EQ(debug_texts().back(), "fetched trades rows=3");
}

TEST_F(DydxConnectorTest, FundingIsPresentReversedAndCarriesThePriceAsMark) {
  server_.set_routes({{"/v4/historicalFunding/BTC-USD", Route{200, std::string(kFunding)}}});
  auto funding = run(connector_.fetch_funding_rates("BTC", range_));
  ASSERT_TRUE(funding.ok()) << funding.error().display();
  // The call returns an optional batch inside a Result, so success and presence are checked
  // separately, and the batch below needs two dereferences.
  ASSERT_TRUE(funding->has_value());
  const RecordBatchPtr& batch = **funding;
  EXPECT_TRUE(batch->schema()->Equals(*funding_schema()));
  EXPECT_EQ(targets(), std::vector<std::string>{
                           "/v4/historicalFunding/BTC-USD"
                           "?effectiveBeforeOrAt=2023-11-14T22%3A14%3A20%2B00%3A00&limit=100"});
  EXPECT_EQ(timestamps(batch, "timestamp"), (std::vector<int64_t>{kNewYear + kHour,
                                                                  kNewYear + 2 * kHour}));
  // The first entry's ticker is "BTC-USD", so "BTC" can only come from the caller.
  EXPECT_EQ(texts(batch, "symbol"), (std::vector<std::string>{"BTC", "BTC"}));
  EXPECT_EQ(doubles(batch, "funding_rate"), (std::vector<double>{-0.0001, 0.0002}));
  EXPECT_EQ(doubles(batch, "mark_price"), (std::vector<double>{100, 101}));
  // The schema lets mark_price be null, but both entries carry a price, so no null may appear.
  EXPECT_EQ(testing::null_count(batch, "mark_price"), 0);
  // The funding operation ends without an event of its own.
  EXPECT_EQ(debug_texts().front(),
            "fetch_funding_rates; symbol=\"BTC\" range=TimeRange { start: 1700000000123456789, "
            "end: 1700000060000000000 } provider=\"dydx\"");
  EXPECT_EQ(debug_texts().back(), "received HTTP response status=200 OK");

  // An empty list still yields a present batch with zero rows. A caller can therefore tell "no
  // funding entries" from an absent optional.
  server_.set_routes(
      {{"/v4/historicalFunding/BTC-USD", Route{200, R"({"historicalFunding":[]})"}}});
  auto empty = run(connector_.fetch_funding_rates("BTC", range_));
  ASSERT_TRUE(empty.ok() && empty->has_value());
  EXPECT_EQ((**empty)->num_rows(), 0);
}

TEST_F(DydxConnectorTest, ListSymbolsTurnsEveryMarketIntoAPerpetual) {
  // Markets arrive as an object keyed by name. Two entries have no ticker member, so the key alone
  // must be enough to name the symbol.
  server_.set_routes({{"/v4/perpetualMarkets",
                       Route{200, R"({"markets":{"BTC-USD":{"ticker":"BTC-USD","status":"ACTIVE"},
                                     "SOL":{"status":"FINAL_SETTLEMENT"},
                                     "ETH-USD":{"status":""}}})"}}});
  auto listed = run(connector_.list_symbols());
  ASSERT_TRUE(listed.ok()) << listed.error().display();
  EXPECT_EQ(targets(), std::vector<std::string>{"/v4/perpetualMarkets?limit=1000"});
  std::vector<VenueSymbol> symbols = *listed;
  // The members of a JSON object have no meaningful order, so the list is sorted before it is
  // compared.
  std::sort(symbols.begin(), symbols.end(),
            [](const VenueSymbol& a, const VenueSymbol& b) { return a.symbol < b.symbol; });
  const auto perpetual = kx_data::AssetClass::CryptoPerpetual;
  // The base is the text before the dash; "SOL" has none and is its own base, with USD as the
  // quote. Statuses are copied as they are, even an empty one, and a market in FINAL_SETTLEMENT is
  // listed rather than filtered out.
  const std::vector<VenueSymbol> expected = {{"BTC-USD", "BTC", "USD", "ACTIVE", perpetual},
                                             {"ETH-USD", "ETH", "USD", "", perpetual},
                                             {"SOL", "SOL", "USD", "FINAL_SETTLEMENT", perpetual}};
  EXPECT_EQ(symbols, expected);
  EXPECT_EQ(debug_texts().front(), "list_symbols; provider=\"dydx\"");
  EXPECT_EQ(debug_texts().back(), "fetched symbols count=3");

  // An empty map is a valid answer, unlike the null that is refused in the bad-answer test.
  server_.set_routes({{"/v4/perpetualMarkets", Route{200, R"({"markets":{}})"}}});
  auto none = run(connector_.list_symbols());
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none->empty());
  EXPECT_EQ(debug_texts().back(), "fetched symbols count=0");
}

TEST_F(DydxConnectorTest, BadAnswersFailTheWholeCallWithoutAClosingEvent) {
  const std::string candles_path = "/v4/candles/perpetualMarkets/BTC-USD";
  // Pairs one server answer with the exact error detail that it must produce.
  struct Case {
    Route route;
    std::string message;
  };
  // The cases run from wrong JSON shape, through values that do not convert, to HTTP error
  // statuses. The decode messages include the column where reading stopped: in {"candles":null}
  // the null ends at column 15. Any change to a body, even in spacing, can therefore change the
  // expected text. The count 4294967296 is one above the uint32 maximum.
  const std::vector<Case> cases = {
      {Route{200, "{}"}, "dydx json decode failed: missing field `candles` at line 1 column 2"},
      {Route{200, R"({"candles":null})"},
       "dydx json decode failed: invalid type: null, expected a sequence at line 1 column 15"},
      {Route{200, R"({"candles":[{"startedAt":"2024-01-01T00:00:00Z","open":"1","high":"1",)"
                  R"("low":"1","close":"1","baseTokenVolume":"1","usdVolume":"1","trades":"5"}]})"},
       "dydx json decode failed: invalid type: string \"5\", expected u32 at line 1 column 142"},
      {Route{200, R"({"candles":[{"startedAt":"2024-01-01T00:00:00Z","open":"1","high":"1",)"
                  R"("low":"1","close":"1","baseTokenVolume":"1","usdVolume":"1",)"
                  R"("trades":12.5}]})"},
       "dydx json decode failed: invalid type: floating point `12.5`, expected u32 at line 1 "
       "column 143"},
      {Route{200, R"({"candles":[{"startedAt":"2024-01-01T00:00:00Z","open":"1","high":"1",)"
                  R"("low":"1","close":"1","baseTokenVolume":"1","usdVolume":"1",)"
                  R"("trades":4294967296}]})"},
       "dydx json decode failed: invalid value: integer `4294967296`, expected u32 at line 1 "
       "column 149"},
      // One bad price among good candles fails everything; the reversed list meets the last
      // candle of the answer first.
      {Route{200, R"({"candles":[{"startedAt":"2024-01-01T00:00:00Z","open":"oops","high":"1",)"
                  R"("low":"1","close":"1","baseTokenVolume":"1","usdVolume":"1","trades":1},)"
                  R"({"startedAt":"2024-01-01T00:00:00Z","open":"1","high":"1","low":"1",)"
                  R"("close":"1","baseTokenVolume":"1","usdVolume":"","trades":1}]})"},
       "dydx payload contains invalid float for usdVolume: '' "
       "(cannot parse float from empty string)"},
      {Route{404, ""}, "dydx request returned 404 Not Found: "},
      {Route{503, "busy"}, "dydx request returned 503 Service Unavailable: busy"},
  };
  for (const Case& c : cases) {
    server_.set_routes({{candles_path, c.route}});
    // Without this, events captured for an earlier case would be checked again as if they belonged
    // to this one.
    capture_->clear();
    Result<RecordBatchPtr> batch = bars("BTC", BarInterval::minutes(5));
    ASSERT_FALSE(batch.ok()) << c.message;
    // Decoding, conversion and HTTP status failures all share this kind, so only the detail tells
    // them apart.
    EXPECT_EQ(batch.error().kind(), kx_common::DataError::Kind::Data);
    // detail() is the bare message, without the "data error: " prefix that display() puts in
    // front.
    EXPECT_EQ(batch.error().detail(), c.message);
    for (const std::string& text : debug_texts()) EXPECT_FALSE(text.starts_with("fetched"));
  }

  // The trade lacks createdAt, which is required, whereas a missing type is accepted and becomes a
  // null condition.
  server_.set_routes({{"/v4/trades/perpetualMarket/BTC-USD",
                       Route{200, R"({"trades":[{"id":"1","side":"BUY","size":"1",)"
                                  R"("price":"1"}]})"}}});
  Result<RecordBatchPtr> trades = run(connector_.fetch_trades("BTC", range_));
  ASSERT_FALSE(trades.ok());
  EXPECT_EQ(trades.error().detail(),
            "dydx json decode failed: missing field `createdAt` at line 1 column 57");
  // A null in place of the map is an error, not an empty list of symbols.
  server_.set_routes({{"/v4/perpetualMarkets", Route{200, R"({"markets":null})"}}});
  auto listed = run(connector_.list_symbols());
  ASSERT_FALSE(listed.ok());
  EXPECT_EQ(listed.error().detail(),
            "dydx json decode failed: invalid type: null, expected a map at line 1 column 15");
}

}  // namespace
}  // namespace kx_connectors::dydx
