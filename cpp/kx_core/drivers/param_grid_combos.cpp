#include "kx_core/drivers/param_grid_combos.h"

#include <cstddef>
#include <string>
#include <utility>

namespace kx_core {

namespace {

using GridEntry = std::pair<const std::string, std::vector<kx_common::LiteralValue>>;

void expand_param_grid(const std::vector<const GridEntry*>& entries, size_t depth,
                       ParamCombo& current, std::vector<ParamCombo>& output) {
  if (depth == entries.size()) {
    output.push_back(current);
    return;
  }
  const GridEntry& entry = *entries[depth];
  for (const kx_common::LiteralValue& value : entry.second) {
    current.insert_or_assign(entry.first, value);
    expand_param_grid(entries, depth + 1, current, output);
  }
}

}  // namespace

std::vector<ParamCombo> param_grid_combos(const ParamGrid& grid) {
  if (grid.empty()) return {ParamCombo{}};
  // The grid is ordered by std::string comparison, which compares bytes as unsigned values with
  // a prefix first: already the expansion order.
  std::vector<const GridEntry*> entries;
  entries.reserve(grid.size());
  for (const auto& entry : grid) entries.push_back(&entry);

  std::vector<ParamCombo> output;
  ParamCombo current;
  expand_param_grid(entries, 0, current, output);
  return output;
}

}  // namespace kx_core
