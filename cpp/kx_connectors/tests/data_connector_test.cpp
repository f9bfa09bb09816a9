/*
 * Tests the rules that a DataConnector keeps around its requests, using a small connector pointed
 * at a local test server. Its fetch_bars takes the full path: open a span, check the symbol as a
 * path segment, fetch and decode JSON, write a closing event and return a batch; the remaining
 * operations answer at once without a request. The tests then look at what the server received and
 * at the captured log, in the order written. They cover a dropped task, a success, a failure, a
 * refusal and a run with debug records switched off.
 */
#include <arrow/api.h>
#include <gtest/gtest.h>

#include "kx_connectors/data_connector.h"
#include "kx_connectors/download_schemas.h"
#include "kx_connectors/tests/support/helper_fixture.h"
#include "kx_connectors/venue_http.h"

namespace kx_connectors {
namespace {

namespace json = kx_common::json;
namespace log = kx_common::log;
using kx_common::BarInterval;
using kx_common::Result;
using kx_common::TimeRange;
using kx_data::AssetClass;

// Exists to give get_json something to decode. The rows are not turned into bars, so the batch is
// empty whatever they hold.
struct Bars {
  std::vector<std::vector<json::Value>> rows;
};
// An overload on the tag type ties the JSON field names to the members of Bars; without it the
// type has no description to decode by.
auto json_record(json::Tag<Bars>) {
  return json::record<Bars>("LoopBars", json::field("rows", &Bars::rows));
}

// The first text appears in error messages and the provider field, the second is the target of the
// log records.
constexpr Venue kLoop{"loopvenue", "kx_connectors::loopvenue"};

std::unique_ptr<log::Span> bars_span(std::string_view symbol, TimeRange range,
                                     BarInterval interval) {
  return std::make_unique<log::Span>(
      log::Level::Debug, kLoop.target, "fetch_bars",
      std::initializer_list<log::Field>{{"symbol", symbol}, range_field("range", range),
                                        interval_field(interval), {"provider", kLoop.name}});
}

// A connector built the way the venue modules build theirs.
class LoopConnector final : public DataConnector {
 public:
  std::string_view name() const override { return kLoop.name; }
  std::span<const AssetClass> supported_asset_classes() const override {
    // Static storage is needed because the returned span only points at the array, which must
    // outlive the call.
    static constexpr AssetClass kClasses[] = {AssetClass::CryptoSpot, AssetClass::Future};
    return kClasses;
  }
  async::Task<Result<RecordBatchPtr>> fetch_trades(std::string_view symbol,
                                                   TimeRange range) const override {
    co_return kx_common::DataError::unsupported("no trades");
  }
  async::Task<Result<RecordBatchPtr>> fetch_bars(std::string_view symbol, TimeRange range,
                                                 BarInterval interval) const override {
    async::DriveContext& context = co_await async::current_context();
    // Opened before the symbol is checked, so a refusal also falls inside the span. The scope ends
    // with the coroutine, on success and on each early return, and that is what closes the span.
    async::SpanScope span(context, bars_span(symbol, range, interval));
    // Percent-encodes the symbol so that it stays one segment: "BTC/USD" becomes "BTC%2FUSD". A
    // segment such as ".." is refused, since it would lead to another path.
    Result<std::string> segment = http::path_segment(kLoop.name, symbol);
    if (!segment.ok()) co_return std::move(segment).error();
    http::QueryPairs query{{"interval", interval.short_text()}};
    // The host lies in the reserved .invalid domain and cannot resolve, so a request gets through
    // only after the fixture has redirected the client.
    Result<Bars> bars = co_await get_json<Bars>(kLoop, client_, "https://loop.venue.invalid",
                                                "/bars/" + *segment, std::move(query));
    if (!bars.ok()) co_return std::move(bars).error();
    RecordBatchPtr batch = arrow::RecordBatch::MakeEmpty(bar_schema()).ValueOrDie();
    // Reached on success alone and written while the span is still open, so it comes before the
    // record that closes the span.
    KX_DEBUG(kLoop.target, "fetched bars", {"rows", batch->num_rows()});
    co_return batch;
  }
  async::Task<Result<std::optional<RecordBatchPtr>>> fetch_funding_rates(
      std::string_view symbol, TimeRange range) const override {
    // A success with an empty optional, which is neither an error nor a batch without rows.
    co_return std::optional<RecordBatchPtr>();
  }
  async::Task<Result<std::vector<VenueSymbol>>> list_symbols() const override {
    co_return std::vector<VenueSymbol>{};
  }
  RateLimits rate_limits() const override { return {}; }

 private:
  // Lets the test helper reach the private client and redirect it to the local server.
  friend struct http::HttpClientTestAccess;
  http::HttpClient client_;
};

class DataConnectorTest : public testing::HelperFixture {
 protected:
  void SetUp() override {
    // The base class goes first because the server's origin and CA file are used on the next line.
    HelperFixture::SetUp();
    http::HttpClientTestAccess::point_connector_at(connector_, server_.origin(),
                                                   server_.ca_file(), short_limits());
  }
  Result<RecordBatchPtr> bars(std::string_view symbol) {
    return run(connector_.fetch_bars(symbol, range_, BarInterval::minutes(5)));
  }
  // Compares whole record texts, so a fragment does not match.
  bool logged(std::string_view text) const {
    for (const std::string& record : log_texts()) {
      if (record == text) return true;
    }
    return false;
  }

  LoopConnector connector_;
  TimeRange range_ = TimeRange::make(1000, 2000).value();
};

// Tasks start lazily: creating one, or spawning it and dropping the handle before the runtime
// drives it, runs none of its body. If a task began on creation, a request or at least a span
// record would show up here.
TEST_F(DataConnectorTest, AnOperationDroppedBeforeItsFirstDriveSendsAndLogsNothing) {
  server_.set_routes({{"/bars/BTC", testing::Route{200, R"({"rows":[]})"}}});
  { auto task = connector_.fetch_bars("BTC", range_, BarInterval::minutes(5)); }
  { auto handle = runtime_.spawn(connector_.list_symbols()); }
  EXPECT_TRUE(server_.requests().empty());
  EXPECT_TRUE(capture_->records().empty());
}

TEST_F(DataConnectorTest, FetchRunsInItsSpanAndEndsWithItsEvent) {
  server_.set_routes({{"/bars/BTC%2FUSD", testing::Route{200, R"({"rows":[]})"}}});
  Result<RecordBatchPtr> batch = bars("BTC/USD");
  ASSERT_TRUE(batch.ok()) << batch.error().display();
  EXPECT_TRUE((*batch)->schema()->Equals(*bar_schema()));
  // The slash in the symbol stays encoded in the request, and five minutes are sent in the short
  // form 5m.
  EXPECT_EQ(server_.requests().at(0).target, "/bars/BTC%2FUSD?interval=5m");
  std::vector<std::string> debug;
  // The capture holds other levels too. The span's closing record is not among the debug ones, so
  // it is checked separately on the full log below.
  for (const auto& record : capture_->records()) {
    if (record.level == log::Level::Debug) debug.push_back(record.text);
  }
  const std::vector<std::string> expected = {
      "fetch_bars; symbol=\"BTC/USD\" range=TimeRange { start: 1000, end: 2000 } "
      "interval=Minutes(5) provider=\"loopvenue\"",
      "get_json;",
      "get_json; url=\"" + server_.origin() + "/bars/BTC%2FUSD\"",
      "received HTTP response status=200 OK",
      "fetched bars rows=0"};
  EXPECT_EQ(debug, expected);
  EXPECT_EQ(log_texts().back(), "-- fetch_bars;");
}

TEST_F(DataConnectorTest, AFailedOperationWritesNoClosingEventButClosesItsSpan) {
  server_.set_routes({{"/bars/BTC", testing::Route{500, "down"}}});
  Result<RecordBatchPtr> batch = bars("BTC");
  ASSERT_FALSE(batch.ok());
  EXPECT_EQ(batch.error().display(),
            "data error: loopvenue request returned 500 Internal Server Error: down");
  // With the closing event missing and the span still closed, a reader of the log can tell a
  // failed operation from one that is still running.
  EXPECT_FALSE(logged("fetched bars rows=0"));
  EXPECT_EQ(log_texts().back(), "-- fetch_bars;");

  // A symbol that would change the path is refused before anything is sent.
  Result<RecordBatchPtr> refused = bars("..");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().detail(), "loopvenue request refused: invalid path segment '..'");
  // The single request is the one answered with 500, so the refused symbol added none.
  EXPECT_EQ(server_.requests().size(), 1u);
}

TEST_F(DataConnectorTest, WithDebugOffResultsAreTheSameAndNothingIsWritten) {
  // Takes the place of the fixture's sink and accepts nothing below Info. Spans and events must
  // then vanish completely, without changing what the operations return.
  auto info_only = std::make_shared<log::CaptureSink>(log::Level::Info);
  log::replace_sink(info_only);
  server_.set_routes({{"/bars/BTC", testing::Route{200, R"({"rows":[]})"}}});
  Result<RecordBatchPtr> batch = bars("BTC");
  ASSERT_TRUE(batch.ok());
  EXPECT_EQ((*batch)->num_rows(), 0);
  auto funding = run(connector_.fetch_funding_rates("BTC", range_));
  ASSERT_TRUE(funding.ok());
  EXPECT_FALSE(funding->has_value());
  EXPECT_TRUE(info_only->records().empty());
}

}  // namespace
}  // namespace kx_connectors
