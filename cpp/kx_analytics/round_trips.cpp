/*
 * Replays fills against one open position per symbol and turns each fill that reduces, closes or
 * reverses a position into a round trip. The loop in round_trips_from_fills hands every fill to
 * RoundTripBook::apply, which updates the position and reports the closed piece, then lets
 * fill_excursions add the figures drawn from the extremes at that fill's index. Positions carry
 * over from fill to fill, so the input order decides the result.
 */
#include "kx_analytics/round_trips.h"

#include <algorithm>
#include <cmath>

#include "kx_analytics/nan_aware.h"
#include "kx_analytics/round_trip_book.h"

namespace kx_analytics {

namespace {

// Without usable extremes the four excursion figures keep the zeros apply gave them. Long example:
// entry 100, high 110, low 95, exit 105 give mae 0.05, mfe 0.10, entry efficiency 0.10 / 0.15 and
// exit efficiency 5 / 10.
void fill_excursions(RoundTrip& trip, const PriceExtremes* extremes) {
  const double entry = trip.entry_price;
  if (extremes == nullptr || entry <= 0.0 || std::isnan(extremes->highest) ||
      std::isnan(extremes->lowest)) {
    return;
  }
  const double high = extremes->highest;
  const double low = extremes->lowest;
  double favourable_range = 0.0;
  double move = 0.0;
  if (trip.side == 1) {
    trip.mae = max_ignoring_nan(entry - low, 0.0) / entry;
    trip.mfe = max_ignoring_nan(high - entry, 0.0) / entry;
    favourable_range = high - entry;
    move = trip.exit_price - entry;
  } else {
    trip.mae = max_ignoring_nan(high - entry, 0.0) / entry;
    trip.mfe = max_ignoring_nan(entry - low, 0.0) / entry;
    favourable_range = entry - low;
    move = entry - trip.exit_price;
  }
  const double excursion_sum = trip.mae + trip.mfe;
  trip.entry_efficiency = excursion_sum > 0.0 ? trip.mfe / excursion_sum : 0.0;
  // A range within a millionth of the entry price is too small a divisor, so exit_efficiency stays
  // 0.
  if (favourable_range > entry * 1e-6) {
    const double efficiency = move / favourable_range;
    // NaN stays NaN; the bounds keep one wild exit from swamping the average.
    trip.exit_efficiency = std::isnan(efficiency) ? efficiency : std::clamp(efficiency, -10.0, 1.0);
  }
}

}  // namespace

bool RoundTripBook::apply(const Fill& fill, RoundTrip& closed) {
  const double signed_quantity = fill.side == 1 ? fill.quantity : -fill.quantity;
  auto [entry, inserted] = positions_.try_emplace(fill.symbol_id);
  Position& position = entry->second;
  if (inserted) {
    position = open_from(fill, fill.side, fill.quantity, fill.fees);
    return false;
  }
  const bool long_side = position.side == 1;
  const double held = long_side ? position.quantity : -position.quantity;
  const double after = held + signed_quantity;
  // Adding in the held direction averages the price by quantity: 10 at 100 plus 10 at 110 gives 20
  // at 105. The opening time stays that of the first fill.
  if ((held > 0.0 && after > held) || (held < 0.0 && after < held)) {
    position.average_price =
        (fill.quantity * fill.fill_price + position.quantity * position.average_price) /
        std::abs(after);
    position.quantity = std::abs(after);
    position.entry_fees += fill.fees;
    return false;
  }

  // The caller reuses one RoundTrip, so without this reset a fill lacking extremes would keep the
  // previous trip's excursions.
  closed = RoundTrip{};
  closed.quantity = min_ignoring_nan(fill.quantity, position.quantity);
  const double unit_profit = long_side ? fill.fill_price - position.average_price
                                       : position.average_price - fill.fill_price;
  closed.fees = position.entry_fees + fill.fees;
  // Every entry fee since the last close is charged to this piece, even a partial one.
  closed.pnl = unit_profit * closed.quantity - position.entry_fees - fill.fees;
  closed.entry_time = position.opened_at;
  closed.exit_time = fill.execution_timestamp;
  closed.entry_price = position.average_price;
  closed.exit_price = fill.fill_price;
  closed.symbol_id = fill.symbol_id;
  closed.side = position.side;

  // A position of zero size (opened by a zero-quantity fill) has no direction to keep: the fill
  // that closes it opens the remainder in its own direction, as a reversal does.
  if (std::abs(after) < kFlat) {
    // Erasing makes the symbol's next fill insert and open afresh; `position` dangles from here
    // on.
    positions_.erase(entry);
  } else if ((held > 0.0 && after < 0.0) || (held < 0.0 && after > 0.0) || held == 0.0) {
    // The closed piece already bears this fill's fees, so the remainder opens with none.
    position = open_from(fill, after > 0.0 ? 1 : 2, std::abs(after), 0.0);
  } else {
    position.quantity = std::abs(after);
    position.entry_fees = 0.0;
  }
  return true;
}

RoundTripBook::Position RoundTripBook::open_from(const Fill& fill, uint8_t side, double quantity,
                                                 double entry_fees) {
  return {fill.execution_timestamp, side, fill.fill_price, quantity, entry_fees};
}

kx_common::PooledVector<RoundTrip> round_trips_from_fills(
    std::span<const Fill> fills, std::optional<std::span<const PriceExtremes>> extremes) {
  kx_common::PooledVector<RoundTrip> trips;
  trips.reserve(fills.size());  // at most one per fill; untouched capacity costs no memory
  RoundTripBook book;
  RoundTrip trip;
  for (size_t i = 0; i < fills.size(); ++i) {
    if (!book.apply(fills[i], trip)) continue;
    const PriceExtremes* pair = nullptr;
    if (extremes && i < extremes->size()) pair = &(*extremes)[i];
    fill_excursions(trip, pair);
    trips.push_back(trip);
  }
  return trips;
}

}  // namespace kx_analytics
