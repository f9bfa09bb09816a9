/*
 * Describes the payload of every expression variant in one compile-time table and offers lookup by
 * kind or by name. Small constexpr helpers cover the recurring payload layouts and all end in
 * shape(), which derives the counts from the listed positions. Lookup by kind is a plain array
 * index, so the rows must stand in the order of the ExprKind enumerators. Lookup by name goes
 * through a map built from the same table on first use.
 */
#include "kx_expr/model/expr_kind.h"

#include <initializer_list>
#include <unordered_map>

namespace kx_expr {

namespace {

// One payload position as written in the table, before shape() splits it into the parallel arrays
// slots and roles.
struct Position {
  Slot slot;
  std::string_view role;
};

constexpr Position expr(std::string_view role) { return {Slot::Expr, role}; }
constexpr Position period(std::string_view role) { return {Slot::Period, role}; }
constexpr Position factor(std::string_view role) { return {Slot::Factor, role}; }

// Builds a row by appending positions, so the counts cannot drift from the list. For SuperTrend
// the result is slot_count 5, operand_count 3, period_count 1 and factor_count 1. The arrays hold
// five entries; a sixth position would index past them, which constant evaluation rejects at
// compile time.
constexpr ExprShape shape(std::string_view name, PayloadForm form,
                          std::initializer_list<Position> positions) {
  ExprShape out;
  out.name = name;
  out.form = form;
  for (const Position& position : positions) {
    out.slots[out.slot_count] = position.slot;
    out.roles[out.slot_count] = position.role;
    ++out.slot_count;
    switch (position.slot) {
      case Slot::Expr: ++out.operand_count; break;
      case Slot::Period: ++out.period_count; break;
      case Slot::Factor: ++out.factor_count; break;
      // These positions add to slot_count only; the node addresses them without an index, so no
      // separate count is needed.
      case Slot::Name:
      case Slot::ExprList:
      case Slot::Literal: break;
    }
  }
  return out;
}

// The Value form takes exactly one position, because its reader looks at slots[0] and nothing
// else.
constexpr ExprShape single(std::string_view name, Position position) {
  return shape(name, PayloadForm::Value, {position});
}
// The number of positions given here is also the number of array elements the JSON reader demands.
constexpr ExprShape tuple(std::string_view name, std::initializer_list<Position> positions) {
  return shape(name, PayloadForm::Tuple, positions);
}

constexpr ExprShape binary(std::string_view name) {
  return tuple(name, {expr("left"), expr("right")});
}
constexpr ExprShape unary(std::string_view name) { return single(name, expr("operand")); }
// The setting is only the role name of the period, such as "window" or "periods"; it does not
// affect how the value is parsed.
constexpr ExprShape series(std::string_view name, std::string_view setting) {
  return tuple(name, {expr("operand"), period(setting)});
}
constexpr ExprShape hlc_period(std::string_view name) {
  return tuple(name, {expr("high"), expr("low"), expr("close"), period("period")});
}
constexpr ExprShape hlc_period_multiplier(std::string_view name) {
  return tuple(name,
               {expr("high"), expr("low"), expr("close"), period("period"), factor("multiplier")});
}
constexpr ExprShape hlcv(std::string_view name) {
  return tuple(name, {expr("high"), expr("low"), expr("close"), expr("volume")});
}
constexpr ExprShape bollinger(std::string_view name) {
  return tuple(name, {expr("operand"), period("window"), factor("num_std")});
}
constexpr ExprShape macd_signal(std::string_view name) {
  return tuple(name, {expr("operand"), period("fast"), period("slow"), period("signal")});
}

// A new variant needs its enumerator, its row at the same index and a larger kExprKindCount. Too
// many rows fail to compile, but too few would leave default rows with empty names at the end.
// Scan lists no positions because its record has its own reader, so all its counts are 0.
constexpr std::array<ExprShape, kExprKindCount> kShapes = {
    single("Column", {Slot::Name, "column"}),
    single("Literal", {Slot::Literal, "value"}),
    single("Parameter", {Slot::Name, "parameter"}),
    binary("Add"),
    binary("Sub"),
    binary("Mul"),
    binary("Div"),
    binary("Gt"),
    binary("Lt"),
    binary("Eq"),
    binary("And"),
    binary("Or"),
    unary("Not"),
    series("Lag", "periods"),
    series("Lead", "periods"),
    series("RollingMean", "window"),
    series("RollingStd", "window"),
    series("RollingSum", "window"),
    series("RollingMin", "window"),
    series("RollingMax", "window"),
    tuple("EwmMean", {expr("operand"), factor("span")}),
    series("Diff", "periods"),
    series("PctChange", "periods"),
    unary("CumSum"),
    unary("CumProd"),
    unary("Rank"),
    series("ZScore", "window"),
    series("Rsi", "period"),
    hlc_period("Atr"),
    series("LinRegSlope", "window"),
    series("LinRegValue", "window"),
    series("LinRegR2", "window"),
    series("Dema", "period"),
    series("Tema", "period"),
    series("Wma", "window"),
    series("Hma", "window"),
    series("Kama", "period"),
    series("Roc", "period"),
    tuple("Macd", {expr("operand"), period("fast"), period("slow")}),
    macd_signal("MacdSignal"),
    macd_signal("MacdHist"),
    hlc_period("StochK"),
    hlc_period("WilliamsR"),
    hlc_period("Cci"),
    hlc_period("Adx"),
    tuple("TrueRange", {expr("high"), expr("low"), expr("close")}),
    hlc_period("Natr"),
    bollinger("BollingerUpper"),
    bollinger("BollingerLower"),
    bollinger("BollingerWidth"),
    hlc_period_multiplier("KeltnerUpper"),
    hlc_period_multiplier("KeltnerLower"),
    hlc_period_multiplier("SuperTrend"),
    tuple("Obv", {expr("close"), expr("volume")}),
    hlcv("Vwap"),
    hlcv("AdLine"),
    tuple("Mfi", {expr("high"), expr("low"), expr("close"), expr("volume"), period("period")}),
    binary("CrossAbove"),
    binary("CrossBelow"),
    series("RollingMedian", "window"),
    tuple("ParabolicSar", {expr("high"), expr("low"), factor("af_step"), factor("af_max")}),
    tuple("IfElse", {expr("condition"), expr("then"), expr("else")}),
    unary("CrossSectionalMean"),
    unary("CrossSectionalRank"),
    tuple("SymbolRef", {{Slot::Name, "symbol"}, expr("operand")}),
    unary("Hour"),
    unary("Minute"),
    unary("DayOfWeek"),
    unary("Month"),
    unary("DayOfMonth"),
    tuple("Function", {{Slot::Name, "name"}, {Slot::ExprList, "arguments"}}),
    shape("Scan", PayloadForm::Scan, {}),
    single("ScanPrev", {Slot::Name, "state"}),
    single("ScanVar", {Slot::Name, "variable"}),
};

// These checks pin the first row, one late row and the last. A row added or lost before IfElse
// shifts it and stops the build, while the order between the pinned rows has to be kept by hand.
static_assert(kShapes[static_cast<size_t>(ExprKind::Column)].name == "Column");
static_assert(kShapes[static_cast<size_t>(ExprKind::IfElse)].name == "IfElse");
static_assert(kShapes[static_cast<size_t>(ExprKind::ScanVar)].name == "ScanVar");

}  // namespace

const std::array<ExprShape, kExprKindCount>& expr_shapes() { return kShapes; }

// The index is not range-checked, so the kind must be one of the declared enumerators. The
// reference points into static storage and stays valid for the whole run.
const ExprShape& expr_shape(ExprKind kind) { return kShapes[static_cast<size_t>(kind)]; }

std::string_view expr_kind_name(ExprKind kind) { return expr_shape(kind).name; }

std::optional<ExprKind> find_expr_kind(std::string_view name) {
  // The keys are views of the string literals in kShapes, so the map owns no text and the views
  // never dangle. It is not modified after its one-time construction, which allows concurrent
  // lookups.
  static const std::unordered_map<std::string_view, ExprKind> index = [] {
    std::unordered_map<std::string_view, ExprKind> map;
    for (size_t i = 0; i < kExprKindCount; ++i) {
      map.emplace(kShapes[i].name, static_cast<ExprKind>(i));
    }
    return map;
  }();
  const auto found = index.find(name);
  if (found == index.end()) return std::nullopt;
  return found->second;
}

}  // namespace kx_expr
