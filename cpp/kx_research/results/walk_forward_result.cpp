/*
 * Writes a walk-forward result as compact JSON, appended to the caller's string.
 */
#include "kx_research/results/walk_forward_result.h"

namespace kx_research {

void walk_forward_result_to_json(std::string& out, const WalkForwardResult& result) {
  json::append_compact(out, result);
}

}  // namespace kx_research
