/*
 * Tests the Databento connector at two levels: conversion functions are called directly with
 * hand-built records, and whole fetches run against a test server that serves canned answers on
 * one path. A fixture test first sets the answer, then fetches, then reads the batch, the error,
 * the recorded requests or the captured log records. Requests and log records pile up over the
 * fetches of one test, so request indexes and checks that a text is absent depend on the order of
 * the steps. A distinctive key is put in the environment so that a leak into errors or logs can be
 * found by text search.
 */
#include <gtest/gtest.h>

#include "kx_connectors/databento/databento_connector.h"
#include "kx_connectors/databento/databento_convert.h"
#include "kx_connectors/http/redaction.h"
#include "kx_connectors/tests/support/venue_fixture.h"

namespace kx_connectors {
namespace {

using kx_common::BarInterval;
using kx_common::Result;
using kx_common::TimeRange;
using testing::Route;

// Distinctive enough that a plain substring search finds it in an error or a log record without
// false matches.
constexpr const char* kCanary = "db-CANARY-7f3e91";
constexpr const char* kPath = "/v0/timeseries.get_range";

// Intervals match on unit and count, not on length: seconds(60) is refused although it lasts as
// long as minutes(1), which is served.
TEST(DatabentoConvertTest, SchemasPricesAndRangeTexts) {
  EXPECT_EQ(databento::ohlcv_schema(BarInterval::seconds(1)).value(), "ohlcv-1s");
  EXPECT_EQ(databento::ohlcv_schema(BarInterval::minutes(1)).value(), "ohlcv-1m");
  EXPECT_EQ(databento::ohlcv_schema(BarInterval::hours(1)).value(), "ohlcv-1h");
  EXPECT_EQ(databento::ohlcv_schema(BarInterval::days(1)).value(), "ohlcv-1d");
  for (BarInterval refused : {BarInterval::minutes(5), BarInterval::seconds(60),
                              BarInterval::hours(4), BarInterval::days(7)}) {
    EXPECT_EQ(databento::ohlcv_schema(refused).error().detail(),
              "unsupported databento interval: " + refused.debug() + ". Supported: 1s, 1m, 1h, 1d");
  }
  EXPECT_EQ(databento::i64_to_string(-5), "-5");
  // INT64_MIN has no positive counterpart in int64_t, so a conversion that negates first and then
  // prints digits would overflow here.
  EXPECT_EQ(databento::i64_to_string(INT64_MIN), "-9223372036854775808");

  // Prices arrive as integer text in units of 1e-9, so 3720250000000 becomes 3720.25. A leading
  // plus or minus sign is accepted.
  EXPECT_EQ(databento::parse_price("3720250000000").value(), 3720.25);
  EXPECT_EQ(databento::parse_price("-1500000000").value(), -1.5);
  EXPECT_EQ(databento::parse_price("+100000000000").value(), 100.0);
  // The whole text must be one integer: a decimal point, a space or a lone sign is refused. The
  // last two entries lie one above INT64_MAX and one below INT64_MIN, and each direction has its
  // own reason text.
  const std::pair<std::string_view, std::string_view> refused[] = {
      {"", "cannot parse integer from empty string"},
      {"100.5", "invalid digit found in string"},
      {"-", "invalid digit found in string"},
      {" 1", "invalid digit found in string"},
      {"9223372036854775808", "number too large to fit in target type"},
      {"-9223372036854775809", "number too small to fit in target type"}};
  for (const auto& [text, reason] : refused) {
    EXPECT_EQ(databento::parse_price(text).error().detail(),
              "databento invalid price '" + std::string(text) + "': " + std::string(reason));
  }
}

TEST(DatabentoConvertTest, BarsComeFromTheHeaderAndRefuseRecordsWithoutOne) {
  const databento::DbHeader header{1'700'000'000'000'000'000, 42};
  // Volume is ordinary decimal text, not scaled like the prices: "12.5" stays 12.5 and "1e3" reads
  // as 1000.
  Result<RecordBatchPtr> batch = databento::parse_ohlcv(
      {{header, "3000000000", "6000000000", "3000000000", "3000000000", "12.5"},
       {databento::DbHeader{5, 0}, "1", "1", "1", "1", "1e3"}});
  ASSERT_TRUE(batch.ok()) << batch.error().display();
  EXPECT_EQ(testing::values<arrow::TimestampType>(**batch, "timestamp"),
            (std::vector<int64_t>{1'700'000'000'000'000'000, 5}));
  EXPECT_EQ(testing::values<arrow::UInt32Type>(**batch, "symbol_id"),
            (std::vector<uint32_t>{42, 0}));
  // Derived from the bar as (high + low + close) / 3, here (6 + 3 + 3) / 3 = 4. Including the open
  // would give 3.75.
  EXPECT_EQ(testing::values<arrow::DoubleType>(**batch, "vwap")[0], 4.0);
  EXPECT_EQ(testing::values<arrow::DoubleType>(**batch, "volume"),
            (std::vector<double>{12.5, 1000.0}));

  // A price error comes before a volume error of the same bar.
  EXPECT_EQ(databento::parse_ohlcv({{header, "x", "1", "1", "1", "y"}}).error().detail(),
            "databento invalid price 'x': invalid digit found in string");
  // With all four prices readable, the same bad volume is now the error that surfaces.
  EXPECT_EQ(databento::parse_ohlcv({{header, "1", "1", "1", "1", "y"}}).error().detail(),
            "databento invalid volume 'y': invalid float literal");
  EXPECT_EQ(databento::parse_ohlcv({{header, "1", "1", "1", "1", "1"},
                                    {std::nullopt, "1", "1", "1", "1", "1"}})
                .error()
                .display(),
            "data error: databento record on line 2 has no header");
  const databento::DbTrade headless{std::nullopt, "1", 0, std::nullopt, std::nullopt,
                                    std::nullopt, std::nullopt};
  EXPECT_EQ(databento::parse_trades("ES", {headless}).error().detail(),
            "databento record on line 1 has no header");
}

TEST(DatabentoConvertTest, TradesReadSidesSequencesAndActions) {
  std::vector<databento::DbTrade> trades;
  // Just the exact texts "B" and "A" map to sides 1 and 2. Lower case, longer words, the empty
  // text and, in the trade added below, an absent side give 0.
  for (const char* side : {"B", "A", "N", "b", "Bid", ""}) {
    trades.push_back({databento::DbHeader{10, 7}, "2000000000", 3, side, std::nullopt,
                      std::nullopt, std::nullopt});
  }
  // The reverse of the trades above: no side, but action, receive time and sequence are present,
  // so row 6 shows where each goes and row 0 shows what replaces it when absent.
  trades.push_back({databento::DbHeader{11, 7}, "1", 0, std::nullopt, "T", 99, 12});
  Result<RecordBatchPtr> batch = databento::parse_trades("ESZ4", trades);
  ASSERT_TRUE(batch.ok()) << batch.error().display();
  EXPECT_EQ(testing::values<arrow::UInt8Type>(**batch, "side"),
            (std::vector<uint8_t>{1, 2, 0, 0, 0, 0, 0}));
  // An absent sequence becomes an empty trade_id, whereas an absent action becomes a null in
  // conditions. Readers of the batch must treat the two differently.
  EXPECT_EQ(testing::texts(**batch, "trade_id")[0], "");
  EXPECT_EQ(testing::texts(**batch, "trade_id")[6], "12");
  EXPECT_EQ(testing::texts(**batch, "conditions")[0], std::nullopt);
  EXPECT_EQ(testing::texts(**batch, "conditions")[6], "T");
  // Without a receive time the row falls back to the header's event time, 10. Row 6 has its own,
  // so it holds 99 and not its event time 11.
  EXPECT_EQ(testing::values<arrow::TimestampType>(**batch, "received_at")[0], 10);
  EXPECT_EQ(testing::values<arrow::TimestampType>(**batch, "received_at")[6], 99);
  // Size is a plain count and is only widened to a double, while the price beside it is scaled:
  // "2000000000" becomes 2.0.
  EXPECT_EQ(testing::values<arrow::DoubleType>(**batch, "quantity")[0], 3.0);
  EXPECT_EQ(testing::values<arrow::DoubleType>(**batch, "price")[0], 2.0);
  EXPECT_EQ(testing::texts(**batch, "provider")[0], "databento");
  EXPECT_EQ(testing::values<arrow::UInt32Type>(**batch, "symbol_id")[0], 7u);
}

TEST(DatabentoConnectorFacts, TheKeyComesFromTheEnvironment) {
  {
    // The guards sit in blocks of their own so that one setting of the variable ends before the
    // next begins.
    testing::ScopedEnv unset("DATABENTO_API_KEY", std::nullopt);
    auto connector = DatabentoConnector::create("GLBX.MDP3");
    ASSERT_FALSE(connector.ok());
    EXPECT_EQ(connector.error().display(),
              "data error: DATABENTO_API_KEY environment variable not set");
  }
  {
    // The byte 0xff can't occur in valid UTF-8, so a variable that is set but not readable as text
    // is refused as well.
    testing::ScopedEnv invalid("DATABENTO_API_KEY", std::string("\xff"));
    EXPECT_FALSE(DatabentoConnector::create("GLBX.MDP3").ok());
  }
  // Set but empty differs from unset: creation succeeds, and an empty dataset doesn't stop it
  // either.
  testing::ScopedEnv empty("DATABENTO_API_KEY", std::string());
  auto connector = DatabentoConnector::create("");
  ASSERT_TRUE(connector.ok());
  EXPECT_EQ((*connector)->name(), "databento");
  EXPECT_EQ((*connector)->rate_limits(), RateLimits{});
  // Copied into a vector so that one comparison covers both the members and their order.
  const std::vector<kx_data::AssetClass> classes((*connector)->supported_asset_classes().begin(),
                                                 (*connector)->supported_asset_classes().end());
  using kx_data::AssetClass;
  EXPECT_EQ(classes, (std::vector<AssetClass>{AssetClass::Equity, AssetClass::Future,
                                               AssetClass::EquityOption, AssetClass::Index}));
}

// Gives each test a connector that holds the canary key and talks to the fixture's server. A test
// must call answer() or set a route before it fetches.
class DatabentoConnectorTest : public testing::VenueFixture<DatabentoConnector> {
 protected:
  void SetUp() override {
    VenueFixture::SetUp();
    // This guard ends with SetUp, so the key has to be taken while create() runs. A test that
    // creates another connector needs a guard of its own.
    testing::ScopedEnv key("DATABENTO_API_KEY", std::string(kCanary));
    connector_ = DatabentoConnector::create("GLBX.MDP3").value();
    point(*connector_);
  }
  // Can be called again within a test: later fetches get the new answer, while requests recorded
  // earlier stay in the list.
  void answer(int status, std::string body) { server_.set_routes({{kPath, Route{status, body}}}); }
  // The default range starts below zero, so a bars request also shows how a time before the epoch
  // is sent.
  Result<RecordBatchPtr> bars(BarInterval interval = BarInterval::minutes(1)) {
    return run(connector_->fetch_bars("ES.FUT", TimeRange::make(-5, 120).value(), interval));
  }
  // Neither error texts nor log records may carry the key.
  void expect_key_hidden(const kx_common::DataError& error) {
    EXPECT_EQ(error.display().find(kCanary), std::string::npos) << error.display();
    EXPECT_FALSE(any_record_contains(kCanary));
    // Basic authentication sends the key as base64 of "key:", a form in which the plain text can't
    // be found, so it is searched for separately.
    EXPECT_FALSE(any_record_contains(http::base64(std::string(kCanary) + ":")));
  }

  std::unique_ptr<DatabentoConnector> connector_;
};

TEST_F(DatabentoConnectorTest, BarsAuthenticateAndSendTheSixPairsInOrder) {
  // The event time is a string in the JSON while the instrument id is a number; the decoder
  // expects exactly these types.
  answer(200, R"({"hd":{"ts_event":"17","instrument_id":3},"open":"1","high":"1","low":"1",)"
              R"("close":"1","volume":"1"})");
  Result<RecordBatchPtr> batch = bars();
  ASSERT_TRUE(batch.ok()) << batch.error().display();
  const testing::ReceivedRequest request = server_.requests().at(0);
  // Comparing the full target pins the order of the pairs as well as their values. Both ends of
  // the range go out unchanged, the negative start included.
  EXPECT_EQ(request.target, std::string(kPath) +
                                "?dataset=GLBX.MDP3&symbols=ES.FUT&schema=ohlcv-1m&start=-5&end=120"
                                "&encoding=json");
  // The key is the user name and the password is empty, hence the trailing colon before encoding.
  EXPECT_EQ(request.headers.at("authorization"),
            "Basic " + http::base64(std::string(kCanary) + ":"));
  // The whole list is compared, so an additional, missing or reordered record fails the test. The
  // logged URL stops at the path and leaves out the query.
  const std::vector<std::string> expected = {
      "fetch_bars; symbol=\"ES.FUT\" range=TimeRange { start: -5, end: 120 } "
      "interval=Minutes(1) provider=\"databento\" dataset=\"GLBX.MDP3\"",
      "get_json_lines;", "get_json_lines; url=\"" + server_.origin() + kPath + "\"",
      "received HTTP response status=200 OK", "fetched bars rows=1"};
  EXPECT_EQ(debug_texts(), expected);
  EXPECT_FALSE(any_record_contains(kCanary));

  // An empty body with status 200 is a success with zero rows, not a decode failure.
  answer(200, "");
  ASSERT_TRUE(run(connector_->fetch_trades("ES.FUT", TimeRange::make(1, 2).value())).ok());
  EXPECT_EQ(server_.requests().at(1).target,
            std::string(kPath) +
                "?dataset=GLBX.MDP3&symbols=ES.FUT&schema=trades&start=1&end=2&encoding=json");
  EXPECT_TRUE(any_record_contains("fetched trades rows=0"));

  // An empty dataset is still the connector's dataset, and its spans still name it.
  testing::ScopedEnv key("DATABENTO_API_KEY", std::string(kCanary));
  // The guard above is needed because the one in SetUp has ended, and create() fails when the
  // variable is unset.
  auto unnamed = DatabentoConnector::create("").value();
  point(*unnamed);
  ASSERT_TRUE(run(unnamed->fetch_bars("ES.FUT", TimeRange::make(1, 2).value(),
                                      BarInterval::minutes(1)))
                  .ok());
  ASSERT_TRUE(run(unnamed->fetch_trades("ES.FUT", TimeRange::make(1, 2).value())).ok());
  EXPECT_TRUE(any_record_contains("interval=Minutes(1) provider=\"databento\" dataset=\"\""));
  EXPECT_TRUE(any_record_contains(
      "fetch_trades; symbol=\"ES.FUT\" range=TimeRange { start: 1, end: 2 } "
      "provider=\"databento\" dataset=\"\""));
}

TEST_F(DatabentoConnectorTest, JsonLinesSkipBlankLinesAndFailWhole) {
  const std::string line =
      R"({"hd":{"ts_event":"+17"},"open":"1","high":"1","low":"1","close":"1","volume":"1"})";
  // Mixes the blank lines a body may hold: CRLF endings, spaces with a tab, and trailing newlines.
  // The second record follows a no-break space (C2 A0 in UTF-8), which JSON itself doesn't count
  // as whitespace, so it must be trimmed before decoding.
  answer(200, "\r\n" + line + "\r\n \t\n\xC2\xA0" + line + "\n\n");
  Result<RecordBatchPtr> batch = bars();
  ASSERT_TRUE(batch.ok()) << batch.error().display();
  EXPECT_EQ((*batch)->num_rows(), 2);

  // A body made of blank lines alone still counts as a finished fetch and logs its closing event
  // with zero rows.
  answer(200, "\n\n");
  ASSERT_EQ(bars().value()->num_rows(), 0);
  EXPECT_TRUE(any_record_contains("fetched bars rows=0"));

  // The two fetches above have logged "fetched bars", so without clearing them the absence check
  // at the end would fail.
  capture_->clear();
  // Two good lines come before the broken one, yet no partial batch is returned.
  answer(200, line + "\n" + line + "\n{\"open\":\n");
  Result<RecordBatchPtr> broken = bars();
  ASSERT_FALSE(broken.ok());
  EXPECT_EQ(broken.error().detail(),
            "databento json decode failed: EOF while parsing a value at line 1 column 8");
  EXPECT_FALSE(any_record_contains("fetched bars"));
}

TEST_F(DatabentoConnectorTest, LineShapesAreChecked) {
  const std::string prices = R"("open":"1","high":"1","low":"1","close":"1","volume":"1")";
  // Each body breaks one rule. 4294967296 is 2^32, one more than a u32 can hold, so the id is
  // refused rather than wrapped to 0.
  const std::pair<std::string, std::string> bar_cases[] = {
      {R"({"hd":{"ts_event":17},)" + prices + "}", "invalid type: integer `17`, expected a string"},
      {R"({"hd":{"ts_event":""},)" + prices + "}", "cannot parse integer from empty string"},
      {R"({"hd":{"instrument_id":1},)" + prices + "}", "missing field `ts_event`"},
      {R"({"hd":{"ts_event":"1","instrument_id":4294967296},)" + prices + "}",
       "invalid value: integer `4294967296`, expected u32"},
      {R"({"hd":{"ts_event":"1"},"open":"1","high":"1","low":"1","close":"1"})",
       "missing field `volume`"}};
  for (const auto& [body, error] : bar_cases) {
    answer(200, body);
    Result<RecordBatchPtr> batch = bars();
    ASSERT_FALSE(batch.ok());
    // Just the start is compared, which leaves the rest of the decoder's message free.
    EXPECT_TRUE(batch.error().detail().starts_with("databento json decode failed: " + error))
        << batch.error().detail();
  }
  // Header absent or null: decoded, then refused rather than stored at time 0.
  for (const std::string& body : {"{" + prices + "}", R"({"hd":null,)" + prices + "}"}) {
    answer(200, body);
    EXPECT_EQ(bars().error().detail(), "databento record on line 1 has no header");
  }
  // The line is the body's own, blank lines counted.
  const std::string headed = R"({"hd":{"ts_event":"1"},)" + prices + "}";
  answer(200, headed + "\n\n \r\n{" + prices + "}\n");
  EXPECT_EQ(bars().error().detail(), "databento record on line 4 has no header");
  answer(200, "\n" + std::string(R"({"hd":{"ts_event":"1"},"price":"1"})") + "\n\n" +
                  R"({"price":"1"})" + "\n");
  EXPECT_EQ(run(connector_->fetch_trades("ES", TimeRange::make(0, 1).value())).error().detail(),
            "databento record on line 4 has no header");

  const TimeRange range = TimeRange::make(0, 1).value();
  const std::string hd = R"("hd":{"ts_event":"-17"},"price":"1")";
  // Null is accepted for these four members, and a size that is left out reads as 0.
  answer(200, "{" + hd + R"(,"side":null,"action":null,"ts_recv":null,"sequence":null})");
  Result<RecordBatchPtr> trades = run(connector_->fetch_trades("ES", range));
  ASSERT_TRUE(trades.ok()) << trades.error().display();
  EXPECT_EQ(testing::values<arrow::TimestampType>(**trades, "timestamp")[0], -17);
  EXPECT_EQ(testing::values<arrow::DoubleType>(**trades, "quantity")[0], 0.0);
  // Leaving size out is fine but null is not; ts_recv must be a number, unlike ts_event; and a
  // sequence can't be negative. The shared prefix "invalid " covers both wrong types and wrong
  // values.
  for (std::string_view member : {R"("size":null)", R"("ts_recv":"5")", R"("sequence":-1)"}) {
    answer(200, "{" + hd + "," + std::string(member) + "}");
    EXPECT_TRUE(run(connector_->fetch_trades("ES", range))
                    .error()
                    .detail()
                    .starts_with("databento json decode failed: invalid "))
        << member;
  }
}

TEST_F(DatabentoConnectorTest, RefusalsAndOperationsWithoutRequests) {
  // A working route is in place, so the empty request list further down shows that none of these
  // calls contacted the server.
  answer(200, "");
  EXPECT_EQ(bars(BarInterval::minutes(5)).error().detail(),
            "unsupported databento interval: Minutes(5). Supported: 1s, 1m, 1h, 1d");
  Result<std::vector<VenueSymbol>> symbols = run(connector_->list_symbols());
  ASSERT_TRUE(symbols.ok());
  EXPECT_TRUE(symbols->empty());
  // Success without a value tells the caller that there is no funding data here, which is distinct
  // from an empty batch.
  auto funding = run(connector_->fetch_funding_rates("ES", TimeRange::make(0, 1).value()));
  ASSERT_TRUE(funding.ok());
  EXPECT_FALSE(funding->has_value());
  EXPECT_TRUE(server_.requests().empty());
  EXPECT_FALSE(any_record_contains("fetched symbols"));
}

TEST_F(DatabentoConnectorTest, TheKeyNeverShowsInErrorsOrLogs) {
  // A vendor that echoes the credentials back in its refusal.
  server_.set_routes({{kPath, Route{401, std::string("bad key ") + kCanary + " (" +
                                             http::base64(std::string(kCanary) + ":") + ")"}}});
  Result<RecordBatchPtr> refused = bars();
  ASSERT_FALSE(refused.ok());
  // Both forms of the key are masked, the plain one and the base64 one, while the rest of the
  // vendor's text is kept.
  EXPECT_EQ(refused.error().detail(),
            "databento request returned 401 Unauthorized: bad key *** (***)");
  expect_key_hidden(refused.error());

  // The JSON stops after a member name that is the key itself, a place where a decoder's message
  // could quote it.
  answer(200, std::string("{\"") + kCanary + "\"");
  Result<RecordBatchPtr> undecodable = bars();
  ASSERT_FALSE(undecodable.ok());
  expect_key_hidden(undecodable.error());

  // Moves the connector to an address where no server is expected to answer, so the request fails
  // before there is any status. Short limits keep the wait small.
  point_at("https://127.0.0.1:1", short_limits());
  http::HttpClientTestAccess::point_connector_at(*connector_, "https://127.0.0.1:1",
                                                 server_.ca_file(), short_limits());
  Result<RecordBatchPtr> unsent = bars();
  ASSERT_FALSE(unsent.ok());
  EXPECT_TRUE(
      unsent.error().detail().starts_with("databento request failed: error sending request"))
      << unsent.error().detail();
  expect_key_hidden(unsent.error());
}

// A price field that quotes the key back, in any escaping, fails without showing it.
TEST_F(DatabentoConnectorTest, APriceThatQuotesTheKeyIsRedactedInItsError) {
  // Holds characters that can be written in more than one way, such as the slash and the two-byte
  // é, so that masking is tried on more than plain letters and digits.
  const std::string canary = "db/+ =~\xC3\xA9-CANARY";
  testing::ScopedEnv key("DATABENTO_API_KEY", canary);
  auto connector = DatabentoConnector::create("GLBX.MDP3").value();
  point(*connector);
  for (const std::string& quoted : {canary, std::string("db\\/+ =~\\u00e9-CANARY")}) {
    SCOPED_TRACE(quoted);
    answer(200, R"({"hd":{"ts_event":"1"},"open":")" + quoted +
                    R"(","high":"1","low":"1","close":"1","volume":"1"})");
    Result<RecordBatchPtr> bars = run(connector->fetch_bars(
        "ES.FUT", TimeRange::make(1, 2).value(), BarInterval::minutes(1)));
    ASSERT_FALSE(bars.ok());
    EXPECT_EQ(bars.error().detail(),
              "databento invalid price '***': invalid digit found in string");
    answer(200, R"({"hd":{"ts_event":"1"},"price":")" + quoted + R"("})");
    Result<RecordBatchPtr> trades =
        run(connector->fetch_trades("ES.FUT", TimeRange::make(1, 2).value()));
    ASSERT_FALSE(trades.ok());
    EXPECT_EQ(trades.error().detail(),
              "databento invalid price '***': invalid digit found in string");
  }
  // Searches for the tail alone, which is the same in both spellings, so either one would be
  // found.
  EXPECT_FALSE(any_record_contains("CANARY"));
}

}  // namespace
}  // namespace kx_connectors
