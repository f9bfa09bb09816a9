/*
 * Defines the closed set of operations a graph node can hold, as a variant of small structs.
 * Macros generate every struct except Scan with the same static names and settings() tuple, which
 * lets lowering fill and rendering print them without a case per operation. The position in the
 * variant doubles as the ExprKind value, so the list order is a contract and not a matter of
 * style. A new operation needs its struct, its place in NodeOp matching its kind, and a new
 * kNodeOpCount.
 */
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <tuple>
#include <variant>

#include "kx_common/literal_value.h"
#include "kx_expr/compiler/compiled_scan.h"
#include "kx_expr/model/expr_kind.h"

namespace kx_expr {

// The operations of a compiled graph node, one type per variant. Each names itself (kName),
// lists its settings in their declared order (kSettingNames) and exposes them as a tuple of
// references (settings()), so renderings and lowering treat every variant alike. Settings hold
// resolved numbers: counts as unsigned 64-bit integers, factors as 64-bit floats.
namespace node {

// Form without settings. std::tie() gives an empty tuple, so lowering reads nothing and rendering
// writes the bare name. All values of such a type are equal, so two of these nodes can differ only
// in their inputs. The struct's identifier becomes kName, so renaming a struct also changes its
// rendered text and its sharing key.
#define KX_NODE_OP0(Name)                                             \
  struct Name {                                                       \
    static constexpr std::string_view kName = #Name;                  \
    static constexpr std::array<std::string_view, 0> kSettingNames{}; \
    auto settings() const { return std::tie(); }                      \
    auto settings() { return std::tie(); }                            \
    bool operator==(const Name&) const = default;                     \
  };
// Form with one setting, zero or empty until lowering fills it. The type given here decides the
// source: uint64_t takes the next period, double the next factor, std::string the expression's
// name and LiteralValue its literal. The field's identifier is printed too, unless the operation
// renders its payload in parentheses, so Lag with 5 reads "Lag { periods: 5 }".
#define KX_NODE_OP1(Name, T1, f1)                                        \
  struct Name {                                                          \
    T1 f1{};                                                             \
    static constexpr std::string_view kName = #Name;                     \
    static constexpr std::array<std::string_view, 1> kSettingNames{#f1}; \
    auto settings() const { return std::tie(f1); }                       \
    auto settings() { return std::tie(f1); }                             \
    bool operator==(const Name&) const = default;                        \
  };
// Form with two settings. kSettingNames and both tuples must list the fields in the same order,
// because rendering pairs them by position. That order also distributes the values: Macd takes
// period(0) as fast and period(1) as slow, while ParabolicSar takes factor(0) as af_step and
// factor(1) as af_max.
#define KX_NODE_OP2(Name, T1, f1, T2, f2)                                     \
  struct Name {                                                               \
    T1 f1{};                                                                  \
    T2 f2{};                                                                  \
    static constexpr std::string_view kName = #Name;                          \
    static constexpr std::array<std::string_view, 2> kSettingNames{#f1, #f2}; \
    auto settings() const { return std::tie(f1, f2); }                        \
    auto settings() { return std::tie(f1, f2); }                              \
    bool operator==(const Name&) const = default;                             \
  };
// Form with three settings; periods 12, 26 and 9 render as "MacdSignal { fast: 12, slow: 26,
// signal: 9 }". The const settings() serves rendering and the other one lets lowering write
// through the tuple. Both hold references into the object, so a tuple must not outlive it.
#define KX_NODE_OP3(Name, T1, f1, T2, f2, T3, f3)                                  \
  struct Name {                                                                    \
    T1 f1{};                                                                       \
    T2 f2{};                                                                       \
    T3 f3{};                                                                       \
    static constexpr std::string_view kName = #Name;                               \
    static constexpr std::array<std::string_view, 3> kSettingNames{#f1, #f2, #f3}; \
    auto settings() const { return std::tie(f1, f2, f3); }                         \
    auto settings() { return std::tie(f1, f2, f3); }                               \
    bool operator==(const Name&) const = default;                                  \
  };

// Column, Parameter and Literal render their payload in parentheses instead of braces.
KX_NODE_OP1(Column, std::string, name)
KX_NODE_OP1(Literal, kx_common::LiteralValue, value)
KX_NODE_OP1(Parameter, std::string, name)
KX_NODE_OP0(Add)
KX_NODE_OP0(Sub)
KX_NODE_OP0(Mul)
KX_NODE_OP0(Div)
KX_NODE_OP0(Gt)
KX_NODE_OP0(Lt)
KX_NODE_OP0(Eq)
KX_NODE_OP0(And)
KX_NODE_OP0(Or)
KX_NODE_OP0(Not)
KX_NODE_OP1(Lag, uint64_t, periods)
KX_NODE_OP1(Lead, uint64_t, periods)
KX_NODE_OP1(RollingMean, uint64_t, window)
KX_NODE_OP1(RollingStd, uint64_t, window)
KX_NODE_OP1(RollingSum, uint64_t, window)
KX_NODE_OP1(RollingMin, uint64_t, window)
KX_NODE_OP1(RollingMax, uint64_t, window)
KX_NODE_OP1(EwmMean, double, span)
KX_NODE_OP1(Diff, uint64_t, periods)
KX_NODE_OP1(PctChange, uint64_t, periods)
KX_NODE_OP0(CumSum)
KX_NODE_OP0(CumProd)
KX_NODE_OP0(Rank)
KX_NODE_OP1(ZScore, uint64_t, window)
KX_NODE_OP1(Rsi, uint64_t, period)
KX_NODE_OP1(Atr, uint64_t, period)
KX_NODE_OP1(LinRegSlope, uint64_t, window)
KX_NODE_OP1(LinRegValue, uint64_t, window)
KX_NODE_OP1(LinRegR2, uint64_t, window)
KX_NODE_OP1(Dema, uint64_t, period)
KX_NODE_OP1(Tema, uint64_t, period)
KX_NODE_OP1(Wma, uint64_t, window)
KX_NODE_OP1(Hma, uint64_t, window)
KX_NODE_OP1(Kama, uint64_t, period)
KX_NODE_OP1(Roc, uint64_t, period)
KX_NODE_OP2(Macd, uint64_t, fast, uint64_t, slow)
KX_NODE_OP3(MacdSignal, uint64_t, fast, uint64_t, slow, uint64_t, signal)
KX_NODE_OP3(MacdHist, uint64_t, fast, uint64_t, slow, uint64_t, signal)
KX_NODE_OP1(StochK, uint64_t, period)
KX_NODE_OP1(WilliamsR, uint64_t, period)
KX_NODE_OP1(Cci, uint64_t, period)
KX_NODE_OP1(Adx, uint64_t, period)
KX_NODE_OP0(TrueRange)
KX_NODE_OP1(Natr, uint64_t, period)
KX_NODE_OP2(BollingerUpper, uint64_t, window, double, num_std)
KX_NODE_OP2(BollingerLower, uint64_t, window, double, num_std)
KX_NODE_OP2(BollingerWidth, uint64_t, window, double, num_std)
KX_NODE_OP2(KeltnerUpper, uint64_t, period, double, multiplier)
KX_NODE_OP2(KeltnerLower, uint64_t, period, double, multiplier)
KX_NODE_OP2(SuperTrend, uint64_t, period, double, multiplier)
KX_NODE_OP0(Obv)
KX_NODE_OP0(Vwap)
KX_NODE_OP0(AdLine)
KX_NODE_OP1(Mfi, uint64_t, period)
KX_NODE_OP0(CrossAbove)
KX_NODE_OP0(CrossBelow)
KX_NODE_OP1(RollingMedian, uint64_t, window)
KX_NODE_OP2(ParabolicSar, double, af_step, double, af_max)
KX_NODE_OP0(IfElse)
KX_NODE_OP0(CrossSectionalMean)
KX_NODE_OP0(CrossSectionalRank)
KX_NODE_OP1(SymbolRef, std::string, symbol)
KX_NODE_OP0(Hour)
KX_NODE_OP0(Minute)
KX_NODE_OP0(DayOfWeek)
KX_NODE_OP0(Month)
KX_NODE_OP0(DayOfMonth)
KX_NODE_OP1(Function, std::string, name)

#undef KX_NODE_OP0
#undef KX_NODE_OP1
#undef KX_NODE_OP2
#undef KX_NODE_OP3

// A scan's register program; shared because graphs are copied (the run pipeline rewrites
// copies) while the program never changes. Equal when the programs are equal.
struct Scan {
  // Null in a default-constructed Scan, so readers must test it before dereferencing. Every copy
  // of a graph points to the same program, which is why it is const.
  std::shared_ptr<const CompiledScan> scan;
  // There is no kSettingNames or settings() here, so code generic over all operations has to
  // branch on Scan before it touches either.
  static constexpr std::string_view kName = "Scan";
  // One shared program, or null on both sides, is settled by the pointers alone. Otherwise both
  // must be non-null before the contents are compared, so null never equals a program.
  bool operator==(const Scan& other) const {
    if (scan == other.scan) return true;
    return scan != nullptr && other.scan != nullptr && *scan == *other.scan;
  }
};

}  // namespace node

// The operation of a graph node. The variant index equals the index of the expression variant
// it comes from (Column 0 .. Scan 71); the evaluator dispatches on it.
using NodeOp = std::variant<
    node::Column, node::Literal, node::Parameter, node::Add, node::Sub, node::Mul, node::Div,
    node::Gt, node::Lt, node::Eq, node::And, node::Or, node::Not, node::Lag, node::Lead,
    node::RollingMean, node::RollingStd, node::RollingSum, node::RollingMin, node::RollingMax,
    node::EwmMean, node::Diff, node::PctChange, node::CumSum, node::CumProd, node::Rank,
    node::ZScore, node::Rsi, node::Atr, node::LinRegSlope, node::LinRegValue, node::LinRegR2,
    node::Dema, node::Tema, node::Wma, node::Hma, node::Kama, node::Roc, node::Macd,
    node::MacdSignal, node::MacdHist, node::StochK, node::WilliamsR, node::Cci, node::Adx,
    node::TrueRange, node::Natr, node::BollingerUpper, node::BollingerLower, node::BollingerWidth,
    node::KeltnerUpper, node::KeltnerLower, node::SuperTrend, node::Obv, node::Vwap, node::AdLine,
    node::Mfi, node::CrossAbove, node::CrossBelow, node::RollingMedian, node::ParabolicSar,
    node::IfElse, node::CrossSectionalMean, node::CrossSectionalRank, node::SymbolRef, node::Hour,
    node::Minute, node::DayOfWeek, node::Month, node::DayOfMonth, node::Function, node::Scan>;

// Also the length of the lowering table, whose valid indices are 0 to 71. It changes together with
// the variant.
inline constexpr size_t kNodeOpCount = 72;
// Stops the build when an alternative is added or removed without updating the count.
static_assert(std::variant_size_v<NodeOp> == kNodeOpCount);
// Scan is the last alternative, at index 71. A kind inserted ahead of it in only one of the two
// lists shifts its index and fails here.
static_assert(std::is_same_v<
              std::variant_alternative_t<static_cast<size_t>(ExprKind::Scan), NodeOp>, node::Scan>);
// Pins Function to index 70 in the same way. The order among the entries before it is not checked
// here, so an edit there has to keep both lists in step by hand.
static_assert(
    std::is_same_v<std::variant_alternative_t<static_cast<size_t>(ExprKind::Function), NodeOp>,
                   node::Function>);

// The expression variant a node operation comes from.
inline ExprKind node_op_kind(const NodeOp& op) { return static_cast<ExprKind>(op.index()); }
// The bare variant name without settings: "Lag" whatever its periods. The view refers to a static
// constant, so it stays valid after the operation is gone.
std::string_view node_op_name(const NodeOp& op);

// The canonical text of an operation: Add, Column("close"), Literal(Float64(2.5)),
// Lag { periods: 5 }, BollingerUpper { window: 20, num_std: 2.0 }, SymbolRef { symbol: "BTC" },
// Scan(CompiledScan { ... }). Equal texts mean interchangeable operations.
void append_node_op_rendering(std::string& out, const NodeOp& op);
// The same text in a new string. When building a longer text, such as a sharing key, the append
// form avoids the extra string.
std::string render_node_op(const NodeOp& op);

}  // namespace kx_expr
