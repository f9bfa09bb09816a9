/*
 * Pins down the small helpers that venue adapters share: float parsing and its error text, vwap
 * from turnover, nanosecond ranges turned into milliseconds, the refusal of an interval and the
 * spans that open an operation. They are called directly, without a connector or a server. The
 * text checks compare whole strings, so a changed word, quote or field order fails them. The span
 * test also touches shared state, the log sink, which it swaps for a capture and replaces again
 * before reading the records.
 */
#include <limits>

#include <gtest/gtest.h>

#include "kx_connectors/adapters/interval_refusal.h"
#include "kx_connectors/adapters/operation_spans.h"
#include "kx_connectors/adapters/payload_float.h"
#include "kx_connectors/adapters/time_units.h"

namespace kx_connectors {
namespace {

namespace log = kx_common::log;

TEST(PayloadFloatTest, ErrorsNameVenueFieldTextAndReason) {
  auto empty = parse_payload_float("dydx", "open", "");
  ASSERT_FALSE(empty.ok());
  EXPECT_EQ(empty.error().display(),
            "data error: dydx payload contains invalid float for open: '' "
            "(cannot parse float from empty string)");
  EXPECT_EQ(parse_payload_float("bybit", "high", "abc").error().detail(),
            "bybit payload contains invalid float for high: 'abc' (invalid float literal)");
  EXPECT_EQ(*parse_payload_float("bybit", "high", "-2.5e1"), -25.0);
  // With a positive volume the result is turnover over volume, 10 / 2 = 5. The third argument, 7,
  // comes back for the volumes in the loop, where dividing would give no usable price.
  EXPECT_EQ(turnover_vwap(10, 2, 7), 5.0);
  for (double volume : {0.0, -1.0, std::numeric_limits<double>::quiet_NaN()}) {
    EXPECT_EQ(turnover_vwap(10, volume, 7), 7.0) << volume;
  }
}

TEST(TimeUnitsTest, RequestMillisecondsRoundTowardMinusInfinity) {
  struct Case {
    int64_t start, end, start_ms, end_ms;
  };
  // The end is floored to a millisecond and then lowered by one, so 7'900'000 ns becomes 7 and
  // then 6. The start is just floored: -1'000'001 becomes -2, where plain integer division would
  // give -1.
  const Case cases[] = {
      {1'000'000, 5'000'000, 1, 4},
      {-1, 1'500'000, -1, 0},
      {0, 999'999, 0, -1},
      {2'500'000, 7'000'000, 2, 6},
      {-1'000'001, 7'900'000, -2, 6},
      {std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max(),
       -9'223'372'036'855, 9'223'372'036'853},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(start_millis(c.start), c.start_ms) << c.start;
    EXPECT_EQ(inclusive_end_millis(c.end), c.end_ms) << c.end;
  }
}

TEST(IntervalRefusalTest, QuotesTheDebugFormAndTheVenueSentence) {
  EXPECT_EQ(unsupported_interval("binance", kx_common::BarInterval::minutes(7)).display(),
            "data error: unsupported binance bar interval: Minutes(7)");
  EXPECT_EQ(unsupported_interval("bybit", kx_common::BarInterval::seconds(30), " (why)").detail(),
            "unsupported bybit bar interval: Seconds(30) (why)");
}

TEST(OperationSpansTest, FieldsInDeclarationOrder) {
  auto capture = std::make_shared<log::CaptureSink>(log::Level::Debug);
  log::replace_sink(capture);
  const Venue venue{"loop", "kx_connectors::loop"};
  const kx_common::TimeRange range{-5, 7};
  {
    // Spans are destroyed in reverse order at the closing brace, yet the expected texts follow the
    // order of construction, so a span writes its record when it opens.
    auto bars = bars_span(venue, "BTC", range, kx_common::BarInterval::hours(2));
    auto bars_with_dataset =
        bars_span(venue, "ES", range, kx_common::BarInterval::days(1), "GLBX.MDP3");
    auto trades = trades_span(venue, "BTC", range, "_range");
    auto funding = funding_span(venue, "BTC", range);
    auto symbols = symbols_span(venue);
  }
  log::replace_sink(nullptr);
  std::vector<std::string> texts;
  for (const auto& record : capture->records()) {
    EXPECT_EQ(record.target, "kx_connectors::loop");
    texts.push_back(record.text);
  }
  const std::vector<std::string> expected = {
      "fetch_bars; symbol=\"BTC\" range=TimeRange { start: -5, end: 7 } interval=Hours(2) "
      "provider=\"loop\"",
      "fetch_bars; symbol=\"ES\" range=TimeRange { start: -5, end: 7 } interval=Days(1) "
      "provider=\"loop\" dataset=\"GLBX.MDP3\"",
      "fetch_trades; symbol=\"BTC\" _range=TimeRange { start: -5, end: 7 } provider=\"loop\"",
      "fetch_funding_rates; symbol=\"BTC\" range=TimeRange { start: -5, end: 7 } "
      "provider=\"loop\"",
      "list_symbols; provider=\"loop\""};
  EXPECT_EQ(texts, expected);
}

}  // namespace
}  // namespace kx_connectors
