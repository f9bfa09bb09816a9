#include "kx_analytics/regression.h"

#include <gtest/gtest.h>

#include <vector>

#include "fixture_reader.h"

namespace kx_analytics {
namespace {

using testing::expect_relative_near;

TEST(RegressAlphaBeta, MatchesOrdinaryLeastSquares) {
  for (const auto& fixture : testing::read_fixture("regression.txt")) {
    SCOPED_TRACE(fixture.name);
    const AlphaBeta fit = regress_alpha_beta(fixture.doubles("y"), fixture.doubles("x"),
                                             fixture.scalar("annualisation"));
    expect_relative_near(fit.alpha, fixture.scalar("alpha"), "alpha");
    expect_relative_near(fit.beta, fixture.scalar("beta"), "beta");
    expect_relative_near(fit.tstat_alpha, fixture.scalar("tstat_alpha"), "tstat_alpha");
  }
}

TEST(RegressAlphaBeta, DegenerateInputs) {
  const std::vector<double> y = {0.01, 0.02, -0.01, 0.03};
  // Two pairs are too few for an intercept error.
  const AlphaBeta two =
      regress_alpha_beta(std::vector<double>{0.1, 0.2}, std::vector<double>{0.3, 0.5}, 252.0);
  EXPECT_EQ(two.alpha, 0.0);
  EXPECT_EQ(two.beta, 0.0);
  EXPECT_EQ(two.tstat_alpha, 0.0);

  // A constant benchmark fits no slope: alpha is the annualised mean of y.
  const AlphaBeta constant = regress_alpha_beta(y, std::vector<double>{0.5, 0.5, 0.5, 0.5}, 252.0);
  EXPECT_EQ(constant.beta, 0.0);
  EXPECT_EQ(constant.tstat_alpha, 0.0);
  EXPECT_DOUBLE_EQ(constant.alpha, 252.0 * 0.0125);

  // Only the common prefix counts: the fifth y is ignored.
  const std::vector<double> x = {0.01, 0.03, -0.02, 0.02};
  const std::vector<double> longer_y = {0.01, 0.02, -0.01, 0.03, 9.0};
  const AlphaBeta prefix = regress_alpha_beta(longer_y, x, 1.0);
  const AlphaBeta same = regress_alpha_beta(y, x, 1.0);
  EXPECT_EQ(prefix.alpha, same.alpha);
  EXPECT_EQ(prefix.beta, same.beta);
  EXPECT_EQ(prefix.tstat_alpha, same.tstat_alpha);

  // A perfect fit has no residual error, so no t-statistic.
  const AlphaBeta exact =
      regress_alpha_beta(std::vector<double>{1, 3, 5}, std::vector<double>{0, 1, 2}, 1.0);
  EXPECT_DOUBLE_EQ(exact.beta, 2.0);
  EXPECT_DOUBLE_EQ(exact.alpha, 1.0);
  EXPECT_EQ(exact.tstat_alpha, 0.0);
}

}  // namespace
}  // namespace kx_analytics
