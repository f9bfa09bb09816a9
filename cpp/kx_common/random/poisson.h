#pragma once

#include <cstdint>

#include "kx_common/random/chacha_rng.h"
#include "kx_common/result.h"

namespace kx_common {

// Largest mean a Poisson sampler takes (about 2^64 as a double).
inline constexpr double kMaxPoissonMean = 1.844e19;

// Poisson draws with a fixed mean. Means below 12 sample by inversion (one uniform per draw);
// larger ones by Hormann's transformed rejection (PTRS), two uniforms per attempt.
class PoissonSampler {
 public:
  // A mean that is NaN, infinite, not above 0 or above kMaxPoissonMean is DataError::Data.
  static Result<PoissonSampler> create(double mean);

  double mean() const { return mean_; }
  // Counts beyond 2^64 - 1, possible only near the largest means, saturate.
  uint64_t sample(ChaCha8Rng& rng) const;

 private:
  explicit PoissonSampler(double mean);

  uint64_t sample_by_inversion(ChaCha8Rng& rng) const;
  uint64_t sample_by_rejection(ChaCha8Rng& rng) const;
  // log P(K = k) under this mean, for k >= 0.
  double log_probability(double k) const;

  double mean_;
  double exp_minus_mean_ = 0.0;
  double log_mean_ = 0.0;
  double b_ = 0.0;
  double a_ = 0.0;
  double inverse_alpha_ = 0.0;
  double v_r_ = 0.0;
};

}  // namespace kx_common
