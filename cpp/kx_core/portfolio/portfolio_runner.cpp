/*
 * Runs the strategies of a portfolio in parallel against one shared load of market data, then
 * merges their outputs into one result with its own returns, metrics, warnings and risk events.
 * Slots are checked before anything is loaded. After the parallel part, results are handled one by
 * one in slot order, and the first failed slot ends the run with an error. The combined curve has
 * to exist before returns and metrics can be computed, and the drawdown rules in turn need those
 * metrics.
 */
#include "kx_core/portfolio/portfolio_runner.h"

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "kx_analytics/performance_metrics.h"
#include "kx_analytics/returns.h"
#include "kx_common/log.h"
#include "kx_common/numbers.h"
#include "kx_common/pool.h"
#include "kx_core/drivers/shared_run_data.h"
#include "kx_core/output/output_rows.h"
#include "kx_core/output/result_columns.h"
#include "kx_core/pipeline/intervals.h"
#include "kx_core/pipeline/phase_clock.h"
#include "kx_core/portfolio/combine_outputs.h"
#include "kx_core/portfolio/risk_rules.h"
#include "kx_core/portfolio/slot_task.h"

namespace kx_core::portfolio_runner {

namespace {

// Rounding in the weights (three thirds) must not refuse a full allocation.
constexpr double kMaxWeightSum = 1.000000001;

// Refuses a bad portfolio before the costly data load. A weight sum below 1 is accepted.
kx_common::Status check_slots(const PortfolioInput& input) {
  if (input.slots.empty()) {
    return kx_common::DataError::strategy("portfolio must have at least one strategy");
  }
  double sum = 0.0;
  for (const PortfolioSlot& slot : input.slots) sum += slot.weight;
  // Weights 0.5 and 0.6 are refused with a sum shown as 1.1000, while three thirds pass even if
  // rounding lifts their sum slightly above 1.
  if (sum > kMaxWeightSum) {
    return kx_common::DataError::strategy("strategy weights sum to " +
                                          kx_common::format_f64_fixed(sum, 4) +
                                          ", must be <= 1.0");
  }
  // Summaries are kept by name: a second slot of one name would hide the first.
  std::unordered_set<std::string_view> names;
  // The set holds views into input.slots, which outlives it, so no name is copied.
  for (const PortfolioSlot& slot : input.slots) {
    if (!names.insert(slot.name).second) {
      return kx_common::DataError::strategy("duplicate strategy name in portfolio: '" +
                                            slot.name + "'");
    }
  }
  return {};
}

// Copies the curve, so the summary stays complete after the output itself has been moved on for
// combining.
SlotSummary summarize(const std::string& name, const RunOutput& output, bool killed) {
  SlotSummary summary;
  summary.name = name;
  summary.trade_count = output.trade_count();
  summary.killed = killed;
  if (const auto& curve = output.equity_curve; curve != nullptr) {
    const double* values = curve->raw_values();
    summary.equity_curve.assign(values, values + curve->length());
  }
  if (!summary.equity_curve.empty()) summary.final_capital = summary.equity_curve.back();
  return summary;
}

// The length of one point of the combined curve: the slots' output resolution, or the grid
// step where the grid is coarser (every row is then an output row).
double curve_bar_seconds(const BacktestConfig& config, const std::vector<int64_t>& grid) {
  // With an output resolution of 60 s, a 1 s grid gives 60 s per point and a 300 s grid gives 300
  // s. The division turns nanoseconds into seconds.
  const int64_t bar_ns = std::max(resolve_output_resolution(config), grid_step_ns(grid));
  return static_cast<double>(bar_ns) / 1e9;
}

}  // namespace

kx_common::Result<PortfolioResult> run_portfolio(const PortfolioInput& input,
                                                 const BacktestConfig& config,
                                                 const kx_data::StoreBackend& store) {
  const kx_common::WorkerThreadsScope worker_threads;
  const PhaseClock clock;
  KX_TRY(check_slots(input));

  KX_ASSIGN_OR_RETURN(const SharedRunData shared, load_shared_run_data(config, store));
  const AlignedData& data = shared.data;
  KX_INFO(kPortfolioTarget, "portfolio: data loaded, running strategies",
          {"strategies", static_cast<uint64_t>(input.slots.size())},
          {"universe", static_cast<uint64_t>(data.symbols.size())});

  const SlotContext context{config, shared};
  // results[i] belongs to input.slots[i] whatever order the tasks finish in; the event order, the
  // combined tables and the warning prefixes rest on that.
  auto results = kx_common::parallel_map(input.slots.size(), [&](size_t i) {
    return portfolio_slot_task(input.slots[i], context);
  });

  PortfolioResult result;
  std::vector<RunOutput> outputs;
  outputs.reserve(results.size());
  for (auto& [name, output] : results) {
    // By now every slot has run, so a failure discards the finished work of the others as well;
    // there is no partial portfolio.
    if (!output.ok()) {
      return kx_common::DataError::strategy("strategy '" + name +
                                            "' failed: " + output.error().display());
    }
    // Judged on the slot's total return after its run has ended. A kill is therefore a record
    // only: the slot's output still goes into the combined curve, trades and positions.
    std::optional<RiskEvent> kill =
        kill_switch_event(input.risk_rules, name, output->metrics.total_return);
    const bool killed = kill.has_value();
    if (killed) result.risk_events.push_back(std::move(*kill));
    // Must come before the move below, which empties `output`. The name is not moved, as the
    // warning prefixes need it later.
    result.summaries.insert_or_assign(name, summarize(name, *output, killed));
    outputs.push_back(std::move(output).value());
  }
  // The steps below read outputs.front(), which needs at least one element.
  if (outputs.empty()) {
    return kx_common::DataError::strategy("no strategy results to combine");
  }

  RunOutput& combined = result.combined;
  KX_ASSIGN_OR_RETURN(combined.equity_curve, combined_equity(outputs));
  KX_ASSIGN_OR_RETURN(CombinedTrades trades, combined_trades(outputs));
  combined.trades = std::move(trades.trades);
  combined.slot_trade_starts = std::move(trades.slot_starts);
  KX_ASSIGN_OR_RETURN(combined.positions, combined_positions(outputs));

  // The slots share one grid, so the first slot's timestamps serve the combined curve. Positions
  // repeat a timestamp for each symbol, whereas the curve has one value per output row, hence the
  // distinct values.
  const std::vector<int64_t> timestamps = curve_timestamps(outputs.front().positions);
  // A view into the combined curve, which must not be replaced while the returns and metrics are
  // being computed.
  const std::span<const double> equity(combined.equity_curve->raw_values(),
                                       static_cast<size_t>(combined.equity_curve->length()));
  KX_ASSIGN_OR_RETURN(combined.daily_returns,
                      copy_f64_array(kx_analytics::compute_daily_returns(equity, timestamps)));
  // Computed afresh from the summed curve, because slot figures such as drawdown do not add up. If
  // one slot falls from 100 to 80 while another rises from 100 to 120, the sum stays at 200 and
  // shows no drawdown.
  KX_ASSIGN_OR_RETURN(combined.metrics,
                      kx_analytics::compute_performance_metrics_with_rf(
                          equity, timestamps, curve_bar_seconds(config, data.aligned.timestamps),
                          config.trading_days_per_year, config.risk_free_rate));

  // The same index fits both lists, since each result added exactly one output in order and a
  // failed one would have returned earlier.
  for (size_t s = 0; s < outputs.size(); ++s) {
    for (const std::string& warning : outputs[s].warnings) {
      combined.warnings.push_back("[" + results[s].first + "] " + warning);
    }
  }
  for (std::string& warning : unenforced_rule_warnings(input.risk_rules, input.rebalance)) {
    combined.warnings.push_back(std::move(warning));
  }

  // The slots ran with scaled copies; the record shows what the caller asked for.
  combined.manifest = outputs.front().manifest;
  // The remaining manifest fields stay those of the first slot.
  combined.manifest.strategy_name = "portfolio";
  combined.manifest.config = config;

  // Uses the portfolio's drawdown and not the slots' own, so it has to follow the metrics; coming
  // last also places these events after the kill-switch ones.
  for (RiskEvent& event : drawdown_events(input.risk_rules, combined.metrics.max_drawdown)) {
    result.risk_events.push_back(std::move(event));
  }
  KX_INFO(kPortfolioTarget, "portfolio: complete", {"elapsed_ms", clock.elapsed_us() / 1000},
          {"strategies", static_cast<uint64_t>(input.slots.size())},
          {"combined_trades", combined.trade_count()});
  return result;
}

}  // namespace kx_core::portfolio_runner
