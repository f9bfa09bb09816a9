#pragma once

#include <cstddef>
#include <span>
#include <utility>

namespace kx_analytics {

// The values at ranks `low` and `high` (0-based, low <= high < size) of `values` sorted
// ascending with every NaN last, as a sorted copy would hold them; of equal zeros either sign
// may be given, and a NaN rank gives a quiet NaN. Two passes over the values and a selection
// among the few that share a leading key with a wanted rank, without reordering the values.
std::pair<double, double> order_statistics(std::span<const double> values, size_t low, size_t high);

}  // namespace kx_analytics
