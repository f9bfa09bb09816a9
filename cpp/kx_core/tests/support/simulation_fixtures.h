#pragma once

// RuntimeInputs built by hand from small bar specs, for the simulation kernels' tests.

#include <arrow/api.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kx_core/config/backtest_config.h"
#include "kx_core/pipeline/bar_columns.h"
#include "kx_core/pipeline/runtime_inputs.h"
#include "kx_core/pipeline/simulation.h"
#include "kx_core/tests/support/bar_fixtures.h"

namespace kx_core::testing {

// One symbol of a simulation: its bars, its sizing values (none is a null) and, optionally, a
// funding-rate column and the rows that carry its own bar (empty: every row).
struct SymbolSpec {
  SymbolSpec() = default;
  SymbolSpec(BarSpec bars, std::vector<std::optional<double>> sizing)
      : bars(std::move(bars)), sizing(std::move(sizing)) {}

  BarSpec bars;
  std::vector<std::optional<double>> sizing;
  std::optional<std::vector<std::optional<double>>> funding;
  std::vector<bool> own_rows;
};

// A BarSpec built field by field: Bars(timestamps, closes).open({...}).low({...}).
class Bars {
 public:
  Bars(std::vector<int64_t> timestamps, std::vector<double> close) {
    spec_.timestamp = std::move(timestamps);
    spec_.close = std::move(close);
  }
  Bars& open(std::vector<double> values) { return set(spec_.open, std::move(values)); }
  Bars& high(std::vector<double> values) { return set(spec_.high, std::move(values)); }
  Bars& low(std::vector<double> values) { return set(spec_.low, std::move(values)); }
  Bars& volume(std::vector<double> values) { return set(spec_.volume, std::move(values)); }
  Bars& is_gap(std::vector<bool> values) { return set(spec_.is_gap, std::move(values)); }
  Bars& symbol_id(uint32_t id) {
    spec_.symbol_id = id;
    return *this;
  }
  operator BarSpec() const { return spec_; }

 private:
  template <typename T>
  Bars& set(T& field, T values) {
    field = std::move(values);
    return *this;
  }
  BarSpec spec_;
};

struct SimulationFixture {
  std::vector<SymbolId> symbols;
  RuntimeInputs inputs;
  size_t rows = 0;
};

inline std::shared_ptr<arrow::DoubleArray> double_array(
    const std::vector<std::optional<double>>& values) {
  return std::static_pointer_cast<arrow::DoubleArray>(
      optional_f64_array(values, values.size()));
}

// The batch with `column` (a Float64 column) null at `rows`.
inline kx_data::BatchPtr with_nulls(const kx_data::BatchPtr& batch, const std::string& column,
                                    const std::vector<size_t>& rows) {
  const int index = batch->schema()->GetFieldIndex(column);
  auto source = std::static_pointer_cast<arrow::DoubleArray>(batch->column(index));
  std::vector<std::optional<double>> values;
  for (int64_t row = 0; row < source->length(); ++row) values.emplace_back(source->Value(row));
  for (size_t row : rows) values[row] = std::nullopt;
  return batch->SetColumn(index, batch->schema()->field(index), double_array(values))
      .ValueOrDie();
}

// Symbol ids are 1, 2, ... in spec order unless the bar specs say otherwise. The warm-up and
// the signal delay come from the configuration; `bar_seconds` from the first two timestamps.
inline SimulationFixture make_simulation(const BacktestConfig& config,
                                         const std::vector<SymbolSpec>& specs,
                                         const std::vector<kx_data::BatchPtr>& batches = {}) {
  SimulationFixture fixture;
  RuntimeInputs& inputs = fixture.inputs;
  for (size_t i = 0; i < specs.size(); ++i) {
    const SymbolSpec& spec = specs[i];
    const kx_data::BatchPtr batch = i < batches.size() ? batches[i] : make_bars(spec.bars);
    fixture.rows = static_cast<size_t>(batch->num_rows());
    fixture.symbols.push_back(spec.bars.symbol_id == 1 ? static_cast<SymbolId>(i + 1)
                                                       : spec.bars.symbol_id);
    BarColumns columns = BarColumns::from_batch(batch).value();
    inputs.closes.push_back(close_values(columns.close, inputs.keep_alive).value());
    inputs.bar_columns.push_back(columns);
    inputs.exec_columns.push_back(columns);
    auto sizing = double_array(spec.sizing);
    inputs.sizing.push_back(F64View::of(*sizing));
    inputs.keep_alive.push_back(sizing);
    inputs.funding_columns.push_back(spec.funding ? double_array(*spec.funding) : nullptr);
    if (spec.own_rows.empty()) {
      inputs.own_rows.push_back(OwnRowsView{});
    } else {
      arrow::BooleanBuilder builder;
      for (bool own : spec.own_rows) (void)builder.Append(own);
      auto own = std::static_pointer_cast<arrow::BooleanArray>(builder.Finish().ValueOrDie());
      inputs.own_rows.push_back(OwnRowsView{own->values()->data(), own->offset()});
      inputs.keep_alive.push_back(own);
    }
    inputs.symbol_fees.push_back(config.fees.fees_for(fixture.symbols.back()));
  }
  if (!specs.empty() && specs[0].bars.timestamp.size() >= 2) {
    const auto& timestamps = specs[0].bars.timestamp;
    inputs.bar_seconds = static_cast<double>(timestamps[1] - timestamps[0]) / 1e9;
  }
  inputs.warmup_rows = config.warmup_bars;
  inputs.signal_delay = config.execution.signal_delay;
  return fixture;
}

// A run of one currency unit per sizing unit: Units sizing, fractional, long and short, a cap
// of 100 times the equity, no fees and no slippage.
inline BacktestConfig units_config(double initial_capital = 10'000.0) {
  BacktestConfig config;
  config.initial_capital = initial_capital;
  config.execution.position_sizing_mode = PositionSizingMode::Units;
  config.execution.max_position_pct = 100.0;
  config.execution.allow_fractional = true;
  config.execution.allow_short = true;
  config.slippage = SlippageConfig(FixedBps{0.0});
  return config;
}

// Timestamps 0, step, 2 x step, ...
inline std::vector<int64_t> steps(size_t rows, int64_t step = 60'000'000'000) {
  std::vector<int64_t> timestamps(rows);
  for (size_t i = 0; i < rows; ++i) timestamps[i] = static_cast<int64_t>(i) * step;
  return timestamps;
}

enum class Kernel { BarLoop, FastPath };

inline const char* kernel_name(Kernel kernel) {
  return kernel == Kernel::BarLoop ? "bar loop" : "fast path";
}

// Either kernel over the fixture; the fast path cannot fail.
inline kx_common::Result<SimulationResult> simulate(Kernel kernel, const BacktestConfig& config,
                                                    const SimulationFixture& fixture,
                                                    Warnings& warnings) {
  if (kernel == Kernel::FastPath) {
    return simulate_fast_path(config, fixture.inputs, fixture.symbols, fixture.rows);
  }
  return run_bar_loop(config, fixture.inputs, fixture.symbols, fixture.rows, warnings);
}

// Per symbol (universe order), the fill quantities signed by side.
inline std::vector<double> signed_fill_sums(const SimulationResult& result,
                                            const std::vector<SymbolId>& symbols) {
  std::vector<double> sums(symbols.size(), 0.0);
  const FillColumns& fills = result.fills;
  for (size_t row = 0; row < fills.size(); ++row) {
    for (size_t i = 0; i < symbols.size(); ++i) {
      if (symbols[i] != fills.symbol_id[row]) continue;
      sums[i] += fills.side[row] == 1 ? fills.quantity[row] : -fills.quantity[row];
    }
  }
  return sums;
}

}  // namespace kx_core::testing
