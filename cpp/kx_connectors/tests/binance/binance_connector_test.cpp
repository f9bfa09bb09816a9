/*
 * Exercises the Binance connector end to end against a local server: a test sets the JSON answer
 * for a path, runs a fetch, then checks the request target, the columns of the batch and the log
 * records. Faulty answers are checked by their exact error text, which tells faults of JSON
 * decoding from faults found later in the values. The server's request list and the log capture
 * belong to the fixture and grow over a test, so checks on the whole list come before further
 * fetches, and later ones look at the last entry or compare counts.
 */
#include <gtest/gtest.h>

#include "kx_connectors/binance/binance_bodies.h"
#include "kx_connectors/binance/binance_connector.h"
#include "kx_connectors/download_schemas.h"
#include "kx_connectors/tests/support/connector_fixture.h"

namespace kx_connectors::binance {
namespace {

using kx_common::BarInterval;
using kx_common::Result;
using kx_common::TimeRange;
using testing::doubles;
using testing::Route;
using testing::texts;
using testing::timestamps;

// The second row carries twelve values, as the venue sends them; the first only nine.
constexpr std::string_view kKlines = R"([
  [60000,"10","12","9","11","2",119999,"23",7],
  [120000,"11","13","10","12","0",179999,"0",0,"0","0","0"],
  [180000,"12","14","11","13","NaN",239999,"5",4294967295,"1","2","3"]])";

// Adds shortcuts for bar requests to the shared fixture, which supplies the connector, the server
// and the log capture. The default range of 1'000'000 to 5'000'000 ns goes out as startTime=1 and
// endTime=4.
class BinanceConnectorTest : public testing::ConnectorFixture<BinanceConnector> {
 protected:
  Result<RecordBatchPtr> bars(std::string_view symbol, BarInterval interval,
                              TimeRange range = TimeRange{1'000'000, 5'000'000}) {
    return run(connector_.fetch_bars(symbol, range, interval));
  }
  // Replaces the klines answer, so a loop over cases can give the same connector a new body before
  // each fetch.
  void answer_klines(std::string body) {
    server_.set_routes({{"/api/v3/klines", Route{200, std::move(body)}}});
  }
};

// Rows are read value by value without keeping them: a row's first fault is the one reported,
// a row too short says so whatever it holds, the values the bars do not use may be any JSON,
// and a fault of JSON anywhere in the answer wins over a bad row before it.
TEST_F(BinanceConnectorTest, KlineRowsReportTheirFirstFaultOnlyOnceTheAnswerHasDecoded) {
  const std::string good = R"([60000,"10","12","9","11","2",119999,"23",7])";
  // In the first case "x" is no float either, but the length of 2 is what gets reported. In the
  // next two the trade count of -1 is also wrong, yet the earlier high or quote_volume is named.
  // In the last the outer list is never closed, so the text ends at column 64 and the short rows
  // go unmentioned.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"[" + good + R"(,[60000,"x"]])", "binance kline at index 1 has 2 fields, expected >= 9"},
      {"[" + good + R"(,[60000,"10","abc","9","11","2",119999,"23",-1]])",
       "binance payload contains invalid float for high: 'abc' (invalid float literal)"},
      {"[" + good + R"(,[60000,"10","12","9","11","2",119999,7,-1]])",
       "invalid kline quote_volume at index 1"},
      {"[" + good + R"(,[60000,10],[1,"2"])",
       "binance json decode failed: EOF while parsing a list at line 1 column 64"},
  };
  for (const auto& [answer, message] : cases) {
    SCOPED_TRACE(answer);
    answer_klines(answer);
    Result<RecordBatchPtr> batch = bars("BTCUSDT", BarInterval::minutes(1));
    ASSERT_FALSE(batch.ok());
    EXPECT_EQ(batch.error().detail(), message);
  }
  // The seventh value is an object and the three after the ninth are of mixed types; none of them
  // feeds a bar, so both rows are accepted.
  answer_klines("[" + good + R"(,[60000,"10","12","9","11","2",{"a":[null]},"23",7,"x",true,[]]])");
  Result<RecordBatchPtr> batch = bars("BTCUSDT", BarInterval::minutes(1));
  ASSERT_TRUE(batch.ok()) << batch.error().display();
  EXPECT_EQ(doubles(*batch, "close"), (std::vector<double>{11, 11}));
}

TEST_F(BinanceConnectorTest, FetchBarsSendsTheSymbolUnchangedWithInclusiveBounds) {
  answer_klines(std::string(kKlines));
  // The symbol is in lower case on purpose: the target below shows that it is not changed to upper
  // case on the way out.
  Result<RecordBatchPtr> batch = bars("btcusdt", BarInterval::minutes(1));
  ASSERT_TRUE(batch.ok()) << batch.error().display();
  EXPECT_EQ(targets(), std::vector<std::string>{"/api/v3/klines?symbol=btcusdt&interval=1m"
                                                "&startTime=1&endTime=4&limit=1000"});
  const RecordBatchPtr& bars = *batch;
  EXPECT_TRUE(bars->schema()->Equals(*bar_schema()));
  // The rows lie at 60 seconds and later, far outside the few milliseconds asked for, and still
  // come back: the connector does not filter the answer by range.
  EXPECT_EQ(timestamps(bars, "timestamp"),
            (std::vector<int64_t>{60'000'000'000, 120'000'000'000, 180'000'000'000}));
  EXPECT_EQ(doubles(bars, "open"), (std::vector<double>{10, 11, 12}));
  EXPECT_EQ(doubles(bars, "high"), (std::vector<double>{12, 13, 14}));
  EXPECT_EQ(doubles(bars, "low"), (std::vector<double>{9, 10, 11}));
  EXPECT_EQ(doubles(bars, "close"), (std::vector<double>{11, 12, 13}));
  // Zero and NaN volumes take the close as vwap.
  EXPECT_EQ(doubles(bars, "vwap"), (std::vector<double>{11.5, 12, 13}));
  // 4294967295 is the largest value a uint32 column can hold; one more is refused, as the fault
  // cases further down show.
  EXPECT_EQ(testing::column_values<arrow::UInt32Array>(bars, "trade_count"),
            (std::vector<uint32_t>{7, 0, 4294967295u}));
  // The column stays null even for the rows that carry values after the ninth, since those are not
  // read.
  EXPECT_EQ(testing::null_count(bars, "buy_volume"), 3);

  // Comparing the whole list fixes the order as well as the texts: the operation's span, the
  // request, the response, then the row count. The logged url stops at the path and leaves out the
  // query.
  const std::vector<std::string> expected = {
      "fetch_bars; symbol=\"btcusdt\" range=TimeRange { start: 1000000, end: 5000000 } "
      "interval=Minutes(1) provider=\"binance\"",
      "get_json;",
      "get_json; url=\"" + server_.origin() + "/api/v3/klines\"",
      "received HTTP response status=200 OK",
      "fetched bars rows=3"};
  EXPECT_EQ(debug_texts(), expected);
  // The records of the HTTP helper are held to the venue's target too, not just those of the
  // connector.
  for (const auto& record : capture_->records()) {
    EXPECT_EQ(record.target, "kx_connectors::binance");
  }
}

TEST_F(BinanceConnectorTest, IntervalTextsBoundsAndRefusals) {
  const std::pair<BarInterval, std::string_view> served[] = {
      {BarInterval::seconds(1), "1s"}, {BarInterval::minutes(3), "3m"},
      {BarInterval::minutes(30), "30m"}, {BarInterval::hours(8), "8h"},
      {BarInterval::hours(12), "12h"}, {BarInterval::days(1), "1d"}};
  for (const auto& [interval, text] : served) {
    answer_klines("[]");
    ASSERT_TRUE(bars("BTCUSDT", interval).ok()) << interval.debug();
    // The ampersands on both sides make the check cover the whole value, so that a longer text
    // with the same beginning cannot pass.
    EXPECT_NE(targets().back().find("&interval=" + std::string(text) + "&"), std::string::npos);
  }
  EXPECT_EQ(debug_texts().back(), "fetched bars rows=0");

  // Sub-millisecond ranges still go out: the inclusive end falls below the start.
  const std::tuple<int64_t, int64_t, std::string_view> bounds[] = {
      {0, 999'999, "startTime=0&endTime=-1"},
      {-1, 1'500'000, "startTime=-1&endTime=0"},
      {0, 60'000'000'000, "startTime=0&endTime=59999"}};
  // The empty list set last in the loop above still answers here. The third range shows the usual
  // case: 60'000'000'000 ns is 60000 ms, and less one gives 59999.
  for (const auto& [start, end, text] : bounds) {
    ASSERT_TRUE(bars("BTCUSDT", BarInterval::minutes(1), TimeRange{start, end}).ok());
    EXPECT_NE(targets().back().find(text), std::string::npos) << targets().back();
  }

  // The count is taken before the refusals and compared after them, which proves that an interval
  // without a venue text is turned down before a request goes out.
  const size_t sent = server_.requests().size();
  for (BarInterval interval : {BarInterval::seconds(5), BarInterval::minutes(2),
                               BarInterval::minutes(7), BarInterval::hours(3),
                               BarInterval::days(7)}) {
    Result<RecordBatchPtr> refused = bars("BTCUSDT", interval);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().display(),
              "data error: unsupported binance bar interval: " + interval.debug());
  }
  EXPECT_EQ(server_.requests().size(), sent);
}

TEST_F(BinanceConnectorTest, KlineFaultsNameTheRowAndFailTheWholeCall) {
  const std::string good = R"([0,"1","1","1","1","1",0,"1",1])";
  struct Case {
    std::string row;
    std::string message;
  };
  // The numbers sit just past their limits. 9223372036854775808 is one above the largest int64, so
  // it is no valid open_time at all. 4294967296 is one above the largest uint32 and has a message
  // of its own, unlike -1 or 2.0. 9223372036855 is a valid integer, but times 1'000'000 it no
  // longer fits into int64 nanoseconds.
  const std::vector<Case> cases = {
      {R"([0,"1","1","1","1","1",0,"1"])", "binance kline at index 1 has 8 fields, expected >= 9"},
      {R"(["0","1","1","1","1","1",0,"1",1])", "invalid kline open_time at index 1"},
      {R"([1.5,"1","1","1","1","1",0,"1",1])", "invalid kline open_time at index 1"},
      {R"([9223372036854775808,"1","1","1","1","1",0,"1",1])",
       "invalid kline open_time at index 1"},
      {R"([0,1,"1","1","1","1",0,"1",1])", "invalid kline open at index 1"},
      {R"([0,"1","1","1","1","1",0,null,1])", "invalid kline quote_volume at index 1"},
      {R"([0,"1","x","1","1","1",0,"1",1])",
       "binance payload contains invalid float for high: 'x' (invalid float literal)"},
      {R"([0,"1","1","1","1","1",0,"1",-1])", "invalid kline trade_count at index 1"},
      {R"([0,"1","1","1","1","1",0,"1",2.0])", "invalid kline trade_count at index 1"},
      {R"([0,"1","1","1","1","1",0,"1",4294967296])",
       "kline trade_count too large at index 1: 4294967296"},
      {R"([9223372036855,"1","1","1","1","1",0,"1",1])", "kline timestamp overflow"},
  };
  for (const Case& c : cases) {
    // The bad row stands between two good ones, so the messages say index 1, and the good rows do
    // not come back as a partial batch.
    answer_klines("[" + good + "," + c.row + "," + good + "]");
    Result<RecordBatchPtr> batch = bars("BTCUSDT", BarInterval::minutes(1));
    ASSERT_FALSE(batch.ok()) << c.message;
    EXPECT_EQ(batch.error().kind(), kx_common::DataError::Kind::Data);
    EXPECT_EQ(batch.error().detail(), c.message);
  }
  // The closing event is tied to success: after nothing but failed calls no record may begin with
  // "fetched".
  for (const std::string& text : debug_texts()) EXPECT_FALSE(text.starts_with("fetched"));

  // One millisecond below the overflowing case: 9223372036854 times 1'000'000 still fits, so this
  // is the last whole millisecond that can be stored.
  answer_klines(R"([[9223372036854,"1","1","1","1","1",0,"1",1]])");
  Result<RecordBatchPtr> largest = bars("BTCUSDT", BarInterval::minutes(1));
  ASSERT_TRUE(largest.ok());
  EXPECT_EQ(timestamps(*largest, "timestamp")[0], 9'223'372'036'854'000'000);

  // An object sent with status 200 fails as a decoding fault, because a list is expected. With
  // status 400 the body is not decoded but quoted as it came, after the status.
  answer_klines(R"({"code":-1121})");
  EXPECT_EQ(bars("BTCUSDT", BarInterval::minutes(1)).error().detail(),
            "binance json decode failed: invalid type: map, expected a sequence at line 1 "
            "column 0");
  server_.set_routes({{"/api/v3/klines", Route{400, R"({"code":-1121,"msg":"Invalid symbol."})"}}});
  EXPECT_EQ(bars("NOPE", BarInterval::minutes(1)).error().detail(),
            R"(binance request returned 400 Bad Request: {"code":-1121,"msg":"Invalid symbol."})");
}

TEST_F(BinanceConnectorTest, AggregateTradesTakeTheTakersSide) {
  // The first record has the extra keys f, l and M and the second does not, so both have to
  // decode: unknown keys are skipped.
  server_.set_routes({{"/api/v3/aggTrades", Route{200, R"([
      {"a":123,"p":"100.5","q":"0.25","f":1,"l":2,"T":1000,"m":true,"M":true},
      {"a":124,"p":"101","q":"1","T":-1,"m":false}])"}}});
  Result<RecordBatchPtr> batch =
      run(connector_.fetch_trades("BTCUSDT", TimeRange{1'000'000, 5'000'000}));
  ASSERT_TRUE(batch.ok()) << batch.error().display();
  EXPECT_EQ(targets(), std::vector<std::string>{
                           "/api/v3/aggTrades?symbol=BTCUSDT&startTime=1&endTime=4&limit=1000"});
  const RecordBatchPtr& trades = *batch;
  EXPECT_TRUE(trades->schema()->Equals(*trade_schema()));
  // Milliseconds become nanoseconds, 1000 to 1'000'000'000, and a time before the epoch keeps its
  // sign. received_at repeats the trade's own time, not the time of the fetch.
  EXPECT_EQ(timestamps(trades, "timestamp"), (std::vector<int64_t>{1'000'000'000, -1'000'000}));
  EXPECT_EQ(timestamps(trades, "received_at"), (std::vector<int64_t>{1'000'000'000, -1'000'000}));
  // The flag m decides the side: true gives 2 and false gives 1.
  EXPECT_EQ(testing::column_values<arrow::UInt8Array>(trades, "side"),
            (std::vector<uint8_t>{2, 1}));
  // The ids arrive as JSON integers and are stored as text.
  EXPECT_EQ(texts(trades, "trade_id"), (std::vector<std::string>{"123", "124"}));
  EXPECT_EQ(doubles(trades, "price"), (std::vector<double>{100.5, 101}));
  EXPECT_EQ(doubles(trades, "quantity"), (std::vector<double>{0.25, 1}));
  EXPECT_EQ(texts(trades, "provider"), (std::vector<std::string>{"binance", "binance"}));
  EXPECT_EQ(texts(trades, "symbol_raw"), (std::vector<std::string>{"BTCUSDT", "BTCUSDT"}));
  EXPECT_EQ(testing::null_count(trades, "conditions"), 2);
  EXPECT_EQ(debug_texts().front(),
            "fetch_trades; symbol=\"BTCUSDT\" range=TimeRange { start: 1000000, end: 5000000 } "
            "provider=\"binance\"");
  EXPECT_EQ(debug_texts().back(), "fetched trades rows=2");

  // The first two fail while decoding, and the column points at the last character of the
  // offending value: 100.5 ends at 17. The other two decode and fail on conversion, so their
  // messages carry no position; an empty string is a valid JSON string but not a number.
  const std::pair<std::string, std::string> faults[] = {
      {R"([{"a":1,"p":100.5,"q":"1","T":1,"m":true}])",
       "binance json decode failed: invalid type: floating point `100.5`, expected a string at "
       "line 1 column 17"},
      {R"([{"a":-1,"p":"1","q":"1","T":1,"m":true}])",
       "binance json decode failed: invalid value: integer `-1`, expected u64 at line 1 column 8"},
      {R"([{"a":1,"p":"1","q":"1","T":9223372036855,"m":true}])", "timestamp overflow"},
      {R"([{"a":1,"p":"1","q":"","T":1,"m":true}])",
       "binance payload contains invalid float for quantity: '' "
       "(cannot parse float from empty string)"},
  };
  for (const auto& [body, message] : faults) {
    server_.set_routes({{"/api/v3/aggTrades", Route{200, body}}});
    Result<RecordBatchPtr> failed = run(connector_.fetch_trades("BTCUSDT", TimeRange{0, 1}));
    ASSERT_FALSE(failed.ok()) << message;
    EXPECT_EQ(failed.error().detail(), message);
  }
}

TEST_F(BinanceConnectorTest, FundingGoesToTheFuturesPathWithoutASpanOfItsOwn) {
  server_.set_routes({{"/fapi/v1/fundingRate", Route{200, R"([
      {"symbol":"BTCUSDT","fundingRate":"0.0001","fundingTime":1000,"markPrice":"42000.5"},
      {"symbol":"BTCUSDT","fundingRate":"-0.0002","fundingTime":2000,"markPrice":null},
      {"symbol":"BTCUSDT","fundingRate":"0.0003","fundingTime":3000}])"}}});
  auto funding = run(connector_.fetch_funding_rates("BTCUSDT", TimeRange{1'000'000, 5'000'000}));
  ASSERT_TRUE(funding.ok()) << funding.error().display();
  // The result holds an optional batch inside, so success and presence are tested apart before
  // both layers are taken off below.
  ASSERT_TRUE(funding->has_value());
  EXPECT_EQ(targets(), std::vector<std::string>{
                           "/fapi/v1/fundingRate?symbol=BTCUSDT&startTime=1&endTime=4&limit=1000"});
  const RecordBatchPtr& batch = **funding;
  EXPECT_TRUE(batch->schema()->Equals(*funding_schema()));
  EXPECT_EQ(timestamps(batch, "timestamp"),
            (std::vector<int64_t>{1'000'000'000, 2'000'000'000, 3'000'000'000}));
  EXPECT_EQ(doubles(batch, "funding_rate"), (std::vector<double>{0.0001, -0.0002, 0.0003}));
  EXPECT_EQ(texts(batch, "symbol")[2], "BTCUSDT");
  // Read through the array instead of the doubles helper because nulls matter here: a markPrice of
  // null and one left out altogether both become a null in the column.
  auto mark = std::static_pointer_cast<arrow::DoubleArray>(batch->GetColumnByName("mark_price"));
  EXPECT_EQ(mark->Value(0), 42000.5);
  EXPECT_TRUE(mark->IsNull(1));
  EXPECT_TRUE(mark->IsNull(2));
  // These three records belong to the HTTP request. Neither an opening span nor a closing
  // "fetched" event surrounds them, unlike for bars and trades.
  const std::vector<std::string> expected = {
      "get_json;", "get_json; url=\"" + server_.origin() + "/fapi/v1/fundingRate\"",
      "received HTTP response status=200 OK"};
  EXPECT_EQ(debug_texts(), expected);

  // An empty list still yields a batch, with 0 rows, and not an empty optional.
  server_.set_routes({{"/fapi/v1/fundingRate", Route{200, "[]"}}});
  auto empty = run(connector_.fetch_funding_rates("BTCUSDT", TimeRange{0, 1}));
  ASSERT_TRUE(empty.ok() && empty->has_value());
  EXPECT_EQ((**empty)->num_rows(), 0);

  // An empty markPrice is an error, although null or an absent key is accepted. A record written
  // as an array needs all 3 elements, the optional one included. The overflow check works below
  // zero too: -9223372036855 ms is less than int64 nanoseconds can hold.
  const std::pair<std::string, std::string> faults[] = {
      {R"([{"fundingRate":"0.1"}])",
       "binance json decode failed: missing field `fundingTime` at line 1 column 22"},
      {R"([{"fundingRate":"0.1","fundingTime":1,"markPrice":""}])",
       "binance payload contains invalid float for mark_price: '' "
       "(cannot parse float from empty string)"},
      {R"([{"fundingRate":"0.1","fundingTime":-9223372036855}])", "funding timestamp overflow"},
      {R"([["0.1",1]])",
       "binance json decode failed: invalid length 2, expected struct BinanceFundingRate with 3 "
       "elements at line 1 column 10"},
  };
  for (const auto& [body, message] : faults) {
    server_.set_routes({{"/fapi/v1/fundingRate", Route{200, body}}});
    auto failed = run(connector_.fetch_funding_rates("BTCUSDT", TimeRange{0, 1}));
    ASSERT_FALSE(failed.ok()) << message;
    EXPECT_EQ(failed.error().detail(), message);
  }
}

TEST_F(BinanceConnectorTest, ListSymbolsKeepsEveryStatusInOrder) {
  // The third symbol is written as an array, whose values are taken by position: symbol, status,
  // base, quote. That differs from the order in VenueSymbol, where the status follows the two
  // assets. Keys the listing does not use, such as filters, are ignored.
  server_.set_routes({{"/api/v3/exchangeInfo", Route{200, R"({"timezone":"UTC","rateLimits":[],
      "symbols":[{"symbol":"ETHBTC","status":"TRADING","baseAsset":"ETH","quoteAsset":"BTC",
                  "filters":[{"filterType":"PRICE_FILTER"}]},
                 {"symbol":"OLDBTC","status":"BREAK","baseAsset":"OLD","quoteAsset":"BTC"},
                 ["LTCBTC","HALT","LTC","BTC"]]})"}}});
  auto listed = run(connector_.list_symbols());
  ASSERT_TRUE(listed.ok()) << listed.error().display();
  EXPECT_EQ(targets(), std::vector<std::string>{"/api/v3/exchangeInfo"});
  const auto spot = kx_data::AssetClass::CryptoSpot;
  EXPECT_EQ(*listed, (std::vector<VenueSymbol>{{"ETHBTC", "ETH", "BTC", "TRADING", spot},
                                               {"OLDBTC", "OLD", "BTC", "BREAK", spot},
                                               {"LTCBTC", "LTC", "BTC", "HALT", spot}}));
  EXPECT_EQ(debug_texts().front(), "list_symbols; provider=\"binance\"");
  EXPECT_EQ(debug_texts().back(), "fetched symbols count=3");

  // An answer without the symbols key is a fault and not an empty listing, which would need an
  // empty array.
  server_.set_routes({{"/api/v3/exchangeInfo", Route{200, R"({"timezone":"UTC"})"}}});
  auto missing = run(connector_.list_symbols());
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().detail(),
            "binance json decode failed: missing field `symbols` at line 1 column 18");
}

// The bodies send the operation's request and log its closing event; the operation's span is
// the caller's, so a body run on its own writes only the helper's records.
TEST_F(BinanceConnectorTest, BodiesRunTheRequestsWithoutTheOperationSpans) {
  server_.set_routes({{"/api/v3/klines", Route{200, std::string(kKlines)}},
                      {"/api/v3/aggTrades",
                       Route{200, R"([{"a":7,"p":"1","q":"2","T":3,"m":true}])"}},
                      {"/api/v3/exchangeInfo", Route{200, R"({"symbols":[]})"}},
                      {"/fapi/v1/fundingRate", Route{200, "[]"}}});
  const TimeRange range{1'000'000, 5'000'000};
  // From here on the free functions are called with the connector as argument, so what its methods
  // add around them stays out of the log.
  Result<RecordBatchPtr> bars =
      run(fetch_bars_body(connector_, "BTCUSDT", range, BarInterval::minutes(1)));
  ASSERT_TRUE(bars.ok()) << bars.error().display();
  EXPECT_EQ((*bars)->num_rows(), 3);
  Result<RecordBatchPtr> trades = run(fetch_trades_body(connector_, "BTCUSDT", range));
  ASSERT_TRUE(trades.ok()) << trades.error().display();
  EXPECT_EQ(texts(*trades, "trade_id"), std::vector<std::string>{"7"});
  Result<std::vector<VenueSymbol>> symbols = run(list_symbols_body(connector_));
  ASSERT_TRUE(symbols.ok()) << symbols.error().display();
  EXPECT_TRUE(symbols->empty());
  // Funding has no separate body: this function logs no span and no closing event, which is why
  // three closing events are expected below for four requests.
  auto funding = run(fetch_funding_rates(connector_, "BTCUSDT", range));
  ASSERT_TRUE(funding.ok() && funding->has_value());

  // The targets come in the order of the calls, since one run finishes before the next begins.
  EXPECT_EQ(targets(),
            (std::vector<std::string>{
                "/api/v3/klines?symbol=BTCUSDT&interval=1m&startTime=1&endTime=4&limit=1000",
                "/api/v3/aggTrades?symbol=BTCUSDT&startTime=1&endTime=4&limit=1000",
                "/api/v3/exchangeInfo",
                "/fapi/v1/fundingRate?symbol=BTCUSDT&startTime=1&endTime=4&limit=1000"}));
  EXPECT_TRUE(operation_span_texts().empty());
  EXPECT_EQ(closing_events(),
            (std::vector<std::string>{"fetched bars rows=3", "fetched trades rows=1",
                                      "fetched symbols count=0"}));

  // The interval check is part of the body itself, so a caller that skips the connector's method
  // still gets the refusal without a request being sent.
  const size_t sent = server_.requests().size();
  Result<RecordBatchPtr> refused =
      run(fetch_bars_body(connector_, "BTCUSDT", range, BarInterval::minutes(2)));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().detail(), "unsupported binance bar interval: Minutes(2)");
  EXPECT_EQ(server_.requests().size(), sent);
}

}  // namespace
}  // namespace kx_connectors::binance
