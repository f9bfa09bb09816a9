/*
 * Checks how portfolio JSON is read into strategy slots, risk rules and a rebalancing rule, and
 * which message each malformed text produces. Records may be written as objects or as positional
 * arrays, and the rules are tagged unions whose tag sits under "type" or in the first array
 * element. Small builders wrap a fragment in an otherwise valid portfolio, so that a failure comes
 * from the fragment. The tests then compare the value read, the bare message, or the message with
 * its line and column.
 */
#include "kx_core/config/portfolio_config.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kx_core/tests/config_test_support.h"

namespace kx_core {
namespace {

using testing::read_error;
using testing::read_message;
using testing::read_ok;

// The text is pasted in unparsed, so it may be malformed on purpose or hold several rules
// separated by commas.
std::string with_rule(const std::string& rule) {
  return R"({"strategies": [], "risk_rules": [)" + rule + "]}";
}
std::string with_rebalance(const std::string& rule) {
  return R"({"strategies": [], "rebalance": )" + rule + "}";
}
// Fills the strategies list, the one field an object portfolio cannot leave out.
std::string with_slot(const std::string& slot) { return R"({"strategies": [)" + slot + "]}"; }

TEST(PortfolioJson, DefaultsAndBothForms) {
  // No slots, no risk rules and no rebalancing: the value that optional fields must fall back to
  // when the text omits them.
  const PortfolioJson empty{};
  EXPECT_EQ(read_ok<PortfolioJson>(R"({"strategies": []})"), empty);
  // The outer array is the portfolio itself and the inner one its strategies list; the two later
  // elements are left off and take their defaults.
  EXPECT_EQ(read_ok<PortfolioJson>("[[]]"), empty);
  // An unknown key is skipped together with its nested value, and blanks around the document are
  // accepted.
  EXPECT_EQ(read_ok<PortfolioJson>(R"( {"note": {"x": [1]}, "strategies": []} )"), empty);
  EXPECT_TRUE(std::holds_alternative<NoRebalance>(empty.rebalance));

  // Mixes object and array forms within one document, puts keys out of order and adds an unknown
  // one. The strategy_json value is a JSON string, so its escaped quotes are decoded but its
  // content stays text. Whole numbers and exponents both read as doubles: 1 becomes 1.0 and 5e1
  // becomes 50.0.
  const std::string full = R"({
    "rebalance": {"type": "Threshold", "drift_pct": 2.5},
    "strategies": [
      {"name": "a", "strategy_json": "{\"name\": \"a\"}", "weight": 0.75, "extra": null},
      ["b", "{}", 1]
    ],
    "risk_rules": [
      {"type": "MaxDrawdown", "threshold_pct": 20},
      {"max_loss_pct": 10.5, "strategy": "a", "type": "StrategyKillSwitch"},
      ["MaxGrossExposure", 150],
      {"type": "MaxNetExposure", "max_pct": 5e1}
    ]
  })";
  auto read = parse_json_portfolio_json(full);
  ASSERT_TRUE(read.ok()) << read.error().display();
  const PortfolioJson expected{
      {StrategySlotJson{"a", R"({"name": "a"})", 0.75}, StrategySlotJson{"b", "{}", 1.0}},
      {MaxDrawdownRule{20.0}, StrategyKillSwitchRule{"a", 10.5}, MaxGrossExposureRule{150.0},
       MaxNetExposureRule{50.0}},
      ThresholdRebalance{2.5}};
  EXPECT_EQ(*read, expected);
  // The same value must also survive being written out and read back.
  testing::expect_round_trip(expected);

  // The array form, trailing fields left off or given.
  EXPECT_EQ(read_ok<PortfolioJson>(R"([[["x", "{}", 2]], [["MaxDrawdown", 5]]])"),
            (PortfolioJson{{StrategySlotJson{"x", "{}", 2.0}}, {MaxDrawdownRule{5.0}}, {}}));
  // The third array element is the rebalancing rule, so the two lists before it must be given even
  // when empty.
  EXPECT_EQ(read_ok<PortfolioJson>(R"([[], [], ["Periodic", 7]])"),
            (PortfolioJson{{}, {}, PeriodicRebalance{7}}));
}

// The tag may come after the fields it governs, so the fields cannot be interpreted until the
// whole object has been seen. 4294967295 is the largest value every_n_bars can hold. Reading
// checks the type but not whether the number makes sense: 0 bars and a negative drift both pass. A
// None object may carry every_n_bars, which is ignored.
TEST(PortfolioJson, RebalanceForms) {
  struct Case {
    std::string rule;
    RebalanceJson expected;
  };
  const std::vector<Case> cases = {
      {R"({"every_n_bars": 24, "type": "Periodic", "note": 1})", PeriodicRebalance{24}},
      {R"(["Periodic", 24])", PeriodicRebalance{24}},
      {R"({"type": "Periodic", "every_n_bars": 4294967295})", PeriodicRebalance{4294967295u}},
      {R"({"type": "Periodic", "every_n_bars": 0})", PeriodicRebalance{0}},
      {R"({"type": "None", "every_n_bars": 5})", NoRebalance{}},
      {R"(["None"])", NoRebalance{}},
      {R"({"type": "None"})", NoRebalance{}},
      {R"({"drift_pct": 3, "type": "Threshold"})", ThresholdRebalance{3.0}},
      {R"(["Threshold", -1.5e-3])", ThresholdRebalance{-1.5e-3}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(read_ok<PortfolioJson>(with_rebalance(c.rule)).rebalance, c.expected) << c.rule;
  }
}

// Fields that belong to another rule kind are treated as unknown: max_pct holds a string beside
// MaxDrawdown and is skipped without a type check. A negative percentage is read as it stands.
TEST(PortfolioJson, RiskRuleForms) {
  struct Case {
    std::string rule;
    RiskRuleJson expected;
  };
  const std::vector<Case> cases = {
      {R"({"type": "MaxDrawdown", "threshold_pct": 20})", MaxDrawdownRule{20.0}},
      {R"({"threshold_pct": 0.5, "type": "MaxDrawdown", "max_pct": "ignored"})",
       MaxDrawdownRule{0.5}},
      {R"(["MaxDrawdown", 1e1])", MaxDrawdownRule{10.0}},
      {R"(["StrategyKillSwitch", "s", 3])", StrategyKillSwitchRule{"s", 3.0}},
      {R"({"type": "MaxGrossExposure", "max_pct": 120.5})", MaxGrossExposureRule{120.5}},
      {R"({"type": "MaxNetExposure", "max_pct": 50})", MaxNetExposureRule{50.0}},
      {R"(["MaxNetExposure", -7])", MaxNetExposureRule{-7.0}},
  };
  for (const Case& c : cases) {
    const PortfolioJson read = read_ok<PortfolioJson>(with_rule(c.rule));
    // Stops the test before risk_rules[0] is read from an empty list.
    ASSERT_EQ(read.risk_rules.size(), 1u) << c.rule;
    EXPECT_EQ(read.risk_rules[0], c.expected) << c.rule;
  }
}

// Covers the portfolio record and the slot record, whose messages are compared without their
// position. Leaving a field out differs from writing null: an omitted rebalance takes its default,
// while null is refused as the wrong type. Slots have no optional fields, so a two-element slot
// array fails with length 2, whereas a portfolio array may stop after strategies.
TEST(PortfolioJson, RecordMessages) {
  struct Case {
    std::string text;
    std::string message;
  };
  // When several fields are absent, the first in declaration order is named, so an empty slot
  // reports name. A repeated key is refused when it is met: the slot with two names reports the
  // duplicate, not its missing strategy_json. Surplus elements in these arrays give "trailing
  // characters".
  const std::vector<Case> cases = {
      {"[]", "invalid length 0, expected struct PortfolioJson with 3 elements"},
      {R"("x")", "invalid type: string \"x\", expected struct PortfolioJson"},
      {"null", "invalid type: null, expected struct PortfolioJson"},
      {R"({"strategies": [], "strategies": []})", "duplicate field `strategies`"},
      {R"({"strategies": [], "risk_rules": [], "risk_rules": []})", "duplicate field `risk_rules`"},
      {R"({"strategies": [], "rebalance": {"type": "None"}, "rebalance": {"type": "None"}})",
       "duplicate field `rebalance`"},
      {R"({"strategies": null})", "invalid type: null, expected a sequence"},
      {R"({"strategies": {}})", "invalid type: map, expected a sequence"},
      {R"({"strategies": [], "risk_rules": null})", "invalid type: null, expected a sequence"},
      {R"({"strategies": [], "rebalance": null})",
       "invalid type: null, expected internally tagged enum RebalanceJson"},
      {R"([[], [], null])", "invalid type: null, expected internally tagged enum RebalanceJson"},
      {R"([[], [], {"type": "None"}, 1])", "trailing characters"},
      {with_slot(R"({"name": "a", "strategy_json": {}, "weight": 1})"),
       "invalid type: map, expected a string"},
      {with_slot("{}"), "missing field `name`"},
      {with_slot(R"({"weight": 1, "strategy_json": "{}"})"), "missing field `name`"},
      {with_slot(R"({"name": "a", "weight": 1})"), "missing field `strategy_json`"},
      {with_slot(R"({"name": "a", "strategy_json": "{}"})"), "missing field `weight`"},
      {with_slot(R"({"name": "a", "name": "b"})"), "duplicate field `name`"},
      {with_slot(R"({"name": 1, "strategy_json": "{}", "weight": 1})"),
       "invalid type: integer `1`, expected a string"},
      {with_slot(R"({"name": "a", "strategy_json": "{}", "weight": "1"})"),
       "invalid type: string \"1\", expected f64"},
      {with_slot(R"({"name": "a", "strategy_json": "{}", "weight": null})"),
       "invalid type: null, expected f64"},
      {with_slot(R"(["a"])"), "invalid length 1, expected struct StrategySlotJson with 3 elements"},
      {with_slot(R"(["a", "{}"])"),
       "invalid length 2, expected struct StrategySlotJson with 3 elements"},
      {with_slot("[]"), "invalid length 0, expected struct StrategySlotJson with 3 elements"},
      {with_slot(R"(["a", "{}", 1, 2])"), "trailing characters"},
      {with_slot("5"), "invalid type: integer `5`, expected struct StrategySlotJson"},
  };
  for (const Case& c : cases) EXPECT_EQ(read_message<PortfolioJson>(c.text), c.message) << c.text;
}

// Covers faults in the tag and in the fields it selects. Array lengths in these messages leave the
// tag out: ["Periodic"] has length 0 and ["Periodic", 24, 1] has length 2 where 1 is expected.
// Unlike the plain records, surplus elements here are reported as a length, not as trailing
// characters.
TEST(PortfolioJson, TaggedRuleMessages) {
  const std::string risk_variants =
      "expected one of `MaxDrawdown`, `StrategyKillSwitch`, `MaxGrossExposure`, "
      "`MaxNetExposure`";
  struct Case {
    std::string text;
    std::string message;
  };
  // An integer field refuses a number written with a point or an exponent, even a whole one: 24.0
  // and 1e2 both fail, and 1e2 is echoed as 100.0. A negative or too large integer is an invalid
  // value rather than an invalid type. Tags are case-sensitive, and a bare string is no rule, not
  // even "None".
  const std::vector<Case> cases = {
      // Rebalancing rule.
      {with_rebalance(R"("None")"),
       "invalid type: string \"None\", expected internally tagged enum RebalanceJson"},
      {with_rebalance("3"),
       "invalid type: integer `3`, expected internally tagged enum RebalanceJson"},
      {with_rebalance("{}"), "missing field `type`"},
      {with_rebalance("[]"), "missing field `type`"},
      {with_rebalance(R"({"type": "periodic", "every_n_bars": 1})"),
       "unknown variant `periodic`, expected one of `None`, `Periodic`, `Threshold`"},
      {with_rebalance(R"({"type": 1})"), "invalid type: integer `1`, expected variant identifier"},
      {with_rebalance(R"([null])"), "invalid type: null, expected variant identifier"},
      {with_rebalance(R"({"type": "None", "type": "None"})"), "duplicate field `type`"},
      {with_rebalance(R"(["Periodic"])"),
       "invalid length 0, expected struct variant RebalanceJson::Periodic with 1 element"},
      {with_rebalance(R"(["Threshold"])"),
       "invalid length 0, expected struct variant RebalanceJson::Threshold with 1 element"},
      {with_rebalance(R"(["Periodic", 24, 1])"),
       "invalid length 2, expected 1 element in sequence"},
      {with_rebalance(R"(["None", 5])"), "invalid length 1, expected 0 elements in sequence"},
      {with_rebalance(R"({"type": "Periodic"})"), "missing field `every_n_bars`"},
      {with_rebalance(R"({"type": "Periodic", "every_n_bars": 1, "every_n_bars": 2})"),
       "duplicate field `every_n_bars`"},
      {with_rebalance(R"({"type": "Periodic", "every_n_bars": -1})"),
       "invalid value: integer `-1`, expected u32"},
      {with_rebalance(R"({"type": "Periodic", "every_n_bars": 4294967296})"),
       "invalid value: integer `4294967296`, expected u32"},
      {with_rebalance(R"({"type": "Periodic", "every_n_bars": 24.0})"),
       "invalid type: floating point `24.0`, expected u32"},
      {with_rebalance(R"(["Periodic", 1e2])"),
       "invalid type: floating point `100.0`, expected u32"},
      {with_rebalance(R"({"type": "Threshold", "drift_pct": "5"})"),
       "invalid type: string \"5\", expected f64"},
      // Risk rules.
      {with_rule(R"("MaxDrawdown")"),
       "invalid type: string \"MaxDrawdown\", expected internally tagged enum RiskRuleJson"},
      {with_rule("null"), "invalid type: null, expected internally tagged enum RiskRuleJson"},
      {with_rule(R"({"MaxDrawdown": {"threshold_pct": 20}})"), "missing field `type`"},
      {with_rule("[]"), "missing field `type`"},
      {with_rule(R"({"type": "maxDrawdown", "threshold_pct": 20})"),
       "unknown variant `maxDrawdown`, " + risk_variants},
      {with_rule(R"(["Bogus"])"), "unknown variant `Bogus`, " + risk_variants},
      {with_rule(R"({"type": true})"), "invalid type: boolean `true`, expected variant identifier"},
      {with_rule(R"({"type": "MaxDrawdown", "threshold_pct": 20, "type": "MaxDrawdown"})"),
       "duplicate field `type`"},
      {with_rule(R"({"type": "MaxDrawdown"})"), "missing field `threshold_pct`"},
      {with_rule(R"({"type": "StrategyKillSwitch", "max_loss_pct": 10})"),
       "missing field `strategy`"},
      {with_rule(R"({"type": "StrategyKillSwitch"})"), "missing field `strategy`"},
      {with_rule(R"({"type": "StrategyKillSwitch", "strategy": "a"})"),
       "missing field `max_loss_pct`"},
      {with_rule(R"({"type": "StrategyKillSwitch", "strategy": 5, "max_loss_pct": 1})"),
       "invalid type: integer `5`, expected a string"},
      {with_rule(R"({"type": "MaxGrossExposure", "max_pct": 1, "max_pct": 2})"),
       "duplicate field `max_pct`"},
      {with_rule(R"({"type": "MaxNetExposure", "max_pct": null})"),
       "invalid type: null, expected f64"},
      {with_rule(R"(["StrategyKillSwitch", "a"])"),
       "invalid length 1, expected struct variant RiskRuleJson::StrategyKillSwitch with 2 "
       "elements"},
      {with_rule(R"(["StrategyKillSwitch"])"),
       "invalid length 0, expected struct variant RiskRuleJson::StrategyKillSwitch with 2 "
       "elements"},
      {with_rule(R"(["MaxDrawdown"])"),
       "invalid length 0, expected struct variant RiskRuleJson::MaxDrawdown with 1 element"},
      {with_rule(R"(["MaxGrossExposure"])"),
       "invalid length 0, expected struct variant RiskRuleJson::MaxGrossExposure with 1 element"},
      {with_rule(R"(["MaxNetExposure"])"),
       "invalid length 0, expected struct variant RiskRuleJson::MaxNetExposure with 1 element"},
      {with_rule(R"(["StrategyKillSwitch", "a", 1, 2])"),
       "invalid length 3, expected 2 elements in sequence"},
      {with_rule(R"(["MaxDrawdown", 1, 2])"), "invalid length 2, expected 1 element in sequence"},
      // The first failing rule ends the read.
      {with_rule(R"({"type": "MaxDrawdown", "threshold_pct": 1}, {"type": "X"})"),
       "unknown variant `X`, " + risk_variants},
  };
  for (const Case& c : cases) EXPECT_EQ(read_message<PortfolioJson>(c.text), c.message) << c.text;
}

// Positions count lines from 1 and name the last column consumed, so empty input fails at column
// 0.
TEST(PortfolioJson, MessagePositions) {
  struct Case {
    std::string text;
    std::string error;
  };
  // A missing field is placed at the brace that closes its object: column 2 for the empty object,
  // and column 39 of the second line for the rule, as a newline restarts the count. An unknown tag
  // is placed at its closing quote, column 52. The bad 1.5 ends at column 72 but is reported at
  // 73, the closing brace, because held fields are converted once the rule is complete.
  const std::vector<Case> cases = {
      {"{}", "missing field `strategies` at line 1 column 2"},
      {"", "EOF while parsing a value at line 1 column 0"},
      {R"({"strategies": []} x)", "trailing characters at line 1 column 20"},
      {"{\"strategies\": [],\n \"risk_rules\": [{\"type\": \"MaxDrawdown\"}]}",
       "missing field `threshold_pct` at line 2 column 39"},
      {R"({"strategies": [], "rebalance": {"type": "Sometimes"}})",
       "unknown variant `Sometimes`, expected one of `None`, `Periodic`, `Threshold` at line 1 "
       "column 52"},
      {R"({"strategies": [], "rebalance": {"type": "Periodic", "every_n_bars": 1.5}})",
       "invalid type: floating point `1.5`, expected u32 at line 1 column 73"},
  };
  for (const Case& c : cases) EXPECT_EQ(read_error<PortfolioJson>(c.text), c.error) << c.text;
}

// Calls the rule readers directly on a reader, without a portfolio around them.
TEST(PortfolioJson, RuleReadersAtTheReaderPosition) {
  {
    json::Reader reader(R"( {"type": "StrategyKillSwitch", "strategy": "a", "max_loss_pct": 4} )");
    RiskRuleJson rule;
    ASSERT_TRUE(deserialize_risk_rule_json(reader, rule));
    // The rule reader stops after its own value; finish then has to accept the blank that is left.
    EXPECT_TRUE(reader.finish());
    EXPECT_EQ(rule, (RiskRuleJson{StrategyKillSwitchRule{"a", 4.0}}));
  }
  {
    json::Reader reader(R"(["Threshold", 1])");
    RebalanceJson rule;
    ASSERT_TRUE(deserialize_rebalance_json(reader, rule));
    EXPECT_EQ(rule, (RebalanceJson{ThresholdRebalance{1.0}}));
  }
  {
    // The text ends right after the tag value, at column 20. The cut-off object is reported rather
    // than the absent drift_pct, since missing fields are looked for only after the closing brace.
    json::Reader reader(R"({"type": "Threshold")");
    RebalanceJson rule;
    EXPECT_FALSE(deserialize_rebalance_json(reader, rule));
    EXPECT_EQ(reader.error().text(), "EOF while parsing an object at line 1 column 20");
  }
}

// The lookup neither folds case nor trims: a lower-case tag, a trailing space and an empty string
// are all refused.
TEST(PortfolioJson, RiskRuleTagsMatchByteForByte) {
  struct Case {
    std::string tag;
    // An empty optional means the tag must be refused.
    std::optional<RiskRuleKind> kind;
  };
  const std::vector<Case> cases = {
      {"MaxDrawdown", RiskRuleKind::MaxDrawdown},
      {"StrategyKillSwitch", RiskRuleKind::StrategyKillSwitch},
      {"MaxGrossExposure", RiskRuleKind::MaxGrossExposure},
      {"MaxNetExposure", RiskRuleKind::MaxNetExposure},
      {"maxdrawdown", std::nullopt},
      {"MaxDrawdown ", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    auto kind = risk_rule_json_variant_from_str(c.tag);
    if (c.kind) {
      ASSERT_TRUE(kind.ok()) << c.tag;
      EXPECT_EQ(*kind, *c.kind);
    } else {
      ASSERT_FALSE(kind.ok()) << c.tag;
      // The refused tag is echoed unchanged, so a trailing space stays visible between the
      // backquotes.
      EXPECT_EQ(kind.error().detail(),
                "unknown variant `" + c.tag +
                    "`, expected one of `MaxDrawdown`, `StrategyKillSwitch`, "
                    "`MaxGrossExposure`, `MaxNetExposure`");
    }
  }
}

}  // namespace
}  // namespace kx_core

namespace kx_core {
namespace {

// The entries held beside the tag are read like any other value: escapes decoded in keys,
// nesting counted, the tag checked as soon as it is read.
TEST(PortfolioJson, HeldRuleEntries) {
  using testing::read_error;
  // Builds arrays nested to the given depth with nothing inside: nested(2) is [[]].
  const auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  // The portfolio object, the rule list and the rule open three levels before the held value.
  const std::string rule_prefix = R"({"strategies": [], "risk_rules": [)";
  // Three open levels plus 124 make 127, which is accepted; 125 reaches 128 and is refused at the
  // bracket that goes too deep, column 83 + 125 = 208. In the array form the held value starts
  // after column 53, giving 178, and the depth fault comes before the complaint about a surplus
  // element. The escapes spell type, threshold_pct and MaxDrawdown, so tags and keys are matched
  // after decoding. The integer text -0 is held as the floating point -0.0, which a u32 refuses.
  const std::vector<testing::RefusalCase> cases = {
      {rule_prefix + R"({"\u0074ype": "MaxDrawdown", "threshold\u005fpct": 2}]})", "<read>"},
      {rule_prefix + R"({"type": "Max\u0044rawdown", "threshold_pct": 2}]})", "<read>"},
      {rule_prefix + R"({"type": "MaxDrawdown", "threshold_pct": 2, "x": )" + nested(124) + "}]}",
       "<read>"},
      {rule_prefix + R"({"type": "MaxDrawdown", "threshold_pct": 2, "x": )" + nested(125) + "}]}",
       "recursion limit exceeded at line 1 column 208"},
      {rule_prefix + R"(["MaxDrawdown", 2, )" + nested(125) + "]]}",
       "recursion limit exceeded at line 1 column 178"},
      // An unknown tag ends the read before a later fault; a fault before the tag comes first.
      {R"({"strategies": [], "rebalance": {"type": "Bogus", "every_n_bars": x}})",
       "unknown variant `Bogus`, expected one of `None`, `Periodic`, `Threshold` at line 1 "
       "column 48"},
      {R"({"strategies": [], "rebalance": {"every_n_bars": x, "type": "Bogus"}})",
       "expected value at line 1 column 50"},
      // A second tag is refused at its key, before its value is looked at.
      {R"({"strategies": [], "rebalance": {"type": "None", "type": 1}})",
       "duplicate field `type` at line 1 column 55"},
      // Faults in held elements are placed at the closing bracket.
      {R"({"strategies": [], "rebalance": ["Periodic", 1.5]})",
       "invalid type: floating point `1.5`, expected u32 at line 1 column 49"},
      {R"({"strategies": [], "rebalance": {"type": "Periodic", "every_n_bars": -0}})",
       "invalid type: floating point `-0.0`, expected u32 at line 1 column 72"},
  };
  // An accepted text is expected to yield the word read in angle brackets in place of an error, so
  // one table holds both outcomes.
  for (const testing::RefusalCase& c : cases) {
    EXPECT_EQ(read_error<PortfolioJson>(c.text), c.message) << c.text;
  }
}

}  // namespace
}  // namespace kx_core
