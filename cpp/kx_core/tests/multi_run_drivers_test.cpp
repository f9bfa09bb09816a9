/*
 * Checks the drivers that run many strategies, or many parameter combinations of one strategy,
 * over data loaded once. Plain single runs serve as the reference: each driver output must equal
 * the single run at the same index, whatever the number of threads. Failures follow the same rule,
 * so the error reported is that of the lowest failing index. Log records and the store's call
 * records show the order of the stages: argument checks, data load, thread pool, runs. The
 * fixtures are computed from fixed formulas, so repeated runs see identical bars.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "kx_core/drivers/apply_combo.h"
#include "kx_core/drivers/driver_pool.h"
#include "kx_core/drivers/param_grid_combos.h"
#include "kx_core/drivers/run_batch.h"
#include "kx_core/drivers/run_sweep.h"
#include "kx_core/drivers/run_sweep_lite.h"
#include "kx_core/orchestrator/orchestrator.h"
#include "kx_core/tests/support/log_capture.h"
#include "kx_core/tests/support/run_comparison.h"
#include "kx_core/tests/support/run_fixtures.h"

namespace kx_core {
namespace {

using kx_common::LiteralValue;
using testing::MapStore;

// One minute in nanoseconds, the spacing of the bars.
constexpr int64_t kMinute = 60'000'000'000;
// Nanoseconds since the epoch, on a whole minute: 1,700,000,040 seconds divides evenly by 60, so
// the bars sit on minute boundaries.
constexpr int64_t kStart = 1'700'000'040'000'000'000;
constexpr size_t kBars = 60;

// Three symbols whose closes wander at different speeds, so crossovers differ by symbol.
MapStore three_symbol_store() {
  MapStore store;
  std::vector<int64_t> timestamps(kBars);
  for (size_t i = 0; i < kBars; ++i) timestamps[i] = kStart + static_cast<int64_t>(i) * kMinute;
  for (uint32_t s = 1; s <= 3; ++s) {
    std::vector<double> closes(kBars);
    for (size_t i = 0; i < kBars; ++i) {
      const double x = static_cast<double>(i);
      // The sine swings by 8 around a rising line. Its cycle is about 25 bars for symbol 1, 13 for
      // symbol 2 and 8 for symbol 3, and the slope grows with the symbol as well. With 60 bars
      // each symbol completes at least two cycles, which gives the moving averages room to cross.
      closes[i] = 100.0 + 8.0 * std::sin(x * 0.25 * s) + 0.3 * x * s;
    }
    store.bars[s] = testing::close_bars(timestamps, closes, s);
  }
  return store;
}

// The universe is deliberately not in ascending order. The range starts at the first bar and ends
// one minute after the last one, so all 60 bars lie inside it.
BacktestConfig three_symbol_config() {
  return testing::config_json(
      testing::minute_config_json("[2, 3, 1]", kStart, kStart + kBars * kMinute));
}

// Holds `size` of the equity in a symbol while its fast mean is above its slow mean. Both
// windows and the size are parameters.
std::string crossover(const std::string& name, int fast, int slow) {
  return R"({"name": ")" + name + R"(", "signals": {
      "fast": {"RollingMean": [{"Column": "close"}, "fast"]},
      "slow": {"RollingMean": [{"Column": "close"}, "slow"]}},
    "position_sizing": {"IfElse": [{"Gt": [{"Column": "fast"}, {"Column": "slow"}]},
                                   {"Parameter": "size"}, {"Literal": {"Float64": 0.0}}]},
    "parameters": {)" +
         testing::parameter_json("fast", R"({"Int64": )" + std::to_string(fast) + "}") + ", " +
         testing::parameter_json("slow", R"({"Int64": )" + std::to_string(slow) + "}") + ", " +
         testing::parameter_json("size", R"({"Float64": 0.3})") +
         R"(}, "constraints": [], "metadata": {}})";
}

// A strategy whose sizing reads a column no bar has: it compiles, and fails in its run.
std::string reads_missing_column(const std::string& column) {
  return R"({"name": "broken", "signals": {"c": {"Column": "close"}},
    "position_sizing": {"Column": ")" +
         column + R"("}, "parameters": {}, "constraints": [], "metadata": {}})";
}

// The reference for the drivers: one complete run that does its own load with the default
// evaluator.
kx_common::Result<RunOutput> single_run(const kx_strategy::CompiledStrategy& strategy,
                                        const BacktestConfig& config, const MapStore& store) {
  const auto evaluator = orchestrator::default_signal_evaluator();
  return orchestrator::run(*evaluator, strategy, config, store);
}

const std::string kOrchestrator = "kx_core::orchestrator";

// The records of the drivers themselves: their span and events, not those of the runs inside.
std::vector<std::string> driver_records(const testing::LogCapture& capture) {
  std::vector<std::string> out;
  for (const std::string& text : capture.texts(kOrchestrator)) {
    // rfind with position 0 tests for a prefix. Records starting with "phase " or "using " come
    // from the inner runs, and their number and order would vary with the strategies and threads.
    if (text.rfind("phase ", 0) == 0 || text.rfind("using ", 0) == 0) continue;
    out.push_back(text);
  }
  return out;
}

// Every output carries the one load's timings; total_us is read as each output is taken.
void expect_driver_timings(const std::vector<RunOutput>& outputs) {
  for (size_t k = 0; k < outputs.size(); ++k) {
    const PhaseTimings& t = outputs[k].profile;
    EXPECT_EQ(t.data_load_us, outputs[0].profile.data_load_us) << k;
    EXPECT_EQ(t.align_us, outputs[0].profile.align_us) << k;
    // The total spans all phases plus whatever lies between them, so it may exceed their sum but
    // not fall below it.
    EXPECT_GE(t.total_us, t.data_load_us + t.align_us + t.signal_eval_us + t.runtime_prep_us +
                              t.simulation_us + t.output_build_us)
        << k;
    // Totals may not decrease with the index, because the outputs are taken in input order from
    // one common start.
    if (k > 0) EXPECT_GE(t.total_us, outputs[k - 1].profile.total_us) << k;
  }
}

TEST(RunBatch, EqualsTheSingleRunsBitForBitOnEveryPoolSize) {
  const MapStore store = three_symbol_store();
  const BacktestConfig config = three_symbol_config();
  // The first two strategies share a form and differ in name and windows, so swapped outputs would
  // show. The third ranks symbols against each other on "mom", itself a signal, which brings in a
  // dependency between signals and a calculation across symbols.
  const std::vector<kx_strategy::CompiledStrategy> strategies = {
      testing::compile_json(crossover("slow_cross", 3, 8)),
      testing::compile_json(crossover("fast_cross", 2, 5)),
      testing::compile_json(R"({"name": "leader", "signals": {
          "mom": {"PctChange": [{"Column": "close"}, 2]},
          "rank": {"CrossSectionalRank": {"Column": "mom"}}},
        "position_sizing": {"IfElse": [
            {"Gt": [{"Column": "rank"}, {"Literal": {"Float64": 0.9}}]},
            {"Literal": {"Float64": 0.3}}, {"Literal": {"Float64": 0.0}}]},
        "parameters": {}, "constraints": [], "metadata": {}})"),
  };
  std::vector<RunOutput> singles;
  for (const auto& strategy : strategies) {
    auto output = single_run(strategy, config, store);
    ASSERT_TRUE(output.ok()) << output.error().display();
    ASSERT_GT(output->trade_count(), 0u) << "a run without trades would compare nothing";
    singles.push_back(std::move(output).value());
  }
  // One thread runs the three strategies in turn, two leave one waiting, and eight are more than
  // there is work for. The results must not differ.
  for (uint64_t threads : {1u, 2u, 8u}) {
    auto batch = orchestrator::run_batch(strategies, config, store, threads);
    ASSERT_TRUE(batch.ok()) << batch.error().display();
    ASSERT_EQ(batch->size(), strategies.size());
    for (size_t k = 0; k < strategies.size(); ++k) {
      SCOPED_TRACE("threads " + std::to_string(threads) + ", strategy " + std::to_string(k));
      EXPECT_EQ((*batch)[k].manifest.strategy_name, strategies[k].name);
      testing::expect_same_results((*batch)[k], singles[k]);
    }
    expect_driver_timings(*batch);
  }
}

TEST(RunBatch, FailsWithTheFirstFailingStrategyInInputOrder) {
  const MapStore store = three_symbol_store();
  // Strategies 0 and 2 both fail, each naming its own column. With three threads the third may
  // finish first, and the error must still be that of index 0.
  const std::vector<kx_strategy::CompiledStrategy> strategies = {
      testing::compile_json(reads_missing_column("first_missing")),
      testing::compile_json(crossover("good", 3, 8)),
      testing::compile_json(reads_missing_column("third_missing")),
  };
  for (uint64_t threads : {1u, 3u}) {
    const testing::LogCapture capture(kx_common::log::Level::Info);
    auto batch = orchestrator::run_batch(strategies, three_symbol_config(), store, threads);
    ASSERT_FALSE(batch.ok());
    EXPECT_EQ(batch.error().display(), "expression error: unknown input column 'first_missing'");
    // The start event is present but no completion event follows, as the batch failed. The capture
    // is created inside the loop, so each thread count is checked on its own records.
    EXPECT_EQ(driver_records(capture),
              (std::vector<std::string>{"run_batch;", "starting batch run strategies=3 threads=" +
                                                          std::to_string(threads)}));
  }
}

TEST(RunBatch, EventsAndTheDefaultOfTenThreads) {
  const MapStore store = three_symbol_store();
  const std::vector<kx_strategy::CompiledStrategy> two = {
      testing::compile_json(crossover("a", 3, 8)), testing::compile_json(crossover("b", 2, 5))};
  const testing::LogCapture capture(kx_common::log::Level::Info);
  // A thread count of 0 selects the default, which the start event reports as 10. run_sweep treats
  // 0 differently and refuses it.
  auto batch = orchestrator::run_batch(two, three_symbol_config(), store, 0);
  ASSERT_TRUE(batch.ok()) << batch.error().display();
  EXPECT_EQ(batch->size(), 2u);
  EXPECT_EQ(driver_records(capture),
            (std::vector<std::string>{"run_batch;", "starting batch run strategies=2 threads=10",
                                      "batch run complete strategies=2"}));
}

TEST(RunBatch, AnEmptyListStillLoadsTheData) {
  const MapStore store = three_symbol_store();
  const testing::LogCapture capture(kx_common::log::Level::Info);
  auto batch = orchestrator::run_batch({}, three_symbol_config(), store, 2);
  ASSERT_TRUE(batch.ok()) << batch.error().display();
  EXPECT_TRUE(batch->empty());
  EXPECT_EQ(driver_records(capture),
            (std::vector<std::string>{"run_batch;", "starting batch run strategies=0 threads=2",
                                      "batch run complete strategies=0"}));
  // Preload calls were recorded although no strategy was given, so the load does not depend on the
  // list.
  EXPECT_FALSE(store.preload_intervals.empty());

  // The load is made even with nothing to run, so its error is the batch's.
  const MapStore empty;
  auto failed = orchestrator::run_batch({}, three_symbol_config(), empty, 2);
  ASSERT_FALSE(failed.ok());
  auto single =
      single_run(testing::compile_json(crossover("a", 3, 8)), three_symbol_config(), empty);
  ASSERT_FALSE(single.ok());
  // The batch passes the load error on unchanged: it equals that of a single run over the same
  // empty store, with no driver text added.
  EXPECT_EQ(failed.error(), single.error());
}

TEST(RunBatch, APoolThatCannotBeBuiltFailsAfterTheLoad) {
  const MapStore store = three_symbol_store();
  // UINT64_MAX is far above the limit of 65536, so the pool is refused by its count check and no
  // threads need to be exhausted to reach this error.
  auto batch = orchestrator::run_batch({testing::compile_json(crossover("a", 3, 8))},
                                       three_symbol_config(), store, UINT64_MAX);
  ASSERT_FALSE(batch.ok());
  EXPECT_EQ(batch.error().display(),
            "strategy error: failed to build batch thread pool: thread count "
            "18446744073709551615 exceeds the limit of 65536");
  // The preload record shows that the data was already read when the pool failed. With an empty
  // store the load error would therefore come first.
  EXPECT_FALSE(store.preload_intervals.empty());
}

// The six combinations of a 2 x 3 grid, "fast" changing slowest.
ParamGrid two_by_three_grid() {
  return {{"slow", {LiteralValue::int64(6), LiteralValue::int64(9), LiteralValue::int64(12)}},
          {"fast", {LiteralValue::int64(2), LiteralValue::int64(3)}}};
}

TEST(RunSweep, EqualsTheSingleRunsOfEachAppliedCombinationOnEveryPoolSize) {
  const MapStore store = three_symbol_store();
  const BacktestConfig config = three_symbol_config();
  const kx_strategy::CompiledStrategy base = testing::compile_json(crossover("cross", 3, 8));
  // Expanding the grid here gives the order in which the sweep must return its outputs. Each
  // combination is then applied to the base and run alone, which is the long way to the same
  // result.
  const std::vector<ParamCombo> combos = param_grid_combos(two_by_three_grid());
  ASSERT_EQ(combos.size(), 6u);
  std::vector<RunOutput> singles;
  for (const ParamCombo& combo : combos) {
    auto applied = apply_combo(base, combo);
    ASSERT_TRUE(applied.ok()) << applied.error().display();
    auto output = single_run(*applied, config, store);
    ASSERT_TRUE(output.ok()) << output.error().display();
    singles.push_back(std::move(output).value());
  }
  // The combinations give different runs, so a mix-up of the order would show.
  EXPECT_NE(singles[0].metrics, singles[5].metrics);

  for (uint64_t threads : {1u, 2u, 8u}) {
    // The base strategy is reused for each thread count, and it must stay as compiled: a
    // combination is applied to give a new strategy, not written into the shared one.
    auto sweep = orchestrator::run_sweep(base, two_by_three_grid(), config, store, threads);
    ASSERT_TRUE(sweep.ok()) << sweep.error().display();
    ASSERT_EQ(sweep->size(), combos.size());
    for (size_t k = 0; k < combos.size(); ++k) {
      SCOPED_TRACE("threads " + std::to_string(threads) + ", combination " + std::to_string(k));
      testing::expect_same_results((*sweep)[k], singles[k]);
    }
    // Manifests hold the applied values, so they tell which combination an output belongs to. The
    // size is not in the grid and keeps its default of 0.3.
    const auto& first = (*sweep)[0].manifest.parameters;
    const auto& last = (*sweep)[5].manifest.parameters;
    EXPECT_EQ(first.at("fast"), LiteralValue::int64(2));
    EXPECT_EQ(first.at("slow"), LiteralValue::int64(6));
    EXPECT_EQ(last.at("fast"), LiteralValue::int64(3));
    EXPECT_EQ(last.at("slow"), LiteralValue::int64(12));
    EXPECT_EQ(last.at("size"), LiteralValue::float64(0.3));
    expect_driver_timings(*sweep);
  }
}

TEST(RunSweep, ZeroParallelismIsRefusedBeforeAnyWork) {
  const MapStore store = three_symbol_store();
  const testing::LogCapture capture(kx_common::log::Level::Info);
  auto sweep = orchestrator::run_sweep(testing::compile_json(crossover("cross", 3, 8)),
                                       two_by_three_grid(), three_symbol_config(), store, 0);
  ASSERT_FALSE(sweep.ok());
  EXPECT_EQ(sweep.error().display(), "strategy error: max_parallelism must be greater than zero");
  // The span is opened, but the start event is missing and the store was not touched, so the
  // argument check comes before both. A caller who wants a default thread count has to pass one
  // explicitly.
  EXPECT_EQ(driver_records(capture), (std::vector<std::string>{"run_sweep;"}));
  EXPECT_TRUE(store.preload_intervals.empty());
  EXPECT_TRUE(store.load_calls.empty());
}

TEST(RunSweep, AnEmptyGridRunsTheDefaultsOnceAndAnEmptyValueListRunsNothing) {
  const MapStore store = three_symbol_store();
  const BacktestConfig config = three_symbol_config();
  const kx_strategy::CompiledStrategy base = testing::compile_json(crossover("cross", 3, 8));
  {
    auto single = single_run(base, config, store);
    ASSERT_TRUE(single.ok());
    // The capture begins after the single run, so it holds the records of the sweep alone.
    const testing::LogCapture capture(kx_common::log::Level::Info);
    // A grid without names has exactly one combination, the empty one, which leaves all parameters
    // at their defaults.
    auto sweep = orchestrator::run_sweep(base, {}, config, store, 2);
    ASSERT_TRUE(sweep.ok()) << sweep.error().display();
    ASSERT_EQ(sweep->size(), 1u);
    testing::expect_same_results((*sweep)[0], *single);
    // No completion event.
    EXPECT_EQ(driver_records(capture),
              (std::vector<std::string>{"run_sweep;", "starting parameter sweep combos=1"}));
  }
  {
    const MapStore counted = three_symbol_store();
    const testing::LogCapture capture(kx_common::log::Level::Info);
    // The number of combinations is the product of the list lengths, here 1 * 0 = 0. This is a
    // success with no outputs, not an error, and the data is loaded all the same.
    auto sweep = orchestrator::run_sweep(
        base, {{"fast", {LiteralValue::int64(2)}}, {"slow", {}}}, config, counted, 2);
    ASSERT_TRUE(sweep.ok()) << sweep.error().display();
    EXPECT_TRUE(sweep->empty());
    EXPECT_EQ(driver_records(capture),
              (std::vector<std::string>{"run_sweep;", "starting parameter sweep combos=0"}));
    EXPECT_FALSE(counted.preload_intervals.empty());
  }
}

TEST(RunSweep, FailsWithTheFirstFailingCombinationInOrder) {
  const MapStore store = three_symbol_store();
  const kx_strategy::CompiledStrategy base = testing::compile_json(crossover("cross", 3, 8));
  const auto i = [](int64_t value) { return LiteralValue::int64(value); };
  const LiteralValue text = LiteralValue::utf8("wide");
  struct Case {
    std::vector<LiteralValue> slow;
    std::string message;
  };
  // A window of 0 is compiled and fails in its run; a text window fails to apply. The apply
  // failure at 5 is met long before the run of 2 ends, yet the lowest index decides.
  const Case cases[] = {
      {{i(5), i(8), i(0), i(6), i(7), text}, "expression error: rolling window must be > 0"},
      {{i(5), i(8), text, i(6), i(7), i(0)},
       "expression error: period param 'slow' must be numeric"},
  };
  for (const Case& c : cases) {
    // One thread reaches the failures in order, while four can meet the later one first. The
    // message must be the same for both.
    for (uint64_t threads : {1u, 4u}) {
      auto sweep =
          orchestrator::run_sweep(base, {{"slow", c.slow}}, three_symbol_config(), store, threads);
      ASSERT_FALSE(sweep.ok());
      EXPECT_EQ(sweep.error().display(), c.message) << threads;
    }
  }
}

TEST(RunSweep, LoadErrorsAndPoolErrorsEndTheSweep) {
  const MapStore empty;
  const kx_strategy::CompiledStrategy base = testing::compile_json(crossover("cross", 3, 8));
  auto sweep = orchestrator::run_sweep(base, two_by_three_grid(), three_symbol_config(), empty, 2);
  ASSERT_FALSE(sweep.ok());
  auto single = single_run(base, three_symbol_config(), empty);
  ASSERT_FALSE(single.ok());
  // As with the batch, a load error reaches the caller unchanged and equals that of a single run.
  EXPECT_EQ(sweep.error(), single.error());

  const MapStore store = three_symbol_store();
  // The count is one above the limit, 65537 against 65536, so it tests the boundary itself.
  auto too_wide = orchestrator::run_sweep(base, two_by_three_grid(), three_symbol_config(), store,
                                          kMaxDriverPoolThreads + 1);
  ASSERT_FALSE(too_wide.ok());
  EXPECT_EQ(too_wide.error().display(),
            "strategy error: failed to build sweep thread pool: thread count 65537 exceeds the "
            "limit of 65536");
}

// A grid name the strategy does not declare would give every combination the same run (a period
// naming it falls back to its default), so both sweeps refuse it before reading any data.
TEST(Sweeps, RefuseAGridNameTheStrategyDoesNotDeclare) {
  const auto i = [](int64_t value) { return LiteralValue::int64(value); };
  const kx_strategy::CompiledStrategy cross = testing::compile_json(crossover("cross", 3, 8));
  // The window names "span", which it does not declare.
  const kx_strategy::CompiledStrategy undeclared_window = testing::compile_json(
      R"({"name": "window", "signals": {"mean": {"RollingMean": [{"Column": "close"}, "span"]}},
          "position_sizing": {"Literal": {"Float64": 1.0}},
          "parameters": {}, "constraints": [], "metadata": {}})");
  struct Case {
    const char* name;
    // Held by reference, so the strategies declared above must outlive the cases.
    const kx_strategy::CompiledStrategy& strategy;
    ParamGrid grid;
    std::string error;
  };
  // The message lists the declared names alphabetically, although the JSON writes slow before
  // size. Names are compared by exact case, so "Size" does not match "size", and the check applies
  // even when the value list is empty and nothing would run. For a strategy without parameters the
  // message has a different ending.
  const Case cases[] = {
      {"misspelt beside a declared name", cross, {{"fsat", {i(2)}}, {"slow", {i(6)}}},
       "strategy error: unknown parameter 'fsat'; declared parameters: fast, size, slow"},
      {"even with an empty value list", cross, {{"Size", {}}},
       "strategy error: unknown parameter 'Size'; declared parameters: fast, size, slow"},
      {"named by a period but not declared", undeclared_window, {{"span", {i(3), i(5)}}},
       "strategy error: unknown parameter 'span'; the strategy declares no parameters"},
  };
  for (const Case& c : cases) {
    const MapStore store = three_symbol_store();
    auto full = orchestrator::run_sweep(c.strategy, c.grid, three_symbol_config(), store, 2);
    ASSERT_FALSE(full.ok()) << c.name;
    EXPECT_EQ(full.error().display(), c.error) << c.name;
    // The lite sweep gets the same input and must give the same text, so the two cannot drift
    // apart in what they accept.
    auto lite = orchestrator::run_sweep_lite(c.strategy, c.grid, three_symbol_config(), store, 2);
    ASSERT_FALSE(lite.ok()) << c.name;
    EXPECT_EQ(lite.error().display(), c.error) << c.name;
    // Both sweeps used this store, so empty call records clear both of having read data before the
    // refusal.
    EXPECT_TRUE(store.load_calls.empty()) << c.name;
    EXPECT_TRUE(store.preload_intervals.empty()) << c.name;
  }
}

}  // namespace
}  // namespace kx_core
