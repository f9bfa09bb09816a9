/*
 * Checks the random samplers by statistics: large samples from fixed seeds are compared with the
 * exact distribution, by their moments, by Kolmogorov-Smirnov distance for continuous values and
 * by chi-square for counts. Fixed seeds make the outcome repeatable. A change in how a sampler
 * consumes the generator gives a different sample, which a correct sampler can still see refused
 * by chance, about once in a thousand for each 0.1 % bound. Only the entropy seed test draws
 * without a seed.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <thread>
#include <vector>

#include "kx_common/random/chacha_rng.h"
#include "kx_common/random/entropy_seed.h"
#include "kx_common/random/normal.h"
#include "kx_common/random/poisson.h"
#include "kx_common/random/uniform.h"

namespace kx_common {
namespace {

constexpr size_t kDraws = 1'000'000;
// Kolmogorov-Smirnov critical value at the 0.1 % level for large samples, times sqrt(n).
constexpr double kKsCritical = 1.95;
// Upper 0.1 % point of the standard normal, for the chi-square bound.
constexpr double kZ999 = 3.09;

// Largest distance between the empirical distribution of `sample` and `cdf`, times sqrt(n).
template <typename Cdf>
double ks_statistic(std::vector<double> sample, Cdf cdf) {
  std::sort(sample.begin(), sample.end());
  const double n = static_cast<double>(sample.size());
  double distance = 0.0;
  // The empirical distribution steps from i/n to (i+1)/n at sample[i], so the largest gap lies at
  // one side of a step and both are tried. With n = 4, i = 1 and cdf 0.4, the gaps are 0.5 - 0.4 =
  // 0.1 and 0.4 - 0.25 = 0.15, and 0.15 counts.
  for (size_t i = 0; i < sample.size(); ++i) {
    const double expected = cdf(sample[i]);
    distance = std::max({distance, static_cast<double>(i + 1) / n - expected,
                         expected - static_cast<double>(i) / n});
  }
  // The scaling lets one critical value serve any large sample: at a million draws, 1.95 allows a
  // gap of 0.00195.
  return distance * std::sqrt(n);
}

struct Moments {
  double mean = 0.0;
  double variance = 0.0;
};
Moments moments_of(const std::vector<double>& sample) {
  double sum = 0.0;
  for (double v : sample) sum += v;
  Moments m;
  m.mean = sum / static_cast<double>(sample.size());
  double squares = 0.0;
  for (double v : sample) squares += (v - m.mean) * (v - m.mean);
  // Divides by n rather than n - 1, a difference far below the tolerances at these sample sizes.
  // The sample must not be empty.
  m.variance = squares / static_cast<double>(sample.size());
  return m;
}

TEST(StandardNormal, MomentsAndDistributionOverAMillionDraws) {
  ChaCha8Rng rng = ChaCha8Rng::seed_from_u64(20240601);
  std::vector<double> sample(kDraws);
  for (double& v : sample) v = standard_normal(rng);
  const Moments m = moments_of(sample);
  // Standard errors: 1/sqrt(n) = 0.001 for the mean, sqrt(2/n) = 0.0014 for the variance.
  EXPECT_NEAR(m.mean, 0.0, 0.005);
  // Both tolerances are five standard errors.
  EXPECT_NEAR(m.variance, 1.0, 0.007);
  double fourth = 0.0;
  for (double v : sample) fourth += v * v * v * v;
  // The fourth moment of a standard normal is 3; its standard error here is sqrt(96/n), about
  // 0.0098, so 0.05 is again about five of them.
  EXPECT_NEAR(fourth / kDraws, 3.0, 0.05);  // the tails are right too
  EXPECT_LT(ks_statistic(sample, [](double x) { return 0.5 * std::erfc(-x / std::numbers::sqrt2); }),
            kKsCritical);
  // The tail layer is reached: about 2.6e-4 of draws lie beyond 3.654.
  const auto beyond = std::count_if(sample.begin(), sample.end(),
                                    [](double v) { return std::fabs(v) > 3.6541528853610088; });
  // About 260 draws are expected with a spread of about 16, so both limits lie some seven spreads
  // away.
  EXPECT_GT(beyond, 150);
  EXPECT_LT(beyond, 380);
}

TEST(StandardNormal, TailBeyondTheBaseLayerHasTheNormalShape) {
  constexpr double kTailStart = 3.6541528853610088;
  ChaCha8Rng rng = ChaCha8Rng::seed_from_u64(77);
  std::vector<double> tail;
  // 20 million draws at 2.6e-4 give about 5200 tail values, enough for the 4000 required below.
  // Folding the sign lets both tails feed one sample.
  for (size_t i = 0; i < 20 * kDraws; ++i) {
    const double v = std::fabs(standard_normal(rng));
    if (v > kTailStart) tail.push_back(v);
  }
  ASSERT_GT(tail.size(), 4000u);
  const double tail_mass = std::erfc(kTailStart / std::numbers::sqrt2);
  EXPECT_LT(ks_statistic(tail,
                         [&](double x) {
                           // Distribution of |v| given that it passed the tail start: 0 at
                           // kTailStart, rising to 1.
                           return 1.0 - std::erfc(x / std::numbers::sqrt2) / tail_mass;
                         }),
            kKsCritical);
  // Mean excess over the tail start: phi(r) / Q(r) - r = 0.242886 for the normal tail.
  std::vector<double> excess(tail);
  for (double& v : excess) v -= kTailStart;
  const Moments m = moments_of(excess);
  // The tolerance is four standard errors of the mean, taken from the sample's own variance.
  EXPECT_NEAR(m.mean, 0.242886, 4.0 * std::sqrt(m.variance / static_cast<double>(tail.size())));
}

TEST(Uniform01, DistributionOverAMillionDraws) {
  ChaCha8Rng rng = ChaCha8Rng::seed_from_u64(99);
  std::vector<double> sample(kDraws);
  for (double& v : sample) v = uniform01(rng);
  EXPECT_GE(*std::min_element(sample.begin(), sample.end()), 0.0);
  EXPECT_LT(*std::max_element(sample.begin(), sample.end()), 1.0);
  EXPECT_LT(ks_statistic(sample, [](double x) { return x; }), kKsCritical);
}

// Upper 0.1 % point of the chi-square distribution (Wilson-Hilferty).
double chi_square_bound(double df) {
  // For df = 1 this is (1 - 0.2222 + 3.09 * 0.4714)^3 = 2.234^3, about 11.2.
  return df * std::pow(1.0 - 2.0 / (9.0 * df) + kZ999 * std::sqrt(2.0 / (9.0 * df)), 3);
}

// Both vectors need the same length, and each expected count must be above zero because it
// divides.
double chi_square(const std::vector<double>& observed, const std::vector<double>& expected) {
  double sum = 0.0;
  for (size_t i = 0; i < observed.size(); ++i) {
    sum += (observed[i] - expected[i]) * (observed[i] - expected[i]) / expected[i];
  }
  return sum;
}

TEST(UniformBelow, ChiSquareOverSmallRanges) {
  ChaCha8Rng rng = ChaCha8Rng::seed_from_u64(5);
  for (uint64_t k : {uint64_t{2}, uint64_t{7}, uint64_t{100}}) {
    std::vector<double> observed(k, 0.0);
    // The draw itself is the index, so this relies on uniform_below staying under k. The k counts
    // add up to kDraws, which leaves k - 1 degrees of freedom.
    for (size_t i = 0; i < kDraws; ++i) observed[uniform_below(rng, k)] += 1.0;
    const std::vector<double> expected(k, static_cast<double>(kDraws) / static_cast<double>(k));
    EXPECT_LT(chi_square(observed, expected), chi_square_bound(static_cast<double>(k - 1))) << k;
  }
}

// P(K = k) for a Poisson mean, from the standard library's log-gamma (tests are single
// threaded).
double poisson_pmf(double mean, double k) {
  // Summed as logarithms because the factors overflow a double long before their quotient does:
  // for mean 1e4, mean^k is already 1e400 at k = 100.
  return std::exp(k * std::log(mean) - mean - std::lgamma(k + 1.0));
}

TEST(PoissonSampler, ChiSquareAgainstThePmfOnBothSidesOfTheMethodSwitch) {
  for (double mean : {0.05, 0.5, 4.0, 11.9, 12.0, 50.0, 1.0e4}) {
    SCOPED_TRACE(mean);
    auto sampler = PoissonSampler::create(mean);
    ASSERT_TRUE(sampler.ok());
    ChaCha8Rng rng = ChaCha8Rng::seed_from_u64(static_cast<uint64_t>(mean * 1000));
    std::vector<uint64_t> sample(kDraws);
    for (uint64_t& v : sample) v = sampler->sample(rng);
    std::vector<double> as_double(sample.begin(), sample.end());
    const Moments m = moments_of(as_double);
    EXPECT_NEAR(m.mean, mean, 5.0 * std::sqrt(mean / kDraws));
    // The variance of a Poisson sample's variance is about mean^2 * (2 + 1/mean) / n, so this
    // allows six standard errors. The 1/mean part dominates for small means.
    EXPECT_NEAR(m.variance, mean, 6.0 * mean * std::sqrt((2.0 + 1.0 / mean) / kDraws));

    // Cells of consecutive counts, each expecting at least 5 draws; the last takes the tail.
    const uint64_t highest = *std::max_element(sample.begin(), sample.end());
    std::vector<uint64_t> cell_of(highest + 1);
    std::vector<double> expected;
    double covered = 0.0;
    for (uint64_t k = 0; k <= highest; ++k) {
      // A new cell opens only once the current one expects 5 draws. At mean 0.05 the counts 0 to 3
      // each get a cell, count 3 expecting about 19.8; a count of 4 would expect only about 0.25
      // and be merged back below.
      if (expected.empty() || expected.back() >= 5.0) expected.push_back(0.0);
      const double p = poisson_pmf(mean, static_cast<double>(k));
      expected.back() += p * kDraws;
      covered += p;
      cell_of[k] = expected.size() - 1;
    }
    // Adds the probability of counts above the highest one drawn, so the expected counts total
    // kDraws. The max keeps rounding in covered from making the addition negative.
    expected.back() += std::max(0.0, 1.0 - covered) * kDraws;
    if (expected.size() > 1 && expected.back() < 5.0) {
      expected[expected.size() - 2] += expected.back();
      expected.pop_back();
      // Counts that pointed to the removed cell now point to the one that absorbed it.
      for (uint64_t& cell : cell_of) cell = std::min<uint64_t>(cell, expected.size() - 1);
    }
    std::vector<double> observed(expected.size(), 0.0);
    for (uint64_t v : sample) observed[cell_of[v]] += 1.0;
    ASSERT_GE(expected.size(), 2u);
    EXPECT_LT(chi_square(observed, expected),
              chi_square_bound(static_cast<double>(expected.size() - 1)))
        << expected.size() << " cells";
  }
}

TEST(PoissonSampler, HugeMeansKeepTheirMomentsWithoutCancellation) {
  for (double mean : {1.0e15, 1.8e19}) {
    SCOPED_TRACE(mean);
    auto sampler = PoissonSampler::create(mean);
    ASSERT_TRUE(sampler.ok());
    ChaCha8Rng rng = ChaCha8Rng::seed_from_u64(3);
    std::vector<double> sample(200'000);
    // The mean is taken off first, so the moments are summed over deviations of the order of
    // sqrt(mean), about 4.2e9 for 1.8e19, where a double still resolves 2048.
    for (double& v : sample) v = static_cast<double>(sampler->sample(rng)) - mean;
    const Moments m = moments_of(sample);
    EXPECT_NEAR(m.mean / std::sqrt(mean), 0.0, 5.0 / std::sqrt(200'000.0));
    // The relative standard error is sqrt(2 / 200000), about 0.0032, so 0.02 is roughly six of
    // them.
    EXPECT_NEAR(m.variance / mean, 1.0, 0.02);
  }
}

TEST(PoissonSampler, RefusesMeansItCannotTake) {
  // 1.8441e19 is still below 2^64, about 1.8447e19: the limit sits under the integer range because
  // a draw can land above its mean.
  for (double mean : {0.0, -1.0, std::nan(""), HUGE_VAL, 1.8441e19}) {
    auto sampler = PoissonSampler::create(mean);
    ASSERT_FALSE(sampler.ok()) << mean;
    EXPECT_EQ(sampler.error().kind(), DataError::Kind::Data);
  }
  EXPECT_TRUE(PoissonSampler::create(kMaxPoissonMean).ok());
  EXPECT_TRUE(PoissonSampler::create(1e-300).ok());
}

TEST(EntropySeed, DiffersBetweenCallsAndThreads) {
  auto first = entropy_seed();
  auto second = entropy_seed();
  ASSERT_TRUE(first.ok());
  ASSERT_TRUE(second.ok());
  EXPECT_NE(*first, *second);
  uint64_t other_thread = 0;
  // join orders the write to other_thread before the reads below.
  std::thread([&] { other_thread = entropy_seed().value(); }).join();
  EXPECT_NE(other_thread, *first);
  EXPECT_NE(other_thread, *second);
  // Past the rekeying point the draws keep coming.
  for (int i = 0; i < 70'000; ++i) ASSERT_TRUE(entropy_seed().ok());
}

}  // namespace
}  // namespace kx_common
