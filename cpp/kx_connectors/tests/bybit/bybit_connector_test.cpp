/*
 * Runs a BybitConnector against canned HTTP answers and checks the request it sends, the Arrow
 * batch or symbol list it returns, and the debug records it writes. A test sets a route, runs the
 * operation, then reads targets() and debug_texts(), which gather entries over the calls made in
 * that test. Bars, trades and funding rates arrive newest first and must come back oldest first,
 * while symbols keep the order of the answer. The failure tests quote decoder columns, so they
 * depend on the exact bytes that the envelope helper puts in front of the result.
 */
#include <gtest/gtest.h>

#include "kx_connectors/bybit/bybit_connector.h"
#include "kx_connectors/download_schemas.h"
#include "kx_connectors/tests/support/connector_fixture.h"

namespace kx_connectors::bybit {
namespace {

using kx_common::BarInterval;
using kx_common::Result;
using kx_common::TimeRange;
using testing::doubles;
using testing::Route;
using testing::texts;
using testing::timestamps;

// The result is pasted in as raw JSON and the message is not escaped, so callers must pass valid
// JSON and a message free of quotes. With the default code and message 36 bytes precede the
// result. Changing this text shifts the columns expected in the decode errors below.
std::string envelope(std::string_view result, int code = 0, std::string_view message = "OK") {
  return R"({"retCode":)" + std::to_string(code) + R"(,"retMsg":")" + std::string(message) +
         R"(","result":)" + std::string(result) + R"(,"retExtInfo":{},"time":1})";
}

// Rows run newest first, with the cells start time in milliseconds, open, high, low, close, volume
// and turnover. The first row carries an eighth cell, which must be tolerated, and the middle row
// has no volume, so its vwap cannot come from a division.
constexpr std::string_view kKlines = R"({"category":"spot","symbol":"BTCUSDT","list":[
  ["3","103","105","101","104","2","210","x"],
  ["2","102","104","100","103","0","0"],
  ["1","101","103","99","102","4","400"]]})";

class BybitConnectorTest : public testing::ConnectorFixture<BybitConnector> {
 protected:
  // Symbol and range stay fixed so that a test varies just the interval or the served answer.
  // run() takes the task that fetch_bars returns and hands back its result.
  Result<RecordBatchPtr> bars(BarInterval interval) {
    return run(connector_.fetch_bars("BTCUSDT", range_, interval));
  }
  // Nanoseconds, with an exclusive end: from 1 s up to 3 s.
  TimeRange range_ = TimeRange::make(1'000'000'000, 3'000'000'000).value();
};

// The range is converted from nanoseconds to milliseconds, and its exclusive end becomes an
// inclusive bound: 3'000'000'000 ns is 3000 ms, less one gives 2999. Four hours go out as 240
// minutes.
TEST_F(BybitConnectorTest, FetchBarsSendsInclusiveMillisecondBoundsAndReversesTheRows) {
  server_.set_routes({{"/v5/market/kline", Route{200, envelope(kKlines)}}});
  Result<RecordBatchPtr> batch = bars(BarInterval::hours(4));
  ASSERT_TRUE(batch.ok()) << batch.error().display();
  EXPECT_EQ(targets(), std::vector<std::string>{"/v5/market/kline?category=spot&symbol=BTCUSDT"
                                                "&interval=240&start=1000&end=2999&limit=1000"});
  const RecordBatchPtr& bars = *batch;
  EXPECT_TRUE(bars->schema()->Equals(*bar_schema()));
  // Millisecond start times are scaled to nanoseconds, so "1" becomes 1'000'000. These rows lie
  // before range_ begins and are still returned: the connector leaves the choice of rows to the
  // server and does not filter the answer.
  EXPECT_EQ(timestamps(bars, "timestamp"),
            (std::vector<int64_t>{1'000'000, 2'000'000, 3'000'000}));
  EXPECT_EQ(doubles(bars, "open"), (std::vector<double>{101, 102, 103}));
  EXPECT_EQ(doubles(bars, "high"), (std::vector<double>{103, 104, 105}));
  EXPECT_EQ(doubles(bars, "low"), (std::vector<double>{99, 100, 101}));
  EXPECT_EQ(doubles(bars, "close"), (std::vector<double>{102, 103, 104}));
  // The quiet bar stays in the batch with volume 0 instead of being dropped.
  EXPECT_EQ(doubles(bars, "volume"), (std::vector<double>{4, 0, 2}));
  // Turnover divided by volume: 400 / 4 = 100 for the oldest bar and 210 / 2 = 105 for the newest.
  // The middle bar has volume 0, so its close of 103 stands in.
  EXPECT_EQ(doubles(bars, "vwap"), (std::vector<double>{100, 103, 105}));
  // The rows served hold no trade count, so the column is filled with zeros, whereas bid is left
  // null in all three rows.
  EXPECT_EQ(testing::column_values<arrow::UInt32Array>(bars, "trade_count"),
            (std::vector<uint32_t>{0, 0, 0}));
  EXPECT_EQ(testing::null_count(bars, "bid"), 3);

  // The order matters: the operation's span opens first, the request span follows, and the closing
  // event with the row count comes last. The url field leaves out the query string.
  const std::vector<std::string> expected = {
      "fetch_bars; symbol=\"BTCUSDT\" range=TimeRange { start: 1000000000, end: 3000000000 } "
      "interval=Hours(4) provider=\"bybit\"",
      "get_result;",
      "get_result; url=\"" + server_.origin() + "/v5/market/kline\"",
      "received HTTP response status=200 OK",
      "fetched bars rows=3"};
  EXPECT_EQ(debug_texts(), expected);
  // Records written while the request is made must carry the connector's target too, not one of
  // their own.
  for (const auto& record : capture_->records()) EXPECT_EQ(record.target, "kx_connectors::bybit");
}

// Intervals are matched by unit and count together, not by length: hours(1) is served as "60",
// while minutes(60) is refused although it lasts just as long.
TEST_F(BybitConnectorTest, IntervalCodesAndRefusalsBeforeAnyRequest) {
  server_.set_routes({{"/v5/market/kline", Route{200, envelope("{}")}}});
  const std::pair<BarInterval, std::string_view> served[] = {
      {BarInterval::minutes(1), "1"},  {BarInterval::minutes(3), "3"},
      {BarInterval::minutes(5), "5"},  {BarInterval::minutes(15), "15"},
      {BarInterval::minutes(30), "30"}, {BarInterval::hours(1), "60"},
      {BarInterval::hours(2), "120"},  {BarInterval::hours(6), "360"},
      {BarInterval::hours(12), "720"}, {BarInterval::days(1), "D"}};
  for (const auto& [interval, code] : served) {
    server_.set_routes({{"/v5/market/kline", Route{200, envelope("{}")}}});
    Result<RecordBatchPtr> batch = bars(interval);
    ASSERT_TRUE(batch.ok()) << interval.debug();
    // A result without `list` is an empty batch.
    EXPECT_EQ((*batch)->num_rows(), 0);
    // The ampersands on both sides make the match exact; without the trailing one, code "1" would
    // also be found in "15".
    EXPECT_NE(targets().back().find("&interval=" + std::string(code) + "&"), std::string::npos)
        << targets().back();
  }
  EXPECT_EQ(debug_texts().back(), "fetched bars rows=0");
  // Taken after the served intervals, so that an unchanged count at the end proves the refusals
  // happen before anything reaches the server.
  const size_t sent = server_.requests().size();
  for (BarInterval interval : {BarInterval::seconds(1), BarInterval::minutes(2),
                               BarInterval::minutes(60), BarInterval::hours(3),
                               BarInterval::hours(8), BarInterval::days(2)}) {
    Result<RecordBatchPtr> refused = bars(interval);
    ASSERT_FALSE(refused.ok());
    // The bracketed remark is a fixed part of the message and appears for hours(3) and days(2) as
    // well as for seconds(1).
    EXPECT_EQ(refused.error().display(), "data error: unsupported bybit bar interval: " +
                                             interval.debug() +
                                             " (Bybit has no sub-minute klines)");
  }
  EXPECT_EQ(server_.requests().size(), sent);
}

// The answer mixes cases on purpose: a record with the extra field isBlockTrade, records without
// symbol, an empty side and two spellings of "buy". None of these may fail the decode.
TEST_F(BybitConnectorTest, RecentTradesIgnoreTheRangeAndReadSidesCaseInsensitively) {
  server_.set_routes({{"/v5/market/recent-trade", Route{200, envelope(R"({"list":[
      {"execId":"e4","symbol":"BTCUSDT","price":"104","size":"0.4","side":"Sell","time":"4",
       "isBlockTrade":false},
      {"execId":"e3","price":"103","size":"0.3","side":"","time":"3"},
      {"execId":"e2","price":"102","size":"0.2","side":"BUY","time":"2"},
      {"execId":"e1","price":"101","size":"0.1","side":"Buy","time":"1"}]})")}}});
  Result<RecordBatchPtr> batch = run(connector_.fetch_trades("BTCUSDT", range_));
  ASSERT_TRUE(batch.ok()) << batch.error().display();
  // A range that ends at zero is accepted, because no bound goes into the request. The two targets
  // compared below are therefore identical.
  ASSERT_TRUE(run(connector_.fetch_trades("BTCUSDT", TimeRange{-5, 0})).ok());
  const std::string request = "/v5/market/recent-trade?category=spot&symbol=BTCUSDT&limit=1000";
  EXPECT_EQ(targets(), (std::vector<std::string>{request, request}));

  const RecordBatchPtr& trades = *batch;
  EXPECT_TRUE(trades->schema()->Equals(*trade_schema()));
  const std::vector<int64_t> times = {1'000'000, 2'000'000, 3'000'000, 4'000'000};
  EXPECT_EQ(timestamps(trades, "timestamp"), times);
  // The answer has a single time per trade, so received_at repeats the trade time and not the
  // local clock.
  EXPECT_EQ(timestamps(trades, "received_at"), times);
  EXPECT_EQ(texts(trades, "trade_id"), (std::vector<std::string>{"e1", "e2", "e3", "e4"}));
  // After the reversal the sides read Buy, BUY, empty and Sell. The first two give 1; the empty
  // side gives 2, just as Sell does.
  EXPECT_EQ(testing::column_values<arrow::UInt8Array>(trades, "side"),
            (std::vector<uint8_t>{1, 1, 2, 2}));
  EXPECT_EQ(doubles(trades, "price"), (std::vector<double>{101, 102, 103, 104}));
  EXPECT_EQ(doubles(trades, "quantity"), (std::vector<double>{0.1, 0.2, 0.3, 0.4}));
  EXPECT_EQ(texts(trades, "provider")[0], "bybit");
  EXPECT_EQ(texts(trades, "symbol_raw")[0], "BTCUSDT");
  // No conditions are served, so the column is null in all four rows.
  EXPECT_EQ(testing::null_count(trades, "conditions"), 4);
  EXPECT_EQ(debug_texts().front(),
            "fetch_trades; symbol=\"BTCUSDT\" _range=TimeRange { start: 1000000000, end: "
            "3000000000 } provider=\"bybit\"");
  EXPECT_EQ(debug_texts().back(), "fetched recent trades rows=4");
}

// Funding is asked for in the linear category, although bars, trades and symbols use spot. The
// result is wrapped twice: the Result may hold an error, and the optional inside it may be empty.
TEST_F(BybitConnectorTest, FundingHistoryIsLinearPresentAndWithoutMarkPrice) {
  server_.set_routes({{"/v5/market/funding/history", Route{200, envelope(R"({"list":[
      {"symbol":"BTCUSDT","fundingRate":"0.0001","fundingRateTimestamp":"2000"},
      {"symbol":"BTCUSDT","fundingRate":"-0.0002","fundingRateTimestamp":"1000"}]})")}}});
  // Chosen to show the rounding. A start of -1 ns rounds down to -1 ms, where truncation would
  // give 0. The end of 7'900'000 ns rounds down to 7 ms first and then loses one, which gives 6.
  auto funding = run(connector_.fetch_funding_rates("BTCUSDT", TimeRange{-1, 7'900'000}));
  ASSERT_TRUE(funding.ok()) << funding.error().display();
  ASSERT_TRUE(funding->has_value());
  EXPECT_EQ(targets(), std::vector<std::string>{
                           "/v5/market/funding/history?category=linear&symbol=BTCUSDT"
                           "&startTime=-1&endTime=6&limit=200"});
  const RecordBatchPtr& batch = **funding;
  EXPECT_TRUE(batch->schema()->Equals(*funding_schema()));
  EXPECT_EQ(timestamps(batch, "timestamp"),
            (std::vector<int64_t>{1'000'000'000, 2'000'000'000}));
  EXPECT_EQ(doubles(batch, "funding_rate"), (std::vector<double>{-0.0002, 0.0001}));
  EXPECT_EQ(texts(batch, "symbol"), (std::vector<std::string>{"BTCUSDT", "BTCUSDT"}));
  EXPECT_EQ(testing::null_count(batch, "mark_price"), 2);
  EXPECT_EQ(debug_texts().front(),
            "fetch_funding_rates; symbol=\"BTCUSDT\" range=TimeRange { start: -1, end: 7900000 } "
            "provider=\"bybit\"");
  // Funding writes no closing event, so the HTTP response is the last debug record, unlike for
  // bars, trades and symbols.
  EXPECT_EQ(debug_texts().back(), "received HTTP response status=200 OK");

  // An answer without a list yields a present batch with no rows. An empty optional would tell the
  // caller something else, so the two must stay apart.
  server_.set_routes({{"/v5/market/funding/history", Route{200, envelope("{}")}}});
  auto empty = run(connector_.fetch_funding_rates("BTCUSDT", range_));
  ASSERT_TRUE(empty.ok() && empty->has_value());
  EXPECT_EQ((**empty)->num_rows(), 0);
}

// Closed instruments are listed along with trading ones, and the status text is passed on
// unchanged for the caller to judge. The second record has no lotSizeFilter, so that field may not
// be required.
TEST_F(BybitConnectorTest, ListSymbolsKeepsEveryInstrumentInOrder) {
  server_.set_routes({{"/v5/market/instruments-info", Route{200, envelope(R"({"category":"spot",
      "list":[{"symbol":"BTCUSDT","baseCoin":"BTC","quoteCoin":"USDT","status":"Trading",
               "lotSizeFilter":{"basePrecision":"0.000001"}},
              {"symbol":"OLDUSDT","baseCoin":"OLD","quoteCoin":"USDT","status":"Closed"}]})")}}});
  auto listed = run(connector_.list_symbols());
  ASSERT_TRUE(listed.ok()) << listed.error().display();
  EXPECT_EQ(targets(), std::vector<std::string>{"/v5/market/instruments-info?category=spot"});
  const auto spot = kx_data::AssetClass::CryptoSpot;
  EXPECT_EQ(*listed, (std::vector<VenueSymbol>{{"BTCUSDT", "BTC", "USDT", "Trading", spot},
                                               {"OLDUSDT", "OLD", "USDT", "Closed", spot}}));
  EXPECT_EQ(debug_texts().front(), "list_symbols; provider=\"bybit\"");
  EXPECT_EQ(debug_texts().back(), "fetched symbols count=2");

  server_.set_routes({{"/v5/market/instruments-info", Route{200, envelope("{}")}}});
  auto none = run(connector_.list_symbols());
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none->empty());
  EXPECT_EQ(debug_texts().back(), "fetched symbols count=0");
}

// Checks run in a fixed order: HTTP status, decoding of the whole envelope, the API code, then the
// rows from last to first. When a body has several faults, the earliest check decides the message.
TEST_F(BybitConnectorTest, EnvelopesAndRecordsThatFailTheCall) {
  struct Case {
    std::string body;
    std::string message;
  };
  // On the time limits: 9223372036855 ms fits in 64 bits but overflows once multiplied by
  // 1'000'000 to nanoseconds, whereas 9223372036854775808 is one above the largest signed 64-bit
  // value and already fails to parse. Columns count from the start of the envelope: in the case
  // with the bare 6, 36 bytes of envelope and 30 of list precede it, hence column 67.
  const std::vector<Case> cases = {
      {envelope("{}", 10001, "params error"), "bybit API error 10001: params error"},
      {envelope(R"({"list":[]})", -1, "negative"), "bybit API error -1: negative"},
      // The envelope decodes whole before its code is read.
      {envelope("null", 10001, "params error"),
       "bybit json decode failed: invalid type: null, expected struct BybitKlineResult at line 1 "
       "column 54"},
      {R"({"retCode":10001,"retMsg":"x"})",
       "bybit json decode failed: missing field `result` at line 1 column 30"},
      {envelope(R"({"list":null})"),
       "bybit json decode failed: invalid type: null, expected a sequence at line 1 column 48"},
      {envelope(R"({"list":[["1","2","3","4","5",6,"7"]]})"),
       "bybit json decode failed: invalid type: integer `6`, expected a string at line 1 "
       "column 67"},
      // The last row of the answer is the first taken.
      {envelope(R"({"list":[["1","2","3","4","5","6","7"],["1","2","3","4","5","6"]]})"),
       "bybit kline at index 0 has 6 fields, expected >= 7"},
      {envelope(R"({"list":[["1","2","abc","4","5","6","7"]]})"),
       "bybit payload contains invalid float for high: 'abc' (invalid float literal)"},
      {envelope(R"({"list":[["","2","3","4","5","6","7"]]})"),
       "bybit payload contains invalid integer for kline start time: '' "
       "(cannot parse integer from empty string)"},
      {envelope(R"({"list":[["1.5","2","3","4","5","6","7"]]})"),
       "bybit payload contains invalid integer for kline start time: '1.5' "
       "(invalid digit found in string)"},
      {envelope(R"({"list":[["9223372036855","2","3","4","5","6","7"]]})"),
       "kline timestamp overflow"},
      {envelope(R"({"list":[["9223372036854775808","2","3","4","5","6","7"]]})"),
       "bybit payload contains invalid integer for kline start time: '9223372036854775808' "
       "(number too large to fit in target type)"},
  };
  for (const Case& c : cases) {
    server_.set_routes({{"/v5/market/kline", Route{200, c.body}}});
    // Without clearing, the check on "fetched" below would also look at records of earlier cases.
    capture_->clear();
    Result<RecordBatchPtr> batch = bars(BarInterval::minutes(1));
    ASSERT_FALSE(batch.ok()) << c.message;
    EXPECT_EQ(batch.error().kind(), kx_common::DataError::Kind::Data);
    EXPECT_EQ(batch.error().detail(), c.message);
    // The closing event marks success, so a failed call may not write it even though the HTTP
    // exchange itself went well.
    for (const std::string& text : debug_texts()) EXPECT_FALSE(text.starts_with("fetched"));
  }

  // A status of 502 is reported with its reason phrase and the raw body. The body is not JSON, so
  // a decode attempt would have produced another message.
  server_.set_routes({{"/v5/market/kline", Route{502, "bad gateway"}}});
  EXPECT_EQ(bars(BarInterval::minutes(1)).error().detail(),
            "bybit request returned 502 Bad Gateway: bad gateway");
}

// The same kinds of fault as for bars, but in records with named fields. Messages name the field
// as the connector knows it: funding_rate for the JSON key fundingRate.
TEST_F(BybitConnectorTest, TradeAndFundingRecordFaults) {
  const std::string trades_path = "/v5/market/recent-trade";
  struct Case {
    std::string list;
    std::string message;
  };
  // The missing execId is noticed at the closing brace of its record: 36 bytes of envelope, 9 up
  // to the record and 48 of record make column 93.
  const std::vector<Case> trade_cases = {
      {R"([{"price":"1","size":"1","side":"Buy","time":"1"}])",
       "bybit json decode failed: missing field `execId` at line 1 column 93"},
      {R"([{"execId":"a","price":"1","size":"1","side":"Buy","time":"9223372036855"}])",
       "trade timestamp overflow"},
      {R"([{"execId":"a","price":"1","size":"","side":"Buy","time":"1"}])",
       "bybit payload contains invalid float for size: '' (cannot parse float from empty string)"},
  };
  for (const Case& c : trade_cases) {
    // The case holds just the array, so the surrounding object is added here.
    server_.set_routes({{trades_path, Route{200, envelope(R"({"list":)" + c.list + "}")}}});
    Result<RecordBatchPtr> batch = run(connector_.fetch_trades("BTCUSDT", range_));
    ASSERT_FALSE(batch.ok()) << c.message;
    EXPECT_EQ(batch.error().detail(), c.message);
  }
  // The timestamp "+5" must not raise an error ahead of the rate, because the expected message is
  // about the rate.
  server_.set_routes({{"/v5/market/funding/history",
                       Route{200, envelope(R"({"list":[{"fundingRate":"x",)"
                                           R"("fundingRateTimestamp":"+5"}]})")}}});
  auto funding = run(connector_.fetch_funding_rates("BTCUSDT", range_));
  ASSERT_FALSE(funding.ok());
  EXPECT_EQ(funding.error().detail(),
            "bybit payload contains invalid float for funding_rate: 'x' (invalid float literal)");
}

}  // namespace
}  // namespace kx_connectors::bybit
