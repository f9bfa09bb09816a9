/*
 * Works out the numbers of one fill from a bar row and the run's settings: the base price, an
 * intra-bar average, slippage, the fee and the signed position a sizing value asks for. The
 * functions keep no state between calls, so the caller carries each result into the next. Only the
 * base price can fail, with a data error for a null or missing column. Fallbacks and out-of-range
 * fills are not errors: they append a text to the caller's warnings and the run goes on.
 */
#include "kx_core/pipeline/pricing.h"

#include <arrow/array.h>
#include <arrow/record_batch.h>

#include <cmath>
#include <string>
#include <string_view>

#include "kx_common/numbers.h"

namespace kx_core {
namespace {

using kx_common::DataError;

DataError null_at(std::string_view column, size_t row) {
  return DataError::data("column '" + std::string(column) + "' is null at row " +
                         std::to_string(row));
}

// The value at the row, or the null-column error naming `name`.
kx_common::Result<double> required_value(const arrow::DoubleArray& column, std::string_view name,
                                         size_t row) {
  // Only a null slot is an error here; a stored NaN passes through as the price.
  if (column.IsNull(static_cast<int64_t>(row))) return null_at(name, row);
  return f64_value_at(column, row);
}

// A null slot and a NaN value both count as no value.
bool has_value(const arrow::DoubleArray& column, size_t row) {
  return column.IsValid(static_cast<int64_t>(row)) && !std::isnan(f64_value_at(column, row));
}

kx_common::Result<double> custom_price(const BarColumns& columns, const std::string& name,
                                       size_t row) {
  const auto column = columns.batch->GetColumnByName(name);
  if (column == nullptr) return DataError::data("missing required column '" + name + "'");
  // The cast below is unchecked, so the type has to be proved Float64 first.
  if (column->type_id() != arrow::Type::DOUBLE) {
    return DataError::data("column '" + name + "' must be Float64");
  }
  return required_value(static_cast<const arrow::DoubleArray&>(*column), name, row);
}

}  // namespace

kx_common::Result<double> execution_price_at(const BarColumns& columns, size_t row,
                                             const ExecutionPrice& rule, Warnings& warnings) {
  switch (rule.kind()) {
    case ExecutionPrice::Kind::AtClose:
      return required_value(*columns.close, "close", row);
    case ExecutionPrice::Kind::AtOpen:
      return required_value(*columns.open, "open", row);
    case ExecutionPrice::Kind::AtVwap:
      // A vwap without a value falls back to the close with a warning; if the close is null too,
      // the call fails.
      if (has_value(*columns.vwap, row)) return f64_value_at(*columns.vwap, row);
      warnings.push_back("vwap fallback to close at row " + std::to_string(row) +
                         ": vwap unavailable");
      return required_value(*columns.close, "close", row);
    case ExecutionPrice::Kind::MidPrice: {
      if (columns.bid->IsValid(static_cast<int64_t>(row)) &&
          columns.ask->IsValid(static_cast<int64_t>(row))) {
        const double mid =
            (f64_value_at(*columns.bid, row) + f64_value_at(*columns.ask, row)) * 0.5;
        // A NaN on either side makes the midpoint NaN, so this one test covers both quotes. One
        // good quote alone is never used.
        if (!std::isnan(mid)) return mid;
      }
      warnings.push_back("mid-price fallback used at row " + std::to_string(row) +
                         ": bid/ask unavailable");
      // The substitute midpoint needs both open and close: 10 and 11 give 10.5, and a null in
      // either one fails the call.
      KX_ASSIGN_OR_RETURN(const double open, required_value(*columns.open, "open", row));
      KX_ASSIGN_OR_RETURN(const double close, required_value(*columns.close, "close", row));
      return (open + close) * 0.5;
    }
    case ExecutionPrice::Kind::Custom:
      return custom_price(columns, rule.custom_column(), row);
  }
  return required_value(*columns.close, "close", row);
}

// The two averaging rules ignore `price` and read the bar instead: high 12, low 9 and close 12
// give a typical price of 11.
double intra_bar_price(const BarColumns& columns, size_t row, IntraBarPrice rule, double price) {
  switch (rule) {
    case IntraBarPrice::SinglePoint:
      return price;
    case IntraBarPrice::TypicalPrice:
      return (f64_value_at(*columns.high, row) + f64_value_at(*columns.low, row) +
              f64_value_at(*columns.close, row)) /
             3.0;
    case IntraBarPrice::OhlcAverage:
      return (f64_value_at(*columns.open, row) + f64_value_at(*columns.high, row) +
              f64_value_at(*columns.low, row) + f64_value_at(*columns.close, row)) *
             0.25;
  }
  return price;
}

double apply_slippage(const SlippageConfig& model, bool is_sell, const FillInputs& inputs,
                      Warnings& warnings, double price, double quantity) {
  switch (model.kind()) {
    case SlippageConfig::Kind::FixedBps: {
      const double bps = std::get<FixedBps>(model).bps;
      // Slippage always works against the trader: at 5 bps a price of 100 becomes 100.05 for a buy
      // and 99.95 for a sale.
      return is_sell ? price * (1.0 - bps / 10000.0) : price * (1.0 + bps / 10000.0);
    }
    case SlippageConfig::Kind::VolumeImpact: {
      const auto& impact = std::get<VolumeImpact>(model);
      // The floor of 1 avoids dividing by zero, and fmax also turns a NaN volume into 1. For 100
      // units in a volume of 10,000, participation is 0.01; with coefficient 0.1 and exponent 0.5
      // the impact is 0.01, so a buy at 50 fills at 50.5.
      const double participation = std::fabs(quantity) / std::fmax(inputs.volume, 1.0);
      const double i = impact.impact_coeff * std::pow(participation, impact.exponent);
      if (!is_sell) return price * (1.0 + i);
      // A sale larger than the bar can absorb bottoms out at a price of zero. A NaN impact
      // stays NaN rather than reading as a free sale.
      const double factor = 1.0 - i;
      return price * (factor < 0.0 ? 0.0 : factor);
    }
    case SlippageConfig::Kind::SpreadBased: {
      const double fraction = std::get<SpreadBased>(model).spread_fraction;
      if (inputs.spread.has_value() && !std::isnan(*inputs.spread)) {
        // Half the spread is the distance from mid to one quote, scaled by the fraction: 0.5 of a
        // 0.04 spread moves the price by 0.01.
        const double half = fraction * *inputs.spread * 0.5;
        return is_sell ? price - half : price + half;
      }
      warnings.push_back("spread column missing; fallback to FixedBpsSlippage(5.0)");
      // These factors are 5 bps written out, matching the warning text; an absent spread and a NaN
      // one both end here.
      return is_sell ? price * 0.9995 : price * 1.0005;
    }
  }
  return price;
}

double fill_fee(double quantity, double price, double fee_bps, double min_fee) {
  // 100 units at 50 and 2 bps cost 1.0, or 1.5 when that is the minimum. The quantity must be
  // absolute, since a negative notional would fall to the minimum.
  return std::fmax(quantity * price * fee_bps / 10000.0, min_fee);
}

double target_position(const BacktestConfig& config, double value, double price, double equity,
                       double initial_capital, double current_position) {
  const ExecutionConfig& execution = config.execution;
  // A zero, negative or NaN price becomes 1e-9, so the divisions below stay defined.
  const double p = std::fmax(price, 1e-9);
  double raw = value;
  switch (execution.position_sizing_mode) {
    case PositionSizingMode::FractionOfEquity:
      // With value 0.5, equity 10,000 and price 50 the raw target is 100 units.
      raw = value * equity / p;
      break;
    case PositionSizingMode::Units:
      raw = value;
      break;
    case PositionSizingMode::FractionOfInitialCapital:
      raw = value * initial_capital / p;
      break;
  }
  double target = raw;
  // When pyramiding, the value is an amount to add to the position, and a value of about zero
  // means close it.
  if (execution.pyramiding) target = std::fabs(raw) < 1e-15 ? 0.0 : current_position + raw;
  // The absolute value keeps the limit from turning negative with the equity, which would swap the
  // two bounds below.
  double cap = std::fabs(equity) * execution.max_position_pct / p;
  // Without a cap there is no target to move to: the position stays as it is.
  if (std::isnan(cap)) return current_position;
  if (!execution.allow_fractional) {
    target = std::round(target);  // halves away from zero
    // A whole-unit position must also stay within the cap, so the cap is cut to whole units.
    cap = std::trunc(cap);
  }
  if (!execution.allow_short) target = std::fmax(target, 0.0);
  if (target < -cap) target = -cap;
  if (target > cap) target = cap;
  if (execution.pyramiding) {
    const double step = target - current_position;
    // The limits must not reverse a signal. Holding 120 with a cap of 100, a raw +10 is cut to
    // 100, a step of -20; a buy would then sell, so the position stays at 120.
    if ((raw > 1e-15 && step < -1e-15) || (raw < -1e-15 && step > 1e-15)) return current_position;
  }
  return target;
}

void check_fill_in_bar_range(const BarColumns& columns, size_t row, Warnings& warnings,
                             double price) {
  const double low = f64_value_at(*columns.low, row);
  const double high = f64_value_at(*columns.high, row);
  // Both bounds are inclusive. Written as negated comparisons, the test stays silent when the
  // price is NaN, and a NaN bound never triggers a warning.
  if (!(price < low) && !(price > high)) return;
  std::string text = "fill price ";
  kx_common::append_f64_fixed(text, price, 6);
  text += " outside bar range [";
  kx_common::append_f64_fixed(text, low, 6);
  text += ", ";
  kx_common::append_f64_fixed(text, high, 6);
  text += "] at row ";
  text += std::to_string(row);
  warnings.push_back(std::move(text));
}

const VenueFees& symbol_fees_lookup(const FeeConfig& fees, SymbolId symbol) {
  return fees.fees_for(symbol);
}

}  // namespace kx_core
