#include "kx_research/monte_carlo/bootstrap_path.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "kx_common/random/uniform.h"

namespace kx_research {
namespace {

using kx_common::ChaCha8Rng;
using kx_common::uniform_below;

// The deepest fall from a running peak; a NaN never becomes the peak and a NaN fall is skipped.
class DrawdownTracker {
 public:
  void observe(double value) {
    if (value > peak_) peak_ = value;
    const double fall = (peak_ - value) / peak_;
    if (peak_ > 0.0 && !std::isnan(fall)) deepest_ = std::max(deepest_, fall);
  }
  double deepest() const { return deepest_; }

 private:
  double peak_ = -std::numeric_limits<double>::infinity();
  double deepest_ = 0.0;
};

// Walks `steps` values after the starting capital, each from the one before by `advance`, and
// returns the last value with the deepest drawdown.
template <typename Advance>
std::pair<double, double> walk_path(double initial_capital, size_t steps,
                                    std::span<double> stored, Advance&& advance) {
  double value = initial_capital;
  DrawdownTracker drawdown;
  drawdown.observe(value);
  if (!stored.empty()) stored[0] = value;
  for (size_t j = 0; j < steps; ++j) {
    value = advance(value, j);
    drawdown.observe(value);
    if (!stored.empty()) stored[j + 1] = value;
  }
  return {value, drawdown.deepest()};
}

// v[j + 1] = (r + 1) * v[j] over the returns that `next_return` yields.
template <typename NextReturn>
PathOutcome compound_path(const BootstrapPlan& plan, std::span<double> stored,
                          NextReturn&& next_return) {
  const auto [last, deepest] =
      walk_path(plan.initial_capital, plan.returns.size(), stored,
                [&](double value, size_t) { return (next_return() + 1.0) * value; });
  return {last / plan.initial_capital - 1.0, deepest};
}

PathOutcome return_path(const BootstrapPlan& plan, ChaCha8Rng& rng, std::span<double> stored) {
  const size_t m = plan.returns.size();
  return compound_path(plan, stored, [&] { return plan.returns[uniform_below(rng, m)]; });
}

// Blocks of consecutive returns from random starts, wrapping at the end of the series; the
// last block is cut so the path has exactly as many returns as the series.
PathOutcome block_path(const BootstrapPlan& plan, ChaCha8Rng& rng, std::span<double> stored) {
  const size_t m = plan.returns.size();
  size_t position = 0;
  size_t left_in_block = 0;
  return compound_path(plan, stored, [&] {
    if (left_in_block == 0) {
      position = uniform_below(rng, m);
      left_in_block = plan.block_length;
    }
    const double r = plan.returns[position];
    --left_in_block;
    if (++position == m) position = 0;
    return r;
  });
}

PathOutcome trade_path(const BootstrapPlan& plan, ChaCha8Rng& rng, std::span<double> stored,
                       std::vector<size_t>& order) {
  const size_t n = plan.trade_pnls.size();
  order.resize(n);
  for (size_t i = 0; i < n; ++i) order[i] = i;
  for (size_t j = n; j-- > 1;) std::swap(order[j], order[uniform_below(rng, j + 1)]);

  const auto [last, deepest] = walk_path(plan.initial_capital, n, stored, [&](double value, size_t j) {
    return value + plan.trade_pnls[order[j]];
  });
  return {(last - plan.initial_capital) / plan.initial_capital, deepest};
}

}  // namespace

std::vector<double> period_returns(std::span<const double> equity) {
  std::vector<double> returns;
  if (equity.size() < 2) return returns;
  returns.reserve(equity.size() - 1);
  for (size_t i = 0; i + 1 < equity.size(); ++i) {
    returns.push_back(std::fabs(equity[i]) > 1e-15 ? equity[i + 1] / equity[i] - 1.0 : 0.0);
  }
  return returns;
}

PathOutcome simulate_bootstrap_path(const BootstrapPlan& plan, ChaCha8Rng& rng,
                                    std::span<double> stored, std::vector<size_t>& order) {
  switch (plan.kind) {
    case BootstrapPlan::Kind::Returns:
      return return_path(plan, rng, stored);
    case BootstrapPlan::Kind::Blocks:
      return block_path(plan, rng, stored);
    case BootstrapPlan::Kind::Trades:
      return trade_path(plan, rng, stored, order);
  }
  return {};
}

}  // namespace kx_research
