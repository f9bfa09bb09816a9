#pragma once

#include <algorithm>
#include <string>
#include <vector>

namespace kx_common {

// A copy of every key of a text-keyed map, in the map's iteration order.
template <class Map>
std::vector<std::string> collect_map_keys(const Map& map) {
  std::vector<std::string> keys;
  keys.reserve(map.size());
  for (const auto& entry : map) keys.emplace_back(entry.first);
  return keys;
}

// The same for maps whose entries are large records rather than scalars; one template serves
// every entry size, so this only keeps the name callers use for such maps.
template <class Map>
std::vector<std::string> collect_map_keys_wide(const Map& map) {
  return collect_map_keys(map);
}

// Pointers to the map's entries in ascending key order (byte-wise for texts), for output that
// must not depend on a hash map's iteration order.
template <class Map>
std::vector<const typename Map::value_type*> entries_by_key(const Map& map) {
  std::vector<const typename Map::value_type*> entries;
  entries.reserve(map.size());
  for (const auto& entry : map) entries.push_back(&entry);
  std::sort(entries.begin(), entries.end(),
            [](const auto* a, const auto* b) { return a->first < b->first; });
  return entries;
}

}  // namespace kx_common
