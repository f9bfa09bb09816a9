/*
 * Tests the steps beneath the dYdX connector without a server: turning a symbol, interval and time
 * range into request text, and turning decoded entries into batches and symbols. Entries are built
 * directly as structs, so a test can put an exact fault into one member and see which error comes
 * out. Where two members are faulty, the expected message fixes the order in which they are read,
 * and a change to that order breaks the test.
 */
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "kx_connectors/dydx/converters.h"
#include "kx_connectors/dydx/request_values.h"
#include "kx_connectors/tests/support/connector_fixture.h"

namespace kx_connectors::dydx {
namespace {

using kx_common::BarInterval;
using testing::doubles;

// A dash anywhere means the text is taken as a full ticker, so "BTC-PERP" stays as it is. Case is
// kept, and an empty symbol is completed like any other instead of being refused.
TEST(DydxValuesTest, TickersCompleteBareSymbolsOnly) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"BTC", "BTC-USD"}, {"ETH-USD", "ETH-USD"}, {"BTC-PERP", "BTC-PERP"},
      {"btc", "btc-USD"}, {"", "-USD"}};
  for (const auto& [symbol, ticker] : cases) EXPECT_EQ(market_ticker(symbol), ticker) << symbol;
}

TEST(DydxValuesTest, ResolutionsAndRefusals) {
  const std::pair<BarInterval, std::string_view> served[] = {
      {BarInterval::minutes(1), "1MIN"},    {BarInterval::minutes(5), "5MINS"},
      {BarInterval::minutes(15), "15MINS"}, {BarInterval::minutes(30), "30MINS"},
      {BarInterval::hours(1), "1HOUR"},     {BarInterval::hours(4), "4HOURS"},
      {BarInterval::days(1), "1DAY"}};
  for (const auto& [interval, text] : served) EXPECT_EQ(*resolution(interval), text);
  // seconds(60) lasts as long as the served minutes(1) but is refused: the unit and count must
  // match, not just the duration.
  for (BarInterval interval : {BarInterval::minutes(3), BarInterval::hours(2),
                               BarInterval::days(7), BarInterval::seconds(1),
                               BarInterval::seconds(60), BarInterval::minutes(0)}) {
    auto refused = resolution(interval);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().display(),
              "data error: unsupported dydx bar interval: " + interval.debug());
  }
}

TEST(DydxValuesTest, BoundsAreFlooredToMillisecondsWithAFixedOffset) {
  // Flooring goes towards the past, not towards zero, so -1 ns becomes .999 of the previous
  // second. The int64 minimum, about -9223372036.8548 s, floors to -9223372036.855 s, which prints
  // as .145 past the earlier whole second.
  const std::pair<int64_t, std::string_view> cases[] = {
      {0, "1970-01-01T00:00:00+00:00"},
      {123'456'789, "1970-01-01T00:00:00.123+00:00"},
      {-1, "1969-12-31T23:59:59.999+00:00"},
      {1'700'000'000'123'456'789, "2023-11-14T22:13:20.123+00:00"},
      {1'700'000'000'000'000'000, "2023-11-14T22:13:20+00:00"},
      {1'700'000'060'000'000'000, "2023-11-14T22:14:20+00:00"},
      {std::numeric_limits<int64_t>::min(), "1677-09-21T00:12:43.145+00:00"},
      {std::numeric_limits<int64_t>::max(), "2262-04-11T23:47:16.854+00:00"}};
  for (const auto& [nanos, text] : cases) EXPECT_EQ(iso_millis(nanos), text) << nanos;
  const IsoRange range = range_to_iso({-1, 1'700'000'000'000'000'000});
  EXPECT_EQ(range.from, "1969-12-31T23:59:59.999+00:00");
  EXPECT_EQ(range.to, "2023-11-14T22:13:20+00:00");
}

TEST(DydxValuesTest, TimestampsReadAnyOffsetAndNameTheirFaults) {
  EXPECT_EQ(*parse_timestamp("2024-01-01T00:00:00.500Z"), 1'704'067'200'500'000'000);
  // 01:00 at +01:00 is midnight UTC, so this must equal the value above.
  EXPECT_EQ(*parse_timestamp("2024-01-01T01:00:00.500+01:00"), 1'704'067'200'500'000'000);
  EXPECT_EQ(*parse_timestamp("2024-01-01 00:00:00Z"), 1'704'067'200'000'000'000);
  // Each fault keeps its own wording. The year 2300 reads correctly as a date, but int64
  // nanoseconds run out in April 2262, so it fails later with an overflow message that has no
  // "dydx" prefix.
  const std::pair<std::string_view, std::string_view> faults[] = {
      {"", "dydx invalid timestamp '': premature end of input"},
      {"2024-01-01", "dydx invalid timestamp '2024-01-01': premature end of input"},
      {"2024-01-01X00:00:00Z",
       "dydx invalid timestamp '2024-01-01X00:00:00Z': input contains invalid characters"},
      {"2024-13-01T00:00:00Z",
       "dydx invalid timestamp '2024-13-01T00:00:00Z': input is out of range"},
      {"2024-01-01T00:00:00Zjunk",
       "dydx invalid timestamp '2024-01-01T00:00:00Zjunk': trailing input"},
      {"2300-01-01T00:00:00Z", "timestamp overflow for '2300-01-01T00:00:00Z'"}};
  for (const auto& [text, message] : faults) {
    auto result = parse_timestamp(text);
    ASSERT_FALSE(result.ok()) << text;
    EXPECT_EQ(result.error().detail(), message);
    EXPECT_EQ(result.error().kind(), kx_common::DataError::Kind::Data);
  }
}

// The close, 2, differs from the other three prices, so a vwap of 2 can only have come from the
// close.
DydxCandle candle(std::string base_volume, std::string usd_volume) {
  return {"2024-01-01T00:00:00Z", "1", "3", "0.5", "2", std::move(base_volume),
          std::move(usd_volume), 7};
}

TEST(DydxValuesTest, CandleVwapFallsBackToTheCloseWithoutPositiveVolume) {
  // 200 / 2 = 100 for the first candle. Zero, negative and NaN volumes are not positive, so those
  // rows fall back to the close; "nan" parses as a number and is no error.
  auto batch = parse_candles({candle("2", "200"), candle("0", "5"), candle("-1", "5"),
                              candle("nan", "5")});
  ASSERT_TRUE(batch.ok()) << batch.error().display();
  EXPECT_EQ(doubles(*batch, "vwap"), (std::vector<double>{100, 2, 2, 2}));
  // Only the first volume is compared, because NaN never equals itself and would fail a comparison
  // of the whole column.
  EXPECT_EQ(doubles(*batch, "volume")[0], 2.0);
}

TEST(DydxValuesTest, ConversionFaultsFollowTheMemberOrder) {
  DydxCandle empty_open = candle("1", "1");
  empty_open.open = "";
  EXPECT_EQ(parse_candles({empty_open}).error().detail(),
            "dydx payload contains invalid float for open: '' "
            "(cannot parse float from empty string)");
  // A bad close is met before a bad start time.
  DydxCandle two_faults = candle("1", "1");
  two_faults.close = "x";
  two_faults.started_at = "never";
  EXPECT_EQ(parse_candles({two_faults}).error().detail(),
            "dydx payload contains invalid float for close: 'x' (invalid float literal)");
  // usdVolume is read even where the vwap does not need it.
  EXPECT_EQ(parse_candles({candle("0", "?")}).error().detail(),
            "dydx payload contains invalid float for usdVolume: '?' (invalid float literal)");

  DydxTrade trade{"t1", "BUY", "1", "2", "bad", std::nullopt};
  EXPECT_EQ(parse_trades("BTC", {trade}).error().detail(),
            "dydx invalid timestamp 'bad': input contains invalid characters");
  // The time is repaired before the size is broken, which leaves the size as the only fault.
  trade.created_at = "2024-01-01T00:00:00Z";
  trade.size = "";
  EXPECT_EQ(parse_trades("BTC", {trade}).error().detail(),
            "dydx payload contains invalid float for size: '' "
            "(cannot parse float from empty string)");

  // mark_price may be null in the schema, yet an unreadable price fails the conversion and does
  // not become a null.
  DydxFundingRate entry{"0.1", "p", "2024-01-01T00:00:00Z"};
  EXPECT_EQ(parse_funding("BTC", {entry}).error().detail(),
            "dydx payload contains invalid float for price: 'p' (invalid float literal)");
}

TEST(DydxValuesTest, MarketsMapToPerpetualSymbols) {
  EXPECT_EQ(market_to_symbol("BTC-USD", {"ACTIVE"}),
            (VenueSymbol{"BTC-USD", "BTC", "USD", "ACTIVE",
                         kx_data::AssetClass::CryptoPerpetual}));
  // A name without a dash is its own base, and the quote is USD.
  EXPECT_EQ(market_to_symbol("ETH", {""}),
            (VenueSymbol{"ETH", "ETH", "USD", "", kx_data::AssetClass::CryptoPerpetual}));
  // The base ends at the first dash, not the last.
  EXPECT_EQ(market_to_symbol("A-B-C", {"X"}).base, "A");
}

}  // namespace
}  // namespace kx_connectors::dydx
