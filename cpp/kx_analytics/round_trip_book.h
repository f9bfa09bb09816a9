#pragma once

#include <cstdint>
#include <unordered_map>

#include "kx_analytics/round_trips.h"

namespace kx_analytics {

// The open position of every symbol while fills are replayed, one hash lookup per fill.
class RoundTripBook {
 public:
  // Applies one fill. When it reduces, closes or reverses a position, writes the closed piece
  // (without excursions) into `closed` and returns true.
  bool apply(const Fill& fill, RoundTrip& closed);

 private:
  struct Position {
    int64_t opened_at = 0;
    uint8_t side = 0;  // 1 long, anything else short
    double average_price = 0.0;
    double quantity = 0.0;    // magnitude
    double entry_fees = 0.0;  // since the last closing fill
  };
  // A quantity left below this closes the position.
  static constexpr double kFlat = 1e-12;

  static Position open_from(const Fill& fill, uint8_t side, double quantity, double entry_fees);

  std::unordered_map<uint32_t, Position> positions_;
};

}  // namespace kx_analytics
