#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "kx_common/result.h"
#include "kx_data/store.h"
#include "kx_data/store_support/poisonable_lock.h"

namespace kx_data {

// A requested half-open range of one symbol's bars, optionally under a version id. An absent
// version equals only an absent version.
struct BarCacheKey {
  SymbolId symbol_id = 0;
  int64_t start = 0;
  int64_t end = 0;
  std::optional<std::string> version;

  bool operator==(const BarCacheKey&) const = default;
};

struct BarCacheKeyHash {
  size_t operator()(const BarCacheKey& key) const;
};

// The loaded-bars cache of the Parquet stores: exact and covering lookups under a shared lock,
// inserts under an exclusive one, never any file work under either. Entries are replaced, never
// evicted; a writer drops a symbol's entries, and bumps the symbol's generation so that a load
// that read files before the write cannot insert its older rows afterwards. An exception while
// the lock is held exclusively poisons it: every later lookup and insert then fails with
// `poisoned_message`.
class BarRangeCache {
 public:
  explicit BarRangeCache(std::string poisoned_message) : state_(std::move(poisoned_message)) {}

  enum class Hit { Exact, Covering, Miss };
  struct Lookup {
    Hit hit = Hit::Miss;
    BatchPtr batch;             // exact: the cached batch; covering: the cut; miss: null
    int64_t superset_rows = 0;  // covering: rows of the entry that was cut
    uint64_t generation = 0;    // pass to insert
  };
  // Cuts the requested range out of a covering entry (called under the shared lock).
  using Cut = std::function<kx_common::Result<BatchPtr>(const BatchPtr& covering)>;

  // Exact entry, else the first covering entry (same symbol and version, wider or equal range)
  // in iteration order cut by `cut`, else a miss. A failure of `cut` is returned.
  kx_common::Result<Lookup> lookup(const BarCacheKey& key, const Cut& cut) const;

  // Inserts or replaces, unless the symbol was written since `generation` was read.
  kx_common::Status insert(BarCacheKey key, BatchPtr batch, uint64_t generation) const;

  // Runs `fill` under the exclusive lock with an insert function that takes no generation
  // (preloads, which hold the lock across their whole fill).
  using Insert = std::function<void(BarCacheKey, BatchPtr)>;
  kx_common::Status fill(const std::function<kx_common::Status(const Insert&)>& fill) const;

  // Drops every entry of the symbol; skipped when the lock is poisoned.
  void invalidate(SymbolId symbol_id) const;

  // The symbol's write generation now (for a load that starts without a lookup).
  kx_common::Result<uint64_t> generation(SymbolId symbol_id) const;

  size_t size() const;

 private:
  struct State {
    std::unordered_map<BarCacheKey, BatchPtr, BarCacheKeyHash> entries;
    std::unordered_map<SymbolId, uint64_t> generations;  // bumped by every invalidation

    uint64_t generation(SymbolId symbol_id) const;
  };

  mutable PoisonableLock<State> state_;
};

}  // namespace kx_data
