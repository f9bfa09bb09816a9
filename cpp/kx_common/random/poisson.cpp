#include "kx_common/random/poisson.h"

#include <array>
#include <cmath>
#include <numbers>

#include "kx_common/numbers.h"
#include "kx_common/random/uniform.h"

namespace kx_common {
namespace {

constexpr double kInversionLimit = 12.0;
constexpr int kExactFactorials = 10;

// log(k!) for k < kExactFactorials.
const std::array<double, kExactFactorials>& small_log_factorials() {
  static const std::array<double, kExactFactorials> table = [] {
    std::array<double, kExactFactorials> values{};
    for (int k = 1; k < kExactFactorials; ++k) values[k] = values[k - 1] + std::log(k);
    return values;
  }();
  return table;
}

}  // namespace

Result<PoissonSampler> PoissonSampler::create(double mean) {
  if (!(mean > 0.0) || !std::isfinite(mean) || mean > kMaxPoissonMean) {
    return DataError::data("poisson mean must be finite, > 0 and <= 1.844e19, got " +
                           format_f64_display(mean));
  }
  return PoissonSampler(mean);
}

PoissonSampler::PoissonSampler(double mean) : mean_(mean) {
  if (mean < kInversionLimit) {
    exp_minus_mean_ = std::exp(-mean);
    return;
  }
  // Constants of PTRS (Hormann 1993, "The transformed rejection method for generating Poisson
  // random variables").
  log_mean_ = std::log(mean);
  const double root = std::sqrt(mean);
  b_ = 0.931 + 2.53 * root;
  a_ = -0.059 + 0.02483 * b_;
  inverse_alpha_ = 1.1239 + 1.1328 / (b_ - 3.4);
  v_r_ = 0.9277 - 3.6224 / (b_ - 2.0);
}

uint64_t PoissonSampler::sample(ChaCha8Rng& rng) const {
  return mean_ < kInversionLimit ? sample_by_inversion(rng) : sample_by_rejection(rng);
}

uint64_t PoissonSampler::sample_by_inversion(ChaCha8Rng& rng) const {
  const double u = uniform01(rng);
  uint64_t k = 0;
  double probability = exp_minus_mean_;
  double cumulative = probability;
  // Stops once the terms vanish, in case rounding leaves the sum just below u.
  while (u >= cumulative && probability > 0.0) {
    ++k;
    probability *= mean_ / static_cast<double>(k);
    cumulative += probability;
  }
  return k;
}

uint64_t PoissonSampler::sample_by_rejection(ChaCha8Rng& rng) const {
  for (;;) {
    const double u = uniform01(rng) - 0.5;
    const double v = uniform01(rng);
    const double us = 0.5 - std::fabs(u);
    const double k = std::floor((2.0 * a_ / us + b_) * u + mean_ + 0.43);
    if (us >= 0.07 && v <= v_r_) return saturating_u64(k);
    if (k < 0.0 || (us < 0.013 && v > us)) continue;
    if (std::log(v * inverse_alpha_ / (a_ / (us * us) + b_)) <= log_probability(k)) {
      return saturating_u64(k);
    }
  }
}

double PoissonSampler::log_probability(double k) const {
  if (k < kExactFactorials) {
    return k * log_mean_ - mean_ - small_log_factorials()[static_cast<size_t>(k)];
  }
  // Stirling's series for log(k!), with k log(mean / k) + k - mean written through log1p of the
  // relative distance so that large means do not cancel away the result.
  const double distance = k - mean_;
  const double inverse = 1.0 / k;
  const double inverse_squared = inverse * inverse;
  const double correction =
      inverse * (1.0 / 12.0 - inverse_squared * (1.0 / 360.0 - inverse_squared / 1260.0));
  return distance - k * std::log1p(distance / mean_) - 0.5 * std::log(2.0 * std::numbers::pi * k) -
         correction;
}

}  // namespace kx_common
