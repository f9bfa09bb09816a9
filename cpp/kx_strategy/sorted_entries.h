#pragma once

#include <algorithm>
#include <vector>

namespace kx_strategy {

// The entries of a name-keyed map in ascending byte order of their names: a strategy's maps are
// unordered, and what is reported first must not depend on hashing.
template <class Map>
std::vector<const typename Map::value_type*> sorted_entries(const Map& map) {
  std::vector<const typename Map::value_type*> entries;
  entries.reserve(map.size());
  for (const auto& entry : map) entries.push_back(&entry);
  std::ranges::sort(entries, [](const auto* a, const auto* b) { return a->first < b->first; });
  return entries;
}

}  // namespace kx_strategy
