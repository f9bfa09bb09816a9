/*
 * Pins how expression trees are read from JSON, in both the trees produced and the exact error
 * texts with their positions. A table holding one JSON text and one expected tree per expression
 * kind covers the accepted forms, and its order is tied to the numbering of ExprKind. The refusal
 * tests go through one helper that returns the error detail, so a change in wording or in a
 * reported column shows up as a plain string difference. The remaining tests fix the limits of the
 * reader: number ranges, nesting depth, unchecked function calls and what may follow the value.
 */
#include "kx_expr/model/expr_json.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kx_common/json/reader.h"
#include "kx_expr/tests/expr_test_support.h"

namespace kx_expr {
namespace {

using namespace kx_expr::testing;
using K = ExprKind;

// Returns "ok" when the text parses, so a test expecting an error shows a readable mismatch
// instead of reading an error that does not exist. Any failure must also be of the Json kind,
// which is checked here for all callers.
std::string read_error(std::string_view text) {
  auto result = parse_json_expr(text);
  if (result.ok()) return "ok";
  EXPECT_EQ(result.error().kind(), kx_common::DataError::Kind::Json);
  return result.error().detail();
}

// {"name": payload}
std::string tagged(std::string_view name, std::string_view payload) {
  return "{\"" + std::string(name) + "\": " + std::string(payload) + "}";
}

// These texts are the JSON counterparts of the h, l, c and v expressions in every_variant(); the
// two sets must name the same columns.
const std::string kH = R"({"Column": "high"})";
const std::string kL = R"({"Column": "low"})";
const std::string kC = R"({"Column": "close"})";
const std::string kV = R"({"Column": "volume"})";

// Joins pieces that are already JSON, so a string element must bring its own quotes: args({kC,
// "14"}) yields [{"Column": "close"}, 14], while "\"n\"" yields the name "n".
std::string args(std::initializer_list<std::string_view> parts) {
  std::string out = "[";
  for (std::string_view part : parts) {
    // The opening bracket alone has length one, so a longer text means an element has been written
    // and a comma is due.
    if (out.size() > 1) out += ", ";
    out += part;
  }
  return out + "]";
}

// Pairs a JSON text with the tree that reading it must give; the tree is built through the Expr
// factories, independently of the reader.
struct VariantCase {
  std::string text;
  Expr expected;
};

// One text per variant, in declared order: single values, arrays of two to five positions, and
// the scan record.
std::vector<VariantCase> every_variant() {
  const Expr h = col("high"), l = col("low"), c = col("close"), v = col("volume");
  // Each of these lambdas builds the text and the expected tree from one kind, so a table row has
  // to state only the kind and its JSON name.
  const auto series = [&](K kind, std::string_view name) {
    return VariantCase{tagged(name, args({kC, "14"})), Expr::make(kind, {c}, {14})};
  };
  // The period is given as the quoted name "n", so these rows cover named periods, while the
  // series rows cover numeric ones.
  const auto hlc_period = [&](K kind, std::string_view name) {
    return VariantCase{tagged(name, args({kH, kL, kC, "\"n\""})),
                       Expr::make(kind, {h, l, c}, {named_period("n")})};
  };
  // The JSON array is flat, but the tree keeps operands, periods and factors in separate lists: 10
  // must land among the periods and 1.5 among the factors.
  const auto keltner = [&](K kind, std::string_view name) {
    return VariantCase{tagged(name, args({kH, kL, kC, "10", "1.5"})),
                       Expr::make(kind, {h, l, c}, {10}, {1.5})};
  };
  // The factor is written as the integer 2 and expected as 2.0, so these rows also show that a
  // factor accepts a number without a fraction.
  const auto bollinger = [&](K kind, std::string_view name) {
    return VariantCase{tagged(name, args({kC, "20", "2"})), Expr::make(kind, {c}, {20}, {2.0})};
  };
  const auto pair = [&](K kind, std::string_view name) {
    return VariantCase{tagged(name, args({kC, kV})), binary(kind, c, v)};
  };
  const auto single = [&](K kind, std::string_view name) {
    return VariantCase{tagged(name, kC), unary(kind, c)};
  };
  const auto hlcv = [&](K kind, std::string_view name) {
    return VariantCase{tagged(name, args({kH, kL, kC, kV})), Expr::make(kind, {h, l, c, v})};
  };
  // Must agree with the Scan text near the end of the table: state s starts from 0.0, u adds close
  // to the previous value of s, and u is the output. The text writes the initial value as a plain
  // 0 inside Float64.
  ScanBody scan;
  scan.state_names = {"s"};
  scan.init_exprs = {float_lit(0.0)};
  scan.update_names = {"u"};
  scan.update_exprs = {binary(K::Add, Expr::scan_prev("s"), c)};
  scan.output = "u";
  // A row's position is part of the test, because the reading test compares its index with the
  // numeric value of the parsed kind. A new kind needs its row at the same place as in the enum;
  // inserting it elsewhere fails the rows whose index it shifts.
  return {
      {R"({"Column": "close"})", c},
      {R"({"Literal": {"Int64": 5}})", int_lit(5)},
      {R"({"Parameter": "fast"})", param("fast")},
      pair(K::Add, "Add"),
      pair(K::Sub, "Sub"),
      pair(K::Mul, "Mul"),
      pair(K::Div, "Div"),
      pair(K::Gt, "Gt"),
      pair(K::Lt, "Lt"),
      pair(K::Eq, "Eq"),
      pair(K::And, "And"),
      pair(K::Or, "Or"),
      single(K::Not, "Not"),
      series(K::Lag, "Lag"),
      series(K::Lead, "Lead"),
      series(K::RollingMean, "RollingMean"),
      series(K::RollingStd, "RollingStd"),
      series(K::RollingSum, "RollingSum"),
      series(K::RollingMin, "RollingMin"),
      series(K::RollingMax, "RollingMax"),
      {tagged("EwmMean", args({kC, "10"})), Expr::make(K::EwmMean, {c}, {}, {10.0})},
      series(K::Diff, "Diff"),
      series(K::PctChange, "PctChange"),
      single(K::CumSum, "CumSum"),
      single(K::CumProd, "CumProd"),
      single(K::Rank, "Rank"),
      series(K::ZScore, "ZScore"),
      series(K::Rsi, "Rsi"),
      hlc_period(K::Atr, "Atr"),
      series(K::LinRegSlope, "LinRegSlope"),
      series(K::LinRegValue, "LinRegValue"),
      series(K::LinRegR2, "LinRegR2"),
      series(K::Dema, "Dema"),
      series(K::Tema, "Tema"),
      series(K::Wma, "Wma"),
      series(K::Hma, "Hma"),
      series(K::Kama, "Kama"),
      series(K::Roc, "Roc"),
      {tagged("Macd", args({kC, "12", "\"slow\""})),
       Expr::make(K::Macd, {c}, {12, named_period("slow")})},
      {tagged("MacdSignal", args({kC, "12", "26", "9"})),
       Expr::make(K::MacdSignal, {c}, {12, 26, 9})},
      {tagged("MacdHist", args({kC, "12", "26", "9"})), Expr::make(K::MacdHist, {c}, {12, 26, 9})},
      hlc_period(K::StochK, "StochK"),
      hlc_period(K::WilliamsR, "WilliamsR"),
      hlc_period(K::Cci, "Cci"),
      hlc_period(K::Adx, "Adx"),
      {tagged("TrueRange", args({kH, kL, kC})), Expr::make(K::TrueRange, {h, l, c})},
      hlc_period(K::Natr, "Natr"),
      bollinger(K::BollingerUpper, "BollingerUpper"),
      bollinger(K::BollingerLower, "BollingerLower"),
      bollinger(K::BollingerWidth, "BollingerWidth"),
      keltner(K::KeltnerUpper, "KeltnerUpper"),
      keltner(K::KeltnerLower, "KeltnerLower"),
      keltner(K::SuperTrend, "SuperTrend"),
      {tagged("Obv", args({kC, kV})), Expr::make(K::Obv, {c, v})},
      hlcv(K::Vwap, "Vwap"),
      hlcv(K::AdLine, "AdLine"),
      {tagged("Mfi", args({kH, kL, kC, kV, "14"})), Expr::make(K::Mfi, {h, l, c, v}, {14})},
      pair(K::CrossAbove, "CrossAbove"),
      pair(K::CrossBelow, "CrossBelow"),
      series(K::RollingMedian, "RollingMedian"),
      {tagged("ParabolicSar", args({kH, kL, "0.02", "\"af\""})),
       Expr::make(K::ParabolicSar, {h, l}, {}, {0.02, named_factor("af")})},
      {tagged("IfElse", args({tagged("Gt", args({kC, kH})), kC, kL})),
       Expr::make(K::IfElse, {binary(K::Gt, c, h), c, l})},
      single(K::CrossSectionalMean, "CrossSectionalMean"),
      single(K::CrossSectionalRank, "CrossSectionalRank"),
      {tagged("SymbolRef", args({"\"BTC\"", kC})), Expr::symbol_ref("BTC", c)},
      single(K::Hour, "Hour"),
      single(K::Minute, "Minute"),
      single(K::DayOfWeek, "DayOfWeek"),
      single(K::Month, "Month"),
      single(K::DayOfMonth, "DayOfMonth"),
      {tagged("Function", args({"\"max\"", args({kC, kH})})), Expr::function("max", {c, h})},
      {tagged("Scan",
              R"({"state_names": ["s"], "init_exprs": [{"Literal": {"Float64": 0}}],
                  "update_names": ["u"],
                  "update_exprs": [{"Add": [{"ScanPrev": "s"}, {"Column": "close"}]}],
                  "output": "u"})"),
       Expr::scan(scan)},
      {R"({"ScanPrev": "s"})", Expr::scan_prev("s")},
      {R"({"ScanVar": "u"})", Expr::scan_var("u")},
  };
}

TEST(ExprJson, ReadsEveryVariantInItsPayloadForm) {
  const std::vector<VariantCase> cases = every_variant();
  // Stops at once when a kind has no row or a row is surplus, since the index comparison below
  // would then mean little.
  ASSERT_EQ(cases.size(), kExprKindCount);
  for (size_t i = 0; i < cases.size(); ++i) {
    auto result = parse_json_expr(cases[i].text);
    ASSERT_TRUE(result.ok()) << cases[i].text << ": " << result.error().display();
    // The index check catches a row out of place even if its text and expected tree agree: Column
    // is 0, Literal 1 and Add, after Parameter, 3.
    EXPECT_EQ(static_cast<size_t>(result->kind()), i) << cases[i].text;
    EXPECT_TRUE(*result == cases[i].expected) << cases[i].text;
  }
}

// A JSON string that names a variant stands for one without a payload. No expression kind is like
// that, so each name must be refused, with a message that depends on the payload form its shape
// declares.
TEST(ExprJson, BareVariantNamesFailByTheirForm) {
  size_t single = 0, tuple = 0;
  for (const ExprShape& shape : expr_shapes()) {
    const std::string text = "\"" + std::string(shape.name) + "\"";
    // The error points at the closing quote, so its column is the text's length with both quotes:
    // "Add" gives column 5.
    const std::string at = " at line 1 column " + std::to_string(text.size());
    switch (shape.form) {
      case PayloadForm::Value:
        ++single;
        EXPECT_EQ(read_error(text), "invalid type: unit variant, expected newtype variant" + at);
        break;
      case PayloadForm::Tuple:
        ++tuple;
        EXPECT_EQ(read_error(text), "invalid type: unit variant, expected tuple variant" + at);
        break;
      case PayloadForm::Scan:
        EXPECT_EQ(read_error(text), "invalid type: unit variant, expected struct variant" + at);
        break;
    }
  }
  // The 16 single-value kinds, the 57 array kinds and the one Scan make 74, the number of rows in
  // every_variant(). A new kind changes one of these totals.
  EXPECT_EQ(single, 16u);
  EXPECT_EQ(tuple, 57u);
}

// Spelled out by hand rather than built from expr_shapes(), so the error text is checked against
// an independent list. Names stand in declared order, and a new kind must be added here too.
const std::string kAllNames =
    "`Column`, `Literal`, `Parameter`, `Add`, `Sub`, `Mul`, `Div`, `Gt`, `Lt`, `Eq`, `And`, "
    "`Or`, `Not`, `Lag`, `Lead`, `RollingMean`, `RollingStd`, `RollingSum`, `RollingMin`, "
    "`RollingMax`, `EwmMean`, `Diff`, `PctChange`, `CumSum`, `CumProd`, `Rank`, `ZScore`, "
    "`Rsi`, `Atr`, `LinRegSlope`, `LinRegValue`, `LinRegR2`, `Dema`, `Tema`, `Wma`, `Hma`, "
    "`Kama`, `Roc`, `Macd`, `MacdSignal`, `MacdHist`, `StochK`, `WilliamsR`, `Cci`, `Adx`, "
    "`TrueRange`, `Natr`, `BollingerUpper`, `BollingerLower`, `BollingerWidth`, "
    "`KeltnerUpper`, `KeltnerLower`, `SuperTrend`, `Obv`, `Vwap`, `AdLine`, `Mfi`, "
    "`CrossAbove`, `CrossBelow`, `RollingMedian`, `ParabolicSar`, `IfElse`, "
    "`CrossSectionalMean`, `CrossSectionalRank`, `SymbolRef`, `Hour`, `Minute`, `DayOfWeek`, "
    "`Month`, `DayOfMonth`, `Function`, `Scan`, `ScanPrev`, `ScanVar`";

TEST(ExprJson, UnknownNamesListAllVariantsInDeclaredOrder) {
  // The column is that of the name's closing quote: "close" is seven characters long, and after an
  // opening brace "rsi" ends at 6. Names are case-sensitive, so rsi is not taken for Rsi.
  EXPECT_EQ(read_error(R"("close")"),
            "unknown variant `close`, expected one of " + kAllNames + " at line 1 column 7");
  EXPECT_EQ(read_error(R"({"rsi": [{"Column": "close"}, 14]})"),
            "unknown variant `rsi`, expected one of " + kAllNames + " at line 1 column 6");
  // Inside a payload the name fails the whole document the same way.
  EXPECT_EQ(read_error(R"({"Not": {"Colum": "x"}})"),
            "unknown variant `Colum`, expected one of " + kAllNames + " at line 1 column 16");
}

// The expected text is the whole error detail, position included.
struct Case {
  std::string text;
  std::string expected;
};

// The reported column depends on what is refused. A wrong number or string is reported at its last
// character, as in {"Column": 5} at column 12, but a map or sequence of the wrong type at the
// column before its opening bracket. In an array payload, too few elements give a length error
// with the count found, while a surplus element gives "trailing characters" at its first
// character.
TEST(ExprJson, RefusesMalformedPayloadsWithExactMessages) {
  // A period must be written as an unsigned integer that fits 64 bits: 14.0 and 1e1 are refused
  // although their values are whole, and 18446744073709551616 is one too large. The value is read
  // to its end before it is judged, so the nested list [1, {"a": 2}] is reported at its closing
  // bracket, column 39, and the broken list [1 2] fails on its syntax first.
  const std::vector<Case> cases = {
      // Values that are no expression.
      {"5", "expected value at line 1 column 1"},
      {"[]", "expected value at line 1 column 1"},
      {"true", "expected value at line 1 column 1"},
      {"null", "expected value at line 1 column 1"},
      {"{}", "expected value at line 1 column 2"},
      {"", "EOF while parsing a value at line 1 column 0"},
      {"{1: 2}", "invalid type: integer `1`, expected variant identifier at line 1 column 2"},
      {R"({["Add"]: 1})", "invalid type: sequence, expected variant identifier at line 1 column 1"},
      {R"({"Column" "close"})", "expected `:` at line 1 column 11"},
      // One key only.
      {R"({"Column": "a", "Sub": 1})", "expected value at line 1 column 14"},
      {R"({"Column": "a")", "EOF while parsing an object at line 1 column 14"},
      // Single-value payloads.
      {R"({"Column": 5})", "invalid type: integer `5`, expected a string at line 1 column 12"},
      {R"({"ScanVar": null})", "invalid type: null, expected a string at line 1 column 16"},
      {R"({"Not": [{"Column": "a"}]})", "expected value at line 1 column 9"},
      {R"({"Literal": 5})", "expected value at line 1 column 13"},
      {R"({"Literal": {"Int64": 2.5}})",
       "invalid type: floating point `2.5`, expected i64 at line 1 column 25"},
      // Array payloads.
      {R"({"Add": "x"})",
       R"(invalid type: string "x", expected tuple variant Expr::Add at line 1 column 11)"},
      {R"({"Rsi": {"Column": "c"}})",
       "invalid type: map, expected tuple variant Expr::Rsi at line 1 column 8"},
      {R"({"Rsi": []})",
       "invalid length 0, expected tuple variant Expr::Rsi with 2 elements at line 1 column 10"},
      {R"({"Rsi": [{"Column": "c"}]})",
       "invalid length 1, expected tuple variant Expr::Rsi with 2 elements at line 1 column 25"},
      {R"({"Mfi": [{"Column": "c"}, {"Column": "c"}, {"Column": "c"}, {"Column": "c"}]})",
       "invalid length 4, expected tuple variant Expr::Mfi with 5 elements at line 1 column 76"},
      {R"({"Rsi": [{"Column": "c"}, 14, 3]})", "trailing characters at line 1 column 31"},
      {R"({"Rsi": [{"Column": "c"}, 14,]})", "trailing comma at line 1 column 30"},
      {R"({"Rsi": [{"Column": "c"}, 14)", "EOF while parsing a list at line 1 column 28"},
      {R"({"SymbolRef": [{"Column": "c"}, "BTC"]})",
       "invalid type: map, expected a string at line 1 column 15"},
      {R"({"Function": ["abs", {"Column": "c"}]})",
       "invalid type: map, expected a sequence at line 1 column 21"},
      // Periods and factors.
      {R"({"Rsi": [{"Column": "c"}, 14.0]})",
       "data did not match any variant of untagged enum DynPeriod at line 1 column 30"},
      {R"({"Rsi": [{"Column": "c"}, -1]})",
       "data did not match any variant of untagged enum DynPeriod at line 1 column 28"},
      // A count has no sign, not even on zero.
      {R"({"Rsi": [{"Column": "c"}, -0]})",
       "data did not match any variant of untagged enum DynPeriod at line 1 column 28"},
      {R"({"Rsi": [{"Column": "c"}, 1e999]})", "number out of range at line 1 column 31"},
      {R"({"Rsi": [{"Column": "c"}, 1e1]})",
       "data did not match any variant of untagged enum DynPeriod at line 1 column 29"},
      {R"({"Rsi": [{"Column": "c"}, 18446744073709551616]})",
       "data did not match any variant of untagged enum DynPeriod at line 1 column 46"},
      {R"({"Rsi": [{"Column": "c"}, null]})",
       "data did not match any variant of untagged enum DynPeriod at line 1 column 30"},
      {R"({"Rsi": [{"Column": "c"}, [1, {"a": 2}]]})",
       "data did not match any variant of untagged enum DynPeriod at line 1 column 39"},
      {R"({"Rsi": [{"Column": "c"}, [1 2]]})", "expected `,` or `]` at line 1 column 30"},
      {R"({"EwmMean": [{"Column": "c"}, true]})",
       "data did not match any variant of untagged enum DynFloat at line 1 column 34"},
      {R"({"EwmMean": [{"Column": "c"}, 1e999]})", "number out of range at line 1 column 35"},
      // Scan payloads.
      {R"({"Scan": 5})",
       "invalid type: integer `5`, expected struct variant Expr::Scan at line 1 column 10"},
      {R"({"Scan": [[], [], [], []]})",
       "invalid length 4, expected struct variant Expr::Scan with 5 elements at line 1 column 25"},
      {R"({"Scan": [[], [], [], [], "o", 1]})", "trailing characters at line 1 column 32"},
      {R"({"Scan": {"init_exprs": [], "update_names": [], "update_exprs": [], "state_names": []}})",
       "missing field `output` at line 1 column 86"},
      {R"({"Scan": {"output": "o"}})", "missing field `state_names` at line 1 column 24"},
      {R"({"Scan": {"output": "o", "output": "p"}})",
       "duplicate field `output` at line 1 column 33"},
      {R"({"Scan": {"state_names": "s"}})",
       R"(invalid type: string "s", expected a sequence at line 1 column 28)"},
      {R"({"Scan": {"state_names": [1]}})",
       "invalid type: integer `1`, expected a string at line 1 column 27"},
      {R"({"Scan": {"init_exprs": ["Column"]}})",
       "invalid type: unit variant, expected newtype variant at line 1 column 33"},
  };
  // The input is added to the message because every row fails from this same line.
  for (const Case& c : cases) EXPECT_EQ(read_error(c.text), c.expected) << c.text;
}

TEST(ExprJson, PeriodsAndFactorsAreNumbersOrNames) {
  const auto read = [](std::string_view text) {
    auto result = parse_json_expr(text);
    EXPECT_TRUE(result.ok()) << text;
    // On failure a default Expr is returned after the failed expectation.
    return result.ok() ? *result : Expr();
  };
  const Expr rsi = read(R"({"Rsi": [{"Column": "close"}, 14]})");
  EXPECT_FALSE(rsi.period(0).is_named());
  // The value is unsigned, hence the u suffix.
  EXPECT_EQ(rsi.period(0).value(), 14u);
  // 18446744073709551615 is the largest 64-bit unsigned value and must survive exactly, so it
  // cannot have passed through a double, which would round it.
  EXPECT_EQ(read(R"({"Rsi": [{"Column": "c"}, 18446744073709551615]})").period(0).value(),
            UINT64_MAX);
  // The reader accepts a period of zero, so code using a parsed tree cannot rely on periods being
  // positive.
  EXPECT_EQ(read(R"({"Rsi": [{"Column": "c"}, 0]})").period(0), DynPeriod::fixed(0));
  // A number written as a string is a name.
  EXPECT_EQ(read(R"({"Rsi": [{"Column": "c"}, "14"]})").period(0), named_period("14"));
  EXPECT_EQ(read(R"({"Rsi": [{"Column": "c"}, ""]})").period(0), named_period(""));
  EXPECT_EQ(read(R"({"EwmMean": [{"Column": "c"}, 10]})").factor(0), DynFloat::fixed(10.0));
  // Unlike a period, a factor may carry a sign and an exponent: -0.5e1 is -5.0.
  EXPECT_EQ(read(R"({"EwmMean": [{"Column": "c"}, -0.5e1]})").factor(0), DynFloat::fixed(-5.0));
  // In quotes NaN is an ordinary factor name, not the floating-point value.
  EXPECT_EQ(read(R"({"EwmMean": [{"Column": "c"}, "NaN"]})").factor(0), named_factor("NaN"));
  EXPECT_EQ(read(R"({"EwmMean": [{"Column": "c"}, "\u0061"]})").factor(0), named_factor("a"));
}

TEST(ExprJson, ScanReadsTheSameFromObjectAndArrayForms) {
  // The keys stand in a different order from the array form, and the unknown key "extra" must be
  // skipped together with its whole nested value.
  const auto object_form = parse_json_expr(R"({"Scan": {
      "output": "u", "extra": {"deep": [[[1]]]}, "update_exprs": [{"ScanVar": "u"}],
      "update_names": ["u"], "init_exprs": [], "state_names": []}})");
  // Without keys the position decides the field: the third element is update_names, the fourth
  // update_exprs and the fifth output.
  const auto array_form = parse_json_expr(R"({"Scan": [[], [], ["u"], [{"ScanVar": "u"}], "u"]})");
  ASSERT_TRUE(object_form.ok()) << object_form.error().display();
  ASSERT_TRUE(array_form.ok()) << array_form.error().display();
  EXPECT_TRUE(*object_form == *array_form);
  EXPECT_EQ(object_form->scan().output, "u");
  EXPECT_EQ(object_form->scan().update_names, std::vector<std::string>{"u"});
}

// A successful parse does not mean that a call can be evaluated: abs with no arguments and a
// function with an empty name are both read without complaint.
TEST(ExprJson, FunctionNamesAndArgumentCountsAreNotChecked) {
  const auto call = parse_json_expr(R"({"Function": ["abs", []]})");
  ASSERT_TRUE(call.ok());
  EXPECT_EQ(call->name(), "abs");
  EXPECT_TRUE(call->arguments().empty());
  EXPECT_TRUE(
      parse_json_expr(R"({"Function": ["", [{"Column": ""}, {"Column": ""}, {"Column": ""}]]})")
          .ok());
}

// n nested Add nodes with Column leaves: {"Add": [{"Add": [..., C]}, C]}.
std::string nested_adds(int n) {
  // Writes all openings, the innermost leaf, then one second operand and closing per level. For n
  // = 1 this gives {"Add": [{"Column": "c"}, {"Column": "c"}]}, and n = 0 gives the bare leaf.
  std::string text;
  for (int i = 0; i < n; ++i) text += R"({"Add": [)";
  text += R"({"Column": "c"})";
  for (int i = 0; i < n; ++i) text += R"(, {"Column": "c"}]})";
  return text;
}

TEST(ExprJson, NestingIsBoundByTheDocumentDepth) {
  // Each Add opens an object and an array: 63 of them put the innermost leaves at level 127.
  const auto deepest = parse_json_expr(nested_adds(63));
  ASSERT_TRUE(deepest.ok()) << deepest.error().display();
  int depth = 0;
  // The nesting lies in the first operand, so following operand 0 until a node is no longer an Add
  // counts the levels and shows that none was lost.
  for (Expr e = *deepest; e.kind() == ExprKind::Add; e = e.operand(0)) ++depth;
  EXPECT_EQ(depth, 63);
  // Finding the text at position 0 makes this a prefix test, so the column number is left open.
  // With 64 Adds the brackets alone reach level 128.
  EXPECT_EQ(read_error(nested_adds(64)).rfind("recursion limit exceeded at line 1 column ", 0), 0u);
  // A single-value payload costs one level per node.
  std::string nots;
  // 126 Not objects and the leaf's own object make 127 levels, which still parse; the extra Not
  // added below makes 128 and is refused. Both payload forms therefore meet the same limit.
  for (int i = 0; i < 126; ++i) nots += R"({"Not": )";
  nots += R"({"Column": "c"})" + std::string(126, '}');
  EXPECT_TRUE(parse_json_expr(nots).ok());
  EXPECT_EQ(read_error(R"({"Not": )" + nots + "}").rfind("recursion limit exceeded", 0), 0u);
}

TEST(ExprJson, EntryReaderAllowsOnlyWhitespaceAfterTheValue) {
  // Spaces, tabs, carriage returns and newlines are accepted before the value as well as after it.
  EXPECT_TRUE(parse_json_expr(" \t\r\n{\"Column\": \"c\"} \n").ok());
  // The value takes 15 characters and the space is the 16th, so the error points at the x itself,
  // column 17.
  EXPECT_EQ(read_error(R"({"Column": "c"} x)"), "trailing characters at line 1 column 17");
}

}  // namespace
}  // namespace kx_expr
