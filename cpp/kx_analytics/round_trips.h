#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "kx_common/pooled_vector.h"

namespace kx_analytics {

// One executed fill; `quantity` is a magnitude and `side` gives the direction.
struct Fill {
  int64_t execution_timestamp = 0;  // UTC nanoseconds
  uint32_t symbol_id = 0;
  uint8_t side = 0;  // 1 buy, anything else sell
  double quantity = 0.0;
  double fill_price = 0.0;
  double fees = 0.0;
};

// Highest and lowest price of the fill's symbol since its position opened; NaN when untracked.
struct PriceExtremes {
  double highest = 0.0;
  double lowest = 0.0;
};

// One closed or reduced piece of a position.
struct RoundTrip {
  int64_t entry_time = 0;
  int64_t exit_time = 0;
  double entry_price = 0.0;  // the position's average entry price
  double exit_price = 0.0;
  double quantity = 0.0;
  double fees = 0.0;  // entry fees accumulated since the last close plus the closing fill's
  double pnl = 0.0;
  double mae = 0.0;  // excursions as fractions of the entry price
  double mfe = 0.0;
  double entry_efficiency = 0.0;
  double exit_efficiency = 0.0;
  uint32_t symbol_id = 0;
  uint8_t side = 0;  // of the position: 1 long, anything else short
};

// The round trips closed by the fills, in the order of their closing fills. `extremes`, when
// given, is parallel to the fills; a closing fill without a pair gets no excursions. The trips
// live in pool memory, whose pages a later call finds mapped.
kx_common::PooledVector<RoundTrip> round_trips_from_fills(
    std::span<const Fill> fills, std::optional<std::span<const PriceExtremes>> extremes);

}  // namespace kx_analytics
