/*
 * Drives the JSON reader and writer with small records, enums and maps, and pins down the values
 * read, the text written and the exact wording and position of reading errors. Most tests go
 * through three helpers: read_ok yields a parsed value, error_of turns a parse into its error
 * text, and expect_errors runs a table of such texts. Writing is checked against literal strings
 * and by expect_round_trip, which feeds written text back into the reader. The tests share no
 * state, so they can run in any order. Columns count from 1 within a line, so editing an input
 * text usually moves the expected column too.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "json_records.h"

namespace kx_common::json_test {
namespace {

// Plain aggregate, so the tables below can be written as brace pairs of input and expected text.
struct Case {
  // Owns its text because some tables build inputs at run time, such as "{" + fees + "}", and
  // those temporaries are gone before the loop in expect_errors runs.
  std::string text;
  std::string expected;  // the reading error's text
};

// Reduces a parse to one comparable string: "ok" on success, otherwise the detail text without the
// "json error: " prefix that display() adds. A table can therefore also expect "ok".
template <class T>
std::string error_of(std::string_view text) {
  auto result = json::parse<T>(text);
  if (result.ok()) return "ok";
  // A wrong kind is recorded as a failure but does not stop the function, so the caller still
  // compares the message.
  EXPECT_EQ(result.error().kind(), DataError::Kind::Json);
  return result.error().detail();
}

// T must be default constructible, because a failed parse still has to return something.
template <class T>
T read_ok(std::string_view text) {
  auto result = json::parse<T>(text);
  EXPECT_TRUE(result.ok()) << text << ": " << (result.ok() ? "" : result.error().display());
  // The failure is already recorded at this point. Returning T{} lets the remaining checks of the
  // test run instead of touching a value that does not exist.
  return result.ok() ? std::move(result).value() : T{};
}

// T cannot be deduced from the table, so callers name it. A mismatch does not end the loop; the
// input is printed with it, since the failing line is the same for the whole table.
template <class T>
void expect_errors(const std::vector<Case>& cases) {
  for (const Case& c : cases) EXPECT_EQ(error_of<T>(c.text), c.expected) << "text: " << c.text;
}

TEST(JsonRecord, ObjectAndArrayFormsReadTheSameRecord) {
  EXPECT_EQ(read_ok<Range>("{\"start\": 1, \"end\": 2}"), (Range{1, 2}));
  EXPECT_EQ(read_ok<Range>("[1, 2]"), (Range{1, 2}));
  // Object keys are matched by name, so their order in the text is free; in the array form the
  // position decides.
  EXPECT_EQ(read_ok<Range>("{\"end\": 2, \"start\": 1}"), (Range{1, 2}));
  EXPECT_EQ(read_ok<Range>("{\"st\\u0061rt\": 1, \"end\": 2}"), (Range{1, 2}));
  // The reader checks types and integer range only. A start above the end is accepted here and has
  // to be caught elsewhere if it matters.
  EXPECT_EQ(read_ok<Range>("{\"start\": 9, \"end\": 3}"), (Range{9, 3}));
  // Unknown keys are skipped whatever their value, and repeating one is no duplicate error; that
  // check covers the record's own fields.
  EXPECT_EQ(read_ok<Range>("{\"start\": 1, \"end\": 2, \"note\": {\"deep\": [[[]]]}, \"note\": 1}"),
            (Range{1, 2}));
}

TEST(JsonRecord, RecordMessagesWithPositions) {
  // A missing field is reported at the closing brace, a duplicate at the closing quote of the
  // second key. In {"start": 1, "start": 2 the second key spans columns 14 to 20, hence 20. A
  // scalar of the wrong type is reported at its last character, but a sequence at the character
  // before its bracket: in {"start": [1] the bracket is column 11 and the error says 10. The i64
  // case is one above the largest value, so it is an invalid value and not an invalid type.
  expect_errors<Range>({
      {"{\"start\":1,\"end\":2} x", "trailing characters at line 1 column 21"},
      {"{\"start\": 1}", "missing field `end` at line 1 column 12"},
      {"{\n  \"end\": 1\n}", "missing field `start` at line 3 column 1"},
      {"{\"start\": 1, \"start\": 2, \"end\": 3}", "duplicate field `start` at line 1 column 20"},
      {"{\"start\": 1, \"end\": 2, \"end\": 2}", "duplicate field `end` at line 1 column 28"},
      {"[1]", "invalid length 1, expected struct TimeRange with 2 elements at line 1 column 3"},
      {"[]", "invalid length 0, expected struct TimeRange with 2 elements at line 1 column 2"},
      {"[1, 2, 3]", "trailing characters at line 1 column 8"},
      {"[1, 2,]", "trailing comma at line 1 column 7"},
      {"[1, 2 3]", "trailing characters at line 1 column 7"},
      {"{\"start\": 1.5, \"end\": 2}",
       "invalid type: floating point `1.5`, expected i64 at line 1 column 13"},
      {"{\"start\": 9223372036854775808, \"end\": 0}",
       "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 29"},
      {"{\"start\": [1], \"end\": 0}", "invalid type: sequence, expected i64 at line 1 column 10"},
      {"{\"start\": null, \"end\": 0}", "invalid type: null, expected i64 at line 1 column 14"},
      {"\"1..2\"", "invalid type: string \"1..2\", expected struct TimeRange at line 1 column 6"},
      {"5", "invalid type: integer `5`, expected struct TimeRange at line 1 column 1"},
      {"null", "invalid type: null, expected struct TimeRange at line 1 column 4"},
      {"", "EOF while parsing a value at line 1 column 0"},
      {"{\"start\": 1,}", "trailing comma at line 1 column 13"},
      {"{\"start\" 1}", "expected `:` at line 1 column 10"},
      {"{\"start\": 1 \"end\": 2}", "expected `,` or `}` at line 1 column 13"},
      {"{start: 1}", "key must be a string at line 1 column 2"},
      {"{\"x\": [1,]}", "trailing comma at line 1 column 10"},
  });
}

TEST(JsonRecord, ReadingErrorsBecomeJsonDataErrors) {
  // The empty object lacks both fields, and the one declared first is named.
  auto result = json::parse<Range>("{}");
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().display(), "json error: missing field `start` at line 1 column 2");
  EXPECT_EQ(json::invalid_payload_message(result.error()),
            "invalid json payload: missing field `start` at line 1 column 2");
  // parse_into reports through an out parameter, with the line and column as separate numbers; the
  // message function joins them back into the text.
  json::Error error;
  Range range;
  EXPECT_FALSE(json::parse_into("[1]", range, error));
  EXPECT_EQ(error.line, 1u);
  EXPECT_EQ(error.column, 3u);
  EXPECT_EQ(json::invalid_payload_message(error),
            "invalid json payload: invalid length 1, expected struct TimeRange with 2 elements at "
            "line 1 column 3");
  // An error built from a message alone has no position, and then the "at line" suffix is left out
  // altogether.
  EXPECT_EQ(json::invalid_payload_message(json::Error{"invalid type: null, expected f64"}),
            "invalid json payload: invalid type: null, expected f64");
}

TEST(JsonRecord, ArrayFormNamesThePositionOfTheFirstFieldWithoutDefault) {
  // The number is the index of the first field that can't be filled, not the count of elements
  // given. With [1], b at index 1 falls back to its default 7, so the reader gets as far as c at
  // index 2 and reports length 2.
  EXPECT_EQ(error_of<Abc>("[1]"),
            "invalid length 2, expected struct Abc with 3 elements at line 1 "
            "column 3");
  EXPECT_EQ(error_of<Abc>("[1, 2]"),
            "invalid length 2, expected struct Abc with 3 elements at line 1 column 6");
  EXPECT_EQ(read_ok<Abc>("[1, 2, 3]"), (Abc{1, 2, 3}));
  // The absent b becomes 7. The next check shows that an explicit null is not the same as absence:
  // it is read as an i64 and fails.
  EXPECT_EQ(read_ok<Abc>("{\"a\": 1, \"c\": 3}"), (Abc{1, 7, 3}));
  EXPECT_EQ(error_of<Abc>("{\"a\": 1, \"b\": null, \"c\": 3}"),
            "invalid type: null, expected i64 at line 1 column 18");
  // With a single field the message uses the singular "element".
  EXPECT_EQ(error_of<StopLoss>("[]"),
            "invalid length 0, expected struct StopLossConfig with 1 element at line 1 column 2");
}

TEST(JsonRecord, WritersUseDeclarationOrderInBothLayouts) {
  EXPECT_EQ(json::to_compact(Range{0, 1}), "{\"start\":0,\"end\":1}");
  EXPECT_EQ(json::to_pretty(Range{0, 1}), "{\n  \"start\": 0,\n  \"end\": 1\n}");
  // The second argument is the nesting level the record starts at, two spaces per level. Fields go
  // one level deeper, to four spaces, and the closing brace gets two. The opening brace is not
  // indented, because it follows text already on the line.
  EXPECT_EQ(json::to_pretty(Range{-5, 1}, 1), "{\n    \"start\": -5,\n    \"end\": 1\n  }");
}

TEST(JsonFlatten, FeeConfigKeepsTheEmbeddedKeysAtTheTop) {
  // The fee keys sit beside the record's own keys and end up in default_fees. The comment key
  // belongs to neither and is dropped.
  const FeeConfig fees = read_ok<FeeConfig>(
      "{\"maker_fee_bps\": 2, \"taker_fee_bps\": 5, \"borrow_rate_annual_bps\": 0, \"min_fee\": 0,"
      " \"comment\": {\"any\": [1]}}");
  EXPECT_EQ(fees.default_fees.maker_fee_bps, 2.0);
  EXPECT_EQ(fees.default_fees.taker_fee_bps, 5.0);
  EXPECT_FALSE(fees.default_fees.funding_rate_column.has_value());
  EXPECT_EQ(fees.default_fees.default_fill_type, FillType::Taker);
  EXPECT_TRUE(fees.per_venue.empty());
  EXPECT_TRUE(fees.symbol_venue.empty());
  // What is left out matters as much as what is written: empty maps and the default fill type
  // Taker are omitted, while an absent funding_rate_column is written as null. Floating fields
  // keep a decimal point, so 2 is written as 2.0.
  EXPECT_EQ(json::to_compact(fees),
            "{\"maker_fee_bps\":2.0,\"taker_fee_bps\":5.0,\"funding_rate_column\":null,"
            "\"borrow_rate_annual_bps\":0.0,\"min_fee\":0.0}");

  // Covers map values in array form and number keys held in quotes. The key x occurs twice: unlike
  // record fields, map keys may repeat, and the later entry replaces the earlier one. 4294967295
  // is the largest u32 key.
  const FeeConfig maps = read_ok<FeeConfig>(
      "{\"per_venue\": {\"x\": [1, 2, null, 0, 0], \"x\": [3, 4, \"f\", 0, 0, \"Maker\"]},"
      " \"symbol_venue\": {\"7\": \"x\", \"4294967295\": \"y\"}, \"maker_fee_bps\": 0,"
      " \"taker_fee_bps\": 0, \"borrow_rate_annual_bps\": 0, \"min_fee\": 1.5,"
      " \"default_fill_type\": {\"Maker\": null}}");
  ASSERT_EQ(maps.per_venue.count("x"), 1u);
  EXPECT_EQ(maps.per_venue.at("x"), (VenueFees{3, 4, "f", 0, 0, FillType::Maker}));
  EXPECT_EQ(maps.symbol_venue.at(7), "x");
  EXPECT_EQ(maps.symbol_venue.at(4294967295u), "y");
  EXPECT_EQ(maps.default_fees.default_fill_type, FillType::Maker);
  EXPECT_EQ(maps.default_fees.min_fee, 1.5);
}

TEST(JsonFlatten, FeeConfigMessages) {
  // The four fee fields that have no default. A case that includes them can fail only for the
  // reason it is testing. The string is 81 characters long, which feeds into the expected columns.
  const std::string fees =
      "\"maker_fee_bps\": 2, \"taker_fee_bps\": 5, \"borrow_rate_annual_bps\": 0, \"min_fee\": 0";
  // Embedded fields and own fields report duplicates at different places. A second maker_fee_bps
  // is noticed when the object closes, at column 103, but a second per_venue is noticed at its
  // key, at column 112, before the object ends. A flattened record has no array form, so a
  // sequence is refused at column 0. Map keys are parsed as numbers inside the quotes: BTC fails
  // at its opening quote, while 12a reads 12 and then wants the closing quote where the a stands.
  expect_errors<FeeConfig>({
      {"{\"maker_fee_bps\": 2, \"borrow_rate_annual_bps\": 0, \"min_fee\": 0}",
       "missing field `taker_fee_bps` at line 1 column 63"},
      {"{\"taker_fee_bps\": 5, \"borrow_rate_annual_bps\": 0}",
       "missing field `maker_fee_bps` at line 1 column 49"},
      {"{" + fees + ", \"maker_fee_bps\": 1}",
       "duplicate field `maker_fee_bps` at line 1 column 103"},
      {"{" + fees + ", \"per_venue\": {}, \"per_venue\": {}}",
       "duplicate field `per_venue` at line 1 column 112"},
      {"[1, 2, null, 0, 0]",
       "invalid type: sequence, expected struct FeeConfig at line 1 column 0"},
      {"{\"per_venue\": {\"x\": [1, 2, null, 0]}, " + fees + "}",
       "invalid length 4, expected struct VenueFees with 6 elements at line 1 column 35"},
      {"{\"per_venue\": [], " + fees + "}",
       "invalid type: sequence, expected a map at line 1 column 14"},
      {"{\"symbol_venue\": {\"BTC\": \"x\"}}",
       "invalid value: expected key to be a number in quotes at line 1 column 19"},
      {"{\"symbol_venue\": {\"-1\": \"x\"}}",
       "invalid value: integer `-1`, expected u32 at line 1 column 21"},
      {"{\"symbol_venue\": {\"4294967296\": \"x\"}}",
       "invalid value: integer `4294967296`, expected u32 at line 1 column 29"},
      {"{\"symbol_venue\": {\"1.5\": \"x\"}}",
       "invalid type: floating point `1.5`, expected u32 at line 1 column 22"},
      {"{\"symbol_venue\": {\"12a\": \"x\"}}", "expected `\"` at line 1 column 22"},
      {"{\"symbol_venue\": {\"7\": 7}}",
       "invalid type: integer `7`, expected a string at line 1 column 24"},
      // The embedded record's errors are found when the object closes.
      {"{" + fees + ", \"default_fill_type\": \"maker\"}",
       "unknown variant `maker`, expected `Maker` or `Taker` at line 1 column 113"},
      {"{\"maker_fee_bps\": \"2\"}",
       "invalid type: string \"2\", expected f64 at line 1 column 22"},
  });
}

TEST(JsonFlatten, KeptKeysCountTowardTheNestingLimit) {
  const std::string fees =
      "\"maker_fee_bps\": 2, \"taker_fee_bps\": 5, \"borrow_rate_annual_bps\": 0, \"min_fee\": 0";
  // The FeeConfig object is level 1, so a kept value may open 126 more.
  const std::string fits = std::string(126, '[') + std::string(126, ']');
  EXPECT_EQ(error_of<FeeConfig>("{\"note\": " + fits + ", " + fees + "}"), "ok");
  const std::string deeper = std::string(127, '[') + std::string(127, ']');
  // The text before the brackets takes 9 characters, so column 136 is the 127th bracket. It would
  // open level 128, one more than the reader allows.
  EXPECT_EQ(error_of<FeeConfig>("{\"note\": " + deeper + ", " + fees + "}"),
            "recursion limit exceeded at line 1 column 136");
  // Values of unknown keys in an ordinary record are skipped and do not count.
  const std::string skipped = std::string(200, '[') + std::string(200, ']');
  EXPECT_EQ(error_of<Range>("{\"note\": " + skipped + ", \"start\": 1, \"end\": 2}"), "ok");
}

// A variant without data is accepted as a bare name or as a one-key object holding null. Variants
// with data need the object form, and their fields can be given by name or by position.
TEST(JsonEnum, ExternallyTaggedForms) {
  EXPECT_EQ(read_ok<FillType>("\"Maker\""), FillType::Maker);
  EXPECT_EQ(read_ok<FillType>("{\"Taker\": null}"), FillType::Taker);
  EXPECT_EQ(read_ok<Slippage>("{\"FixedBps\": {\"bps\": 5.0}}"), Slippage(FixedBps{5}));
  EXPECT_EQ(read_ok<Slippage>("{\"FixedBps\": [5]}"), Slippage(FixedBps{5}));
  EXPECT_EQ(read_ok<Slippage>("{\"VolumeImpact\": [0.1, 0.5]}"), Slippage(VolumeImpact{0.1, 0.5}));
  // ExecutionPrice accepts a second name for some variants: NextBarVwap reads as AtVwap and
  // NextBarOpen as AtOpen.
  EXPECT_EQ(read_ok<ExecutionPrice>("\"NextBarVwap\""), ExecutionPrice(AtVwap{}));
  EXPECT_EQ(read_ok<ExecutionPrice>("{\"NextBarOpen\": null}"), ExecutionPrice(AtOpen{}));
  EXPECT_EQ(read_ok<ExecutionPrice>("{\"Custom\": \"mark\"}"), ExecutionPrice(std::string("mark")));
  EXPECT_EQ(read_ok<TimeInForce>("{\"GTB\": 3}"), TimeInForce(uint32_t{3}));
}

TEST(JsonEnum, ExternallyTaggedMessages) {
  // Anything that is neither a string nor an object gives "expected value" without naming the
  // type. A second key after the variant gives the same message, placed on the character before
  // the comma: null ends at column 14 and the comma is column 15.
  expect_errors<FillType>({
      {"\"maker\"", "unknown variant `maker`, expected `Maker` or `Taker` at line 1 column 7"},
      {"{\"Taker\": 1}", "invalid type: integer `1`, expected unit at line 1 column 11"},
      {"{\"Maker\": null, \"x\": 1}", "expected value at line 1 column 14"},
      {"5", "expected value at line 1 column 1"},
      {"[\"Maker\"]", "expected value at line 1 column 1"},
      {"{}", "expected value at line 1 column 2"},
      {"{5: null}", "invalid type: integer `5`, expected variant identifier at line 1 column 2"},
      {"{\"Maker\": null", "EOF while parsing an object at line 1 column 14"},
      {"{\"Maker\" null}", "expected `:` at line 1 column 10"},
  });
  // A bare name is refused for a variant with fields. Inside the variant the usual record rules
  // hold, so missing fields, short arrays and extra elements read as they do for Range, except
  // that the expected part names the enum and the variant.
  expect_errors<Slippage>({
      {"\"FixedBps\"", "invalid type: unit variant, expected struct variant at line 1 column 10"},
      {"{\"Fixed\": {\"bps\": 1}}",
       "unknown variant `Fixed`, expected one of `FixedBps`, `VolumeImpact`, `SpreadBased` at "
       "line 1 column 8"},
      {"{\"VolumeImpact\": {\"exponent\": 0.5}}",
       "missing field `impact_coeff` at line 1 column 34"},
      {"{\"VolumeImpact\": [0.1]}",
       "invalid length 1, expected struct variant SlippageConfig::VolumeImpact with 2 elements at "
       "line 1 column 22"},
      {"{\"FixedBps\": []}",
       "invalid length 0, expected struct variant SlippageConfig::FixedBps with 1 element at line "
       "1 column 15"},
      {"{\"SpreadBased\": 5}",
       "invalid type: integer `5`, expected struct variant SlippageConfig::SpreadBased at line 1 "
       "column 17"},
      {"{\"FixedBps\": [5, 6]}", "trailing characters at line 1 column 18"},
      {"{\"FixedBps\": {\"bps\": 5}, \"SpreadBased\": {}}", "expected value at line 1 column 23"},
  });
  // Matching is case sensitive, and the list of expected names includes the alternative spellings.
  expect_errors<ExecutionPrice>({
      {"\"Custom\"", "invalid type: unit variant, expected newtype variant at line 1 column 8"},
      {"\"atclose\"",
       "unknown variant `atclose`, expected one of `AtClose`, `NextBarClose`, `AtOpen`, "
       "`NextBarOpen`, `AtVwap`, `NextBarVwap`, `MidPrice`, `Custom` at line 1 column 9"},
      {"{\"Custom\": 1}", "invalid type: integer `1`, expected a string at line 1 column 12"},
  });
  // The GTB payload must be a u32: 4294967296 is one too large and is an invalid value, while 1.5
  // is an invalid type.
  expect_errors<TimeInForce>({
      {"\"GTB\"", "invalid type: unit variant, expected newtype variant at line 1 column 5"},
      {"{\"GTB\": -1}", "invalid value: integer `-1`, expected u32 at line 1 column 10"},
      {"{\"GTB\": 1.5}", "invalid type: floating point `1.5`, expected u32 at line 1 column 11"},
      {"{\"GTB\": 4294967296}",
       "invalid value: integer `4294967296`, expected u32 at line 1 column 18"},
  });
}

TEST(JsonEnum, WrittenAsNameOrOneKeyObject) {
  EXPECT_EQ(json::to_compact(FillType::Maker), "\"Maker\"");
  EXPECT_EQ(json::to_compact(Slippage(FixedBps{5})), "{\"FixedBps\":{\"bps\":5.0}}");
  EXPECT_EQ(json::to_pretty(Slippage(FixedBps{5})),
            "{\n  \"FixedBps\": {\n    \"bps\": 5.0\n  }\n}");
  // The alternative name is not remembered. What was read as NextBarClose is written under the
  // variant's main name, so rewriting a file can change its text but not its meaning.
  EXPECT_EQ(json::to_compact(read_ok<ExecutionPrice>("\"NextBarClose\"")), "\"AtClose\"");
  EXPECT_EQ(json::to_compact(ExecutionPrice(std::string("mark"))), "{\"Custom\":\"mark\"}");
  EXPECT_EQ(json::to_compact(TimeInForce(uint32_t{3})), "{\"GTB\":3}");
  // JSON has no NaN, so the float payload becomes null, whereas NaNLiteral is a variant of its own
  // and is written by name.
  EXPECT_EQ(json::to_compact(Literal(std::nan(""))), "{\"Float64\":null}");
  EXPECT_EQ(json::to_compact(Literal(NaNLiteral{})), "\"NaN\"");
  // A non-finite float does not read back where the field is not optional.
  EXPECT_EQ(error_of<Literal>("{\"Float64\":null}"),
            "invalid type: null, expected f64 at line 1 column 15");
}

TEST(JsonRecord, OptionalFieldsAndOmittedKeys) {
  // Both fields may be absent in either form, and null also gives nullopt, so these inputs lead to
  // the same empty record.
  EXPECT_EQ(read_ok<Orders>("[]"), Orders{});
  EXPECT_EQ(read_ok<Orders>("{}"), Orders{});
  EXPECT_EQ(read_ok<Orders>("[null, {\"stop_pct\": 2}]"), (Orders{std::nullopt, StopLoss{2}}));
  // time_in_force is absent here and falls back to Gtc.
  EXPECT_EQ(read_ok<Orders>("{\"limit_entry\": {\"offset_bps\": 3}, \"stop_loss\": null}"),
            (Orders{LimitOrder{3, Gtc{}}, std::nullopt}));
  // An empty optional is dropped on writing in this record, unlike funding_rate_column in the fee
  // record, which is written as null.
  EXPECT_EQ(json::to_compact(Orders{std::nullopt, StopLoss{2}}),
            "{\"stop_loss\":{\"stop_pct\":2.0}}");
  EXPECT_EQ(json::to_compact(Orders{LimitOrder{3, Gtc{}}, std::nullopt}),
            "{\"limit_entry\":{\"offset_bps\":3.0,\"time_in_force\":\"GTC\"}}");

  // Three elements are enough for four fields because the last one, orders, has a default.
  Execution execution = read_ok<Execution>("[0, \"AtOpen\", true]");
  EXPECT_EQ(execution, (Execution{0, AtOpen{}, true, Orders{}}));
  EXPECT_EQ(json::to_compact(execution),
            "{\"signal_delay\":0,\"execution_price\":\"AtOpen\",\"allow_short\":true}");
  // An empty orders record is left out of the text; setting one of its fields makes the key
  // appear.
  execution.orders.stop_loss = StopLoss{1};
  EXPECT_EQ(json::to_compact(execution),
            "{\"signal_delay\":0,\"execution_price\":\"AtOpen\",\"allow_short\":true,"
            "\"orders\":{\"stop_loss\":{\"stop_pct\":1.0}}}");
  // Absent and null differ for orders: the field has a default but is not optional, so null is
  // refused. For execution_price, null is neither a name nor an object, so it gives the bare
  // "expected value" at its first letter.
  expect_errors<Execution>({
      {"{\"signal_delay\": 0, \"execution_price\": \"AtOpen\", \"allow_short\": true, "
       "\"orders\": null}",
       "invalid type: null, expected struct OrderConfig at line 1 column 84"},
      {"[0, \"AtOpen\"]",
       "invalid length 2, expected struct ExecutionConfig with 4 elements at line 1 column 13"},
      {"{\"signal_delay\": 0, \"execution_price\": null}", "expected value at line 1 column 40"},
  });
}

TEST(JsonTagged, InternallyTaggedForms) {
  // The tag may come after the fields it governs, so entries seen before it have to be held until
  // the variant is known. The unknown note key is ignored.
  EXPECT_EQ(read_ok<Rebalance>("{\"every_n_bars\": 24, \"type\": \"Periodic\", \"note\": 1}"),
            Rebalance(Periodic{24}));
  // In array form the tag has to be the first element and the fields follow in order.
  EXPECT_EQ(read_ok<Rebalance>("[\"Periodic\", 24]"), Rebalance(Periodic{24}));
  // A variant without fields ignores extra keys in an object; extra elements in an array are an
  // error, as the message tests show.
  EXPECT_EQ(read_ok<Rebalance>("{\"type\": \"None\", \"every_n_bars\": 5}"),
            Rebalance(RebalanceNone{}));
  EXPECT_EQ(read_ok<Rebalance>("[\"None\"]"), Rebalance(RebalanceNone{}));
  EXPECT_EQ(read_ok<Rebalance>("{\"type\": \"Periodic\", \"every_n_bars\": 4294967295}"),
            Rebalance(Periodic{4294967295u}));
  EXPECT_EQ(read_ok<RiskRule>("{\"max_loss_pct\": 10, \"strategy\": \"a\", \"type\": "
                              "\"StrategyKillSwitch\"}"),
            RiskRule(KillSwitch{"a", 10}));
  EXPECT_EQ(read_ok<Portfolio>("{}"), Portfolio{});
  // The outer array is the Portfolio and the inner one its list of rules; the absent rebalance
  // falls back to RebalanceNone.
  EXPECT_EQ(read_ok<Portfolio>("[[{\"type\": \"MaxDrawdown\", \"threshold_pct\": 20}]]"),
            (Portfolio{{RiskRule(MaxDrawdown{20})}, RebalanceNone{}}));
  EXPECT_EQ(read_ok<MonteCarloMethod>("{\"type\": \"block_bootstrap\", \"block_size\": 0}"),
            MonteCarloMethod(BlockBootstrap{0}));
  EXPECT_EQ(read_ok<MonteCarloMethod>("{\"type\": \"return_bootstrap\", \"block_size\": 4}"),
            MonteCarloMethod(ReturnBootstrap{}));
}

TEST(JsonTagged, InternallyTaggedMessages) {
  // Errors in the tag itself are reported where it stands, for example a repeated type at its key,
  // column 46. Field errors come from the held entries and are reported at the closing brace: the
  // repeated every_n_bars gives column 58, the end of the object. Broken JSON in a held value
  // still fails on the spot. Array lengths leave out the tag, so ["Periodic"] has length 0 and
  // ["Periodic", 24, 1] has length 2.
  expect_errors<Rebalance>({
      {"\"None\"",
       "invalid type: string \"None\", expected internally tagged enum RebalanceJson at line 1 "
       "column 6"},
      {"null",
       "invalid type: null, expected internally tagged enum RebalanceJson at line 1 "
       "column 4"},
      {"{\"every_n_bars\": 5}", "missing field `type` at line 1 column 19"},
      {"[]", "missing field `type` at line 1 column 2"},
      {"{\"type\": \"Periodic\", \"every_n_bars\": 1, \"type\": \"Periodic\"}",
       "duplicate field `type` at line 1 column 46"},
      {"{\"type\": 1}",
       "invalid type: integer `1`, expected variant identifier at line 1 column 10"},
      {"{\"type\": \"periodic\"}",
       "unknown variant `periodic`, expected one of `None`, `Periodic`, `Threshold` at line 1 "
       "column 19"},
      {"[\"Periodic\"]",
       "invalid length 0, expected struct variant RebalanceJson::Periodic with 1 element at line 1 "
       "column 12"},
      {"[\"Periodic\", 24, 1]",
       "invalid length 2, expected 1 element in sequence at line 1 column 19"},
      {"[\"None\", 5]", "invalid length 1, expected 0 elements in sequence at line 1 column 11"},
      {"{\"type\": \"Periodic\", \"every_n_bars\": -1}",
       "invalid value: integer `-1`, expected u32 at line 1 column 40"},
      {"{\"type\": \"Periodic\", \"every_n_bars\": 24.0}",
       "invalid type: floating point `24.0`, expected u32 at line 1 column 42"},
      {"{\"type\": \"Periodic\", \"every_n_bars\": 1, \"every_n_bars\": 2}",
       "duplicate field `every_n_bars` at line 1 column 58"},
      {"{\"type\": \"Periodic\", \"x\": [1,]}", "trailing comma at line 1 column 30"},
  });
  // The one-key object form of the other enums is not accepted here: MaxDrawdown is just an
  // unknown key, and the tag counts as missing.
  expect_errors<RiskRule>({
      {"{\"MaxDrawdown\": {\"threshold_pct\": 20}}", "missing field `type` at line 1 column 38"},
      {"{\"type\": \"StrategyKillSwitch\", \"max_loss_pct\": 10}",
       "missing field `strategy` at line 1 column 50"},
      {"[\"StrategyKillSwitch\", \"a\"]",
       "invalid length 1, expected struct variant RiskRuleJson::StrategyKillSwitch with 2 "
       "elements at line 1 column 27"},
      {"[\"StrategyKillSwitch\", \"a\", 1, 2]",
       "invalid length 3, expected 2 elements in sequence at line 1 column 33"},
      {"{\"type\": \"MaxDrawdown\", \"threshold_pct\": \"20\"}",
       "invalid type: string \"20\", expected f64 at line 1 column 46"},
  });
  // Both fields have defaults, yet an explicit null is refused, because neither is optional.
  expect_errors<Portfolio>({
      {"{\"risk_rules\": null}", "invalid type: null, expected a sequence at line 1 column 19"},
      {"{\"rebalance\": null}",
       "invalid type: null, expected internally tagged enum RebalanceJson at line 1 column 18"},
  });
  // The tags are lower case with underscores, but error texts name the type and variant as
  // MonteCarloMethod::BlockBootstrap. The spelling BlockBootstrap is not accepted as a tag.
  expect_errors<MonteCarloMethod>({
      {"\"return_bootstrap\"",
       "invalid type: string \"return_bootstrap\", expected internally tagged enum "
       "MonteCarloMethod at line 1 column 18"},
      {"{\"type\": \"block_bootstrap\"}", "missing field `block_size` at line 1 column 27"},
      {"{\"type\": \"block_bootstrap\", \"block_size\": -1}",
       "invalid value: integer `-1`, expected usize at line 1 column 45"},
      {"[\"block_bootstrap\"]",
       "invalid length 0, expected struct variant MonteCarloMethod::BlockBootstrap with 1 "
       "element at line 1 column 19"},
      {"{\"type\": \"BlockBootstrap\"}",
       "unknown variant `BlockBootstrap`, expected `return_bootstrap` or `block_bootstrap` at "
       "line 1 column 25"},
  });
}

TEST(JsonTagged, HeldEntriesCountTowardTheNestingLimit) {
  // The rule object is level 1; a held value may open 126 more levels.
  const std::string fits = std::string(126, '[') + std::string(126, ']');
  EXPECT_EQ(error_of<Rebalance>("{\"type\": \"None\", \"x\": " + fits + "}"), "ok");
  const std::string deeper = std::string(127, '[') + std::string(127, ']');
  // The text before the brackets is 22 characters long, so the 127th bracket is at column 149. The
  // limit applies even though the None variant has no use for x.
  EXPECT_EQ(error_of<Rebalance>("{\"type\": \"None\", \"x\": " + deeper + "}"),
            "recursion limit exceeded at line 1 column 149");
}

TEST(JsonRecord, ArrayFormDefaultsAndOptionalsOfMonteCarloConfig) {
  const MonteCarlo config = read_ok<MonteCarlo>(
      "{\"n_paths\": 10, \"method\": {\"type\": \"return_bootstrap\"}, "
      "\"initial_capital\": 1000}");
  // Three keys are enough in object form: the levels and store_paths have defaults, and an absent
  // seed reads as nullopt.
  EXPECT_EQ(config.confidence_levels, default_levels());
  EXPECT_FALSE(config.rng_seed.has_value());
  EXPECT_FALSE(config.store_paths);
  EXPECT_EQ(
      read_ok<MonteCarlo>("[10, [\"return_bootstrap\"], [0.5], null, 1000]").confidence_levels,
      std::vector<double>{0.5});
  // Each literal is converted to a std::string so that its size can serve as the expected column;
  // the closing bracket is the last character.
  for (const std::string text :
       {"[10, [\"return_bootstrap\"]]", "[10, [\"return_bootstrap\"], [0.5]]"}) {
    // The seed is optional but has no default, and the array form does not excuse its absence.
    // With two elements the levels at index 2 are defaulted and the seed at index 3 is the first
    // gap; with three elements the seed is the gap directly. Both texts therefore report length 3.
    EXPECT_EQ(
        error_of<MonteCarlo>(text),
        "invalid length 3, expected struct MonteCarloConfig with 6 elements at line 1 column " +
            std::to_string(text.size()))
        << text;
  }
  EXPECT_EQ(error_of<MonteCarlo>("{\"n_paths\": 10, \"method\": [\"return_bootstrap\"], "
                                 "\"initial_capital\": 1, \"rng_seed\": -1}"),
            "invalid value: integer `-1`, expected u64 at line 1 column 84");
}

TEST(JsonUntagged, NumberOrNameInTupleVariants) {
  const Node rsi = read_ok<Node>("{\"Rsi\": [{\"Column\": \"close\"}, 14]}");
  // Index 2 is the Rsi alternative. Its first argument is a nested node reached through a pointer,
  // hence the extra dereference on the next line.
  const auto& args = std::get<2>(rsi);
  EXPECT_EQ(std::get<0>(*std::get<0>(args)), "close");
  EXPECT_EQ(std::get<1>(args), Period{uint64_t{14}});
  // The quoted 14 stays a string and is not turned into a number, so the two spellings give
  // different Period values.
  const Node named = read_ok<Node>("{\"Rsi\": [{\"Column\": \"close\"}, \"14\"]}");
  EXPECT_EQ(std::get<1>(std::get<2>(named)), Period{std::string("14")});
  // Only acceptance is checked, inside read_ok. Empty names and a period of 0 are valid to the
  // reader, which looks at shape and not at meaning.
  read_ok<Node>("{\"Rsi\": [{\"Column\": \"\"}, 0]}");
  read_ok<Node>("{\"Add\": [{\"Column\": \"a\"}, {\"Rsi\": [{\"Column\": \"b\"}, \"\"]}]}");

  // When no alternative fits, the message says only that, without the reasons of the single
  // attempts, and points to the end of the value: 14.0 spans columns 27 to 30. Broken JSON inside
  // the value is reported as such instead, at the offending character. -1 matches neither the
  // unsigned number nor the string.
  expect_errors<Node>({
      {"{\"Rsi\": [{\"Column\": \"c\"}, 14.0]}",
       "data did not match any variant of untagged enum DynPeriod at line 1 column 30"},
      {"{\"Rsi\": [{\"Column\": \"c\"}, -1]}",
       "data did not match any variant of untagged enum DynPeriod at line 1 column 28"},
      {"{\"Rsi\": [{\"Column\": \"c\"}, [1, 2]]}",
       "data did not match any variant of untagged enum DynPeriod at line 1 column 32"},
      {"{\"Rsi\": [{\"Column\": \"c\"}, [1, }]}", "expected value at line 1 column 31"},
      {"{\"Rsi\": [{\"Column\": \"c\"}]}",
       "invalid length 1, expected tuple variant Expr::Rsi with 2 elements at line 1 column 25"},
      {"{\"Rsi\": []}",
       "invalid length 0, expected tuple variant Expr::Rsi with 2 elements at line 1 column 10"},
      {"{\"Rsi\": [{\"Column\": \"c\"}, 1, 2]}", "trailing characters at line 1 column 30"},
      {"{\"Rsi\": {}}", "invalid type: map, expected tuple variant Expr::Rsi at line 1 column 8"},
      {"\"Column\"", "invalid type: unit variant, expected newtype variant at line 1 column 8"},
      {"\"Add\"", "invalid type: unit variant, expected tuple variant at line 1 column 5"},
      {"\"close\"",
       "unknown variant `close`, expected one of `Column`, `Add`, `Rsi` at line 1 column 7"},
      {"{\"Add\": [{\"Column\": \"a\"}, {\"Column\": \"b\"}], \"Sub\": []}",
       "expected value at line 1 column 42"},
      {"{\"Column\": 5}", "invalid type: integer `5`, expected a string at line 1 column 12"},
  });
}

TEST(JsonUntagged, TreeNestingIsBoundedByTheLimit) {
  // Each Add costs two levels (its object and its array); the leaf one.
  auto adds = [](int count) {
    // Nests to the right: adds(1) gives {"Add": [{"Column": "a"}, {"Column": "b"}]}, and each
    // further count replaces the second operand with another Add.
    std::string text;
    for (int i = 0; i < count; ++i) text += "{\"Add\": [{\"Column\": \"a\"}, ";
    text += "{\"Column\": \"b\"}";
    for (int i = 0; i < count; ++i) text += "]}";
    return text;
  };
  // 63 Adds use 126 levels and the innermost leaf one more, which makes exactly 127. With 64, the
  // array of the last Add would be level 128.
  EXPECT_EQ(error_of<Node>(adds(63)), "ok");
  // rfind with start position 0 tests for a prefix, so the column is left open.
  EXPECT_EQ(error_of<Node>(adds(64)).rfind("recursion limit exceeded at line 1 column ", 0), 0u);
}

TEST(JsonFromValue, RecordsFromAParsedValueCarryNoPosition) {
  // Reads in two steps, text to value and value to record, and marks a failure of the first step
  // with "parse: " so that it can't pass for a record error.
  auto read = [](std::string_view text) -> std::string {
    auto value = json::parse_json_value(text);
    if (!value.ok()) return "parse: " + value.error().detail();
    auto model = json::from_value<ModelDef>(*value);
    if (!model.ok()) return model.error().detail();
    return "ok:" + model->name;
  };
  EXPECT_EQ(read("{\"drift\": \"mu\"}"), "ok:custom");
  // A repeated key is accepted on this path because the first step has already reduced the object
  // to a value. Parsing straight into a record reports a duplicate field.
  EXPECT_EQ(read("{\"name\": \"gbm\", \"drift\": \"mu\", \"drift\": \"nu\"}"), "ok:gbm");
  EXPECT_EQ(read("{\"name\": \"x\"}"), "missing field `drift`");
  // The name at index 0 has a default, custom, so an empty array first fails at drift, index 1.
  // That is why [] and ["n"] give the same text.
  EXPECT_EQ(read("[]"), "invalid length 1, expected struct SdeModelDef with 4 elements");
  EXPECT_EQ(read("[\"n\"]"), "invalid length 1, expected struct SdeModelDef with 4 elements");
  EXPECT_EQ(read("[\"n\", \"d\"]"),
            "invalid length 2, expected struct SdeModelDef with 4 elements");
  // The third field takes null but may not be missing from an array, as the two-element case above
  // shows. The fourth, params, may be left off.
  EXPECT_EQ(read("[\"n\", \"d\", null]"), "ok:n");
  // Surplus elements are counted in full, so the length is 7. The text parser would have stopped
  // at the first one with "trailing characters".
  EXPECT_EQ(read("[\"n\", \"d\", null, {}, 1, 2, 3]"),
            "invalid length 7, expected fewer elements in array");
  EXPECT_EQ(read("{\"drift\": \"mu\", \"params\": {\"k\": \"x\"}}"),
            "invalid type: string \"x\", expected f64");
  EXPECT_EQ(read("5"), "invalid type: integer `5`, expected struct SdeModelDef");
  EXPECT_EQ(read("{\"drift\": null}"), "invalid type: null, expected a string");

  auto value = json::parse_json_value("{\"drift\": \"mu\", \"params\": {\"k\": 2}}");
  ASSERT_TRUE(value.ok());
  auto model = json::from_value<ModelDef>(*value);
  ASSERT_TRUE(model.ok());
  EXPECT_EQ(model->params.at("k"), 2.0);
}

TEST(JsonRecord, PairsAndNumberKeyedMaps) {
  // A pair is written as a two-element array. Signed integers serve as map keys in quotes, so -3
  // has to survive both reading and writing.
  const Pairs pairs = read_ok<Pairs>(
      "{\"entries\": [[\"a\", 1], [\"b\", 2.5]], \"flags\": {\"-3\": true, \"9\": false}}");
  ASSERT_EQ(pairs.entries.size(), 2u);
  EXPECT_EQ(pairs.entries[1], (std::pair<std::string, double>{"b", 2.5}));
  EXPECT_TRUE(pairs.flags.at(-3));
  EXPECT_EQ(json::to_compact(pairs),
            "{\"entries\":[[\"a\",1.0],[\"b\",2.5]],\"flags\":{\"-3\":true,\"9\":false}}");
  // A short pair is reported at its closing bracket and a long one at the surplus element, as for
  // records in array form.
  expect_errors<Pairs>({
      {"{\"entries\": [[\"a\"]], \"flags\": {}}",
       "invalid length 1, expected a tuple of size 2 at line 1 column 18"},
      {"{\"entries\": [[\"a\", 1, 2]], \"flags\": {}}", "trailing characters at line 1 column 23"},
      {"{\"entries\": [\"a\"], \"flags\": {}}",
       "invalid type: string \"a\", expected a tuple of size 2 at line 1 column 16"},
  });
}

// Every test record, written compact and pretty, reads back to the same value.
template <class T>
void expect_round_trip(const T& value) {
  // Each layout is read separately, so a failure prints the text that caused it.
  for (const std::string& text : {json::to_compact(value), json::to_pretty(value)}) {
    auto back = json::parse<T>(text);
    // ASSERT_TRUE leaves only this helper, not the calling test, and it needs a function returning
    // void. It must come before the dereference below, since a failed result has no value.
    ASSERT_TRUE(back.ok()) << text << ": " << back.error().display();
    // Relies on the operator== of each record, so a NaN can't be used here: it is unequal to
    // itself and is written as null.
    EXPECT_TRUE(*back == value) << text;
  }
}

TEST(JsonRoundTrip, TestRecordsReadBackInBothLayouts) {
  // The ends of the i64 range would lose digits if integers passed through a double on the way.
  expect_round_trip(
      Range{std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max()});
  expect_round_trip(Abc{1, 2, 3});
  FeeConfig fees;
  fees.default_fees = VenueFees{1.5, 2.5, "funding", 3, 0.01, FillType::Maker};
  // Quotes inside a map key check that keys are escaped like other strings.
  fees.per_venue["x \"quoted\""] = VenueFees{0.1, 0.2, std::nullopt, 0, 0, FillType::Taker};
  fees.symbol_venue[42] = "x";
  expect_round_trip(fees);
  // A very small and a very large number check that the written digits give back exactly the same
  // double.
  expect_round_trip(Slippage(VolumeImpact{1e-7, 1e16}));
  expect_round_trip(Slippage(SpreadBased{0.5}));
  expect_round_trip(Execution{3, ExecutionPrice(std::string("vwap\n")), false,
                              Orders{LimitOrder{1, TimeInForce(uint32_t{7})}, StopLoss{2}}});
  expect_round_trip(Execution{0, MidPrice{}, true, Orders{LimitOrder{1, Ioc{}}, std::nullopt}});
  expect_round_trip(Portfolio{{RiskRule(KillSwitch{"a", 5}), RiskRule(MaxDrawdown{20})},
                              Rebalance(Threshold{0.25})});
  expect_round_trip(Portfolio{{}, Rebalance(RebalanceNone{})});
  expect_round_trip(MonteCarlo{100, MonteCarloMethod(BlockBootstrap{5}), {0.1, 0.9}, 7, 1e6, true});
  // The empty level list has to be written out, because an omitted one is read as
  // default_levels().
  expect_round_trip(MonteCarlo{1, MonteCarloMethod(ReturnBootstrap{}), {}, std::nullopt, 0, false});
  // Goes through the kinds of literal that can be read back. The last string holds a control
  // character, which JSON requires to be escaped, and a two-byte UTF-8 letter.
  for (const Literal& literal :
       {Literal(NullLiteral{}), Literal(NaNLiteral{}), Literal(true), Literal(int64_t{-9}),
        Literal(2.0), Literal(std::string("\x01\xc3\xa9"))}) {
    expect_round_trip(literal);
  }
  Pairs pairs;
  // An empty name, a negative number close to the small end of the double range and, below, the
  // lowest i64 as a quoted key.
  pairs.entries = {{"", 0.0}, {"z", -1e-300}};
  pairs.flags = {{std::numeric_limits<int64_t>::min(), true}};
  expect_round_trip(pairs);
}

}  // namespace
}  // namespace kx_common::json_test
