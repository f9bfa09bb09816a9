#pragma once

#include <cstdint>
#include <string>

#include "kx_common/json/json.h"

namespace kx_core {

namespace json = kx_common::json;

// Microseconds spent in the phases of one run. A driver that loads the data fills the load,
// alignment and total figures; a run on aligned data fills only its own phases.
struct PhaseTimings {
  uint64_t data_load_us = 0;
  uint64_t align_us = 0;
  uint64_t signal_eval_us = 0;
  uint64_t runtime_prep_us = 0;
  uint64_t simulation_us = 0;
  uint64_t output_build_us = 0;
  uint64_t total_us = 0;
  bool operator==(const PhaseTimings&) const = default;
};
inline auto json_record(json::Tag<PhaseTimings>) {
  using P = PhaseTimings;
  return json::record<P>(
      "PhaseTimings", json::field("data_load_us", &P::data_load_us),
      json::field("align_us", &P::align_us), json::field("signal_eval_us", &P::signal_eval_us),
      json::field("runtime_prep_us", &P::runtime_prep_us),
      json::field("simulation_us", &P::simulation_us),
      json::field("output_build_us", &P::output_build_us), json::field("total_us", &P::total_us));
}

// Appends the compact form to `out`.
void profile_timings_serialize(std::string& out, const PhaseTimings& timings);

}  // namespace kx_core
