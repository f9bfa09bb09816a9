/*
 * Pins the JSON form of the execution settings: which texts are read, what they become, how they
 * are written back and the exact message of a refusal. Most cases go through the shared helpers,
 * which parse a text, compare the value or the message without its position, and check that
 * compact and pretty output read back to the same value. Cases for one optional setting are built
 * by adding an entry to a minimal valid config. Records can be read from an object or from an
 * array by position, and some settings are left out of the output when they hold nothing beyond
 * the default.
 */
#include "kx_core/config/execution_config.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kx_core/tests/config_test_support.h"

namespace kx_core {
namespace {

using testing::expect_reads_and_writes;
using testing::expect_refusals;
using testing::expect_round_trip;
using testing::read_error;
using testing::read_message;
using testing::read_ok;

// Holds just the six keys that have no default. Dropping one of them makes the read fail, so tests
// that need a valid config start from this text.
constexpr std::string_view kRequired =
    R"({"signal_delay":1,"execution_price":"AtClose","max_position_pct":0.5,)"
    R"("allow_short":true,"allow_fractional":false,"skip_gap_bars":false})";

// kRequired with one more entry before the closing brace.
std::string with(std::string_view entry) {
  // Inserting at size - 1 puts the entry in front of the final brace, so the base text must end in
  // "}" with no space after it and must already have an entry for the comma to follow. The entry
  // is given without a comma. Repeating a key that is already there yields a duplicate, which the
  // refusal test uses.
  std::string text(kRequired);
  text.insert(text.size() - 1, std::string(",") + std::string(entry));
  return text;
}

TEST(ExecutionConfigJson, RequiredKeysAloneTakeTheDefaultsAndWriteEightKeys) {
  const ExecutionConfig config = read_ok<ExecutionConfig>(kRequired);
  EXPECT_EQ(config.signal_delay, 1u);
  EXPECT_EQ(config.execution_price.kind(), ExecutionPrice::Kind::AtClose);
  EXPECT_EQ(config.max_position_pct, 0.5);
  EXPECT_TRUE(config.allow_short);
  // The settings from here on are absent from the text, so these values are the reader's defaults.
  EXPECT_EQ(config.position_sizing_mode, PositionSizingMode::FractionOfEquity);
  EXPECT_FALSE(config.pyramiding);
  EXPECT_EQ(config.fill_model, FillModel{});
  EXPECT_FALSE(config.orders.any_set());

  // Defaults are not treated alike on writing. The sizing mode and pyramiding are written even at
  // their default, while a default fill model and an empty set of order rules are dropped, which
  // leaves eight of the ten keys.
  EXPECT_EQ(json::to_compact(config),
            R"({"signal_delay":1,"execution_price":"AtClose","max_position_pct":0.5,)"
            R"("allow_short":true,"allow_fractional":false,"skip_gap_bars":false,)"
            R"("position_sizing_mode":"FractionOfEquity","pyramiding":false})");

  // The array form reads the same; positions 7 to 10 may be left off.
  EXPECT_EQ(read_ok<ExecutionConfig>(R"([1, "AtClose", 0.5, true, false, false])"), config);
}

TEST(ExecutionConfigJson, RefusesMissingNullAndMalformedValues) {
  // Values are checked as they are read and missing keys after that, so {"signal_delay":-1} is
  // refused for -1 though other keys are missing too. When several keys are missing, the first in
  // field order is named, whatever the order of the text. An array of 5 stops before the sixth
  // required value, and an eleventh element is trailing text. A setting with a default may be
  // absent but not null. 4294967296 is one more than a u32 can hold.
  expect_refusals<ExecutionConfig>({
      {"{}", "missing field `signal_delay`"},
      {R"({"signal_delay":1,"execution_price":"AtClose","max_position_pct":0.5,)"
       R"("allow_short":true,"allow_fractional":false})",
       "missing field `skip_gap_bars`"},
      {R"({"execution_price":"AtClose","skip_gap_bars":true})", "missing field `signal_delay`"},
      {R"([1, "AtClose", 0.5, true, false])",
       "invalid length 5, expected struct ExecutionConfig with 10 elements"},
      {R"([1, "AtClose", 0.5, true, false, false, "Units", false, [0.0], {}, 1])",
       "trailing characters"},
      {"5", "invalid type: integer `5`, expected struct ExecutionConfig"},
      {"null", "invalid type: null, expected struct ExecutionConfig"},
      {with(R"("fill_model":null)"), "invalid type: null, expected struct FillModel"},
      {with(R"("orders":null)"), "invalid type: null, expected struct OrderConfig"},
      {with(R"("pyramiding":null)"), "invalid type: null, expected a boolean"},
      {with(R"("position_sizing_mode":null)"), "expected value"},
      {R"([1, "AtClose", 0.5, true, false, false, "Units", null])",
       "invalid type: null, expected a boolean"},
      {R"({"signal_delay":1,"execution_price":null})", "expected value"},
      {R"({"signal_delay":-1})", "invalid value: integer `-1`, expected u32"},
      {R"({"signal_delay":1.5})", "invalid type: floating point `1.5`, expected u32"},
      {R"({"signal_delay":4294967296})", "invalid value: integer `4294967296`, expected u32"},
      {R"({"execution_price":"AtClose","execution_price":"AtClose"})",
       "duplicate field `execution_price`"},
      {with(R"("allow_short":false)"), "duplicate field `allow_short`"},
      {with(R"("position_sizing_mode":"Notional")"),
       "unknown variant `Notional`, expected one of `FractionOfEquity`, `Units`, "
       "`FractionOfInitialCapital`"},
  });
  // A missing key is reported at the closing brace.
  EXPECT_EQ(read_error<ExecutionConfig>("{ }"), "missing field `signal_delay` at line 1 column 3");
}

TEST(ExecutionPriceJson, ReadsNamesAliasesAndCustomColumns) {
  // A variant without data reads from its bare name or from an object that maps the name to null.
  // The NextBar names are aliases: they read as the matching At value and are written back under
  // the At name, so "NextBarVwap" returns as "AtVwap". Custom carries a column name and so keeps
  // the object form in both directions.
  expect_reads_and_writes<ExecutionPrice>({
      {R"("AtClose")", ExecutionPrice::at_close(), R"("AtClose")"},
      {R"("NextBarClose")", ExecutionPrice::at_close(), R"("AtClose")"},
      {R"("AtOpen")", ExecutionPrice::at_open(), R"("AtOpen")"},
      {R"({"NextBarOpen": null})", ExecutionPrice::at_open(), R"("AtOpen")"},
      {R"("NextBarVwap")", ExecutionPrice::at_vwap(), R"("AtVwap")"},
      {R"({"MidPrice":null})", ExecutionPrice::mid_price(), R"("MidPrice")"},
      {R"({"Custom": "fair_value"})", ExecutionPrice::custom("fair_value"),
       R"({"Custom":"fair_value"})"},
  });
  EXPECT_EQ(ExecutionPrice::custom("fair_value").custom_column(), "fair_value");
  // Even a single entry is spread over lines in the pretty layout, with an indent of two spaces.
  EXPECT_EQ(json::to_pretty(ExecutionPrice::custom("c")), "{\n  \"Custom\": \"c\"\n}");
}

TEST(ExecutionPriceJson, RefusesOtherNamesAndShapes) {
  // The message lists the aliases next to the main names, in this fixed order.
  const std::string all_names =
      "expected one of `AtClose`, `NextBarClose`, `AtOpen`, `NextBarOpen`, `AtVwap`, "
      "`NextBarVwap`, `MidPrice`, `Custom`";
  // Names are case sensitive. Custom without a column and a plain name with a value other than
  // null are both refused, for opposite reasons. A variant object must hold exactly one entry, so
  // an empty one and one with a second key both end in "expected value", as do arrays, numbers and
  // booleans.
  expect_refusals<ExecutionPrice>({
      {R"("Custom")", "invalid type: unit variant, expected newtype variant"},
      {R"("atclose")", "unknown variant `atclose`, " + all_names},
      {R"({"Close": null})", "unknown variant `Close`, " + all_names},
      {R"({"Custom": 5})", "invalid type: integer `5`, expected a string"},
      {R"({"AtClose": 1})", "invalid type: integer `1`, expected unit"},
      {R"({"AtClose": null, "x": 1})", "expected value"},
      {"{}", "expected value"},
      {"[]", "expected value"},
      {"7", "expected value"},
      {"true", "expected value"},
  });
}

TEST(FillModelJson, FormsDefaultsAndOmission) {
  // The array form may stop after the rate, and the intra-bar price then takes its default,
  // SinglePoint.
  EXPECT_EQ(read_ok<FillModel>(R"([0.25])"), (FillModel{0.25, IntraBarPrice::SinglePoint}));
  // A whole number is accepted for a floating point field, so 1 reads as 1.0.
  EXPECT_EQ(
      read_ok<FillModel>(R"({"max_participation_rate": 1, "intra_bar_price": "TypicalPrice"})"),
      (FillModel{1.0, IntraBarPrice::TypicalPrice}));
  // The rate has no default. An empty array and an empty object both lack it, but the array is
  // refused by its length and the object by the name of the missing field.
  EXPECT_EQ(read_message<FillModel>("[]"),
            "invalid length 0, expected struct FillModel with 2 elements");
  EXPECT_EQ(read_message<FillModel>("{}"), "missing field `max_participation_rate`");
  EXPECT_EQ(read_message<FillModel>(R"("x")"),
            "invalid type: string \"x\", expected struct FillModel");
  EXPECT_EQ(read_message<FillModel>(R"([0.1, "Vwap"])"),
            "unknown variant `Vwap`, expected one of `SinglePoint`, `TypicalPrice`, "
            "`OhlcAverage`");

  // The fill model is left out of an execution config when it equals the default; -0.0 counts.
  struct Case {
    // JSON text of the fill model, added to the minimal config under its key.
    std::string fill_model;
    // Whether the key must show up again when the parsed config is written.
    bool written;
  };
  // Omission depends on the whole record, not on the rate alone: a zero rate with OhlcAverage
  // differs from the default and has to be written, or that choice would be lost on the next read.
  // -0.0 is dropped because it compares equal to 0.0.
  const std::vector<Case> cases = {
      {R"({"max_participation_rate": 0.0})", false},
      {R"({"max_participation_rate": -0.0, "intra_bar_price": "SinglePoint"})", false},
      {R"([0])", false},
      {R"({"max_participation_rate": 0.0, "intra_bar_price": "OhlcAverage"})", true},
      {R"({"max_participation_rate": 0.1})", true},
  };
  for (const Case& c : cases) {
    const ExecutionConfig config = read_ok<ExecutionConfig>(with("\"fill_model\":" + c.fill_model));
    const std::string text = json::to_compact(config);
    // Searching the whole text for the bare name is enough, since no other key or value in this
    // config contains it.
    EXPECT_EQ(text.find("fill_model") != std::string::npos, c.written) << c.fill_model;
  }
  ExecutionConfig config = read_ok<ExecutionConfig>(kRequired);
  // Once the record is written it is written in full, including a rate that is itself at its
  // default.
  config.fill_model = {0.0, IntraBarPrice::OhlcAverage};
  EXPECT_NE(json::to_compact(config).find(
                R"("fill_model":{"max_participation_rate":0.0,"intra_bar_price":"OhlcAverage"})"),
            std::string::npos);
}

TEST(OrderConfigJson, RulesReadFromObjectsOrArraysAndOnlySetRulesAreWritten) {
  // A missing key, an array that ends early and an explicit null all mean that the rule is not
  // set, so these three texts give equal values.
  EXPECT_EQ(read_ok<OrderConfig>("{}"), OrderConfig{});
  EXPECT_EQ(read_ok<OrderConfig>("[]"), OrderConfig{});
  EXPECT_EQ(read_ok<OrderConfig>("[null, null, null, null]"), OrderConfig{});

  // A rule may be null, unlike the fill model or the orders record as a whole. The null rule then
  // disappears from the output, and the whole number 5 comes back as 5.0.
  const OrderConfig only_take_profit =
      read_ok<OrderConfig>(R"({"stop_loss": null, "take_profit": {"profit_pct": 5}})");
  EXPECT_FALSE(only_take_profit.stop_loss);
  ASSERT_TRUE(only_take_profit.take_profit);
  EXPECT_EQ(only_take_profit.take_profit->profit_pct, 5.0);
  EXPECT_EQ(json::to_compact(only_take_profit), R"({"take_profit":{"profit_pct":5.0}})");

  // The stop loss is the second position, so a null has to hold the first place. The inner [2.5]
  // is the array form of the stop rule itself, which shows that array forms can be nested.
  const OrderConfig from_array = read_ok<OrderConfig>(R"([null, [2.5]])");
  ASSERT_TRUE(from_array.stop_loss);
  EXPECT_EQ(from_array.stop_loss->stop_pct, 2.5);
  EXPECT_FALSE(from_array.take_profit);
  // There are four rules, so a fifth element is refused even when it is null.
  EXPECT_EQ(read_message<OrderConfig>("[null, null, null, null, null]"), "trailing characters");
  // A repeated key is refused even when both values are null and the result would be the same.
  EXPECT_EQ(read_message<OrderConfig>(R"({"stop_loss": null, "stop_loss": null})"),
            "duplicate field `stop_loss`");
  EXPECT_EQ(read_message<OrderConfig>("true"),
            "invalid type: boolean `true`, expected struct OrderConfig");

  // No rule set: the key is left out of the execution config.
  for (const char* orders : {"{}", "[]"}) {
    const ExecutionConfig config =
        read_ok<ExecutionConfig>(with(std::string("\"orders\":") + orders));
    // An explicitly empty record is dropped just like an absent one, so reading and writing a
    // config removes it from the text.
    EXPECT_EQ(json::to_compact(config).find("orders"), std::string::npos) << orders;
  }
}

TEST(OrderRulesJson, DefaultsAndTheirMessages) {
  // Defaults inside a rule are written out, unlike a default fill model in the execution config: a
  // limit rule given just an offset gains its "GTC" in the output.
  const LimitOrderConfig limit = read_ok<LimitOrderConfig>(R"({"offset_bps": 10})");
  EXPECT_EQ(limit.time_in_force.kind(), TimeInForce::Kind::GTC);
  EXPECT_EQ(json::to_compact(limit), R"({"offset_bps":10.0,"time_in_force":"GTC"})");

  const TrailingStopConfig trailing = read_ok<TrailingStopConfig>(R"({"trail_pct": 3})");
  EXPECT_TRUE(trailing.use_high);
  EXPECT_EQ(json::to_compact(trailing), R"({"trail_pct":3.0,"use_high":true})");
  // In the array form the second position is use_high, here overriding its default of true.
  EXPECT_FALSE(read_ok<TrailingStopConfig>("[3, false]").use_high);

  // GTB carries a bar count, so its bare name is refused with the same message as a bare Custom
  // price. The count must be a whole number from 0 to 4294967295.
  expect_refusals<LimitOrderConfig>({
      {"{}", "missing field `offset_bps`"},
      {"[]", "invalid length 0, expected struct LimitOrderConfig with 2 elements"},
      {"1", "invalid type: integer `1`, expected struct LimitOrderConfig"},
      {R"({"offset_bps": 1, "time_in_force": "GTB"})",
       "invalid type: unit variant, expected newtype variant"},
      {R"({"offset_bps": 1, "time_in_force": {"GTB": -1}})",
       "invalid value: integer `-1`, expected u32"},
      {R"({"offset_bps": 1, "time_in_force": {"GTB": 1.5}})",
       "invalid type: floating point `1.5`, expected u32"},
      {R"({"offset_bps": 1, "time_in_force": {"GTB": 4294967296}})",
       "invalid value: integer `4294967296`, expected u32"},
      {R"({"offset_bps": 1, "time_in_force": "FOK"})",
       "unknown variant `FOK`, expected one of `GTC`, `GTB`, `IOC`"},
  });
  // Each of these rules has one required number. The length message follows the field count in its
  // wording: "1 element" for a stop loss or take profit, "2 elements" for a trailing stop.
  EXPECT_EQ(read_message<StopLossConfig>("{}"), "missing field `stop_pct`");
  EXPECT_EQ(read_message<StopLossConfig>("[]"),
            "invalid length 0, expected struct StopLossConfig with 1 element");
  EXPECT_EQ(read_message<StopLossConfig>("null"),
            "invalid type: null, expected struct StopLossConfig");
  EXPECT_EQ(read_message<TakeProfitConfig>("{}"), "missing field `profit_pct`");
  EXPECT_EQ(read_message<TakeProfitConfig>("[]"),
            "invalid length 0, expected struct TakeProfitConfig with 1 element");
  EXPECT_EQ(read_message<TakeProfitConfig>(R"("x")"),
            "invalid type: string \"x\", expected struct TakeProfitConfig");
  EXPECT_EQ(read_message<TrailingStopConfig>("{}"), "missing field `trail_pct`");
  EXPECT_EQ(read_message<TrailingStopConfig>("[]"),
            "invalid length 0, expected struct TrailingStopConfig with 2 elements");
  // The default of use_high applies when the value is left out; null does not stand for it.
  EXPECT_EQ(read_message<TrailingStopConfig>("[1, null]"),
            "invalid type: null, expected a boolean");
}

TEST(TimeInForceJson, ReadsAndWritesEachVariant) {
  // GTB keeps its count in the object form, and a count of 0 is read and written like any other.
  expect_reads_and_writes<TimeInForce>({
      {R"("GTC")", TimeInForce::gtc(), R"("GTC")"},
      {R"({"GTC": null})", TimeInForce::gtc(), R"("GTC")"},
      {R"({"GTB": 3})", TimeInForce::gtb(3), R"({"GTB":3})"},
      {R"({"GTB": 0})", TimeInForce::gtb(0), R"({"GTB":0})"},
      {R"("IOC")", TimeInForce::ioc(), R"("IOC")"},
  });
  EXPECT_EQ(TimeInForce::gtb(3).gtb_bars(), 3u);
}

TEST(ExecutionConfigJson, EverySettingRoundTripsInBothLayouts) {
  ExecutionConfig config;
  // The values are picked to strain the writer: the largest u32, a column name with quotes and a
  // newline that must be escaped, and a small fraction that must keep its exact value. The
  // optional settings all differ from their defaults, so a key lost in writing would make the
  // value read back unequal.
  config.signal_delay = 4294967295u;
  config.execution_price = ExecutionPrice::custom("mid \"quoted\"\n");
  config.max_position_pct = 1e-7;
  config.allow_short = true;
  config.allow_fractional = true;
  config.skip_gap_bars = true;
  config.position_sizing_mode = PositionSizingMode::FractionOfInitialCapital;
  config.pyramiding = true;
  config.fill_model = {0.1, IntraBarPrice::TypicalPrice};
  config.orders.limit_entry = LimitOrderConfig{12.5, TimeInForce::gtb(7)};
  config.orders.stop_loss = StopLossConfig{2.0};
  config.orders.take_profit = TakeProfitConfig{4.0};
  config.orders.trailing_stop = TrailingStopConfig{1.5, false};
  expect_round_trip(config);

  // The second pass covers what the first could not hold at the same time: variants without data
  // and an unset rule among set ones. The arrow access relies on limit_entry having been set
  // above.
  config.orders.limit_entry->time_in_force = TimeInForce::ioc();
  config.orders.take_profit.reset();
  config.execution_price = ExecutionPrice::mid_price();
  config.position_sizing_mode = PositionSizingMode::Units;
  expect_round_trip(config);
}

TEST(ExecutionConfigJson, PrettyLayoutNestsDataVariantsAndRules) {
  ExecutionConfig config = read_ok<ExecutionConfig>(kRequired);
  config.execution_price = ExecutionPrice::custom("c");
  config.orders.limit_entry = LimitOrderConfig{5.0, TimeInForce::gtb(2)};
  // Keys follow the field order, and each nested record or data variant indents by two more
  // spaces. The default fill model and the three unset rules leave no trace, so "orders" holds a
  // single entry.
  EXPECT_EQ(json::to_pretty(config),
            "{\n"
            "  \"signal_delay\": 1,\n"
            "  \"execution_price\": {\n"
            "    \"Custom\": \"c\"\n"
            "  },\n"
            "  \"max_position_pct\": 0.5,\n"
            "  \"allow_short\": true,\n"
            "  \"allow_fractional\": false,\n"
            "  \"skip_gap_bars\": false,\n"
            "  \"position_sizing_mode\": \"FractionOfEquity\",\n"
            "  \"pyramiding\": false,\n"
            "  \"orders\": {\n"
            "    \"limit_entry\": {\n"
            "      \"offset_bps\": 5.0,\n"
            "      \"time_in_force\": {\n"
            "        \"GTB\": 2\n"
            "      }\n"
            "    }\n"
            "  }\n"
            "}");
}

}  // namespace
}  // namespace kx_core
