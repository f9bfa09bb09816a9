/*
 * Checks round_trips_from_fills by feeding it small hand-made fill lists and comparing the trips
 * it returns with worked figures. The first test passes no price extremes and looks at matching,
 * averaging, fees and the order of trips; the other two pass extremes and look at the excursion
 * and efficiency figures. The tables are run by loops that put the case's description on the
 * trace, so a failure names its scenario. Prices, quantities and fees are chosen so that most
 * results can be checked by mental arithmetic.
 */
#include "kx_analytics/round_trips.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <vector>

namespace kx_analytics {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr uint8_t kBuy = 1;
constexpr uint8_t kSell = 2;

// Fees and symbol come last so that they can be defaulted, which is why the argument order differs
// from the field order of the braced Fill. The default symbol must stay equal to the default in
// ExpectedTrip, or each case that leaves both out would fail.
Fill fill(int64_t time, uint8_t side, double quantity, double price, double fees = 0.0,
          uint32_t symbol = 7) {
  return {time, symbol, side, quantity, price, fees};
}

// The figures a case states for one trip, in the order the braced rows below rely on. The
// excursion fields are left out because expect_trips requires them to be 0.
struct ExpectedTrip {
  int64_t entry_time;
  int64_t exit_time;
  double entry_price;
  double exit_price;
  double quantity;
  double fees;
  double pnl;
  uint8_t side;
  uint32_t symbol = 7;
};

// Compares trips by position, so the order in which they are emitted is part of the expectation.
// Doubles are compared exactly, which works because the inputs give sums and products without
// rounding, such as 20 * 15 - 2 - 2 = 296.
void expect_trips(const std::vector<RoundTrip>& actual, const std::vector<ExpectedTrip>& expected) {
  // Stops this helper before the loop can index past the shorter vector. A fatal assertion returns
  // only from the function it is in, so the caller still goes on to its next case.
  ASSERT_EQ(actual.size(), expected.size());
  for (size_t i = 0; i < actual.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(actual[i].entry_time, expected[i].entry_time);
    EXPECT_EQ(actual[i].exit_time, expected[i].exit_time);
    EXPECT_EQ(actual[i].entry_price, expected[i].entry_price);
    EXPECT_EQ(actual[i].exit_price, expected[i].exit_price);
    EXPECT_EQ(actual[i].quantity, expected[i].quantity);
    EXPECT_EQ(actual[i].fees, expected[i].fees);
    EXPECT_EQ(actual[i].pnl, expected[i].pnl);
    EXPECT_EQ(actual[i].side, expected[i].side);
    EXPECT_EQ(actual[i].symbol_id, expected[i].symbol);
    // Without extremes there are no excursions.
    EXPECT_EQ(actual[i].mae, 0.0);
    EXPECT_EQ(actual[i].mfe, 0.0);
    EXPECT_EQ(actual[i].entry_efficiency, 0.0);
    EXPECT_EQ(actual[i].exit_efficiency, 0.0);
  }
}

TEST(RoundTripsFromFills, Examples) {
  struct Case {
    const char* what;
    std::vector<Fill> fills;
    std::vector<ExpectedTrip> trips;
  };
  // Traced for the reversal case: a long of 10 at 100 meets a sale of 15 at 110. Ten units close
  // with 1 + 1.5 = 2.5 in fees and a pnl of 97.5; the other 5 become a short at 110 that carries
  // no entry fee, since the first trip took the whole sale fee. Buying them back at 100 for 0.5
  // gives 49.5. In the two-symbol case the trip of symbol 2 comes first because it closes first,
  // although it opened later.
  const std::vector<Case> cases = {
      {"adding averages the entry and its fees",
       {fill(1, kBuy, 10, 100, 1), fill(2, kBuy, 10, 110, 1), fill(3, kSell, 20, 120, 2)},
       {{1, 3, 105, 120, 20, 4, 20 * 15 - 2 - 2, kBuy}}},
      {"the first piece carries every entry fee",
       {fill(1, kBuy, 10, 100, 1), fill(2, kSell, 4, 110, 1), fill(3, kSell, 6, 90, 1)},
       {{1, 2, 100, 110, 4, 2, 40 - 1 - 1, kBuy}, {1, 3, 100, 90, 6, 1, -60 - 0 - 1, kBuy}}},
      {"a reversal opens the remainder at the fill without entry fees",
       {fill(1, kBuy, 10, 100, 1), fill(2, kSell, 15, 110, 1.5), fill(3, kBuy, 5, 100, 0.5)},
       {{1, 2, 100, 110, 10, 2.5, 100 - 1 - 1.5, kBuy}, {2, 3, 110, 100, 5, 0.5, 50 - 0.5, 2}}},
      {"a zero fill closes nothing but charges and clears the fees",
       {fill(1, kBuy, 10, 100, 1), fill(2, kSell, 0, 105, 0.5), fill(3, kSell, 10, 110, 1)},
       {{1, 2, 100, 105, 0, 1.5, -1.5, kBuy}, {1, 3, 100, 110, 10, 1, 100 - 1, kBuy}}},
      {"a short is reduced by buys",
       {fill(1, kSell, 10, 100), fill(2, kBuy, 4, 90), fill(3, kBuy, 6, 95), fill(4, kBuy, 1, 99),
        fill(5, kSell, 1, 101)},
       {{1, 2, 100, 90, 4, 0, 40, kSell},
        {1, 3, 100, 95, 6, 0, 30, kSell},
        {4, 5, 99, 101, 1, 0, 2, kBuy}}},
      {"any side other than 1 is a sale, kept as the position's side",
       {fill(1, 0, 10, 100), fill(2, kBuy, 10, 90)},
       {{1, 2, 100, 90, 10, 0, 100, 0}}},
      {"adding to a short",
       {fill(1, kSell, 10, 100), fill(2, kSell, 10, 90), fill(3, kBuy, 20, 80)},
       {{1, 3, 95, 80, 20, 0, 300, kSell}}},
      {"symbols keep separate books",
       {fill(1, kBuy, 1, 10, 0, 1), fill(2, kBuy, 2, 20, 0, 2), fill(3, kSell, 2, 25, 0, 2),
        fill(4, kSell, 1, 8, 0, 1)},
       {{2, 3, 20, 25, 2, 0, 10, kBuy, 2}, {1, 4, 10, 8, 1, 0, -2, kBuy, 1}}},
      {"open positions at the end produce nothing",
       {fill(1, kBuy, 10, 100), fill(2, kBuy, 5, 100)},
       {}},
      // The zero-size long is closed with its fees; the sale's remainder is a short, not a long.
      {"a zero-quantity opening fill is closed by the next fill",
       {fill(1, kBuy, 0, 100, 1), fill(2, kSell, 5, 110, 1), fill(3, kBuy, 5, 100, 0.5)},
       {{1, 2, 100, 110, 0, 2, -2, kBuy}, {2, 3, 110, 100, 5, 0.5, 50 - 0.5, kSell}}},
      {"a zero-quantity opening fill followed by a buy opens a long at the buy",
       {fill(1, kSell, 0, 100, 1), fill(2, kBuy, 5, 90), fill(3, kSell, 5, 99)},
       {{1, 2, 100, 90, 0, 1, -1, kSell}, {2, 3, 90, 99, 5, 0, 45, kBuy}}},
      {"two zero-quantity fills close nothing but their fees",
       {fill(1, kBuy, 0, 100, 1), fill(2, kSell, 0, 100, 1), fill(3, kSell, 2, 100)},
       {{1, 2, 100, 100, 0, 2, -2, kBuy}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    expect_trips(round_trips_from_fills(c.fills, std::nullopt), c.trips);
  }
}

// Each case is one unit opened at 100 and closed once, so mae and mfe are distances from 100
// divided by 100.
TEST(RoundTripsFromFills, Excursions) {
  struct Case {
    const char* what;
    uint8_t open_side;
    double exit_price;
    PriceExtremes extremes;
    double mae, mfe, entry_efficiency, exit_efficiency;
  };
  // Extremes are written high first, then low. For a long with {110, 95}, mae is 5/100, mfe is
  // 10/100, entry efficiency is 0.1 / (0.1 + 0.05) = 2/3, and a close at 105 gives an exit
  // efficiency of 5/10. A close at 120 would give 20/10 but is held at 1. A short swaps the roles
  // of high and low, and a NaN on either side turns all four figures into 0.
  const std::vector<Case> cases = {
      {"long inside its range", kBuy, 105, {110, 95}, 0.05, 0.1, 2.0 / 3.0, 0.5},
      {"long closed far below", kBuy, 40, {110, 95}, 0.05, 0.1, 2.0 / 3.0, -6.0},
      {"long closed at zero is bounded", kBuy, 0, {110, 95}, 0.05, 0.1, 2.0 / 3.0, -10.0},
      {"long closed above the high is bounded", kBuy, 120, {110, 95}, 0.05, 0.1, 2.0 / 3.0, 1.0},
      {"short inside its range", kSell, 95, {104, 90}, 0.04, 0.1, 0.1 / 0.14, 0.5},
      {"no favourable range", kBuy, 99, {100, 98}, 0.02, 0.0, 0.0, 0.0},
      {"untracked extremes", kBuy, 105, {kNaN, 95}, 0, 0, 0, 0},
      {"untracked low", kSell, 105, {110, kNaN}, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const uint8_t close_side = c.open_side == kBuy ? kSell : kBuy;
    const std::vector<Fill> fills = {fill(1, c.open_side, 1, 100),
                                     fill(2, close_side, 1, c.exit_price)};
    // One pair per fill, in the same order. The expected figures come from the pair at the closing
    // fill; the opening fill's pair is flat.
    const std::vector<PriceExtremes> extremes = {{100, 100}, c.extremes};
    const std::vector<RoundTrip> trips = round_trips_from_fills(fills, extremes);
    ASSERT_EQ(trips.size(), 1u);
    EXPECT_DOUBLE_EQ(trips[0].mae, c.mae);
    EXPECT_DOUBLE_EQ(trips[0].mfe, c.mfe);
    EXPECT_DOUBLE_EQ(trips[0].entry_efficiency, c.entry_efficiency);
    EXPECT_DOUBLE_EQ(trips[0].exit_efficiency, c.exit_efficiency);
  }
}

// Two reasons for zero excursions are separated here: first a closing fill with no pair of its
// own, then an entry price that cannot serve as a divisor. The first trip still gets its figures,
// so a short extremes list affects only the fills beyond its end.
TEST(RoundTripsFromFills, ExtremesThatDoNotCoverAFillGiveNoExcursions) {
  const std::vector<Fill> fills = {fill(1, kBuy, 1, 100), fill(2, kSell, 1, 105),
                                   fill(3, kBuy, 1, 0), fill(4, kSell, 1, 5)};
  // The pair for the last fill is missing; the third trip's entry price is 0.
  const std::vector<PriceExtremes> extremes = {{100, 100}, {110, 95}, {0, 0}};
  const std::vector<RoundTrip> trips = round_trips_from_fills(fills, extremes);
  ASSERT_EQ(trips.size(), 2u);
  EXPECT_DOUBLE_EQ(trips[0].mfe, 0.1);
  EXPECT_EQ(trips[1].mae, 0.0);
  EXPECT_EQ(trips[1].mfe, 0.0);
  EXPECT_EQ(trips[1].exit_efficiency, 0.0);

  // Now the last fill has its pair, and a high of 6 over an entry at 0 would be a favourable move,
  // so only the entry price can explain the 0.
  const std::vector<PriceExtremes> covering = {{100, 100}, {110, 95}, {0, 0}, {6, 0}};
  EXPECT_EQ(round_trips_from_fills(fills, covering)[1].mfe, 0.0);  // entry price not above 0
}

}  // namespace
}  // namespace kx_analytics
