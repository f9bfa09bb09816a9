/*
 * Pins what the text arguments of an ingest accept and the exact wording of their refusals, since
 * callers see those messages. Accepted values are compared as numbers or enum values, refused ones
 * by their displayed error.
 */
#include "kx_etl/argument_parsing.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kx_etl {
namespace {

TEST(ArgumentParsing, TimestampsAreRfc3339WithAnOffset) {
  EXPECT_EQ(*parse_timestamp_ns("2025-01-01T00:00:00Z"), 1'735'689'600'000'000'000);
  // A space may stand for the T. 01:00 at +01:00 is midnight UTC, and the half second adds
  // 500'000'000 ns.
  EXPECT_EQ(*parse_timestamp_ns("2025-01-01 01:00:00.5+01:00"), 1'735'689'600'500'000'000);
  // A lower-case t is accepted too, and one second before the epoch is a valid negative value.
  EXPECT_EQ(*parse_timestamp_ns("1969-12-31t23:59:59Z"), -1'000'000'000);
  auto no_offset = parse_timestamp_ns("2025-01-01T00:00:00");
  ASSERT_FALSE(no_offset.ok());
  // Searching backwards from position 0 matches only at the start, so the parser's detail after
  // the colon may vary.
  EXPECT_EQ(no_offset.error().display().rfind(
                "data error: invalid timestamp '2025-01-01T00:00:00': ", 0),
            0u)
      << no_offset.error().display();
  // Well-formed, but signed 64-bit nanoseconds end in the year 2262, so it gets its own message.
  auto overflow = parse_timestamp_ns("9999-12-31T23:59:59Z");
  ASSERT_FALSE(overflow.ok());
  EXPECT_EQ(overflow.error().display(),
            "data error: timestamp overflow for '9999-12-31T23:59:59Z'");
}

TEST(ArgumentParsing, IntervalsAndAssetClassesMatchExactly) {
  const std::vector<std::pair<std::string, int64_t>> intervals = {
      {"1s", 1'000'000'000},       {"1m", 60'000'000'000},       {"3m", 180'000'000'000},
      {"5m", 300'000'000'000},     {"15m", 900'000'000'000},     {"30m", 1'800'000'000'000},
      {"1h", 3'600'000'000'000},   {"2h", 7'200'000'000'000},    {"4h", 14'400'000'000'000},
      {"1d", 86'400'000'000'000}};
  for (const auto& [text, nanos] : intervals) {
    auto parsed = parse_interval(text);
    ASSERT_TRUE(parsed.ok()) << text;
    EXPECT_EQ(parsed->nanoseconds(), nanos) << text;
  }
  // Wrong case, another spelling of 1h, an unlisted width, a leading space and empty text: nothing
  // is trimmed or converted.
  for (const std::string text : {"1M", "60m", "1w", " 1m", ""}) {
    auto refused = parse_interval(text);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().display(), "data error: unsupported interval '" + text +
                                             "'. Use: 1s, 1m, 3m, 5m, 15m, 30m, 1h, 2h, 4h, 1d");
  }
  using kx_data::AssetClass;
  // crypto, options, futures and fx are accepted although the error text below does not list them.
  EXPECT_EQ(*parse_asset_class("crypto"), AssetClass::CryptoSpot);
  EXPECT_EQ(*parse_asset_class("crypto_perp"), AssetClass::CryptoPerpetual);
  EXPECT_EQ(*parse_asset_class("options"), AssetClass::EquityOption);
  EXPECT_EQ(*parse_asset_class("futures"), AssetClass::Future);
  EXPECT_EQ(*parse_asset_class("fx"), AssetClass::Forex);
  EXPECT_EQ(*parse_asset_class("forex"), AssetClass::Forex);
  EXPECT_EQ(*parse_asset_class("index"), AssetClass::Index);
  auto capital = parse_asset_class("Crypto");
  ASSERT_FALSE(capital.ok());
  EXPECT_EQ(capital.error().display(),
            "data error: unknown asset class 'Crypto'. Use: crypto_spot, crypto_perp, equity, "
            "future, option, forex, index");
}

}  // namespace
}  // namespace kx_etl
