/*
 * Writes a two-parameter sweep, grid and runs included, as compact JSON.
 */
#include "kx_research/results/sweep_2d_result.h"

namespace kx_research {

void sweep_2d_result_serialize(std::string& out, const Sweep2dResult& result) {
  json::append_compact(out, result);
}

}  // namespace kx_research
