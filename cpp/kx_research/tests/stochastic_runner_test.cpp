#include "kx_research/stochastic/runner.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "kx_common/cancellation.h"
#include "kx_common/pool.h"
#include "kx_common/random/chacha_rng.h"
#include "kx_common/random/uniform.h"
#include "kx_research/stochastic/compiler.h"
#include "kx_research/stochastic/presets.h"
#include "kx_research/stochastic/sde_summary.h"

namespace kx_research {
namespace {

using kx_core::SdeModelDef;

const double kNaN = std::nan("");

CompiledSdeModel compiled(const SdeModelDef& definition) {
  auto model = compile_sde_model(definition);
  EXPECT_TRUE(model.ok()) << model.error().display();
  return std::move(model).value();
}

CompiledSdeModel preset(const std::string& name,
                        std::initializer_list<std::pair<const char*, double>> params = {}) {
  auto definition = sde_preset(name);
  EXPECT_TRUE(definition.ok());
  for (const auto& [key, value] : params) definition->params[key] = value;
  return compiled(*definition);
}

SdeModelDef model_of(std::string drift, std::string diffusion) {
  SdeModelDef model;
  model.drift = std::move(drift);
  model.diffusion = std::move(diffusion);
  return model;
}

StochasticSettings settings_of(uint64_t n_paths, uint64_t n_steps, double dt = 1.0 / 252) {
  StochasticSettings settings;
  settings.rng_seed = 42;
  settings.confidence_levels = {0.05, 0.5, 0.95};
  settings.n_paths = n_paths;
  settings.n_steps = n_steps;
  settings.dt = dt;
  settings.s0 = 100.0;
  return settings;
}

StochasticResult run_ok(const CompiledSdeModel& model, const StochasticSettings& settings) {
  auto result = run_stochastic(model, settings);
  EXPECT_TRUE(result.ok()) << result.error().display();
  return std::move(result).value();
}

// The log-returns of one stored path.
std::vector<double> log_returns(const std::vector<double>& path) {
  std::vector<double> out;
  for (size_t k = 1; k < path.size(); ++k) out.push_back(std::log(path[k] / path[k - 1]));
  return out;
}

void expect_same(const StochasticResult& a, const StochasticResult& b, const std::string& what) {
  EXPECT_EQ(a.final_price, b.final_price) << what;
  EXPECT_EQ(a.final_return, b.final_return) << what;
  EXPECT_EQ(a.max_drawdown, b.max_drawdown) << what;
  EXPECT_EQ(a.annualized_return, b.annualized_return) << what;
  EXPECT_EQ(a.annualized_vol, b.annualized_vol) << what;
  EXPECT_EQ(a.paths, b.paths) << what;
}

TEST(RunStochastic, RefusesSettingsInTheStatedOrder) {
  const CompiledSdeModel gbm = preset("gbm");
  struct Case {
    uint64_t n_paths;
    uint64_t n_steps;
    double dt;
    double s0;
    const char* message;
  };
  const Case cases[] = {
      {0, 0, 0.0, 0.0, "strategy error: stochastic: n_paths must be > 0"},
      {1, 0, 0.0, 0.0, "strategy error: stochastic: n_steps must be > 0"},
      {1, 1, 0.0, 0.0, "strategy error: stochastic: dt must be > 0"},
      {1, 1, -0.1, 0.0, "strategy error: stochastic: dt must be > 0"},
      {1, 1, 0.1, 0.0, "strategy error: stochastic: s0 must be > 0"},
      {1, 1, 0.1, -5.0, "strategy error: stochastic: s0 must be > 0"},
  };
  for (const Case& c : cases) {
    StochasticSettings settings = settings_of(c.n_paths, c.n_steps, c.dt);
    settings.s0 = c.s0;
    auto result = run_stochastic(gbm, settings);
    ASSERT_FALSE(result.ok()) << c.message;
    EXPECT_EQ(result.error().display(), c.message);
  }
  // Stored paths that could not even be counted in bytes are refused before any work.
  StochasticSettings huge = settings_of(2, std::numeric_limits<uint64_t>::max());
  huge.store_paths = true;
  auto result = run_stochastic(gbm, huge);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().display(),
            "strategy error: stochastic: out of memory for the stored paths");
}

TEST(RunStochastic, OneSeedGivesOnePathsAndNoSeedGivesFreshOnes) {
  const CompiledSdeModel merton = preset("merton");
  StochasticSettings settings = settings_of(50, 30);
  settings.store_paths = true;
  const StochasticResult first = run_ok(merton, settings);
  expect_same(first, run_ok(merton, settings), "same seed");
  settings.rng_seed = 43;
  EXPECT_NE(first.paths, run_ok(merton, settings).paths);
  settings.rng_seed.reset();
  EXPECT_NE(run_ok(merton, settings).paths, run_ok(merton, settings).paths);
}

// A path depends only on the base seed and its index, not on how many paths run beside it.
TEST(RunStochastic, PathMatchesItsOwnSimulation) {
  const CompiledSdeModel heston = preset("heston");
  StochasticSettings settings = settings_of(20, 15);
  settings.store_paths = true;
  const StochasticResult result = run_ok(heston, settings);
  ASSERT_TRUE(result.paths.has_value());
  ASSERT_EQ(result.paths->size(), 20u);
  for (uint64_t i : {0u, 7u, 19u}) {
    const SdePathResult path = simulate_sde_path(heston, settings, 42, i);
    EXPECT_EQ(*path.path, (*result.paths)[i]);
  }
  // Seeds are derived with wrapping arithmetic, so the largest seed works too.
  const SdePathResult wrapped =
      simulate_sde_path(heston, settings, std::numeric_limits<uint64_t>::max(), 1);
  EXPECT_EQ(wrapped.path->size(), 16u);
}

TEST(RunStochastic, StoredPathsStartAtS0AndHoldEveryStep) {
  StochasticSettings settings = settings_of(4, 10);
  settings.store_paths = true;
  const StochasticResult stored = run_ok(preset("garch_jd"), settings);
  EXPECT_EQ(stored.n_paths, 4u);
  EXPECT_EQ(stored.n_steps, 10u);
  EXPECT_TRUE(stored.model_name.empty());
  ASSERT_TRUE(stored.paths.has_value());
  ASSERT_EQ(stored.paths->size(), 4u);
  for (const auto& path : *stored.paths) {
    ASSERT_EQ(path.size(), 11u);
    EXPECT_EQ(path.front(), 100.0);
  }
  settings.store_paths = false;
  const StochasticResult not_stored = run_ok(preset("garch_jd"), settings);
  EXPECT_FALSE(not_stored.paths.has_value());
  // Storing changes nothing else.
  EXPECT_EQ(not_stored.final_price, stored.final_price);
}

TEST(RunStochastic, DeterministicGrowthGivesClosedFormFigures) {
  const CompiledSdeModel gbm = preset("gbm", {{"sigma", 0.0}});
  const StochasticSettings settings = settings_of(3, 252);
  const StochasticResult result = run_ok(gbm, settings);
  const double expected = 100.0 * std::exp(0.05 * 252 * (1.0 / 252));
  EXPECT_NEAR(result.final_price.mean, expected, 1e-9);
  EXPECT_NEAR(result.final_price.min, expected, 1e-9);
  EXPECT_NEAR(result.final_price.max, expected, 1e-9);
  EXPECT_NEAR(result.final_price.std, 0.0, 1e-9);
  EXPECT_NEAR(result.final_return.mean, std::exp(0.05) - 1.0, 1e-12);
  EXPECT_EQ(result.max_drawdown.max, 0.0);
  EXPECT_NEAR(result.annualized_return.mean, std::exp(0.05) - 1.0, 1e-12);
  // sqrt(mean of (mu dt)^2 / dt) = mu sqrt(dt).
  EXPECT_NEAR(result.annualized_vol.mean, 0.05 * std::sqrt(1.0 / 252), 1e-12);
}

TEST(RunStochastic, DegenerateFiguresAreZero) {
  // One step: no volatility estimate.
  const StochasticResult one_step = run_ok(preset("gbm"), settings_of(20, 1));
  EXPECT_EQ(one_step.annualized_vol.min, 0.0);
  EXPECT_EQ(one_step.annualized_vol.max, 0.0);
  // A price that underflows to 0: no annualised return, the whole capital lost.
  const StochasticResult crash = run_ok(compiled(model_of("-1e300", "0")), settings_of(2, 3));
  EXPECT_EQ(crash.final_price.max, 0.0);
  EXPECT_EQ(crash.annualized_return.max, 0.0);
  EXPECT_EQ(crash.final_return.mean, -1.0);
  EXPECT_EQ(crash.max_drawdown.min, 1.0);
}

TEST(RunStochastic, NanFromTheModelPropagatesWithoutBreakingTheSummaries) {
  // The price turns NaN in step 2 (log of a negative number); min and max skip it.
  SdeModelDef model = model_of("step == 1 ? log(-1) : 0.1", "0");
  const StochasticResult result = run_ok(compiled(model), settings_of(5, 4, 1.0));
  EXPECT_TRUE(std::isnan(result.final_price.mean));
  EXPECT_TRUE(std::isnan(result.final_price.std));
  EXPECT_EQ(result.final_price.min, std::numeric_limits<double>::infinity());
  EXPECT_EQ(result.final_price.max, -std::numeric_limits<double>::infinity());
  for (const auto& [level, value] : result.final_price.percentiles) EXPECT_TRUE(std::isnan(value));
  // The drawdown before the NaN is kept.
  EXPECT_EQ(result.max_drawdown.max, 0.0);
}

// The simulated log-returns of GBM have mean (mu - sigma^2 / 2) dt and variance sigma^2 dt.
// 1,000 paths of 252 steps give 252,000 returns; the tolerances are five standard errors.
TEST(RunStochastic, GbmLogReturnsMatchTheModel) {
  const double mu = 0.05, sigma = 0.2, dt = 1.0 / 252;
  StochasticSettings settings = settings_of(1000, 252, dt);
  settings.store_paths = true;
  const StochasticResult result = run_ok(preset("gbm"), settings);
  double sum = 0.0, squares = 0.0;
  size_t n = 0;
  for (const auto& path : *result.paths) {
    for (double r : log_returns(path)) {
      sum += r;
      squares += r * r;
      ++n;
    }
  }
  const double mean = sum / static_cast<double>(n);
  const double variance = squares / static_cast<double>(n) - mean * mean;
  const double model_variance = sigma * sigma * dt;
  EXPECT_NEAR(mean, (mu - 0.5 * sigma * sigma) * dt, 5.0 * std::sqrt(model_variance / n));
  EXPECT_NEAR(variance, model_variance, 5.0 * model_variance * std::sqrt(2.0 / n));
  // The annualised volatility of each path estimates sigma.
  EXPECT_NEAR(result.annualized_vol.mean, sigma, 0.005);
}

TEST(RunStochastic, JumpsFollowTheirIntensity) {
  // No diffusion and jumps of exactly 1: every step's log-return counts its jumps.
  SdeModelDef model = model_of("0", "0");
  model.jump_intensity = "lambda";
  model.jump_size = "1";
  StochasticSettings settings = settings_of(200, 100, 0.01);
  settings.store_paths = true;

  model.params = {{"lambda", 5.0}};  // 0.05 per step: one Bernoulli trial
  std::set<long> counts;
  double total = 0.0;
  const StochasticResult rare = run_ok(compiled(model), settings);
  for (const auto& path : *rare.paths) {
    for (double r : log_returns(path)) {
      counts.insert(std::lround(r));
      total += r;
    }
  }
  EXPECT_EQ(counts, (std::set<long>{0, 1}));
  EXPECT_NEAR(total / 20'000, 0.05, 0.01);

  model.params = {{"lambda", 300.0}};  // 3 per step: Poisson counts
  counts.clear();
  total = 0.0;
  const StochasticResult frequent = run_ok(compiled(model), settings);
  for (const auto& path : *frequent.paths) {
    for (double r : log_returns(path)) {
      counts.insert(std::lround(r));
      total += r;
    }
  }
  EXPECT_GT(*counts.rbegin(), 5);
  EXPECT_NEAR(total / 20'000, 3.0, 0.1);
}

// An intensity that is not above zero makes no draw at all: the paths equal those of the model
// without jumps.
TEST(RunStochastic, NoIntensityNoDraws) {
  StochasticSettings settings = settings_of(10, 50);
  settings.store_paths = true;
  const auto without = run_ok(preset("gbm"), settings).paths;
  for (const char* intensity : {"0", "-1", "log(-1)"}) {
    SdeModelDef model = *sde_preset("gbm");
    model.jump_intensity = intensity;
    model.jump_size = "normal(0, 1)";
    EXPECT_EQ(run_ok(compiled(model), settings).paths, without) << intensity;
  }
  const auto garch_off = run_ok(preset("garch_jd", {{"lambda", 0.0}}), settings).paths;
  SdeModelDef no_jumps = *sde_preset("garch_jd");
  no_jumps.jump_intensity.reset();
  no_jumps.jump_size.reset();
  EXPECT_EQ(garch_off, run_ok(compiled(no_jumps), settings).paths);
}

TEST(RunStochastic, StateUpdatesReadThePreviousReturnAndRunInNameOrder) {
  // dt = 1 and no diffusion: each step's log-return is the drift. h after step k holds the
  // `ret` of step k, the log-return of step k - 1, so r_k = r_{k-2} + k.
  SdeModelDef lagged = model_of("h + step", "0");
  lagged.state_vars = {{"h", 0.0}};
  lagged.state_update = {{"h", "ret"}};
  StochasticSettings settings = settings_of(1, 6, 1.0);
  settings.store_paths = true;
  const auto lagged_returns = log_returns(run_ok(compiled(lagged), settings).paths->at(0));
  const double expected_lagged[] = {0, 1, 2, 4, 6, 9};
  for (size_t k = 0; k < 6; ++k) EXPECT_NEAR(lagged_returns[k], expected_lagged[k], 1e-9) << k;

  // a is updated before b and b sees a's new value: r_k = b before step k.
  SdeModelDef ordered = model_of("b", "0");
  ordered.state_vars = {{"b", 0.0}, {"a", 0.0}};
  ordered.state_update = {{"b", "a * 10"}, {"a", "b + 1"}};
  settings.n_steps = 3;
  const auto ordered_returns = log_returns(run_ok(compiled(ordered), settings).paths->at(0));
  const double expected_ordered[] = {0, 10, 110};
  for (size_t k = 0; k < 3; ++k) EXPECT_NEAR(ordered_returns[k], expected_ordered[k], 1e-9) << k;
}

TEST(RunStochastic, EveryPresetGivesOneResultOnAnyNumberOfThreads) {
  // More paths than one summary chunk, so the sums really are split.
  StochasticSettings settings = settings_of(9000, 20);
  settings.confidence_levels = {0.01, 0.25, 0.5, 0.75, 0.99};
  for (const char* name : {"gbm", "heston", "merton", "garch_jd"}) {
    const CompiledSdeModel model = preset(name);
    const auto on = [&](size_t threads) {
      return kx_common::WorkerPool(threads).run([&] { return run_ok(model, settings); });
    };
    const StochasticResult one = on(1);
    expect_same(one, on(2), std::string(name) + " on 2 threads");
    expect_same(one, on(8), std::string(name) + " on 8 threads");
  }
}

TEST(SdeSummary, PercentileRanksRoundCapAndSaturate) {
  // 0..999 in a scrambled order, so each value is its own rank.
  std::vector<double> values(1000);
  for (size_t i = 0; i < values.size(); ++i) values[i] = static_cast<double>((i * 379) % 1000);
  const std::vector<double> levels = {0.95, 0.05, 0.5, 0.0, 1.0, 1.5, -0.2, kNaN, 0.05, 0.5005};
  const PercentileStats stats = sde_summary(values, levels);
  const double expected[] = {949, 50, 500, 0, 999, 999, 0, 0, 50, 500};
  ASSERT_EQ(stats.percentiles.size(), levels.size());
  for (size_t i = 0; i < levels.size(); ++i) {
    EXPECT_TRUE(stats.percentiles[i].first == levels[i] || std::isnan(levels[i]));
    EXPECT_EQ(stats.percentiles[i].second, expected[i]) << "level " << levels[i];
  }
  EXPECT_EQ(stats.mean, 499.5);
  EXPECT_DOUBLE_EQ(stats.std, std::sqrt((1000.0 * 1000.0 - 1.0) / 12.0));
  EXPECT_EQ(stats.min, 0.0);
  EXPECT_EQ(stats.max, 999.0);
}

TEST(SdeSummary, EmptyInputsAndNanValues) {
  const PercentileStats none = sde_summary({}, std::vector<double>{0.5, 0.9});
  EXPECT_EQ(none, (PercentileStats{{{0.5, 0.0}, {0.9, 0.0}}, 0.0, 0.0, 0.0, 0.0}));
  const std::vector<double> one = {3.0};
  EXPECT_TRUE(sde_summary(one, {}).percentiles.empty());

  // NaN sorts last: low levels see numbers, the top level sees NaN.
  const std::vector<double> values = {3.0, kNaN, 1.0, kNaN, 2.0};
  const PercentileStats stats = sde_summary(values, std::vector<double>{0.0, 0.5, 1.0});
  EXPECT_EQ(stats.percentiles[0].second, 1.0);
  EXPECT_EQ(stats.percentiles[1].second, 3.0);
  EXPECT_TRUE(std::isnan(stats.percentiles[2].second));
  EXPECT_EQ(stats.min, 1.0);
  EXPECT_EQ(stats.max, 3.0);
  EXPECT_TRUE(std::isnan(stats.mean));
}

// Sums over many values whose rounding depends on their grouping still come out the same.
TEST(SdeSummary, SplitSumsAreTheSameOnAnyNumberOfThreads) {
  auto rng = kx_common::ChaCha8Rng::seed_from_u64(3);
  std::vector<double> values(100'003);
  for (double& v : values) v = std::exp(40.0 * kx_common::uniform01(rng) - 20.0);
  const std::vector<double> levels = {0.1, 0.9};
  const PercentileStats one =
      kx_common::WorkerPool(1).run([&] { return sde_summary(values, levels); });
  for (size_t threads : {2, 3, 8}) {
    EXPECT_EQ(one, kx_common::WorkerPool(threads).run([&] { return sde_summary(values, levels); }))
        << threads;
  }
}

TEST(RunStochastic, ACancelledRunStopsInsideItsPathsWithTheCancelledError) {
  // Paths of 10^12 steps: only the checks inside a path can end this run.
  kx_common::Cancellation cancellation;
  cancellation.request();
  const kx_common::CancellationScope scope(&cancellation);
  auto result = run_stochastic(preset("gbm"), settings_of(4, 1'000'000'000'000));
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), kx_common::DataError::cancelled());
}

}  // namespace
}  // namespace kx_research
