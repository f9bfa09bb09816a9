/*
 * Runs a bootstrap simulation from validation to summary. The configuration is checked first, then
 * the source series and one result slot per path are prepared, and a shared plan is handed to
 * parallel tasks. Each task writes only its own slots, and failures inside tasks are gathered in
 * one flag. After the tasks end, failure and cancellation are checked before the outcomes are
 * summarised.
 */
#include "kx_research/monte_carlo/monte_carlo.h"

#include <atomic>
#include <new>
#include <stdexcept>
#include <vector>

#include "kx_common/cancellation.h"
#include "kx_common/pool.h"
#include "kx_common/random/chacha_rng.h"
#include "kx_common/random/entropy_seed.h"
#include "kx_research/monte_carlo/bootstrap_path.h"
#include "kx_research/monte_carlo/bootstrap_summary.h"

namespace kx_research {
namespace {

using kx_common::DataError;
using kx_common::Result;
using kx_core::MonteCarloConfig;

DataError out_of_memory(const char* what) {
  return DataError::strategy(std::string("monte_carlo: out of memory for ") + what)
      .as_out_of_memory();
}

BootstrapPlan plan_for(const kx_core::MonteCarloMethod& method, std::span<const double> returns,
                       std::span<const double> trade_pnls, double initial_capital) {
  BootstrapPlan plan;
  plan.initial_capital = initial_capital;
  plan.returns = returns;
  plan.trade_pnls = trade_pnls;
  if (const auto* block = std::get_if<kx_core::BlockBootstrap>(&method)) {
    plan.kind = BootstrapPlan::Kind::Blocks;
    // A block needs at least one return: block_path decrements its counter right after loading it,
    // so a length of 0 would wrap around.
    plan.block_length = block->block_size == 0 ? 1 : block->block_size;
  } else if (std::holds_alternative<kx_core::TradeBootstrap>(method)) {
    plan.kind = BootstrapPlan::Kind::Trades;
  }
  return plan;
}

}  // namespace

std::string monte_carlo_method_name(const kx_core::MonteCarloMethod& method) {
  if (const auto* block = std::get_if<kx_core::BlockBootstrap>(&method)) {
    return "block_bootstrap(block_size=" + std::to_string(block->block_size) + ")";
  }
  if (std::holds_alternative<kx_core::TradeBootstrap>(method)) return "trade_bootstrap";
  return "return_bootstrap";
}

Result<MonteCarloResult> run_monte_carlo(std::span<const double> equity,
                                         std::span<const double> trade_pnls,
                                         const MonteCarloConfig& config) {
  if (config.n_paths == 0) return DataError::strategy("monte_carlo: n_paths must be > 0");
  if (config.initial_capital <= 0.0) {
    return DataError::strategy("monte_carlo: initial_capital must be > 0");
  }
  KX_ASSIGN_OR_RETURN(const uint64_t base_seed, kx_common::seed_or_entropy(config.rng_seed));
  // The trade method never reads the equity curve, so a short or empty curve is refused only for
  // the other two methods.
  const bool uses_equity = !std::holds_alternative<kx_core::TradeBootstrap>(config.method);
  if (uses_equity && equity.size() < 2) {
    return DataError::strategy("monte_carlo: equity curve needs at least 2 bars");
  }
  if (!uses_equity && trade_pnls.empty()) {
    return DataError::strategy("monte_carlo: TradeBootstrap requires at least one trade");
  }

  const size_t n_paths = config.n_paths;
  std::vector<double> returns;
  std::vector<PathOutcome> outcomes;
  std::vector<std::vector<double>> paths;
  try {
    if (uses_equity) returns = period_returns(equity);
    outcomes.resize(n_paths);
    // The outer vectors get their full size here, so the tasks never grow a shared container and
    // need no lock.
    if (config.store_paths) paths.resize(n_paths);
  } catch (const std::bad_alloc&) {
    // resize reports a count above the vector's max_size as length_error instead of bad_alloc;
    // both are answered as out of memory.
    return out_of_memory("the paths");
  } catch (const std::length_error&) {
    return out_of_memory("the paths");
  }
  // The plan holds spans into `returns` and the caller's `trade_pnls`, so neither may be resized
  // or destroyed while the tasks run.
  const BootstrapPlan plan = plan_for(config.method, returns, trade_pnls, config.initial_capital);

  std::atomic<bool> allocation_failed{false};
  kx_common::parallel_for(n_paths, [&](size_t i) {
    if (kx_common::cancel_requested()) return;  // the result is discarded below
    try {
      // The generator depends only on the base seed and the path index, which keeps path i the
      // same whichever thread runs it and in whatever order.
      auto rng = kx_common::ChaCha8Rng::for_path(base_seed, i);
      std::vector<size_t> order;
      std::span<double> stored;
      if (config.store_paths) {
        paths[i].resize(plan.path_length());
        stored = paths[i];
      }
      outcomes[i] = simulate_bootstrap_path(plan, rng, stored, order);
    } catch (const std::bad_alloc&) {
      // The exception is kept inside the task and only noted; the other paths carry on and the
      // caller gets the error after the loop.
      allocation_failed.store(true, std::memory_order_relaxed);
    }
  });
  if (allocation_failed.load()) return out_of_memory("the stored paths");
  // This has to come before the summaries, as skipped paths still hold their default outcome of
  // zero and would count as real results.
  KX_TRY(kx_common::check_cancelled());

  MonteCarloResult result;
  result.n_paths = n_paths;
  result.method_name = monte_carlo_method_name(config.method);
  try {
    std::vector<double> figures(n_paths);
    size_t losing = 0;
    for (size_t i = 0; i < n_paths; ++i) {
      figures[i] = outcomes[i].final_return;
      // A path that ends exactly at its starting capital is not a losing one: returns of -0.1,
      // 0.0, 0.2 and 0.3 give 1 / 4 = 0.25.
      if (figures[i] < 0.0) ++losing;
    }
    result.prob_of_ruin = static_cast<double>(losing) / static_cast<double>(n_paths);
    result.final_return = bootstrap_summary(figures, config.confidence_levels);
    // bootstrap_summary has sorted the buffer, so its entries no longer match path indices; every
    // entry is overwritten from `outcomes` before reuse.
    for (size_t i = 0; i < n_paths; ++i) figures[i] = outcomes[i].max_drawdown;
    result.max_drawdown = bootstrap_summary(figures, config.confidence_levels);
  } catch (const std::bad_alloc&) {
    return out_of_memory("the summaries");
  }
  if (config.store_paths) result.paths = std::move(paths);
  return result;
}

}  // namespace kx_research
