/*
 * Routes one node of an expression graph to the kernel that computes it. eval_node_op visits the
 * node with a Dispatch object, whose overload for the node's type passes on the evaluated inputs
 * and the node's own settings. Columns and parameters are looked up by name in the caller's maps,
 * and failures travel back as error results, except for a scan without its program, which throws.
 * cached_op_setting stands apart from evaluation: it reduces certain nodes to one number
 * describing their setting.
 */
#include <bit>
#include <string>
#include <type_traits>

#include "kx_expr/compiler/internal_error.h"
#include "kx_expr/evaluator/arithmetic.h"
#include "kx_expr/evaluator/comparison.h"
#include "kx_expr/evaluator/datetime_part.h"
#include "kx_expr/evaluator/expr_evaluator.h"
#include "kx_expr/evaluator/if_else.h"
#include "kx_expr/evaluator/literal_broadcast.h"
#include "kx_expr/evaluator/logic.h"
#include "kx_expr/evaluator/scan_execution.h"
#include "kx_expr/indicators/crossover.h"
#include "kx_expr/indicators/moving_averages.h"
#include "kx_expr/indicators/oscillators.h"
#include "kx_expr/indicators/rolling_median.h"
#include "kx_expr/indicators/shared_series.h"
#include "kx_expr/indicators/trend.h"
#include "kx_expr/indicators/true_range.h"
#include "kx_expr/indicators/volatility.h"
#include "kx_expr/indicators/volume.h"
#include "kx_expr/series/atr.h"
#include "kx_expr/series/cumulative.h"
#include "kx_expr/series/difference.h"
#include "kx_expr/series/ewm.h"
#include "kx_expr/series/linreg.h"
#include "kx_expr/series/rank.h"
#include "kx_expr/series/rolling.h"
#include "kx_expr/series/rsi.h"
#include "kx_expr/series/shift.h"
#include "kx_expr/series/zscore.h"

namespace kx_expr {
namespace {

using kx_common::DataError;
namespace ind = indicators;

// Returns an error rather than a column, naming the operation so that the caller can tell which
// node ended up in a per-symbol evaluation.
OperatorResult per_symbol_refusal(std::string_view op_name) {
  return DataError::expression(std::string(op_name) +
                               " requires orchestrator-level multi-symbol handling; this op "
                               "should not be evaluated per-symbol");
}

// One overload per operation; every op of the graph has one, so a new op cannot be added to
// NodeOp without choosing its kernel here.
struct Dispatch {
  // The members are filled by position in eval_node_op, so their order must match the braces
  // there. The references borrow the caller's objects, so a Dispatch must not outlive that call.
  const ExprEvaluator& evaluator;
  InputArrays in;
  const InputColumns& columns;
  const ParameterValues& params;
  // Row count for nodes that can't take it from an input: literals and parameters are repeated
  // this many times, and scans receive it as well.
  int64_t length;
  // Passed through untested to the kernels that accept it, which are the ones with _shared in
  // their names.
  ind::SharedSeries* shared;

  // The kernels in the indicators namespace and eval_function take the number of arguments beside
  // the arrays; here that is the full number of inputs.
  size_t count() const { return in.size(); }

  // Hands out another reference to the caller's array, so the column's data isn't copied. Its
  // length is not compared with the expected one here.
  OperatorResult operator()(const node::Column& op) const {
    const std::shared_ptr<arrow::Array>* column = lookup_input_column(columns, op.name);
    if (column == nullptr) return DataError::expression("unknown input column '" + op.name + "'");
    return *column;
  }
  OperatorResult operator()(const node::Literal& op) const {
    return broadcast_literal(op.value, length);
  }
  // Parameters are resolved at evaluation time, so one graph can run with different values. A
  // missing parameter is an error, whereas one that is present but Null becomes an all-null
  // column.
  OperatorResult operator()(const node::Parameter& op) const {
    const kx_common::LiteralValue* value = lookup_expr_param(params, op.name);
    if (value == nullptr) {
      return DataError::expression("missing expression parameter '" + op.name + "'");
    }
    return broadcast_literal(*value, length);
  }

  OperatorResult operator()(const node::Add&) const { return eval_add(in); }
  OperatorResult operator()(const node::Sub&) const { return eval_sub(in); }
  OperatorResult operator()(const node::Mul&) const { return eval_mul(in); }
  OperatorResult operator()(const node::Div&) const { return eval_div(in); }
  OperatorResult operator()(const node::Gt&) const { return eval_gt(in); }
  OperatorResult operator()(const node::Lt&) const { return eval_lt(in); }
  OperatorResult operator()(const node::Eq&) const { return eval_eq(in); }
  OperatorResult operator()(const node::And&) const { return eval_and(in); }
  OperatorResult operator()(const node::Or&) const { return eval_or(in); }
  OperatorResult operator()(const node::Not&) const { return eval_not(in); }

  // Lag and Lead share one kernel, and the final flag selects the direction: true for Lag, false
  // for Lead.
  OperatorResult operator()(const node::Lag& op) const { return eval_shift(in, op.periods, true); }
  OperatorResult operator()(const node::Lead& op) const {
    return eval_shift(in, op.periods, false);
  }
  // The five rolling statistics differ only in the RollingKind they pass, so a change to
  // eval_rolling affects all of them.
  OperatorResult operator()(const node::RollingMean& op) const {
    return eval_rolling(in, op.window, RollingKind::Mean);
  }
  OperatorResult operator()(const node::RollingStd& op) const {
    return eval_rolling(in, op.window, RollingKind::Std);
  }
  OperatorResult operator()(const node::RollingSum& op) const {
    return eval_rolling(in, op.window, RollingKind::Sum);
  }
  OperatorResult operator()(const node::RollingMin& op) const {
    return eval_rolling(in, op.window, RollingKind::Min);
  }
  OperatorResult operator()(const node::RollingMax& op) const {
    return eval_rolling(in, op.window, RollingKind::Max);
  }
  // Unlike the rolling kernels, this one also receives the shared series, as do the Dema, Tema and
  // Macd overloads below.
  OperatorResult operator()(const node::EwmMean& op) const {
    return eval_ewm_mean_shared(in, op.span, shared);
  }
  OperatorResult operator()(const node::Diff& op) const { return eval_diff(in, op.periods); }
  OperatorResult operator()(const node::PctChange& op) const {
    return eval_pct_change(in, op.periods);
  }
  OperatorResult operator()(const node::CumSum&) const { return eval_cumsum(in); }
  OperatorResult operator()(const node::CumProd&) const { return eval_cumprod(in); }
  OperatorResult operator()(const node::Rank&) const { return eval_rank(in); }
  OperatorResult operator()(const node::ZScore& op) const { return eval_zscore(in, op.window); }
  OperatorResult operator()(const node::Rsi& op) const { return eval_rsi(in, op.period); }
  OperatorResult operator()(const node::Atr& op) const { return eval_atr(in, op.period); }
  // The slope, the value and R2 come from the same regression kernel, chosen by kind.
  OperatorResult operator()(const node::LinRegSlope& op) const {
    return eval_linreg(in, op.window, LinRegKind::Slope);
  }
  OperatorResult operator()(const node::LinRegValue& op) const {
    return eval_linreg(in, op.window, LinRegKind::Value);
  }
  OperatorResult operator()(const node::LinRegR2& op) const {
    return eval_linreg(in, op.window, LinRegKind::R2);
  }

  OperatorResult operator()(const node::Dema& op) const {
    return ind::eval_dema_shared(in, count(), op.period, shared);
  }
  OperatorResult operator()(const node::Tema& op) const {
    return ind::eval_tema_shared(in, count(), op.period, shared);
  }
  OperatorResult operator()(const node::Wma& op) const {
    return ind::eval_wma(in, count(), op.window);
  }
  OperatorResult operator()(const node::Hma& op) const {
    return ind::eval_hma(in, count(), op.window);
  }
  OperatorResult operator()(const node::Kama& op) const {
    return ind::eval_kama(in, count(), op.period);
  }
  OperatorResult operator()(const node::Roc& op) const {
    return ind::eval_roc(in, count(), op.period);
  }
  // The Macd settings are passed by position as fast, slow and then signal. Swapping two of the
  // same type would compile and quietly give a different indicator.
  OperatorResult operator()(const node::Macd& op) const {
    return ind::eval_macd_shared(in, count(), op.fast, op.slow, shared);
  }
  OperatorResult operator()(const node::MacdSignal& op) const {
    return ind::eval_macd_signal_shared(in, count(), op.fast, op.slow, op.signal, shared);
  }
  OperatorResult operator()(const node::MacdHist& op) const {
    return ind::eval_macd_hist_shared(in, count(), op.fast, op.slow, op.signal, shared);
  }
  OperatorResult operator()(const node::StochK& op) const {
    return ind::stoch_k(in, count(), op.period);
  }
  OperatorResult operator()(const node::WilliamsR& op) const {
    return ind::williams_r(in, count(), op.period);
  }
  OperatorResult operator()(const node::Cci& op) const { return ind::cci(in, count(), op.period); }
  OperatorResult operator()(const node::Adx& op) const {
    return ind::adx_shared(in, count(), op.period, shared);
  }
  OperatorResult operator()(const node::TrueRange&) const {
    return ind::true_range_shared(in, count(), shared);
  }
  OperatorResult operator()(const node::Natr& op) const {
    return ind::natr_shared(in, count(), op.period, shared);
  }
  // The three Bollinger overloads take the same window and num_std but call separate kernels.
  OperatorResult operator()(const node::BollingerUpper& op) const {
    return ind::bollinger_upper(in, count(), op.window, op.num_std);
  }
  OperatorResult operator()(const node::BollingerLower& op) const {
    return ind::bollinger_lower(in, count(), op.window, op.num_std);
  }
  OperatorResult operator()(const node::BollingerWidth& op) const {
    return ind::bollinger_width(in, count(), op.window, op.num_std);
  }
  // The Keltner overloads and SuperTrend take a period and a multiplier, in that order, followed
  // by the shared series.
  OperatorResult operator()(const node::KeltnerUpper& op) const {
    return ind::keltner_upper_shared(in, count(), op.period, op.multiplier, shared);
  }
  OperatorResult operator()(const node::KeltnerLower& op) const {
    return ind::keltner_lower_shared(in, count(), op.period, op.multiplier, shared);
  }
  OperatorResult operator()(const node::SuperTrend& op) const {
    return ind::supertrend_shared(in, count(), op.period, op.multiplier, shared);
  }
  OperatorResult operator()(const node::Obv&) const { return ind::eval_obv(in, count()); }
  OperatorResult operator()(const node::Vwap&) const { return ind::eval_vwap(in, count()); }
  OperatorResult operator()(const node::AdLine&) const { return ind::eval_ad_line(in, count()); }
  OperatorResult operator()(const node::Mfi& op) const {
    return ind::eval_mfi(in, count(), op.period);
  }
  OperatorResult operator()(const node::CrossAbove&) const { return ind::cross_above(in, count()); }
  OperatorResult operator()(const node::CrossBelow&) const { return ind::cross_below(in, count()); }
  OperatorResult operator()(const node::RollingMedian& op) const {
    return ind::rolling_median(in, count(), op.window);
  }
  OperatorResult operator()(const node::ParabolicSar& op) const {
    return ind::parabolic_sar(in, count(), op.af_step, op.af_max);
  }

  // Both branches have already been evaluated as inputs by the time this runs, so the choice is
  // between finished columns and skips no work.
  OperatorResult operator()(const node::IfElse&) const { return eval_if_else(in); }
  // This operation and the two after it need data from more than one symbol, which a single-symbol
  // evaluation doesn't have. Their overloads must exist all the same, because std::visit doesn't
  // compile unless every alternative can be called.
  OperatorResult operator()(const node::CrossSectionalMean& op) const {
    return per_symbol_refusal(op.kName);
  }
  OperatorResult operator()(const node::CrossSectionalRank& op) const {
    return per_symbol_refusal(op.kName);
  }
  OperatorResult operator()(const node::SymbolRef& op) const {
    return per_symbol_refusal(op.kName);
  }
  // The calendar parts go through one kernel, with the DatetimePart telling it which field to
  // extract.
  OperatorResult operator()(const node::Hour&) const {
    return eval_datetime_part(in, DatetimePart::Hour);
  }
  OperatorResult operator()(const node::Minute&) const {
    return eval_datetime_part(in, DatetimePart::Minute);
  }
  OperatorResult operator()(const node::DayOfWeek&) const {
    return eval_datetime_part(in, DatetimePart::DayOfWeek);
  }
  OperatorResult operator()(const node::Month&) const {
    return eval_datetime_part(in, DatetimePart::Month);
  }
  OperatorResult operator()(const node::DayOfMonth&) const {
    return eval_datetime_part(in, DatetimePart::DayOfMonth);
  }
  // The name is resolved in the evaluator's registry on each evaluation. Since the count covers
  // all of the node's inputs, a min node with three inputs is refused rather than computed from
  // the first two.
  OperatorResult operator()(const node::Function& op) const {
    return eval_function(evaluator.registry(), op.name, in, count());
  }
  OperatorResult operator()(const node::Scan& op) const {
    // Throws instead of returning an error because a scan node lacking its program is a defect in
    // the graph, not in the data. The test must precede the dereference on the next line.
    if (op.scan == nullptr) throw InternalError("Scan node without a compiled scan program");
    return eval_scan(*op.scan, in, params, length);
  }
};

// The numbers are positions within the NodeOp variant, so inserting, removing or reordering
// alternatives there silently shifts which operations match. Counting Dispatch's overloads from
// zero gives Lag to PctChange, ZScore to Roc, and RollingMedian, which holds for NodeOp only if it
// keeps the same order. Check these ranges whenever the variant changes.
bool is_cached_op(size_t index) {
  return (index >= 13 && index <= 22) || (index >= 26 && index <= 37) || index == 59;
}

}  // namespace

// The pointer leads into the caller's map, so it is valid only while that entry exists. A null
// return means the name is absent, and it is left to the caller to word the error.
const std::shared_ptr<arrow::Array>* lookup_input_column(const InputColumns& columns,
                                                         const std::string& name) {
  const auto found = columns.find(name);
  return found == columns.end() ? nullptr : &found->second;
}

// Follows the same contract as lookup_input_column: a borrowed pointer, or null for an unknown
// name.
const kx_common::LiteralValue* lookup_expr_param(const ParameterValues& params,
                                                 const std::string& name) {
  const auto found = params.find(name);
  return found == params.end() ? nullptr : &found->second;
}

// The inputs must already be evaluated, since nothing here descends into other nodes. The
// expected_length argument becomes Dispatch::length.
OperatorResult eval_node_op(const ExprEvaluator& evaluator, const NodeOp& op, InputArrays inputs,
                            const InputColumns& columns, const ParameterValues& params,
                            int64_t expected_length, indicators::SharedSeries* shared) {
  // The temporary Dispatch lives until the visit returns, long enough for the references it holds.
  return std::visit(Dispatch{evaluator, inputs, columns, params, expected_length, shared}, op);
}

// Gives a number only for a listed operation whose setting is a single value. The number doesn't
// identify the operation: two different ones with a window of 20 can both give 20, so a caller
// using it as a key must combine it with the kind of operation.
std::optional<uint64_t> cached_op_setting(const NodeOp& op) {
  // Runs before the visit so that an operation outside the ranges gives no number, even if it has
  // a single integer setting.
  if (!is_cached_op(op.index())) return std::nullopt;
  return std::visit(
      [](const auto& alternative) -> std::optional<uint64_t> {
        using Op = std::decay_t<decltype(alternative)>;
        // The span's bits are taken unchanged instead of being converted to an integer, so spans
        // of 10.0 and 10.5 would stay distinct rather than both becoming 10.
        if constexpr (std::is_same_v<Op, node::EwmMean>) {
          return std::bit_cast<uint64_t>(alternative.span);
        } else if constexpr (requires { alternative.settings(); }) {
          // The size is tested in an outer if constexpr because asking for element 0 of an empty
          // tuple would not compile.
          if constexpr (std::tuple_size_v<decltype(alternative.settings())> == 1) {
            using Setting = std::decay_t<std::tuple_element_t<0, decltype(alternative.settings())>>;
            // Only an exact uint64_t qualifies. A setting of another type falls through to the
            // empty result rather than being converted.
            if constexpr (std::is_same_v<Setting, uint64_t>) {
              return std::get<0>(alternative.settings());
            }
          }
        }
        // Reached by listed operations with no settings() member, with several settings, or with
        // one of another type.
        return std::nullopt;
      },
      op);
}

}  // namespace kx_expr
