/*
 * Appends a run's phase timings to the caller's string as compact JSON.
 */
#include "kx_core/results/phase_timings.h"

namespace kx_core {

void profile_timings_serialize(std::string& out, const PhaseTimings& timings) {
  json::append_compact(out, timings);
}

}  // namespace kx_core
