/*
 * Checks that all paths are as long as the first, then copies them into one reserved vector.
 */
#include "kx_common/flatten_paths.h"

#include <string>

namespace kx_common {

Result<std::vector<double>> flatten_paths(const std::vector<std::vector<double>>& paths) {
  // The call to front() below needs at least one path.
  if (paths.empty()) return std::vector<double>{};
  const size_t steps = paths.front().size();
  // Path 0 sets the length, so the check starts at 1. Lengths 3, 3, 2 are refused at path 2.
  for (size_t k = 1; k < paths.size(); ++k) {
    if (paths[k].size() != steps) {
      return DataError::data("paths of unequal length: path 0 has " + std::to_string(steps) +
                             " values, path " + std::to_string(k) + " has " +
                             std::to_string(paths[k].size()));
    }
  }
  std::vector<double> flat;
  flat.reserve(paths.size() * steps);  // the paths exist in memory, so this cannot overflow
  for (const std::vector<double>& path : paths) flat.insert(flat.end(), path.begin(), path.end());
  return flat;
}

}  // namespace kx_common
