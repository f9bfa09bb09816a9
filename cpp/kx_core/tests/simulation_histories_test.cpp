#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "kx_common/column_pool.h"
#include "kx_core/output/positions_batch.h"
#include "kx_core/tests/support/random_runs.h"
#include "kx_core/tests/support/simulation_fixtures.h"

namespace kx_core {
namespace {

using testing::Bars;
using testing::Kernel;
using testing::make_simulation;
using testing::steps;
using testing::units_config;

// Both kernels write their per-row histories into column-pool blocks (kept between runs, so a
// second run of a size faults in no fresh pages), and a one-symbol positions table takes those
// blocks over as its columns.
TEST(SimulationHistories, LiveInTheColumnPoolAndBecomeTheTablesColumns) {
  arrow::MemoryPool* pool = kx_common::column_pool();
  const size_t rows = 500;
  std::vector<double> closes(rows);
  std::vector<double> sizing(rows);
  const std::vector<int64_t> timestamps = steps(rows);
  for (size_t row = 0; row < rows; ++row) {
    closes[row] = 100.0 + static_cast<double>(row % 7);
    sizing[row] = row % 50 < 25 ? 1.0 : 0.0;
  }
  for (const Kernel kernel : {Kernel::FastPath, Kernel::BarLoop}) {
    SCOPED_TRACE(testing::kernel_name(kernel));
    BacktestConfig config = units_config();
    const auto fixture =
        make_simulation(config, {{Bars(timestamps, closes), {sizing.begin(), sizing.end()}}});
    const int64_t before = pool->bytes_allocated();
    Warnings warnings;
    auto result = testing::simulate(kernel, config, fixture, warnings);
    ASSERT_TRUE(result.ok());
    // Position, mark, cash and equity: four series of one double per row.
    EXPECT_GE(pool->bytes_allocated() - before, static_cast<int64_t>(4 * rows * sizeof(double)));

    const double* positions = result->position_history[0].data();
    const double* equity = result->equity_history.data();
    const std::vector<double> expected_positions = result->position_history[0];
    auto table = build_single_symbol_positions_batch(
        timestamps, fixture.symbols[0], result->position_history[0].take_buffer(),
        result->mark_history[0].take_buffer(), result->cash_history.take_buffer(),
        result->equity_history.take_buffer());
    ASSERT_TRUE(table.ok());
    const auto& position_column = static_cast<const arrow::DoubleArray&>(*(*table)->column(2));
    EXPECT_EQ(position_column.raw_values(), positions);
    EXPECT_EQ(static_cast<const arrow::DoubleArray&>(*(*table)->column(5)).raw_values(), equity);
    EXPECT_EQ(std::vector<double>(positions, positions + rows), expected_positions);
  }
}

}  // namespace
}  // namespace kx_core
