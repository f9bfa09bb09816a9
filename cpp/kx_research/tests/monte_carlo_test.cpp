/*
 * Tests the Monte Carlo resampling of a backtest and the summary built from its paths. Inputs are
 * small enough for every possible path to be listed by hand, so percentiles, drawdowns and the
 * share of losing paths can be compared with worked figures. Other tests replay the random draws
 * from the path generators and compare exactly, or repeat a run with other thread and path counts
 * to show that a path depends on its seed and index alone. The last group feeds bootstrap_summary
 * directly to pin down percentile rounding and the place of NaN.
 */
#include "kx_research/monte_carlo/monte_carlo.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <set>
#include <vector>

#include "kx_common/pool.h"
#include "kx_common/random/chacha_rng.h"
#include "kx_common/random/uniform.h"
#include "kx_research/monte_carlo/bootstrap_summary.h"

namespace kx_research {
namespace {

using kx_core::BlockBootstrap;
using kx_core::MonteCarloConfig;
using kx_core::MonteCarloMethod;
using kx_core::ReturnBootstrap;
using kx_core::TradeBootstrap;

const double kNaN = std::nan("");

// The fixed default seed makes the statistical checks repeatable from run to run. The capital of
// 1000 is what the hand-worked paths below start from.
MonteCarloConfig config_of(MonteCarloMethod method, size_t n_paths, uint64_t seed = 7) {
  MonteCarloConfig config;
  config.n_paths = n_paths;
  config.method = method;
  config.rng_seed = seed;
  config.initial_capital = 1000.0;
  return config;
}

MonteCarloResult run_ok(std::span<const double> equity, std::span<const double> pnls,
                        const MonteCarloConfig& config) {
  auto result = run_monte_carlo(equity, pnls, config);
  // ASSERT_ macros return from the function without a value, so they cannot be used in a helper
  // that returns a result; EXPECT_ records the failure instead.
  EXPECT_TRUE(result.ok()) << result.error().display();
  return std::move(result).value();
}

// Here and in values_of the stored order is kept, so entry i of both lists belongs to the same
// requested level.
std::vector<double> levels_of(const PercentileStats& stats) {
  std::vector<double> levels;
  for (const auto& [level, value] : stats.percentiles) levels.push_back(level);
  return levels;
}
std::vector<double> values_of(const PercentileStats& stats) {
  std::vector<double> values;
  for (const auto& [level, value] : stats.percentiles) values.push_back(value);
  return values;
}

TEST(RunMonteCarlo, RefusesInTheStatedOrder) {
  const std::vector<double> one_bar = {100.0};
  const std::vector<double> curve = {100.0, 110.0};
  const std::vector<double> no_trades;
  struct Case {
    const char* name;
    MonteCarloConfig config;
    std::span<const double> equity;
    const char* message;
  };
  // The config is taken by value, so each edit changes a private copy and the table rows below can
  // be written as single expressions.
  auto with = [](MonteCarloConfig config, auto edit) {
    edit(config);
    return config;
  };
  // Several rows break more than one rule, and the expected message shows which check comes first.
  // The first row has no paths, zero capital, a single bar and no trades, yet only the path count
  // is reported.
  const Case cases[] = {
      {"no paths before a bad capital",
       with(config_of(ReturnBootstrap{}, 0), [](auto& c) { c.initial_capital = 0.0; }), one_bar,
       "monte_carlo: n_paths must be > 0"},
      {"zero capital before a short curve",
       with(config_of(ReturnBootstrap{}, 5), [](auto& c) { c.initial_capital = 0.0; }), one_bar,
       "monte_carlo: initial_capital must be > 0"},
      {"negative capital",
       with(config_of(TradeBootstrap{}, 5), [](auto& c) { c.initial_capital = -1.0; }), curve,
       "monte_carlo: initial_capital must be > 0"},
      {"return method on one bar", config_of(ReturnBootstrap{}, 5), one_bar,
       "monte_carlo: equity curve needs at least 2 bars"},
      {"block method on one bar", config_of(BlockBootstrap{4}, 5), one_bar,
       "monte_carlo: equity curve needs at least 2 bars"},
      {"trade method without trades", config_of(TradeBootstrap{}, 5), curve,
       "monte_carlo: TradeBootstrap requires at least one trade"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto result = run_monte_carlo(c.equity, no_trades, c.config);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().display(), std::string("strategy error: ") + c.message);
  }
  // The trade method never looks at the equity values.
  const std::vector<double> pnls = {5.0};
  // An empty curve would fail the two-bar check of the other methods, so success here shows that
  // the check depends on the method.
  EXPECT_TRUE(run_monte_carlo({}, pnls, config_of(TradeBootstrap{}, 3)).ok());
}

TEST(RunMonteCarlo, MethodNames) {
  const std::vector<double> curve = {100.0, 110.0, 99.0};
  const std::vector<double> pnls = {1.0};
  EXPECT_EQ(run_ok(curve, pnls, config_of(ReturnBootstrap{}, 1)).method_name, "return_bootstrap");
  EXPECT_EQ(run_ok(curve, pnls, config_of(BlockBootstrap{20}, 1)).method_name,
            "block_bootstrap(block_size=20)");
  // The name shows the block size as configured, although a size of 0 draws like a size of 1, as a
  // later test checks.
  EXPECT_EQ(run_ok(curve, pnls, config_of(BlockBootstrap{0}, 1)).method_name,
            "block_bootstrap(block_size=0)");
  EXPECT_EQ(run_ok(curve, pnls, config_of(TradeBootstrap{}, 1)).method_name, "trade_bootstrap");
}

// Equity 100, 110, 99: returns 0.1 and -0.1, so a path of two draws ends at 1.21, 0.99 (twice as
// likely) or 0.81 times its capital, with drawdowns 0, 0.1 and 0.19.
TEST(RunMonteCarlo, ReturnBootstrapPercentilesOnTwoReturns) {
  const std::vector<double> curve = {100.0, 110.0, 99.0};
  MonteCarloConfig config = config_of(ReturnBootstrap{}, 4000);
  // The three outcomes have shares of 1/4, 1/2 and 1/4, so the cumulative shares are 0.25, 0.75
  // and 1. The levels 0.05, 0.5 and 0.95 lie well inside those bands, and sampling noise over 4000
  // paths does not move them to a neighbour.
  config.confidence_levels = {0.05, 0.5, 0.95};
  const MonteCarloResult result = run_ok(curve, {}, config);
  EXPECT_EQ(result.n_paths, 4000u);
  EXPECT_EQ(levels_of(result.final_return), config.confidence_levels);
  const std::vector<double> finals = values_of(result.final_return);
  EXPECT_NEAR(finals[0], -0.19, 1e-12);
  EXPECT_NEAR(finals[1], -0.01, 1e-12);
  EXPECT_NEAR(finals[2], 0.21, 1e-12);
  EXPECT_NEAR(result.final_return.min, -0.19, 1e-12);
  EXPECT_NEAR(result.final_return.max, 0.21, 1e-12);
  // Mean 0.0 - 0.0001 and std about 0.1414 for a 1:2:1 mix; loose bounds for 4000 paths.
  EXPECT_NEAR(result.final_return.mean, -0.0001, 0.01);
  EXPECT_NEAR(result.final_return.std, 0.1414, 0.01);
  // Drawdowns are ranked on their own from smallest to largest, so the low level here belongs to
  // the best path, two gains in a row, while the low level of the final returns belongs to the
  // worst.
  const std::vector<double> drawdowns = values_of(result.max_drawdown);
  EXPECT_NEAR(drawdowns[0], 0.0, 1e-12);
  EXPECT_NEAR(drawdowns[1], 0.1, 1e-12);
  EXPECT_NEAR(drawdowns[2], 0.19, 1e-12);
  // Losing paths are the 0.99 and 0.81 ones: three quarters.
  EXPECT_NEAR(result.prob_of_ruin, 0.75, 0.03);
  // store_paths was left unset, and the paths are then absent rather than an empty list.
  EXPECT_FALSE(result.paths.has_value());
}

// Returns -0.2, -0.5, 1.0 (equity 100, 80, 40, 80). With blocks at least as long as the series
// every path is a rotation: the three rotations all end at 0.8 times the capital and fall by
// 0.6, 0.5 and 0.6.
TEST(RunMonteCarlo, BlockBootstrapWithLongBlocksRotatesTheSeries) {
  const std::vector<double> curve = {100.0, 80.0, 40.0, 80.0};
  // The series has three returns, so 3 is the shortest block that covers a whole path with one
  // draw, and 50 shows that a longer block is cut at the end of the path.
  for (size_t block_size : {3u, 50u}) {
    SCOPED_TRACE(block_size);
    MonteCarloConfig config = config_of(BlockBootstrap{block_size}, 300);
    config.confidence_levels = {0.0, 0.5, 1.0};
    config.store_paths = true;
    const MonteCarloResult result = run_ok(curve, {}, config);
    // One row per starting return. Starting at the third gives +1.0, then wraps to -0.2 and -0.5:
    // 2000, 1600, 800, a fall of 0.6 from its peak.
    const std::vector<std::vector<double>> rotations = {
        {1000, 800, 400, 800}, {1000, 500, 1000, 800}, {1000, 2000, 1600, 800}};
    std::set<size_t> seen;
    for (const auto& path : *result.paths) {
      auto match = std::find_if(rotations.begin(), rotations.end(), [&](const auto& rotation) {
        for (size_t j = 0; j < path.size(); ++j) {
          if (std::fabs(path[j] - rotation[j]) > 1e-9) return false;
        }
        return path.size() == rotation.size();
      });
      ASSERT_NE(match, rotations.end());
      seen.insert(static_cast<size_t>(match - rotations.begin()));
    }
    // With 300 paths over three equally likely starts all rotations should turn up; a start that
    // could not be drawn would leave this at two.
    EXPECT_EQ(seen.size(), 3u);
    for (double v : values_of(result.final_return)) EXPECT_NEAR(v, -0.2, 1e-12);
    const std::vector<double> drawdowns = values_of(result.max_drawdown);
    // Level 0 is the smallest drawdown, reached only by the rotation that starts at the second
    // return and halves 1000 to 500.
    EXPECT_NEAR(drawdowns[0], 0.5, 1e-12);
    EXPECT_NEAR(drawdowns[1], 0.6, 1e-12);  // two of three rotations fall by 0.6
    EXPECT_NEAR(drawdowns[2], 0.6, 1e-12);
    // Each path ends at 800, below its capital, and a path counts as ruined when its final return
    // is negative, not only when the capital is gone.
    EXPECT_DOUBLE_EQ(result.prob_of_ruin, 1.0);
  }
}

// Trades 100 and -50 on 1000: every path ends at 1050; the drawdown is 50 / 1100 when the gain
// comes first and 50 / 1000 when the loss does.
TEST(RunMonteCarlo, TradeBootstrapPercentilesOnTwoTrades) {
  // Trades are shuffled, not drawn with replacement, so each path uses both once. That is why the
  // final return is fixed at 50 / 1000 and only the drawdown depends on the order.
  const std::vector<double> pnls = {100.0, -50.0};
  MonteCarloConfig config = config_of(TradeBootstrap{}, 200);
  config.confidence_levels = {0.0, 1.0};
  config.store_paths = true;
  const MonteCarloResult result = run_ok({}, pnls, config);
  for (double v : values_of(result.final_return)) EXPECT_NEAR(v, 0.05, 1e-12);
  EXPECT_NEAR(result.final_return.std, 0.0, 1e-12);
  EXPECT_DOUBLE_EQ(result.prob_of_ruin, 0.0);
  // Level 0 picks the gain-first path, which falls from 1100 to 1050; level 1 picks the loss-first
  // path, which falls from 1000 to 950.
  EXPECT_NEAR(result.max_drawdown.percentiles[0].second, 50.0 / 1100.0, 1e-12);
  EXPECT_NEAR(result.max_drawdown.percentiles[1].second, 0.05, 1e-12);
  for (const auto& path : *result.paths) {
    // Three points for two trades: a stored path begins with the starting capital.
    ASSERT_EQ(path.size(), 3u);
    EXPECT_EQ(path[0], 1000.0);
    EXPECT_TRUE(path[1] == 1100.0 || path[1] == 950.0);
    EXPECT_EQ(path[2], 1050.0);
  }
}

// The draws of every method in the stated order, replayed here from the path generators: each
// path's values follow from its own (seed + index) generator alone.
TEST(RunMonteCarlo, PathsFollowTheirOwnGeneratorsDrawForDraw) {
  const std::vector<double> curve = {100.0, 103.0, 99.0, 104.0, 101.0, 108.0, 107.0};
  const std::vector<double> pnls = {12.0, -30.0, 7.5, 40.0, -3.0};
  std::vector<double> returns;
  for (size_t i = 0; i + 1 < curve.size(); ++i) returns.push_back(curve[i + 1] / curve[i] - 1.0);
  const size_t m = returns.size();
  constexpr uint64_t kSeed = 123456789;

  // A generator is consumed once per block, not once per return. With 6 returns and blocks of 4, a
  // path takes two draws, and the second block is cut to 2 steps. Indices past the last return
  // wrap to the first.
  auto replay_blocks = [&](uint64_t index, size_t block) {
    auto rng = kx_common::ChaCha8Rng::for_path(kSeed, index);
    std::vector<double> path = {1000.0};
    while (path.size() < m + 1) {
      const uint64_t start = kx_common::uniform_below(rng, m);
      for (size_t t = 0; t < block && path.size() < m + 1; ++t) {
        // The comparison below is exact, so the replay must round at the same steps as the tested
        // code: a return is a ratio minus one, and one is added back here. Multiplying by the
        // original ratio could differ in the last bit.
        path.push_back((returns[(start + t) % m] + 1.0) * path.back());
      }
    }
    return path;
  };
  auto replay_trades = [&](uint64_t index) {
    auto rng = kx_common::ChaCha8Rng::for_path(kSeed, index);
    std::vector<size_t> order = {0, 1, 2, 3, 4};
    // A shuffle from the back: for five trades the draws are below 5, 4, 3 and 2, in that order.
    // Running it from the front, or with other bounds, would use the generator differently and
    // give other paths from the same seed. Stopping at 1 also keeps the unsigned index from
    // wrapping below zero.
    for (size_t j = order.size() - 1; j >= 1; --j) {
      std::swap(order[j], order[kx_common::uniform_below(rng, j + 1)]);
    }
    std::vector<double> path = {1000.0};
    // Trade results are added as amounts of money, whereas the return methods compound by
    // multiplying.
    for (size_t j : order) path.push_back(path.back() + pnls[j]);
    return path;
  };

  struct Case {
    MonteCarloMethod method;
    std::function<std::vector<double>(uint64_t)> replay;
  };
  // The first two rows share a replay with blocks of one, which states that a plain return draw is
  // a block of length 1 and that a block size of 0 is treated the same way.
  const Case cases[] = {
      {ReturnBootstrap{}, [&](uint64_t i) { return replay_blocks(i, 1); }},
      {BlockBootstrap{0}, [&](uint64_t i) { return replay_blocks(i, 1); }},
      {BlockBootstrap{4}, [&](uint64_t i) { return replay_blocks(i, 4); }},
      {TradeBootstrap{}, replay_trades},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(monte_carlo_method_name(c.method));
    MonteCarloConfig config = config_of(c.method, 40, kSeed);
    config.store_paths = true;
    const MonteCarloResult result = run_ok(curve, pnls, config);
    ASSERT_EQ(result.paths->size(), 40u);
    for (uint64_t i = 0; i < 40; ++i) ASSERT_EQ((*result.paths)[i], c.replay(i)) << "path " << i;
  }
}

// Exact equality is intended, stored paths included. A tolerance would hide sums whose rounding
// depends on the order in which threads finish. Results that contain NaN would compare unequal, so
// the inputs used with this helper are finite.
bool same_result(const MonteCarloResult& a, const MonteCarloResult& b) {
  return a.n_paths == b.n_paths && a.method_name == b.method_name &&
         a.final_return == b.final_return && a.max_drawdown == b.max_drawdown &&
         a.prob_of_ruin == b.prob_of_ruin && a.paths == b.paths;
}

TEST(RunMonteCarlo, OneSeedGivesOneResultOnAnyNumberOfThreads) {
  std::vector<double> curve = {1000.0};
  // A sine gives 299 returns of at most 1% in size that vary without a random source, so the input
  // is the same on each run.
  for (int i = 1; i < 300; ++i) curve.push_back(curve.back() * (1.0 + 0.01 * std::sin(i * 1.7)));
  const std::vector<double> pnls = {10, -20, 35, -5, 12, -40, 8, 3, -1, 22};
  for (MonteCarloMethod method :
       {MonteCarloMethod{ReturnBootstrap{}}, MonteCarloMethod{BlockBootstrap{10}},
        MonteCarloMethod{TradeBootstrap{}}}) {
    SCOPED_TRACE(monte_carlo_method_name(method));
    MonteCarloConfig config = config_of(method, 500, 42);
    config.store_paths = true;
    std::vector<MonteCarloResult> results;
    // One thread gives the serial reference; the other two counts split the 500 paths differently
    // and must still give the same bits.
    for (size_t threads : {1u, 2u, 8u}) {
      kx_common::WorkerPool pool(threads);
      results.push_back(pool.run([&] { return run_ok(curve, pnls, config); }));
    }
    EXPECT_TRUE(same_result(results[0], results[1]));
    EXPECT_TRUE(same_result(results[0], results[2]));
    // The drawdowns really vary, so equal summaries are not a coincidence.
    EXPECT_LT(results[0].max_drawdown.min, results[0].max_drawdown.max);
  }
}

TEST(RunMonteCarlo, SeedReproducesPathsWhateverTheirCount) {
  const std::vector<double> curve = {100.0, 101.0, 97.0, 103.0, 104.0};
  MonteCarloConfig config = config_of(ReturnBootstrap{}, 1);
  config.store_paths = true;
  const MonteCarloResult one = run_ok(curve, {}, config);
  config.n_paths = 1000;
  const MonteCarloResult many = run_ok(curve, {}, config);
  // Path 0 uses the generator for index 0, so asking for 1000 paths instead of one must not change
  // it.
  EXPECT_EQ(one.paths->front(), many.paths->front());
  EXPECT_TRUE(same_result(many, run_ok(curve, {}, config)));

  // Block sizes 0 and 1 draw exactly as the return bootstrap does.
  config.method = BlockBootstrap{0};
  // Only the paths are compared, because the method names of the two results differ.
  EXPECT_EQ(run_ok(curve, {}, config).paths, many.paths);
  config.method = BlockBootstrap{1};
  EXPECT_EQ(run_ok(curve, {}, config).paths, many.paths);

  // Without a seed two runs draw different paths.
  config.method = ReturnBootstrap{};
  config.rng_seed.reset();
  // Four returns drawn four times allow 256 different paths, so two single paths could agree by
  // chance. With 1000 paths on each side a full match is practically impossible.
  EXPECT_NE(run_ok(curve, {}, config).paths, run_ok(curve, {}, config).paths);
}

TEST(RunMonteCarlo, ZeroEquityGivesAZeroReturnNotInfinity) {
  // The step from 0 to 50 has no defined ratio and counts as a return of 0, not infinity.
  const std::vector<double> curve = {100.0, 0.0, 50.0};  // returns -1 and 0
  MonteCarloConfig config = config_of(ReturnBootstrap{}, 50);
  config.store_paths = true;
  const MonteCarloResult result = run_ok(curve, {}, config);
  for (const auto& path : *result.paths) {
    for (double v : path) ASSERT_TRUE(std::isfinite(v));
  }
  // One draw of -1 takes a path to zero, where it stays, so it ends at -1. A path that draws the
  // zero return twice keeps its capital and ends at 0.
  EXPECT_NEAR(result.final_return.min, -1.0, 1e-12);
  EXPECT_NEAR(result.final_return.max, 0.0, 1e-12);
}

TEST(RunMonteCarlo, StoredPathsAllHaveTheSameLength) {
  const std::vector<double> curve = {100.0, 101.0, 97.0, 103.0};
  const std::vector<double> pnls = {1.0, 2.0};
  for (MonteCarloMethod method :
       {MonteCarloMethod{ReturnBootstrap{}}, MonteCarloMethod{BlockBootstrap{2}},
        MonteCarloMethod{TradeBootstrap{}}}) {
    MonteCarloConfig config = config_of(method, 25);
    config.store_paths = true;
    const MonteCarloResult result = run_ok(curve, pnls, config);
    // Three returns give four points and two trades give three, each counting the starting
    // capital. The block size of 2 does not divide three returns, so a last block that was not cut
    // short would show up as a path that is too long.
    const size_t expected = std::holds_alternative<TradeBootstrap>(method) ? 3u : 4u;
    ASSERT_EQ(result.paths->size(), 25u);
    for (const auto& path : *result.paths) EXPECT_EQ(path.size(), expected);
  }
}

TEST(RunMonteCarlo, NanFiguresSortLastInsteadOfBreakingTheSort) {
  // A NaN trade makes every path end at NaN; with a second, finite run of drawdowns the summary
  // stays well defined.
  const std::vector<double> pnls = {10.0, kNaN, -20.0};
  MonteCarloConfig config = config_of(TradeBootstrap{}, 64);
  config.confidence_levels = {0.0, 1.0};
  const MonteCarloResult result = run_ok({}, pnls, config);
  // NaN sorts last, so a NaN minimum means that no finite final return exists.
  EXPECT_TRUE(std::isnan(result.final_return.min));
  EXPECT_DOUBLE_EQ(result.prob_of_ruin, 0.0);  // a NaN final return is not a loss
  // NaN values never become the peak, so drawdowns are finite.
  EXPECT_FALSE(std::isnan(result.max_drawdown.max));
}

TEST(RunMonteCarlo, AllocationBeyondAddressableMemoryIsAnError) {
  const std::vector<double> curve = {100.0, 110.0};
  // The request is refused both when only summary figures are kept and when the paths are stored
  // too, since even one number per path is too much at this count.
  for (bool store : {false, true}) {
    MonteCarloConfig config = config_of(ReturnBootstrap{}, std::numeric_limits<size_t>::max());
    config.store_paths = store;
    auto result = run_monte_carlo(curve, {}, config);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().kind(), kx_common::DataError::Kind::Strategy);
    // rfind with position 0 can match only at the start, so this is a prefix test that leaves the
    // rest of the message free.
    EXPECT_EQ(result.error().detail().rfind("monte_carlo: out of memory", 0), 0u);
  }
}

TEST(BootstrapSummary, PercentileIndexRoundsSaturatesAndCaps) {
  // The input is unsorted on purpose: percentiles are read from the sorted order 1, 2, 3, 4, so
  // index 2 is the value 3.
  std::vector<double> values = {4.0, 2.0, 1.0, 3.0};
  const std::vector<double> levels = {0.5, 0.05, 1.0, 0.0, 1.5, -0.2, kNaN, 0.49, 0.17};
  const PercentileStats stats = bootstrap_summary(values, levels);
  // n - 1 = 3: 0.5 -> round(1.5) = 2; 0.05 -> 0; 1.0 -> 3; 1.5 -> capped at 3; -0.2 and NaN -> 0;
  // 0.49 -> round(1.47) = 1; 0.17 -> round(0.51) = 1.
  const std::vector<double> expected = {3.0, 1.0, 4.0, 1.0, 4.0, 1.0, 1.0, 2.0, 2.0};
  // Results follow the order in which the levels were asked for, even though that order is not
  // ascending.
  EXPECT_EQ(values_of(stats), expected);
  ASSERT_EQ(stats.percentiles.size(), levels.size());
  EXPECT_EQ(stats.percentiles[0].first, 0.5);
  // The level is handed back as given, not as the 0 that was used to pick the value.
  EXPECT_TRUE(std::isnan(stats.percentiles[6].first));
  EXPECT_DOUBLE_EQ(stats.mean, 2.5);
  // The squared distances from 2.5 add up to 5, and 5 / 4 = 1.25. Dividing by n - 1, as
  // metric_spread does, would give 5 / 3 and fail here.
  EXPECT_DOUBLE_EQ(stats.std, std::sqrt(1.25));  // population
  EXPECT_EQ(stats.min, 1.0);
  EXPECT_EQ(stats.max, 4.0);
}

TEST(BootstrapSummary, NanValuesSortLast) {
  std::vector<double> values = {3.0, kNaN, 1.0, kNaN, 2.0, -1.0};
  const PercentileStats stats = bootstrap_summary(values, std::vector<double>{0.0, 0.4, 0.6, 1.0});
  // Sorted: -1, 1, 2, 3, NaN, NaN; indices 0, 2, 3, 5.
  const std::vector<double> got = values_of(stats);
  EXPECT_EQ(got[0], -1.0);
  EXPECT_EQ(got[1], 2.0);
  EXPECT_EQ(got[2], 3.0);
  EXPECT_TRUE(std::isnan(got[3]));
  // The minimum and maximum follow the sorted order, so with NaN at the end the maximum is NaN
  // while the minimum stays finite.
  EXPECT_EQ(stats.min, -1.0);
  EXPECT_TRUE(std::isnan(stats.max));
  // The mean covers every value, and a single NaN in the sum is enough to make it NaN.
  EXPECT_TRUE(std::isnan(stats.mean));
}

TEST(BootstrapSummary, EmptyLevelsAndDuplicates) {
  std::vector<double> values = {5.0, 6.0};
  EXPECT_TRUE(bootstrap_summary(values, {}).percentiles.empty());
  // Repeated levels are not merged: each gets its own entry. With two values, 0.9 * 1 rounds to
  // index 1, so both hold 6.
  const PercentileStats twice = bootstrap_summary(values, std::vector<double>{0.9, 0.9});
  EXPECT_EQ(twice.percentiles[0], twice.percentiles[1]);
}

}  // namespace
}  // namespace kx_research
