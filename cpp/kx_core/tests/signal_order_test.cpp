/*
 * Checks the two ways of ordering signals by what they read: signal_dependency_order gives one
 * flat sequence, signal_levels gives groups whose members do not depend on each other. One table
 * drives both functions with the same signals, since their orders may differ within a level. A
 * cycle must make both fail with the same message.
 */
#include "kx_core/pipeline/signal_order.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "kx_core/tests/support/signal_fixtures.h"

namespace kx_core {
namespace {

using testing::binary;
using testing::col;
using testing::compiled;
using testing::Expr;
using testing::Kind;
using testing::lit;

// emplace keeps the first entry for a name, so a name listed twice would lose its second
// expression without notice.
CompiledSignals signals_of(const std::vector<std::pair<std::string, Expr>>& signals) {
  CompiledSignals out;
  for (const auto& [name, expr] : signals) out.emplace(name, compiled(expr));
  return out;
}

TEST(SignalOrderTest, OrderAndLevelsFollowDependenciesAndNames) {
  struct Case {
    const char* label;
    std::vector<std::pair<std::string, Expr>> signals;
    std::vector<std::string> order;
    SignalLevels levels;
  };
  // No signal in the table is called close except in the self-reference case, so elsewhere this
  // reads an input column and adds no dependency.
  const Expr close = col("close");
  // In "queue batches" the roots are a and b. Taking a releases d, then taking b releases c, so
  // the flat order ends in d, c while the level reads c, d. In "diamond", d waits until both b and
  // c are done.
  const std::vector<Case> cases = {
      {"chain", {{"b", binary(Kind::Add, col("a"), lit(1.0))}, {"a", close}}, {"a", "b"},
       {{"a"}, {"b"}}},
      {"independent", {{"z", close}, {"m", close}, {"a", close}}, {"a", "m", "z"},
       {{"a", "m", "z"}}},
      {"fan out", {{"c", col("a")}, {"b", col("a")}, {"a", close}}, {"a", "b", "c"},
       {{"a"}, {"b", "c"}}},
      // The queue takes each root's newly ready batch in turn; the levels sort the whole level.
      {"queue batches",
       {{"a", close}, {"b", close}, {"d", col("a")}, {"c", col("b")}},
       {"a", "b", "d", "c"},
       {{"a", "b"}, {"c", "d"}}},
      // A name read twice is one dependency.
      {"repeated reference", {{"b", binary(Kind::Add, col("a"), col("a"))}, {"a", close}},
       {"a", "b"}, {{"a"}, {"b"}}},
      // A signal naming itself reads its input column, not itself.
      {"self reference", {{"close", binary(Kind::Mul, col("close"), lit(2.0))}}, {"close"},
       {{"close"}}},
      {"diamond",
       {{"d", binary(Kind::Add, col("b"), col("c"))}, {"b", col("a")}, {"c", col("a")},
        {"a", close}},
       {"a", "b", "c", "d"},
       {{"a"}, {"b", "c"}, {"d"}}},
      {"none", {}, {}, {}},
  };
  for (const Case& c : cases) {
    const CompiledSignals signals = signals_of(c.signals);
    auto order = signal_dependency_order(signals);
    ASSERT_TRUE(order.ok()) << c.label;
    EXPECT_EQ(*order, c.order) << c.label;
    auto levels = signal_levels(signals);
    ASSERT_TRUE(levels.ok()) << c.label;
    EXPECT_EQ(*levels, c.levels) << c.label;
  }
}

TEST(SignalOrderTest, CycleIsRefused) {
  // Signal c is outside the cycle and could be ordered, yet the whole set is refused rather than
  // ordered in part.
  const CompiledSignals cycle = signals_of({{"a", col("b")},
                                            {"b", col("a")},
                                            {"c", col("close")}});
  const std::string message = "strategy error: circular dependency detected among signals";
  auto order = signal_dependency_order(cycle);
  ASSERT_FALSE(order.ok());
  EXPECT_EQ(order.error().display(), message);
  auto levels = signal_levels(cycle);
  ASSERT_FALSE(levels.ok());
  EXPECT_EQ(levels.error().display(), message);
}

}  // namespace
}  // namespace kx_core
