/*
 * Pins down how fee and slippage settings are read from JSON, written back and refused, down to
 * the wording of the messages. Accepted text is parsed with read_ok and compared field by field,
 * then the value is serialized and compared as a string, so key order and number format are part
 * of the contract. Refused text goes through expect_refusals or read_message, which compare
 * messages without a position, while read_error includes line and column. One test skips JSON and
 * checks how a symbol is resolved to its fees.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kx_core/config/fee_config.h"
#include "kx_core/config/slippage_config.h"
#include "kx_core/tests/config_test_support.h"

namespace kx_core {
namespace {

using testing::expect_reads_and_writes;
using testing::expect_refusals;
using testing::expect_round_trip;
using testing::read_error;
using testing::read_message;
using testing::read_ok;

// The numbers are written as integers and must still read as doubles, which is why the output
// shows 2.0 and 5.0.
constexpr std::string_view kFees =
    R"({"maker_fee_bps": 2, "taker_fee_bps": 5, "borrow_rate_annual_bps": 0, "min_fee": 0})";

TEST(FeeConfigJson, DefaultFeesAloneReadWithDefaultsAndWriteBackWithoutThem) {
  const FeeConfig fees = read_ok<FeeConfig>(kFees);
  EXPECT_EQ(fees.default_fees.maker_fee_bps, 2.0);
  EXPECT_EQ(fees.default_fees.taker_fee_bps, 5.0);
  // An absent funding column reads as no value, yet it is written as an explicit null. The Taker
  // fill type and the two empty maps are left out of the output instead.
  EXPECT_FALSE(fees.default_fees.funding_rate_column);
  EXPECT_EQ(fees.default_fees.default_fill_type, FillType::Taker);
  EXPECT_TRUE(fees.per_venue.empty());
  EXPECT_TRUE(fees.symbol_venue.empty());
  EXPECT_EQ(json::to_compact(fees),
            R"({"maker_fee_bps":2.0,"taker_fee_bps":5.0,"funding_rate_column":null,)"
            R"("borrow_rate_annual_bps":0.0,"min_fee":0.0})");
}

TEST(FeeConfigJson, RefusesMissingRepeatedAndMalformedKeys) {
  // Type and duplicate errors are raised while a key is being read, so many inputs here can omit
  // required keys and still give the message under test. When several keys are missing, the first
  // in field order is named: without both maker_fee_bps and min_fee the message names
  // maker_fee_bps. A null counts as a first occurrence of funding_rate_column. Symbol ids are u32
  // values in quotes, so 4294967296, one above the largest u32, is refused.
  expect_refusals<FeeConfig>({
      {R"({"maker_fee_bps": 2, "borrow_rate_annual_bps": 0, "min_fee": 0})",
       "missing field `taker_fee_bps`"},
      {R"({"taker_fee_bps": 5, "borrow_rate_annual_bps": 0})", "missing field `maker_fee_bps`"},
      {R"({"maker_fee_bps": 2, "taker_fee_bps": 5, "borrow_rate_annual_bps": 0})",
       "missing field `min_fee`"},
      {R"({"maker_fee_bps": 2, "maker_fee_bps": 2, "taker_fee_bps": 5,)"
       R"( "borrow_rate_annual_bps": 0, "min_fee": 0})",
       "duplicate field `maker_fee_bps`"},
      {R"({"funding_rate_column": null, "funding_rate_column": "f"})",
       "duplicate field `funding_rate_column`"},
      {"[2, 5, null, 0, 0]", "invalid type: sequence, expected struct FeeConfig"},
      {"null", "invalid type: null, expected struct FeeConfig"},
      {R"({"maker_fee_bps": "2"})", "invalid type: string \"2\", expected f64"},
      {R"({"maker_fee_bps": null})", "invalid type: null, expected f64"},
      {R"({"per_venue": [], "maker_fee_bps": 1})", "invalid type: sequence, expected a map"},
      {R"({"per_venue": {}, "per_venue": {}})", "duplicate field `per_venue`"},
      {R"({"symbol_venue": {}, "symbol_venue": {}})", "duplicate field `symbol_venue`"},
      {R"({"per_venue": {"x": [1, 2, null, 0]}})",
       "invalid length 4, expected struct VenueFees with 6 elements"},
      {R"({"per_venue": {"x": 1}})", "invalid type: integer `1`, expected struct VenueFees"},
      {R"({"symbol_venue": {"BTC": "x"}})", "invalid value: expected key to be a number in quotes"},
      {R"({"symbol_venue": {"-1": "x"}})", "invalid value: integer `-1`, expected u32"},
      {R"({"symbol_venue": {"4294967296": "x"}})",
       "invalid value: integer `4294967296`, expected u32"},
      {R"({"symbol_venue": {"7x": "x"}})", "expected `\"`"},
      {R"({"symbol_venue": {"7": 7}})", "invalid type: integer `7`, expected a string"},
      {R"({"default_fill_type": "maker"})", "unknown variant `maker`, expected `Maker` or `Taker`"},
      {R"({"default_fill_type": null})", "expected value"},
  });
}

TEST(FeeConfigJson, MapErrorsComeBeforeMissingFeeKeys) {
  // The default fees are settled after the object closed; an error inside a map, or a syntax
  // error, is reported first.
  EXPECT_EQ(read_message<FeeConfig>(R"({"symbol_venue": {"x": "a"}})"),
            "invalid value: expected key to be a number in quotes");
  EXPECT_EQ(read_message<FeeConfig>(R"({"min_fee": 0, "per_venue": {"v": {}}})"),
            "missing field `maker_fee_bps`");  // of the venue's own fees
  EXPECT_EQ(read_message<FeeConfig>(R"({"maker_fee_bps": 1 "taker_fee_bps": 1})"),
            "expected `,` or `}`");
}

TEST(FeeConfigJson, MapsAndFillTypesReadAndRoundTrip) {
  // Covers the lenient side of the reader: the unknown key "comment" is skipped with its nested
  // value, a fill type may be an object holding null, and a venue may be an array or an object.
  // Symbol 7 appears twice, which is accepted inside this map although a repeated struct field is
  // an error.
  const FeeConfig fees = read_ok<FeeConfig>(
      R"({"maker_fee_bps": 1, "comment": {"ignored": [1, 2]}, "taker_fee_bps": 3,)"
      R"( "funding_rate_column": "funding", "borrow_rate_annual_bps": 50, "min_fee": 0.1,)"
      R"( "default_fill_type": {"Maker": null},)"
      R"( "per_venue": {"x": [1, 2, null, 0, 0], "y": {"maker_fee_bps": 0, "taker_fee_bps": 1,)"
      R"( "borrow_rate_annual_bps": 0, "min_fee": 0, "default_fill_type": "Maker"}},)"
      R"( "symbol_venue": {"7": "x", "42": "y", "7": "y"}})");
  EXPECT_EQ(fees.default_fees.funding_rate_column, "funding");
  EXPECT_EQ(fees.default_fees.default_fill_type, FillType::Maker);
  ASSERT_EQ(fees.per_venue.size(), 2u);
  // The array for "x" has five elements, so the optional sixth, the fill type, falls back to
  // Taker.
  EXPECT_EQ(fees.per_venue.at("x"), (VenueFees{1.0, 2.0, std::nullopt, 0.0, 0.0, FillType::Taker}));
  EXPECT_EQ(fees.per_venue.at("y").default_fill_type, FillType::Maker);
  // A repeated symbol id keeps its last venue.
  ASSERT_EQ(fees.symbol_venue.size(), 2u);
  EXPECT_EQ(fees.symbol_venue.at(7), "y");
  EXPECT_EQ(fees.symbol_venue.at(42), "y");
  // In the output below, 7 comes before 42, whereas sorting the quoted ids as text would put "42"
  // first. Venue "y" writes its fill type because Maker is not the default; "x" omits it.
  expect_round_trip(fees);

  // Ids in ascending numeric order, venues in ascending byte order.
  EXPECT_EQ(json::to_compact(fees),
            R"({"maker_fee_bps":1.0,"taker_fee_bps":3.0,"funding_rate_column":"funding",)"
            R"("borrow_rate_annual_bps":50.0,"min_fee":0.1,"default_fill_type":"Maker",)"
            R"("per_venue":{"x":{"maker_fee_bps":1.0,"taker_fee_bps":2.0,)"
            R"("funding_rate_column":null,"borrow_rate_annual_bps":0.0,"min_fee":0.0},)"
            R"("y":{"maker_fee_bps":0.0,"taker_fee_bps":1.0,"funding_rate_column":null,)"
            R"("borrow_rate_annual_bps":0.0,"min_fee":0.0,"default_fill_type":"Maker"}},)"
            R"("symbol_venue":{"7":"y","42":"y"}})");
}

// The lookup goes from symbol to venue name to that venue's fees, and falls back to the default
// fees if either step finds nothing. Symbol 7 reaches venue "x" and pays 1.0, symbol 8 names a
// venue without fees, and symbol 9 has no venue, so both pay 5.0.
TEST(FeeConfigJson, SymbolFeesFollowTheSymbolsVenue) {
  FeeConfig fees;
  fees.default_fees.taker_fee_bps = 5.0;
  fees.per_venue["x"].taker_fee_bps = 1.0;
  fees.symbol_venue[7] = "x";
  fees.symbol_venue[8] = "unknown venue";
  EXPECT_EQ(fees.fees_for(7).taker_fee_bps, 1.0);
  EXPECT_EQ(fees.fees_for(8).taker_fee_bps, 5.0);
  EXPECT_EQ(fees.fees_for(9).taker_fee_bps, 5.0);
}

TEST(VenueFeesJson, ArrayFormAndMessages) {
  EXPECT_EQ(read_ok<VenueFees>(R"([1, 2, "f", 3, 4, "Maker"])"),
            (VenueFees{1.0, 2.0, "f", 3.0, 4.0, FillType::Maker}));
  // The third position is the funding column, a string or null, so the 0 there fails on its type
  // before the short length is noticed.
  EXPECT_EQ(read_message<VenueFees>("[1, 2, 0, 0]"),
            "invalid type: integer `0`, expected a string");
  EXPECT_EQ(read_message<VenueFees>("[1, 2]"),
            "invalid length 2, expected struct VenueFees with 6 elements");
  // A seventh element is reported as trailing characters, not as a wrong length.
  EXPECT_EQ(read_message<VenueFees>("[1, 2, null, 3, 4, \"Maker\", 5]"), "trailing characters");
  EXPECT_EQ(read_message<VenueFees>(R"("fees")"),
            "invalid type: string \"fees\", expected struct VenueFees");
  EXPECT_EQ(read_message<VenueFees>(R"({"maker_fee_bps": 1, "taker_fee_bps": 1, "min_fee": 1})"),
            "missing field `borrow_rate_annual_bps`");
}

TEST(SlippageConfigJson, ReadsEachVariantFromObjectsAndArrays) {
  // Both payload forms are accepted, but the object form is what gets written: [5] comes back as
  // {"bps":5.0}. The extra key "note" is dropped.
  expect_reads_and_writes<SlippageConfig>({
      {R"({"FixedBps": {"bps": 5.0}})", FixedBps{5.0}, R"({"FixedBps":{"bps":5.0}})"},
      {R"({"FixedBps": [5]})", FixedBps{5.0}, R"({"FixedBps":{"bps":5.0}})"},
      {R"({"VolumeImpact": {"impact_coeff": 0.1, "exponent": 0.5, "note": 1}})",
       VolumeImpact{0.1, 0.5}, R"({"VolumeImpact":{"impact_coeff":0.1,"exponent":0.5}})"},
      {R"({"VolumeImpact": [0.1, 0.5]})", VolumeImpact{0.1, 0.5},
       R"({"VolumeImpact":{"impact_coeff":0.1,"exponent":0.5}})"},
      {R"({"SpreadBased": {"spread_fraction": 0.5}})", SpreadBased{0.5},
       R"({"SpreadBased":{"spread_fraction":0.5}})"},
  });
  EXPECT_EQ(read_ok<SlippageConfig>(R"({"SpreadBased": [1]})").kind(),
            SlippageConfig::Kind::SpreadBased);
  EXPECT_EQ(json::to_pretty(SlippageConfig{VolumeImpact{0.1, 0.5}}),
            "{\n  \"VolumeImpact\": {\n    \"impact_coeff\": 0.1,\n    \"exponent\": 0.5\n  }\n}");
}

TEST(SlippageConfigJson, RefusesOtherNamesAndPayloads) {
  // The variant name is checked before its payload, so an unknown name gives the same message as a
  // bare string and as an object key. The outer object must hold exactly one variant: none, or a
  // second one, ends in "expected value", as does input that is neither a string nor an object.
  expect_refusals<SlippageConfig>({
      {R"("FixedBps")", "invalid type: unit variant, expected struct variant"},
      {R"("Fixed")",
       "unknown variant `Fixed`, expected one of `FixedBps`, `VolumeImpact`, `SpreadBased`"},
      {R"({"Fixed": {"bps": 1}})",
       "unknown variant `Fixed`, expected one of `FixedBps`, `VolumeImpact`, `SpreadBased`"},
      {R"({"VolumeImpact": {"exponent": 0.5}})", "missing field `impact_coeff`"},
      {R"({"VolumeImpact": {"impact_coeff": 0.5}})", "missing field `exponent`"},
      {R"({"FixedBps": {}})", "missing field `bps`"},
      {R"({"SpreadBased": {}})", "missing field `spread_fraction`"},
      {R"({"FixedBps": {"bps": 1, "bps": 2}})", "duplicate field `bps`"},
      {R"({"VolumeImpact": [0.1]})",
       "invalid length 1, expected struct variant SlippageConfig::VolumeImpact with 2 elements"},
      {R"({"FixedBps": []})",
       "invalid length 0, expected struct variant SlippageConfig::FixedBps with 1 element"},
      {R"({"SpreadBased": []})",
       "invalid length 0, expected struct variant SlippageConfig::SpreadBased with 1 element"},
      {R"({"FixedBps": 5})",
       "invalid type: integer `5`, expected struct variant SlippageConfig::FixedBps"},
      {R"({"VolumeImpact": null})",
       "invalid type: null, expected struct variant SlippageConfig::VolumeImpact"},
      {R"({"SpreadBased": "x"})",
       "invalid type: string \"x\", expected struct variant SlippageConfig::SpreadBased"},
      {R"({"FixedBps": {"bps": 1}, "SpreadBased": {"spread_fraction": 1}})", "expected value"},
      {"5", "expected value"},
      {"null", "expected value"},
      {"[]", "expected value"},
      {"{}", "expected value"},
  });
  // The column is that of the last character read: eight letters and two quotes make 10.
  EXPECT_EQ(read_error<SlippageConfig>(R"("FixedBps")"),
            "invalid type: unit variant, expected struct variant at line 1 column 10");
}

}  // namespace
}  // namespace kx_core
