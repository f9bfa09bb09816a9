/*
 * Feeds JSON text to parse_json_strategy_def and checks either the StrategyDef that comes back or
 * the exact error detail, including its line and column. Most tests build the text with Keys,
 * changing one value and keeping the rest valid, and pass it to read_ok or read_error. Where a
 * column matters, the text is a fixed prefix plus a short fragment, so the expected column is the
 * prefix length plus an offset in the fragment. Reading is kept apart from validation: odd ranges,
 * mismatched names and blank names must get through here.
 */
#include "kx_strategy/strategy_def.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kx_strategy {
namespace {

using kx_expr::ExprKind;

// Turns the outcome into one string, so that success ("ok") and failure (the error detail) can
// both be compared with EXPECT_EQ.
std::string read_error(std::string_view text) {
  auto result = parse_json_strategy_def(text);
  if (result.ok()) return "ok";
  // EXPECT rather than ASSERT, because the fatal gtest macros can only be used in functions
  // returning void.
  EXPECT_EQ(result.error().kind(), kx_common::DataError::Kind::Json);
  return result.error().detail();
}

// On failure this records a test failure and hands back a default StrategyDef, so the caller keeps
// running. Callers therefore check sizes with ASSERT_EQ before they index into vectors or maps
// that might be empty.
StrategyDef read_ok(std::string_view text) {
  auto result = parse_json_strategy_def(text);
  EXPECT_TRUE(result.ok()) << text << ": " << (result.ok() ? "" : result.error().display());
  return result.ok() ? std::move(result).value() : StrategyDef{};
}

// A definition with the given values for its six keys; an empty value leaves the key out.
struct Keys {
  // Each field holds raw JSON text, not a plain value, so a string needs its own quotes. Nothing
  // is escaped, which lets a test slip extra keys or broken syntax into the document through a
  // value.
  std::string name = R"("s")";
  std::string signals = R"({"entry": {"Column": "close"}})";
  std::string position_sizing = R"({"Literal": {"Float64": 1.0}})";
  std::string parameters = "{}";
  std::string constraints = "[]";
  std::string metadata = "{}";

  // Writes the keys in a fixed order on a single line as long as the values contain no newline.
  // Tests that compute columns from the length of this text depend on that.
  std::string text() const {
    std::string out = "{";
    const auto add = [&](const char* key, const std::string& value) {
      if (value.empty()) return;
      // A size above 1 means that something already follows the opening brace. Testing the size
      // rather than the key keeps the commas right even when name, the first key, is left out.
      if (out.size() > 1) out += ", ";
      out += "\"" + std::string(key) + "\": " + value;
    };
    add("name", name);
    add("signals", signals);
    add("position_sizing", position_sizing);
    add("parameters", parameters);
    add("constraints", constraints);
    add("metadata", metadata);
    return out + "}";
  }
};

TEST(StrategyDefJson, SmallestDefinitionReads) {
  const StrategyDef def = read_ok(Keys{}.text());
  EXPECT_EQ(def.name, "s");
  ASSERT_EQ(def.signals.size(), 1u);
  EXPECT_EQ(def.signals.at("entry").kind(), ExprKind::Column);
  EXPECT_EQ(def.position_sizing.literal(), LiteralValue::float64(1.0));
  EXPECT_TRUE(def.parameters.empty());
  EXPECT_TRUE(def.constraints.empty());
  EXPECT_FALSE(def.metadata.description.has_value());
  // Emptiness and blank names are left to validation.
  Keys blank;
  // The quotes make this a non-empty field, so the key is still written, with a JSON string of two
  // spaces as its value.
  blank.name = R"("  ")";
  blank.signals = "{}";
  EXPECT_EQ(read_error(blank.text()), "ok");
}

TEST(StrategyDefJson, MissingKeysAreNamedInDeclarationOrder) {
  // Pointers to members let one loop blank each field in turn while the others keep their valid
  // defaults.
  const std::vector<std::pair<std::string, std::string Keys::*>> keys = {
      {"name", &Keys::name},
      {"signals", &Keys::signals},
      {"position_sizing", &Keys::position_sizing},
      {"parameters", &Keys::parameters},
      {"constraints", &Keys::constraints},
      {"metadata", &Keys::metadata}};
  for (const auto& [name, member] : keys) {
    Keys without;
    without.*member = "";
    const std::string text = without.text();
    // The missing key is noticed only at the closing brace, which is the last character, so the
    // column equals the length of the text.
    EXPECT_EQ(read_error(text), "missing field `" + name + "` at line 1 column " +
                                    std::to_string(text.size()));
  }
  // Several keys are missing here and the first in declaration order is named, whatever order the
  // present keys have. The text is 35 characters long, hence column 35.
  EXPECT_EQ(read_error(R"({"metadata": {}, "constraints": []})"),
            "missing field `name` at line 1 column 35");
  EXPECT_EQ(read_error(R"({"name": "a", "parameters": {}})"),
            "missing field `signals` at line 1 column 31");
}

TEST(StrategyDefJson, RecordAndMapRules) {
  Keys twice;
  // The value carries a second name key with it. In the text {"name": "a", "name": the second key
  // ends at column 20, so the duplicate is reported at the key, before its value is read.
  twice.name = R"("a", "name": "b")";
  EXPECT_EQ(read_error(twice.text()), "duplicate field `name` at line 1 column 20");
  // A signal key given twice keeps its last expression; unknown keys are skipped.
  Keys repeated;
  repeated.signals = R"({"x": {"Column": "a"}, "x": {"Column": "b"}})";
  // The value closes the metadata object and then adds an unknown top-level key, so skipping is
  // exercised on a nested value.
  repeated.metadata = R"({"description": "d"}, "note": [[{"deep": 1}]])";
  const StrategyDef def = read_ok(repeated.text());
  ASSERT_EQ(def.signals.size(), 1u);
  EXPECT_EQ(def.signals.at("x").name(), "b");
  EXPECT_EQ(def.metadata.description, "d");

  // A scalar of the wrong type is reported at its last character, but a wrong array or object at
  // the column before its opening bracket. In the "signals": [] case the bracket is character 26
  // and the error says 25.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"5", "invalid type: integer `5`, expected struct StrategyDef at line 1 column 1"},
      {R"(["s", {}, {"Column": "c"}, {}, []])",
       "invalid length 5, expected struct StrategyDef with 6 elements at line 1 column 34"},
      {R"({"name": "s", "signals": []})",
       "invalid type: sequence, expected a map at line 1 column 25"},
      {R"({"name": "s", "signals": {"x": "Column"}})",
       "invalid type: unit variant, expected newtype variant at line 1 column 39"},
      {R"({"name": "s", "signals": {}, "position_sizing": {}, "parameters": {}})",
       "expected value at line 1 column 50"},
      {R"({"name": "s", "signals": {}, "position_sizing": {"Column": "c"}, "parameters": []})",
       "invalid type: sequence, expected a map at line 1 column 79"},
      {R"({"name": "s", "signals": {}, "position_sizing": {"Column": "c"}, "constraints": {}})",
       "invalid type: map, expected a sequence at line 1 column 80"},
      {Keys{}.text() + " x", "trailing characters at line 1 column " +
                                 std::to_string(Keys{}.text().size() + 2)},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(read_error(text), expected) << text;
  EXPECT_EQ(read_error(Keys{}.text() + " \t\r\n"), "ok");

  // Records may also be arrays with their fields in declaration order. The final [null] is the
  // metadata record in that form, with a null description.
  const StrategyDef array_form =
      read_ok(R"(["s", {"a": {"Column": "c"}}, {"Column": "c"}, {}, [], [null]])");
  EXPECT_EQ(array_form.signals.size(), 1u);
  EXPECT_FALSE(array_form.metadata.description.has_value());
}

TEST(StrategyDefJson, ParameterSpecs) {
  Keys keys;
  // Covers the object form with keys in different orders and, for "slow", the array form in the
  // order name, default, range, description. The "odd" range has no numeric bounds and still
  // reads, since the reader checks shape and not meaning.
  keys.parameters = R"({
      "fast": {"name": "fast", "default": {"Int64": 10},
               "range": [{"Int64": 1}, {"Float64": 50}], "description": "window"},
      "slow": ["other", "Null", null, ""],
      "flag": {"description": "", "range": null, "default": {"Bool": true}, "name": "flag"},
      "odd": {"name": "odd", "default": "NaN", "range": [{"Utf8": "a"}, {"Bool": false}],
              "description": "read as written"}})";
  const StrategyDef def = read_ok(keys.text());
  ASSERT_EQ(def.parameters.size(), 4u);
  const ParamSpec& fast = def.parameters.at("fast");
  EXPECT_EQ(fast.name, "fast");
  EXPECT_EQ(fast.default_value, LiteralValue::int64(10));
  // Fatal on purpose: the next lines dereference the optional, which is undefined behaviour when
  // it is empty.
  ASSERT_TRUE(fast.range.has_value());
  EXPECT_EQ(fast.range->first, LiteralValue::int64(1));
  EXPECT_EQ(fast.range->second, LiteralValue::float64(50.0));
  EXPECT_EQ(fast.description, "window");
  // The key need not match the name here; validation refuses that.
  EXPECT_EQ(def.parameters.at("slow").name, "other");
  EXPECT_TRUE(def.parameters.at("slow").default_value.is_null());
  EXPECT_FALSE(def.parameters.at("slow").range.has_value());
  EXPECT_FALSE(def.parameters.at("flag").range.has_value());
  EXPECT_EQ(def.parameters.at("odd").range->first, LiteralValue::utf8("a"));

  const std::string prefix = R"({"name": "s", "signals": {}, "position_sizing": {"Column": "c"}, )"
                             R"("parameters": {"p": )";
  // The two braces close the parameters object and the document, so each spec only has to be
  // complete in itself.
  const auto error_of = [&](const std::string& spec) { return read_error(prefix + spec + "}}"); };
  const size_t at = prefix.size();
  // The offset is the 1-based position inside the spec. It works because the prefix is a single
  // line with no newline in it.
  const auto column = [&](size_t offset) {
    return " at line 1 column " + std::to_string(at + offset);
  };
  // The range is absent too, yet description is the field reported, so a missing range counts as
  // no range. The spec is 32 characters long and the error falls on its closing brace.
  EXPECT_EQ(error_of(R"({"name": "p", "default": "Null"})"),
            "missing field `description`" + column(32));
  EXPECT_EQ(error_of(R"({"description": "", "range": null})"),
            "missing field `name`" + column(34));
  EXPECT_EQ(error_of(R"({"name": "p", "description": ""})"),
            "missing field `default`" + column(32));
  // With too few bounds the error falls on the closing bracket, character 56 of the spec.
  EXPECT_EQ(error_of(R"({"name": "p", "default": "Null", "range": [{"Int64": 1}], )"
                     R"("description": ""})"),
            "invalid length 1, expected a tuple of size 2" + column(56));
  // With a third bound the error falls on the opening quote of the extra element, character 60,
  // because the tuple is already full after two.
  EXPECT_EQ(error_of(R"({"name": "p", "default": "Null", "range": ["Null", "Null", "Null"]})"),
            "trailing characters" + column(60));
  EXPECT_EQ(error_of(R"({"name": "p", "default": "Null", "range": ["Null", "Null",]})"),
            "trailing comma" + column(59));
  EXPECT_EQ(error_of(R"({"name": "p", "default": "Null", "range": {"min": 1}})"),
            "invalid type: map, expected a tuple of size 2" + column(42));
  EXPECT_EQ(error_of(R"(["p", "Null", null])"),
            "invalid length 3, expected struct ParamSpec with 4 elements" + column(19));
  EXPECT_EQ(error_of(R"("p")"),
            R"(invalid type: string "p", expected struct ParamSpec)" + column(3));
  EXPECT_EQ(error_of(R"({"name": "p", "name": "q"})"), "duplicate field `name`" + column(20));
}

TEST(StrategyDefJson, MetadataAndConstraints) {
  Keys keys;
  // The whole number 2 is accepted for MaxAbsPosition and becomes 2.0, and a negative limit reads
  // as well. MinHistory is stricter, as the cases below show: it takes neither -1 nor 5.0.
  keys.constraints =
      R"([{"RequireColumn": "vwap"}, {"MaxAbsPosition": 2}, {"MinHistory": 5},
          {"MaxAbsPosition": -0.5}])";
  keys.metadata = R"({"description": null})";
  const StrategyDef def = read_ok(keys.text());
  ASSERT_EQ(def.constraints.size(), 4u);
  EXPECT_EQ(def.constraints[0].kind(), StrategyConstraint::Kind::RequireColumn);
  EXPECT_EQ(def.constraints[0].column(), "vwap");
  EXPECT_EQ(def.constraints[1].max_abs_position(), 2.0);
  EXPECT_EQ(def.constraints[2].min_history(), 5u);
  EXPECT_EQ(def.constraints[3].max_abs_position(), -0.5);
  EXPECT_FALSE(def.metadata.description.has_value());

  // Stops before constraints and metadata, so each case supplies them itself. A faulty constraint
  // is reported where it stands, before the absence of metadata can be noticed.
  const std::string prefix =
      R"({"name": "s", "signals": {}, "position_sizing": {"Column": "c"}, "parameters": {}, )";
  const auto error_of = [&](const std::string& rest) { return read_error(prefix + rest + "}"); };
  const auto column = [&](size_t offset) {
    return " at line 1 column " + std::to_string(prefix.size() + offset);
  };
  // Offsets count from the start of the fragment. In the first one, "constraints": [{"MinHistory":
  // takes 30 characters, a space follows, and -1 fills 32 and 33, so the error is at 33, the last
  // digit.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"("constraints": [{"MinHistory": -1}])",
       "invalid value: integer `-1`, expected u64" + column(33)},
      {R"("constraints": [{"MinHistory": 2.5}])",
       "invalid type: floating point `2.5`, expected u64" + column(34)},
      {R"("constraints": [{"MinHistory": 5.0}])",
       "invalid type: floating point `5.0`, expected u64" + column(34)},
      {R"("constraints": [{"MaxAbsPosition": "2"}])",
       R"(invalid type: string "2", expected f64)" + column(38)},
      {R"("constraints": ["RequireColumn"])",
       "invalid type: unit variant, expected newtype variant" + column(31)},
      {R"("constraints": ["MinLength"])",
       "unknown variant `MinLength`, expected one of `RequireColumn`, `MaxAbsPosition`, "
       "`MinHistory`" + column(27)},
      {R"("constraints": [{"RequireColumn": "a", "MinHistory": 1}])",
       "expected value" + column(37)},
      {R"("constraints": [7])", "expected value" + column(17)},
      {R"("constraints": [], "metadata": [])",
       "invalid length 0, expected struct StrategyMetadata with 1 element" + column(33)},
      {R"("constraints": [], "metadata": "d")",
       R"(invalid type: string "d", expected struct StrategyMetadata)" + column(34)},
      {R"("constraints": [], "metadata": {"description": 1})",
       "invalid type: integer `1`, expected a string" + column(48)},
  };
  for (const auto& [rest, expected] : cases) EXPECT_EQ(error_of(rest), expected) << rest;
}

// n nested Add nodes with Column leaves.
std::string nested_adds(int n) {
  std::string text;
  for (int i = 0; i < n; ++i) text += R"({"Add": [)";
  text += R"({"Column": "c"})";
  for (int i = 0; i < n; ++i) text += R"(, {"Column": "c"}]})";
  return text;
}

TEST(StrategyDefJson, ExpressionDepthDependsOnItsPlaceInTheDocument) {
  Keys deep;
  // The document and the signals object add two levels: 2 + 2 * 62 + 1 = 127 passes, while 63 Adds
  // give 129 and fail.
  deep.signals = R"({"deep": )" + nested_adds(62) + "}";
  EXPECT_EQ(read_error(deep.text()), "ok");
  deep.signals = R"({"deep": )" + nested_adds(63) + "}";
  // A result of 0 from rfind with position 0 means the message starts with this text. The exact
  // column is left open.
  EXPECT_EQ(read_error(deep.text()).rfind("recursion limit exceeded at line 1 column ", 0), 0u);
  // The position sizing stands one level higher than a signal.
  Keys sizing;
  // Only the document stands above the sizing, and Not adds one level: 1 + 1 + 125 = 127 passes.
  // The second Not below makes it 128, which pins the limit between the two.
  sizing.position_sizing = R"({"Not": )" + nested_adds(62) + "}";
  EXPECT_EQ(read_error(sizing.text()), "ok");
  sizing.position_sizing = R"({"Not": {"Not": )" + nested_adds(62) + "}}";
  EXPECT_EQ(read_error(sizing.text()).rfind("recursion limit exceeded", 0), 0u);
  // Skipped values do not count.
  Keys skipped;
  // The 200 nested arrays are far deeper than the limit found above, but they sit under an unknown
  // metadata key and are skipped.
  skipped.metadata = R"({"extra": )" + std::string(200, '[') + std::string(200, ']') + "}";
  EXPECT_EQ(read_error(skipped.text()), "ok");
}

}  // namespace
}  // namespace kx_strategy
