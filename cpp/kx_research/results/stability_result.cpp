/*
 * Writes a parameter stability result as compact JSON through its json_record.
 */
#include "kx_research/results/stability_result.h"

namespace kx_research {

void stability_result_serialize(std::string& out, const StabilityResult& result) {
  json::append_compact(out, result);
}

}  // namespace kx_research
