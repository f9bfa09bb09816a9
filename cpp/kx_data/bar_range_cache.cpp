/*
 * Keeps loaded bar batches in memory under one lock and hands them back for an equal or narrower
 * range. A lookup that misses returns the symbol's generation; the caller loads its rows with no
 * lock held and passes that number to the insert, which drops the rows if an invalidation has
 * raised it meanwhile. A fill holds the exclusive lock throughout and so needs no such check.
 */
#include "kx_data/bar_range_cache.h"

#include <arrow/api.h>

namespace kx_data {

using kx_common::Result;
using kx_common::Status;

size_t BarCacheKeyHash::operator()(const BarCacheKey& key) const {
  size_t hash = std::hash<uint64_t>()(key.symbol_id);
  const auto mix = [&hash](size_t value) { hash ^= value + 0x9e3779b97f4a7c15ULL + (hash << 6); };
  mix(std::hash<int64_t>()(key.start));
  mix(std::hash<int64_t>()(key.end));
  // Equality still compares the optional itself, so a version whose hash equals this constant only
  // shares a bucket.
  mix(key.version ? std::hash<std::string>()(*key.version) : 0x5bd1e995);
  return hash;
}

uint64_t BarRangeCache::State::generation(SymbolId symbol_id) const {
  const auto found = generations.find(symbol_id);
  // A symbol that was never invalidated counts as generation 0, and reading it adds nothing to the
  // map, which matters under the shared lock.
  return found == generations.end() ? 0 : found->second;
}

Result<BarRangeCache::Lookup> BarRangeCache::lookup(const BarCacheKey& key, const Cut& cut) const {
  // Two layers of result: the macro returns a lock failure, while a failure of the cut stays
  // inside the found value and is returned at the end.
  KX_ASSIGN_OR_RETURN(Result<Lookup> found,
                      state_.read([&](const State& state) -> Result<Lookup> {
                        Lookup result;
                        result.generation = state.generation(key.symbol_id);
                        if (const auto hit = state.entries.find(key); hit != state.entries.end()) {
                          result.hit = Hit::Exact;
                          result.batch = hit->second;
                          return result;
                        }
                        for (const auto& [entry, batch] : state.entries) {
                          // A cached [0, 100) serves a request for [20, 50) but not [50, 120), and
                          // separate entries are not joined to cover a range.
                          if (entry.symbol_id != key.symbol_id || entry.version != key.version ||
                              entry.start > key.start || entry.end < key.end) {
                            continue;
                          }
                          KX_ASSIGN_OR_RETURN(result.batch, cut(batch));
                          result.hit = Hit::Covering;
                          result.superset_rows = batch->num_rows();
                          return result;
                        }
                        return result;
                      }));
  return found;
}

Status BarRangeCache::insert(BarCacheKey key, BatchPtr batch, uint64_t generation) const {
  return state_.write_whole_changes([&](State& state) {
    // A write since the lookup: these rows may predate it.
    if (state.generation(key.symbol_id) != generation) return;
    state.entries.insert_or_assign(std::move(key), std::move(batch));
  });
}

Status BarRangeCache::fill(const std::function<Status(const Insert&)>& fill) const {
  KX_ASSIGN_OR_RETURN(Status filled, state_.write_whole_changes([&](State& state) {
    const Insert insert = [&state](BarCacheKey key, BatchPtr batch) {
      state.entries.insert_or_assign(std::move(key), std::move(batch));
    };
    return fill(insert);
  }));
  return filled;
}

void BarRangeCache::invalidate(SymbolId symbol_id) const {
  // A poisoned cache serves nothing, so there is nothing left to drop.
  (void)state_.write([symbol_id](State& state) {
    // Raised even when the symbol has no entries, because a load that began earlier may still be
    // about to insert.
    ++state.generations[symbol_id];
    std::erase_if(state.entries,
                  [symbol_id](const auto& entry) { return entry.first.symbol_id == symbol_id; });
  });
}

Result<uint64_t> BarRangeCache::generation(SymbolId symbol_id) const {
  return state_.read([symbol_id](const State& state) { return state.generation(symbol_id); });
}

size_t BarRangeCache::size() const {
  auto size = state_.read([](const State& state) { return state.entries.size(); });
  // A failed read of the state is reported as size 0.
  return size.ok() ? *size : 0;
}

}  // namespace kx_data
