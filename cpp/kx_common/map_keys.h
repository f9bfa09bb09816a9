#pragma once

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

}  // namespace kx_common
