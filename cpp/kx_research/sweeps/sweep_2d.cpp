/*
 * Runs a strategy over the combinations of two parameters and lays one metric out as a matrix. The
 * two axes are turned into a parameter grid, the grid into combinations, and those into strategies
 * for one batch run. The batch comes back as a flat list in combination order, so the last step
 * converts each flat index into a row for x and a column for y. That conversion depends on which
 * parameter name sorts first, not on which was given as x.
 */
#include "kx_research/sweeps/sweep_2d.h"

#include <utility>
#include <vector>

#include "kx_core/drivers/declared_parameters.h"
#include "kx_core/drivers/param_grid_combos.h"
#include "kx_core/drivers/run_batch_lite.h"
#include "kx_research/common/combo_strategies.h"
#include "kx_research/common/metric_by_name.h"

namespace kx_research {

kx_common::Result<Sweep2dResult> sweep_2d(const kx_strategy::CompiledStrategy& strategy,
                                          const kx_core::Sweep2dConfig& sweep_config,
                                          const kx_core::BacktestConfig& config,
                                          const kx_data::StoreBackend& store) {
  const kx_core::Sweep2dConfig& c = sweep_config;
  // The metric is checked up front because metric_by_name does not fail on an unknown name; it
  // would fill the grid with zeros.
  KX_TRY(check_metric_name("sweep_2d", c.metric));
  // One grid entry would hold both axes; its combinations fill no grid.
  if (c.x_param == c.y_param) {
    return kx_common::DataError::strategy("sweep_2d: x_param and y_param must differ, both are '" +
                                          c.x_param + "'");
  }
  const kx_core::ParamGrid grid = {{c.x_param, c.x_values}, {c.y_param, c.y_values}};
  KX_TRY(kx_core::check_declared_parameters(strategy, grid, "sweep_2d"));
  KX_ASSIGN_OR_RETURN(const std::vector<kx_strategy::CompiledStrategy> strategies,
                      combo_strategies(strategy, kx_core::param_grid_combos(grid)));
  KX_ASSIGN_OR_RETURN(std::vector<kx_core::BatchResultLite> results,
                      kx_core::orchestrator::run_batch_lite(strategies, config, store,
                                                            c.max_parallelism));

  const size_t nx = c.x_values.size();
  const size_t ny = c.y_values.size();
  // The grid expands its names in byte order, the first slowest.
  const bool x_first = c.x_param < c.y_param;
  // Rows belong to x and columns to y whichever name sorts first, so callers can index [x][y]
  // without knowing the run order.
  std::vector<std::vector<double>> metric_grid(nx, std::vector<double>(ny, 0.0));
  for (size_t k = 0; k < results.size(); ++k) {
    // The slower axis takes the quotient and the faster one the remainder. With 2 x values and 3 y
    // values, k = 4 is row 4 / 3 = 1, column 4 % 3 = 1 when x is slowest, but row 4 % 2 = 0,
    // column 4 / 2 = 2 when y is.
    const size_t row = x_first ? k / ny : k % nx;
    const size_t column = x_first ? k % ny : k / nx;
    metric_grid[row][column] = metric_by_name(results[k].metrics, c.metric);
  }
  // The metrics were copied into the grid above, so the runs can now be moved out without another
  // copy.
  return Sweep2dResult{c.x_param,  c.x_values, c.y_param, c.y_values, std::move(metric_grid),
                       std::move(results)};
}

}  // namespace kx_research
