/*
 * Tunes a strategy fold by fold: a parallel lite run of each combination on the training window
 * picks a winner, which is then run in full on the training window and on the unseen test window.
 * Bars and exogenous series are laid on one grid for the whole range, and each fold cuts its
 * slices from them. A combination is identified only by its index, so the grid's combinations, the
 * compiled strategies and the lite results must keep the same order. Folds run one after another;
 * only the lite runs inside a fold are parallel.
 */
#include "kx_research/walk_forward/walk_forward.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kx_common/cancellation.h"
#include "kx_common/log.h"
#include "kx_common/pool.h"
#include "kx_core/drivers/declared_parameters.h"
#include "kx_core/drivers/driver_pool.h"
#include "kx_core/drivers/lite_run.h"
#include "kx_core/drivers/param_grid_combos.h"
#include "kx_core/orchestrator/orchestrator.h"
#include "kx_expr/evaluator/expr_evaluator.h"
#include "kx_research/common/combo_strategies.h"
#include "kx_research/common/metric_by_name.h"
#include "kx_research/walk_forward/fold_selection.h"
#include "kx_research/walk_forward/fold_windows.h"

namespace kx_research {
namespace {

using kx_common::DataError;
using kx_common::Result;
using kx_core::AlignedBars;
using kx_core::AlignedData;
using kx_core::BacktestConfig;
using kx_core::BatchResultLite;
using kx_strategy::CompiledStrategy;

namespace orchestrator = kx_core::orchestrator;

constexpr const char* kTarget = "kx_research::walk_forward";
constexpr size_t kDefaultFoldThreads = 10;

// The fold pool, with the reason of a pool that cannot be built under this tool's own text.
Result<std::unique_ptr<kx_common::WorkerPool>> fold_pool(size_t max_parallelism) {
  const uint64_t threads = max_parallelism == 0 ? kDefaultFoldThreads : max_parallelism;
  constexpr std::string_view kPurpose = "walk_forward";
  auto pool = kx_core::build_driver_pool(threads, kPurpose);
  if (pool.ok()) return pool;
  // This text has to match the start of the driver pool's own message, or nothing is stripped
  // below.
  const std::string lead = "failed to build " + std::string(kPurpose) + " thread pool: ";
  std::string reason = pool.error().detail();
  // Searching backwards from position 0 is a prefix test. "failed to build walk_forward thread
  // pool: X" is reported as "thread pool error: X"; a reason worded otherwise is kept whole.
  if (reason.rfind(lead, 0) == 0) reason.erase(0, lead.size());
  return DataError::strategy("thread pool error: " + reason);
}

// Every combination's lite run on the training slice, in combination order; the error of the
// lowest failing combination when any fails.
Result<std::vector<BatchResultLite>> lite_runs(const std::vector<CompiledStrategy>& strategies,
                                               const BacktestConfig& train_config,
                                               const AlignedBars& train_bars,
                                               const std::vector<kx_core::SymbolId>& symbols,
                                               const kx_core::ExoColumns& exo_columns,
                                               size_t max_parallelism) {
  // A pool is built on each call, which means once per fold.
  KX_ASSIGN_OR_RETURN(const auto pool, fold_pool(max_parallelism));
  const kx_core::ExoSourceBatches no_exo_sources;
  const std::optional<kx_core::SymbolBatches> no_exec_bars;
  // The map is started from inside the pool's run so that max_parallelism bounds it. The run hands
  // back the finished results, so the locals captured by reference outlive the work.
  std::vector<Result<BatchResultLite>> runs = pool->run([&] {
    return kx_common::parallel_map(strategies.size(), [&](size_t index) {
      // Each combination has an evaluator of its own, so the workers share none; the strategies,
      // bars and series they do share are only read.
      const kx_expr::ExprEvaluator evaluator;
      return orchestrator::run_lite_on_aligned(evaluator, strategies[index], train_config,
                                               train_bars, no_exec_bars, symbols, exo_columns,
                                               no_exo_sources);
    });
  });
  std::vector<BatchResultLite> results;
  results.reserve(runs.size());
  // Errors are looked at once the whole map has returned, and by index: if combinations 3 and 7
  // both fail, the caller gets the error of 3 whichever thread finished first.
  for (Result<BatchResultLite>& run : runs) {
    if (!run.ok()) return run.error();
    results.push_back(std::move(run).value());
  }
  return results;
}

// The exogenous series laid on the whole grid once; a run goes on without them when they
// cannot be loaded.
kx_core::ExoColumns whole_range_exo(const BacktestConfig& config,
                                    const kx_data::StoreBackend& store,
                                    const std::vector<int64_t>& grid) {
  // A failed load leaves an empty map, from which window_exo then cuts an empty map for every
  // window.
  Result<kx_core::ExoColumns> exo = orchestrator::align_exo_to_bar_grid(config, store, grid);
  return exo.ok() ? std::move(exo).value() : kx_core::ExoColumns{};
}

// The rows of the series that lie inside `window`, a slice of `grid`; the arrays are shared.
kx_core::ExoColumns window_exo(const kx_core::ExoColumns& exo, const std::vector<int64_t>& grid,
                               const AlignedBars& window) {
  // Needs an ascending grid and a window with at least one bar, since front() is read. With a grid
  // of 10, 20, 30, 40 and a window of 30, 40 the offset is 2 and the length 2.
  const auto first = std::lower_bound(grid.begin(), grid.end(), window.timestamps.front());
  const auto offset = static_cast<int64_t>(first - grid.begin());
  const auto length = static_cast<int64_t>(window.timestamps.size());
  kx_core::ExoColumns sliced;
  sliced.reserve(exo.size());
  // The same offset fits every column because each holds one row per grid timestamp.
  for (const auto& [name, column] : exo) sliced.emplace(name, column->Slice(offset, length));
  return sliced;
}

// The winner's full run on one window.
Result<kx_core::RunOutput> full_run(const kx_expr::SignalEvaluator& evaluator,
                                    const CompiledStrategy& winner, const BacktestConfig& config,
                                    const kx_common::TimeRange& window, const AlignedBars& bars,
                                    const std::vector<kx_core::SymbolId>& symbols,
                                    const kx_core::ExoColumns& exo_columns) {
  // The copy differs from the caller's config only in its range, which has to agree with the bars
  // already cut to the window.
  BacktestConfig window_config = config;
  window_config.time_range = window;
  return orchestrator::run_on_aligned(evaluator, winner, window_config, bars, std::nullopt,
                                      symbols, "walk_forward", exo_columns, {});
}

// Copies the curve out of the run's array, so that a fold keeps plain numbers after the run output
// is gone. A run without a curve gives an empty vector.
std::vector<double> equity_values(const kx_core::RunOutput& output) {
  if (output.equity_curve == nullptr) return {};
  const auto values = output.equity_curve->raw_values();
  return std::vector<double>(values, values + output.equity_curve->length());
}

}  // namespace

Result<WalkForwardResult> walk_forward(const CompiledStrategy& strategy,
                                       const kx_core::WalkForwardConfig& wf_config,
                                       const BacktestConfig& config,
                                       const kx_data::StoreBackend& store) {
  // The fold pools' workers, and those of the full runs after them, end with the call.
  const kx_common::WorkerThreadsScope worker_threads;
  if (wf_config.n_splits == 0) return DataError::strategy("walk_forward: n_splits must be > 0");
  // Both ends are refused because a ratio of 0 would leave no training window and a ratio of 1 no
  // test window.
  if (wf_config.train_ratio <= 0.0 || wf_config.train_ratio >= 1.0) {
    return DataError::strategy("walk_forward: train_ratio must be in (0, 1)");
  }
  // The metric and the grid's parameter names are checked before the load, so a misspelt name
  // fails without reading any data.
  KX_TRY(check_metric_name("walk_forward", wf_config.optimize_metric));
  KX_TRY(kx_core::check_declared_parameters(strategy, wf_config.param_grid, "walk_forward"));
  const std::unique_ptr<kx_expr::SignalEvaluator> evaluator =
      orchestrator::default_signal_evaluator();
  KX_ASSIGN_OR_RETURN(const AlignedData data, orchestrator::load_and_align(config, store));
  const kx_core::ExoColumns exo = whole_range_exo(config, store, data.aligned.timestamps);
  // For a range of 0 to 100, two splits and a ratio of 0.5, rolling folds train on 0-25 and 50-75
  // and test on 25-50 and 75-100. Anchored folds train on 0-50 and 0-75 and test on 50-75 and
  // 75-100.
  KX_ASSIGN_OR_RETURN(const std::vector<FoldWindow> windows,
                      fold_windows(config.time_range, wf_config.n_splits, wf_config.train_ratio,
                                   wf_config.method));
  // The order of this list is the one the winner's index refers to in every fold.
  const std::vector<kx_core::ParamCombo> combos = kx_core::param_grid_combos(wf_config.param_grid);

  // Every fold trains the same combinations: they are compiled once, at the first fold.
  std::optional<std::vector<CompiledStrategy>> strategies;
  WalkForwardResult result;
  for (size_t k = 0; k < windows.size(); ++k) {
    // A cancellation seen here ends the call with its error, and the folds already finished are
    // dropped with the result.
    KX_TRY(kx_common::check_cancelled());
    const FoldWindow& window = windows[k];
    KX_INFO(kTarget, "walk_forward: processing fold", {"fold", k},
            {"train_start", window.train.start}, {"train_end", window.train.end},
            {"test_start", window.test.start}, {"test_end", window.test.end});
    KX_ASSIGN_OR_RETURN(const AlignedBars train_bars,
                        orchestrator::slice_aligned_bars(data.aligned, window.train.start,
                                                         window.train.end));
    KX_ASSIGN_OR_RETURN(const AlignedBars test_bars,
                        orchestrator::slice_aligned_bars(data.aligned, window.test.start,
                                                         window.test.end));
    const kx_core::ExoColumns train_exo = window_exo(exo, data.aligned.timestamps, train_bars);
    const kx_core::ExoColumns test_exo = window_exo(exo, data.aligned.timestamps, test_bars);
    // Compiling waits for the first fold's slices, so a slicing error of that fold is returned
    // ahead of a compile error.
    if (!strategies) {
      KX_ASSIGN_OR_RETURN(strategies, combo_strategies(strategy, combos));
    }
    BacktestConfig train_config = config;
    train_config.time_range = window.train;
    KX_ASSIGN_OR_RETURN(std::vector<BatchResultLite> is_results,
                        lite_runs(*strategies, train_config, train_bars, data.symbols, train_exo,
                                  wf_config.max_parallelism));
    // Must stay ahead of the selection: best_combination answers 0 for an empty list, and that
    // index would be out of bounds below.
    if (is_results.empty()) return DataError::strategy("walk_forward: no IS results");

    // With figures 1.2, 1.5, 1.5 the index is 2, as the later of equal results wins. It is valid
    // for the combinations, the strategies and the results alike.
    const size_t winner_index = best_combination(is_results, wf_config.optimize_metric);
    const kx_core::ParamCombo& best_params = combos[winner_index];
    const CompiledStrategy& winner = (*strategies)[winner_index];
    // The full training run supplies only the equity curve; the fold's in-sample metrics come from
    // the lite run.
    KX_ASSIGN_OR_RETURN(const kx_core::RunOutput in_sample,
                        full_run(*evaluator, winner, config, window.train, train_bars,
                                 data.symbols, train_exo));
    KX_ASSIGN_OR_RETURN(const kx_core::RunOutput out_of_sample,
                        full_run(*evaluator, winner, config, window.test, test_bars, data.symbols,
                                 test_exo));

    WalkForwardFold fold;
    fold.fold_index = k;
    fold.train_range = window.train;
    fold.test_range = window.test;
    // Has to be read before is_results is moved into the fold a few lines down.
    fold.is_metrics = is_results[winner_index].metrics;
    fold.oos_metrics = out_of_sample.metrics;
    fold.best_params = best_params;
    fold.all_is_results = std::move(is_results);
    fold.is_equity = equity_values(in_sample);
    fold.oos_equity = equity_values(out_of_sample);
    result.folds.push_back(std::move(fold));
    // Pushed together with the fold, so entry k of this list belongs to fold k.
    result.best_params_per_fold.push_back(best_params);
  }
  return result;
}

}  // namespace kx_research
