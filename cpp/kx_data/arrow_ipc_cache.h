#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <unordered_map>

#include "kx_data/symbol_id.h"

namespace arrow {
class RecordBatch;
}

namespace kx_data {

// One cached load: the half-open range asked for and the stored resolution that served it
// (not the interval the caller asked for). A sub-range of a cached range is another entry.
struct IpcCacheKey {
  SymbolId symbol = 0;
  int64_t start = 0;
  int64_t end = 0;
  int64_t base_interval = 0;

  bool operator==(const IpcCacheKey&) const = default;
};

struct IpcCacheKeyHash {
  size_t operator()(const IpcCacheKey& key) const {
    size_t seed = std::hash<uint64_t>{}(key.symbol);
    for (int64_t part : {key.start, key.end, key.base_interval}) {
      seed ^= std::hash<int64_t>{}(part) + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
    }
    return seed;
  }
};

// The bar cache of one Arrow IPC store. Each file write of a symbol bumps its generation; a load
// inserts its result only when the generation it saw before reading is still current, so no
// entry can hold rows older than the last write.
struct IpcBarCache {
  std::unordered_map<IpcCacheKey, std::shared_ptr<arrow::RecordBatch>, IpcCacheKeyHash> entries;
  std::unordered_map<SymbolId, uint64_t> generations;

  uint64_t generation(SymbolId symbol) const {
    const auto found = generations.find(symbol);
    return found == generations.end() ? 0 : found->second;
  }
};

}  // namespace kx_data
