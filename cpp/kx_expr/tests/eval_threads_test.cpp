/*
 * Checks that sharing an evaluation cache between threads never changes a result. One graph of
 * named signals is compiled once, price columns are generated from fixed seeds, and a
 * single-threaded pass without a cache records the expected outputs before any worker starts. The
 * workers only read the graph, the columns and the expected outputs, and report back through two
 * atomic counters that the main thread inspects after joining them. The same cache is then used
 * once more to check that repeated evaluations hand out the same array.
 */
#include <arrow/api.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "eval_test_support.h"
#include "kx_expr/compiler/graph_compiler.h"
#include "kx_expr/evaluator/expr_evaluator.h"
#include "kx_expr/tests/expr_test_support.h"

namespace kx_expr {
namespace {

using namespace kx_expr::testing;
using kx_expr::testing::kNaN;
using K = ExprKind;

// Ten signals over shared windows and indicators, some cached ops fed by uncached ones.
CompiledExpr strategy_graph() {
  const Expr close = col("close");
  const Expr fast = Expr::make(K::RollingMean, {close}, {5});
  const Expr slow = Expr::make(K::RollingMean, {close}, {20});
  // The fast and slow means are outputs of their own and also operands of the cross signal, so the
  // graph has subexpressions that several outputs need.
  std::map<std::string, Expr> signals = {
      {"fast", fast},
      {"slow", slow},
      {"cross", binary(K::Gt, fast, slow)},
      {"rsi", Expr::make(K::Rsi, {close}, {14})},
      {"atr", Expr::make(K::Atr, {col("high"), col("low"), close}, {14})},
      {"z", Expr::make(K::ZScore, {Expr::make(K::Lag, {close}, {1})}, {10})},
      {"ema_gap", binary(K::Sub, Expr::make(K::EwmMean, {close}, {}, {12.0}),
                         Expr::make(K::EwmMean, {close}, {}, {26.0}))},
      {"band", Expr::make(K::BollingerUpper, {close}, {20}, {2.0})},
      {"fed", Expr::make(K::RollingStd, {binary(K::Add, close, col("volume"))}, {10})},
      {"peak", Expr::function("max", {Expr::make(K::RollingMax, {col("high")}, {7}),
                                      Expr::make(K::Lag, {col("high")}, {2})})},
  };
  auto compiled = compile_named_exprs(signals);
  // A fatal gtest assertion needs a function returning void, so this helper can only use the
  // non-fatal form.
  EXPECT_TRUE(compiled.ok());
  return *compiled;
}

// The same seed gives the same columns within a run: close is a random walk starting from 100, and
// every row draws its steps in the fixed order close, high, low, volume.
InputColumns symbol_columns(uint32_t seed, int64_t rows) {
  std::mt19937 random(seed);
  std::normal_distribution<double> step(0.0, 1.0);
  std::vector<double> high, low, close, volume;
  double price = 100.0;
  for (int64_t i = 0; i < rows; ++i) {
    price += step(random);
    close.push_back(price);
    // The absolute value keeps high at or above close, and the same step below keeps low at or
    // below it.
    high.push_back(price + std::fabs(step(random)));
    low.push_back(price - std::fabs(step(random)));
    volume.push_back(1000.0 + 50.0 * step(random));
  }
  return {{"high", f64_values(high)}, {"low", f64_values(low)}, {"close", f64_values(close)},
          {"volume", f64_values(volume)}};
}

// Many threads evaluate one graph over a few symbols at once: through one shared evaluator with
// a cache, through their own evaluators on that cache, and without a cache. All give exactly what
// one thread computes without a cache.
TEST(EvalThreads, CacheOnAndOffAgreeUnderConcurrentEvaluation) {
  const CompiledExpr compiled = strategy_graph();
  std::vector<InputColumns> symbols;
  // 1500 rows are far more than the longest window in the graph, 20, so the windows fill.
  for (uint32_t seed = 1; seed <= 4; ++seed) symbols.push_back(symbol_columns(seed, 1500));

  const ExprEvaluator reference;
  std::vector<OutputColumns> expected;
  for (const auto& columns : symbols) {
    auto outputs = reference.evaluate(compiled, columns, {});
    ASSERT_TRUE(outputs.ok()) << outputs.error().display();
    expected.push_back(*outputs);
  }

  auto cache = new_eval_cache();
  const ExprEvaluator shared = ExprEvaluator::with_handle(cache);
  std::atomic<int> mismatches{0};
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    // The thread number is captured by value because the loop changes it; everything else is
    // captured by reference and outlives the threads, which are joined in this scope.
    threads.emplace_back([&, t] {
      const ExprEvaluator own = ExprEvaluator::with_handle(cache);
      const ExprEvaluator uncached;
      const ExprEvaluator* evaluators[] = {&shared, &own, &uncached};
      std::mt19937 random(static_cast<uint32_t>(t));
      for (int round = 0; round < 24; ++round) {
        const size_t symbol = random() % symbols.size();
        // 24 rounds over three evaluators give each thread eight evaluations through each of them.
        const ExprEvaluator& evaluator = *evaluators[round % 3];
        auto outputs = evaluator.evaluate(compiled, symbols[symbol], {});
        if (!outputs.ok()) {
          ++failures;
          // A failed evaluation has no outputs to compare, so it is counted once and the round
          // ends.
          continue;
        }
        for (const auto& [name, array] : expected[symbol]) {
          // Arrow's default equality holds NaN unequal to NaN, which would count matching NaN rows
          // as mismatches.
          const auto nans_equal = arrow::EqualOptions::Defaults().nans_equal(true);
          if (!outputs->at(name)->Equals(*array, nans_equal)) ++mismatches;
        }
      }
    });
  }
  // The counters are final only once every worker has been joined.
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(mismatches.load(), 0);
  EXPECT_FALSE(cache->broken());

  // Once warm, a cached signal over a symbol's columns is the very array held by the cache.
  auto first = shared.evaluate(compiled, symbols[0], {});
  auto second = shared.evaluate(compiled, symbols[0], {});
  ASSERT_TRUE(first.ok() && second.ok());
  // These compare addresses, not contents: a column computed again with equal values would fail.
  EXPECT_EQ(first->at("rsi").get(), second->at("rsi").get());
  EXPECT_EQ(first->at("z").get(), second->at("z").get());
}

}  // namespace
}  // namespace kx_expr
