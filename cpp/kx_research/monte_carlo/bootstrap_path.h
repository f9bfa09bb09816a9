#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include "kx_common/random/chacha_rng.h"

namespace kx_research {

// What every path of one call resamples; shared read-only by all path tasks.
struct BootstrapPlan {
  enum class Kind { Returns, Blocks, Trades };
  Kind kind = Kind::Returns;
  std::span<const double> returns;     // period returns, for Returns and Blocks
  std::span<const double> trade_pnls;  // profit or loss per round trip, for Trades
  size_t block_length = 1;             // Blocks only, at least 1
  double initial_capital = 0.0;

  // Values of every path, the starting capital included.
  size_t path_length() const {
    return (kind == Kind::Trades ? trade_pnls.size() : returns.size()) + 1;
  }
};

struct PathOutcome {
  double final_return = 0.0;
  double max_drawdown = 0.0;  // a fraction of the running peak, never negative
};

// Period returns of neighbouring equity values: e[i + 1] / e[i] - 1, or 0 where |e[i]| is not
// above 1e-15.
std::vector<double> period_returns(std::span<const double> equity);

// Simulates one path with its own generator. When `stored` is not empty (path_length() values)
// the equity values are written there. `order` is scratch space for the trade permutation.
PathOutcome simulate_bootstrap_path(const BootstrapPlan& plan, kx_common::ChaCha8Rng& rng,
                                    std::span<double> stored, std::vector<size_t>& order);

}  // namespace kx_research
