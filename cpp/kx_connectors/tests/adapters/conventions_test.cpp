#include <cmath>
#include <limits>

#include <arrow/api.h>
#include <gtest/gtest.h>

#include "kx_connectors/adapters/bar_rows.h"
#include "kx_connectors/adapters/float_text.h"
#include "kx_connectors/adapters/funding_rows.h"
#include "kx_connectors/adapters/interval_refusal.h"
#include "kx_connectors/adapters/operation_spans.h"
#include "kx_connectors/adapters/time_bounds.h"
#include "kx_connectors/adapters/trade_rows.h"
#include "kx_connectors/download_schemas.h"

namespace kx_connectors::adapters {
namespace {

using kx_common::TimeRange;

TEST(FloatTextTest, AcceptsTheDecimalGrammarAndTheWordsOnly) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    std::string_view text;
    double value;
  };
  const Case accepted[] = {
      {"1.5", 1.5},    {"-2", -2.0},      {"+3.25", 3.25},  {".5", 0.5},        {"5.", 5.0},
      {"1e3", 1000.0}, {"2.5E-2", 0.025}, {"1e+2", 100.0},  {"0", 0.0},         {"inf", inf},
      {"-Infinity", -inf}, {"INF", inf},  {"1e400", inf},   {"-1e400", -inf},   {"1e-400", 0.0},
      {"0.000e999", 0.0}, {"67250.00000001", 67250.00000001}};
  for (const Case& c : accepted) {
    double value = -7.0;
    EXPECT_EQ(parse_float_text(c.text, value), "") << c.text;
    EXPECT_EQ(value, c.value) << c.text;
  }
  double nan = 0.0;
  EXPECT_EQ(parse_float_text("NaN", nan), "");
  EXPECT_TRUE(std::isnan(nan));

  double untouched = 0.0;
  EXPECT_EQ(parse_float_text("", untouched), "cannot parse float from empty string");
  for (std::string_view text : {" 1", "1 ", "+", "-", ".", "e5", "1e", "1e+", "0x10", "1,5",
                                "1.2.3", "nan1", "infinit", "--1", "1_000"}) {
    EXPECT_EQ(parse_float_text(text, untouched), "invalid float literal") << text;
  }
}

TEST(FloatTextTest, PayloadErrorsNameVenueFieldTextAndReason) {
  auto result = parse_payload_float("dydx", "open", "");
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().display(),
            "data error: dydx payload contains invalid float for open: '' "
            "(cannot parse float from empty string)");
  EXPECT_EQ(parse_payload_float("bybit", "high", "abc").error().detail(),
            "bybit payload contains invalid float for high: 'abc' (invalid float literal)");
  EXPECT_EQ(*parse_payload_float("bybit", "high", "2.5"), 2.5);
}

TEST(FloatTextTest, IntegerPayloadErrorsAndTheTurnoverVwap) {
  EXPECT_EQ(invalid_payload_value("bybit", "integer", "trade time", "1.5",
                                  "invalid digit found in string")
                .display(),
            "data error: bybit payload contains invalid integer for trade time: '1.5' "
            "(invalid digit found in string)");
  EXPECT_EQ(turnover_vwap(10, 2, 7), 5.0);
  for (double volume : {0.0, -1.0, std::numeric_limits<double>::quiet_NaN()}) {
    EXPECT_EQ(turnover_vwap(10, volume, 7), 7.0) << volume;
  }
}

TEST(TimeBoundsTest, MillisecondsRoundTowardMinusInfinity) {
  struct Case {
    int64_t start, end, start_ms, end_ms;
  };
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
    const TimeRange range{c.start, c.end};
    EXPECT_EQ(start_millis(range), c.start_ms) << c.start;
    EXPECT_EQ(inclusive_end_millis(range), c.end_ms) << c.end;
  }
  EXPECT_EQ(millis_to_nanos(9'223'372'036'854), 9'223'372'036'854'000'000);
  EXPECT_FALSE(millis_to_nanos(9'223'372'036'855).has_value());
  EXPECT_FALSE(millis_to_nanos(-9'223'372'036'855).has_value());
  EXPECT_EQ(seconds_to_nanos(-2), -2'000'000'000);
  EXPECT_FALSE(seconds_to_nanos(9'223'372'037).has_value());
}

TEST(IntervalRefusalTest, QuotesTheDebugFormAndTheVenueSentence) {
  EXPECT_EQ(unsupported_interval("binance", kx_common::BarInterval::minutes(7)).display(),
            "data error: unsupported binance bar interval: Minutes(7)");
  EXPECT_EQ(unsupported_interval("bybit", kx_common::BarInterval::seconds(30), " (why)").detail(),
            "unsupported bybit bar interval: Seconds(30) (why)");
}

TEST(RowsTest, EmptyInputGivesZeroRowBatchesOfTheFullSchemas) {
  auto bars = BarRows(0).finish();
  auto trades = TradeRows(0).finish();
  auto funding = FundingRows(0).finish();
  ASSERT_TRUE(bars.ok() && trades.ok() && funding.ok());
  EXPECT_TRUE((*bars)->schema()->Equals(*bar_schema()));
  EXPECT_TRUE((*trades)->schema()->Equals(*trade_schema()));
  EXPECT_TRUE((*funding)->schema()->Equals(*funding_schema()));
  EXPECT_EQ((*bars)->num_rows(), 0);
  EXPECT_EQ((*trades)->num_rows(), 0);
  EXPECT_EQ((*funding)->num_rows(), 0);
}

TEST(RowsTest, BarRowsGrowPastTheirReservationAndFillTheFixedColumns) {
  BarRows rows(1);
  for (int i = 0; i < 40; ++i) {
    rows.append({.timestamp = i, .symbol_id = 9, .open = 1, .high = 2, .low = 0.5, .close = 1.5,
                 .vwap = 1.2, .volume = 3, .trade_count = static_cast<uint32_t>(i)});
  }
  auto batch = rows.finish();
  ASSERT_TRUE(batch.ok()) << batch.error().display();
  ASSERT_EQ((*batch)->num_rows(), 40);
  EXPECT_TRUE((*batch)->ValidateFull().ok());
  for (const char* name : {"buy_volume", "sell_volume", "bid", "ask", "spread"}) {
    EXPECT_EQ((*batch)->GetColumnByName(name)->null_count(), 40) << name;
  }
  auto is_gap = std::static_pointer_cast<arrow::BooleanArray>((*batch)->column(14));
  auto fill = std::static_pointer_cast<arrow::UInt8Array>((*batch)->column(15));
  auto count = std::static_pointer_cast<arrow::UInt32Array>((*batch)->column(10));
  EXPECT_FALSE(is_gap->Value(39));
  EXPECT_EQ(fill->Value(39), 0);
  EXPECT_EQ(count->Value(39), 39u);
  EXPECT_EQ(is_gap->null_count() + fill->null_count(), 0);
}

TEST(RowsTest, OptionalTradeAndFundingValuesBecomeNulls) {
  TradeRows trades(2);
  trades.append({.timestamp = 5, .received_at = 5, .provider = "p", .symbol_raw = "S",
                 .price = 1, .quantity = 2, .side = kSideSell, .trade_id = "a"});
  trades.append({.timestamp = 6, .received_at = 7, .provider = "p", .symbol_raw = "S",
                 .price = 1, .quantity = 2, .side = kSideBuy, .trade_id = "b",
                 .conditions = "LIMIT"});
  auto trade_batch = trades.finish();
  ASSERT_TRUE(trade_batch.ok());
  auto conditions = std::static_pointer_cast<arrow::StringArray>((*trade_batch)->column(9));
  EXPECT_TRUE(conditions->IsNull(0));
  EXPECT_EQ(conditions->GetView(1), "LIMIT");

  FundingRows funding(1);
  funding.append({.timestamp = 1, .symbol = "S", .funding_rate = 0.1});
  funding.append({.timestamp = 2, .symbol = "S", .funding_rate = 0.2, .mark_price = 9.5});
  auto funding_batch = funding.finish();
  ASSERT_TRUE(funding_batch.ok());
  auto mark = std::static_pointer_cast<arrow::DoubleArray>((*funding_batch)->column(3));
  EXPECT_TRUE(mark->IsNull(0));
  EXPECT_EQ(mark->Value(1), 9.5);
}

TEST(OperationSpansTest, FieldsInDeclarationOrder) {
  namespace log = kx_common::log;
  auto capture = std::make_shared<log::CaptureSink>(log::Level::Debug);
  log::replace_sink(capture);
  const Venue venue{"loop", "kx_connectors::loop"};
  const kx_common::TimeRange range{-5, 7};
  {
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
}  // namespace kx_connectors::adapters
